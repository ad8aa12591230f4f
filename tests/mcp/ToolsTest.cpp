// The tool catalogue, the access gates and the tools, called through the
// server's dispatcher over a real engine with real channels.

#include "core/Channel.h"
#include "core/Engine.h"
#include "core/LineEnding.h"
#include "core/script/FrameScriptProgram.h"
#include "mcp/ConnectionRequest.h"
#include "mcp/McpServer.h"
#include "mcp/UsageGuide.h"
#include "ServerFixture.h"
#include "ToolCalls.h"
#include "platform/UserName.h"
#include "tests/core/HandMadeRecording.h"
#include "tests/support/LinkSide.h"
#include "tests/support/PortHolder.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QPromise>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

#include <exception>
#include <memory>
#include <optional>

using namespace vn;
using vn::test::AiOff;
using vn::test::Closed;
using vn::test::EmptyId;

namespace {

// The not-registered refusal quotes the id exactly as received, blanks included, as channelGates
// shows with a padded id.
QString unregistered(const QString& id)
{
    return QStringLiteral("连接不存在，请选择连接或调用 list_connections；收到的是 “%1”").arg(id);
}
// One text for a missing, an empty and a stale expected_revision, so the three refusals can be
// compared to the same constant.
const QString RevisionRefused = QStringLiteral("脚本已变化或未提供 expected_revision；先 get_frame_script，再基于最新 revision 修改");

// The example frame AA 55 | 25.00 °C | 3.300 V | SUM8 | 0D.
const QString ExampleFrame = QStringLiteral("AA 55 C4 09 E4 0C BC 0D");

// The kind list in the order the refusal prints it. A kind added to or reordered in Config changes
// every unknownKind expectation.
const QString Kinds = QStringLiteral("serial、tcp-client、tcp-server、udp、ssh、playback、demo");

// Kind matching is exact, letter case included: "Serial" and "TCP-Client" both get this refusal.
QString unknownKind(const QString& kind)
{
    return QStringLiteral("不支持的连接协议：“%1”不是可选值；可选：").arg(kind) + Kinds;
}

// Builds an open_connection config. kind is inserted last, so it replaces any "kind" in the extra
// keys.
QJsonObject config(const QString& kind, const QJsonObject& more = {})
{
    QJsonObject object = more;
    object.insert(QStringLiteral("kind"), kind);
    return object;
}

} // namespace

// Every call goes through the server's own dispatcher (server->call) rather than HTTP. Gates,
// argument parsing and handlers are exercised without a socket.
class ToolsTest : public test::ServerFixture {
    Q_OBJECT

    // The message of a failing call, or "(no failure)".
    QString failure(const QString& tool, const QJsonObject& arguments = {})
    {
        // Used where a call is expected to be refused. The row data compare the whole message
        // text.
        return test::refusalOf(*server, tool, arguments);
    }

    QJsonObject object(const QString& tool, const QJsonObject& arguments = {})
    {
        // Used where a call is expected to succeed and return an object. List tools such as
        // list_connections are read with toArray instead.
        return server->call(tool, arguments).toObject();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Lets QSignalSpy store guiConnectionOpened's Channel* argument, so openConnection can
        // read it back with value<Channel*>().
        qRegisterMetaType<Channel*>();
    }

    void init() { serve(); }
    void cleanup() { unserve(); }

    void catalogue()
    {
        const QJsonArray tools = server->tools();
        const QStringList expected{"read_usage_guide", "get_status",       "list_serial_ports",     "list_connections",
                                   "read_events",      "read_all_events",  "read_waveform",         "read_structured",
                                   "read_script_results", "send_data",     "open_connection",       "close_connection",
                                   "list_search_views", "search_logs",     "get_frame_script",      "validate_frame_script",
                                   "set_frame_script", "list_recordings",  "read_recording",        "search_recordings"};
        // Exactly 20 tools, in the fixed order of expected. The tools[i] indexes used further down
        // (4, 7, 10, 13, 15, 16, 19) depend on this order.
        QCOMPARE(tools.size(), 20);
        for (int i = 0; i < tools.size(); ++i) {
            const QJsonObject tool = tools[i].toObject();
            QCOMPARE(tool.value("name").toString(), expected[i]);
            // Every tool has a description, and every input schema is an object with properties
            // and a required array, even when both are empty.
            QVERIFY(!tool.value("description").toString().isEmpty());
            const QJsonObject schema = tool.value("inputSchema").toObject();
            QCOMPARE(schema.value("type").toString(), QStringLiteral("object"));
            QVERIFY(schema.value("properties").isObject());
            QVERIFY(schema.value("required").isArray());
            const QJsonObject hints = tool.value("annotations").toObject();
            const QString name = expected[i];
            // The four tools that act on the outside world. Only these are marked destructive and
            // open-world.
            const bool acting = name == "send_data" || name == "open_connection" || name == "close_connection"
                                || name == "set_frame_script";
            // search_logs is neither acting nor read-only. The check singles it out from the
            // read-only hint alone.
            QCOMPARE(hints.value("readOnlyHint").toBool(), !acting && name != "search_logs");
            QCOMPARE(hints.value("destructiveHint").toBool(), acting);
            QCOMPARE(hints.value("openWorldHint").toBool(), acting);
        }
        // tools[4] is read_events. Its channel_id must be at least one character long and is its
        // only required argument.
        const QJsonObject readEvents = tools[4].toObject().value("inputSchema").toObject();
        QCOMPARE(readEvents.value("properties").toObject().value("channel_id").toObject().value("minLength").toInt(), 1);
        QCOMPARE(readEvents.value("required").toArray(), QJsonArray{"channel_id"});
        // The default limit of 200 is the one readEvents sees when no limit is given.
        QCOMPARE(readEvents.value("properties").toObject().value("limit").toObject().value("default").toInt(), 200);
        // tools[16] is set_frame_script. All four of channel_id, code, enabled and
        // expected_revision are required, and at most 64 trial chunks may be kept.
        const QJsonObject set = tools[16].toObject().value("inputSchema").toObject();
        QCOMPARE(set.value("required").toArray(), (QJsonArray{"channel_id", "code", "enabled", "expected_revision"}));
        QCOMPARE(set.value("properties").toObject().value("sample_chunks").toObject().value("maxItems").toInt(), 64);
        // tools[15] is validate_frame_script. Its description states the limits that
        // validateLimits checks one by one.
        QVERIFY(tools[15].toObject().value("description").toString().endsWith(
            "Maximum 64 KiB source/input, 128 chunks and 1024 output frames."));
        // tools[13] is search_logs. Its filter object refuses extra keys and names exactly five
        // options.
        const QJsonObject filter =
            tools[13].toObject().value("inputSchema").toObject().value("properties").toObject().value("filter").toObject();
        // Defaulting to true makes a missing key fail rather than pass.
        QCOMPARE(filter.value("additionalProperties").toBool(true), false);
        QCOMPARE(filter.value("properties").toObject().keys(),
                 (QStringList{"case_sensitive", "logical", "regex", "text", "whole_word"}));
        // The recordings' search takes the same filter.
        QCOMPARE(tools[19].toObject().value("inputSchema").toObject().value("properties").toObject().value("filter"),
                 QJsonValue(filter));

        // The same whatever the switches say.
        for (const char* protocol : {"serial", "tcp", "udp", "ssh"})
            server->setProtocolEnabled(protocol, false);
        // Turning every switch off leaves the catalogue unchanged. Switches gate calls, not what
        // is listed.
        QCOMPARE(server->tools(), tools);
    }

    void unknownToolsAndTheAiGate_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("message");
        // The refusal names every tool there is.
        QString tools;
        // A server with no engine is built only to read tool names. tools() works without an
        // engine, so the expected refusal lists every name, joined with 、, in catalogue order.
        for (const QJsonValue& tool : McpServer(nullptr).tools())
            tools += (tools.isEmpty() ? "" : "、") + tool.toObject().value("name").toString();
        // %1 is left open and filled per row with the name that was asked for.
        const QString unknown = QStringLiteral("未知工具：“%1”不是可选值；可选：") + tools;
        // Names are matched exactly: different letter case, a name outside the catalogue and an
        // empty name all get the unknown-tool refusal.
        QTest::newRow("case differs") << "Get_Status" << QJsonObject() << unknown.arg("Get_Status");
        QTest::newRow("outside catalogue") << "delete_everything" << QJsonObject() << unknown.arg("delete_everything");
        QTest::newRow("empty name") << "" << QJsonObject() << unknown.arg("");
        // AI control starts off (get_status reports allow_ai_control false). For send, open and
        // close, the AI gate answers before the channel or config is looked at, even when they are
        // missing or unknown.
        QTest::newRow("send without channel") << "send_data" << QJsonObject() << AiOff;
        QTest::newRow("send to unknown channel") << "send_data" << QJsonObject{{"channel_id", "nope"}} << AiOff;
        QTest::newRow("open") << "open_connection" << QJsonObject{{"config", config("demo")}} << AiOff;
        QTest::newRow("close") << "close_connection" << QJsonObject{{"channel_id", ""}} << AiOff;
    }

    void unknownToolsAndTheAiGate()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, message);
        // The whole message is compared, not just its start.
        QCOMPARE(failure(tool, arguments), message);
    }

    void protocolSwitches()
    {
        // Demo has no switch and is always enabled. An empty name and unknown names count as
        // disabled.
        QVERIFY(server->protocolEnabled("demo"));
        QVERIFY(!server->protocolEnabled(""));
        QVERIFY(!server->protocolEnabled("bluetooth"));
        // Only four switches exist, all on at start.
        QCOMPARE(server->protocolAccess(),
                 (QJsonObject{{"serial", true}, {"tcp", true}, {"udp", true}, {"ssh", true}}));

        // Counts protocolAccessChanged emissions, to show that only real changes are announced.
        QSignalSpy changed(server.get(), &McpServer::protocolAccessChanged);
        try {
            // A name without a switch throws std::exception. The message lists the four switchable
            // names.
            server->setProtocolEnabled("demo", false);
            QFAIL("demo has no switch");
        } catch (const std::exception& error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("未知的 MCP 协议：“demo”不是可选值；可选：serial、tcp、udp、ssh"));
        }
        // Setting a switch to the value it already has emits nothing.
        server->setProtocolEnabled("serial", true);
        QCOMPARE(changed.count(), 0);
        // tcp-server is a name for the tcp switch: turning it off disables tcp-client too, and
        // emits once.
        server->setProtocolEnabled("tcp-server", false);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!server->protocolEnabled("tcp-client"));
        QVERIFY(!server->protocolEnabled("tcp-server"));
        QCOMPARE(server->protocolAccess().value("tcp").toBool(true), false);
    }

    void channelGates()
    {
        Channel* loop = loopback();
        // Blank-only and missing ids both get the empty-id refusal.
        QCOMPARE(failure("read_events", {{"channel_id", "   "}}), EmptyId);
        QCOMPARE(failure("read_events", {}), EmptyId);
        // A padded real id is not trimmed before lookup, so it is not found, and the refusal
        // echoes the padding.
        QCOMPARE(failure("read_events", {{"channel_id", " " + loop->id() + " "}}), unregistered(" " + loop->id() + " "));
        QCOMPARE(object("read_events", {{"channel_id", loop->id()}}).value("channel_id").toString(), loop->id());
        // With serial off, reads of a serial channel and list_serial_ports are refused as closed.
        // list_connections hides the channel instead of refusing.
        server->setProtocolEnabled("serial", false);
        QCOMPARE(failure("read_events", {{"channel_id", loop->id()}}), Closed);
        QCOMPARE(failure("read_waveform", {{"channel_id", loop->id()}}), Closed);
        QCOMPARE(failure("list_serial_ports"), Closed);
        QVERIFY(server->call("list_connections", {}).toArray().isEmpty());
    }

    // A recording played back is read as any connection, behind the switch
    // of the kind it was recorded from, and takes no send.
    void playbackReadAsItsRecordedKind()
    {
        // AI control is needed to open the playback channel.
        engine->allowAiControl = true;
        QTemporaryDir folder;
        const QString file = folder.filePath(QStringLiteral("night.rec"));
        // A recording of two received chunks 2 ms apart. save must succeed before anything is
        // opened.
        QVERIFY(test::HandMadeRecording().received(1797236401000, "boot\n").received(1797236401002, "ok\n").save(file));
        const QJsonObject opened =
            object("open_connection", {{"config", config("playback", {{"recording_file", file}})}});
        const QString id = opened.value("id").toString();
        QCOMPARE(opened.value("config").toObject().value("recording_file").toString(), file);
        QCOMPARE(opened.value("ignored_keys").toArray(), QJsonArray());
        // Playback runs on its own. QTRY waits until it reports "ended", so both chunks are in the
        // journal before reading.
        QTRY_COMPARE(engine->get(id)->describe().value("playback").toObject().value("state").toString(),
                     QStringLiteral("ended"));
        const QJsonObject listed = server->call("list_connections", {}).toArray().first().toObject();
        QCOMPARE(listed.value("playback").toObject().value("file").toString(), file);
        // Once playback has ended, the listed position is the timestamp of the last record as ISO
        // text.
        QCOMPARE(listed.value("playback").toObject().value("position").toString(),
                 recording::LogClock::isoText(1797236401002));
        // Only rx events carry recorded bytes. Concatenating their payloads gives back the two
        // chunks in order.
        QByteArray bytes;
        for (const QJsonValue& event : object("read_events", {{"channel_id", id}}).value("events").toArray()) {
            if (event.toObject().value("direction").toString() == QLatin1String("rx"))
                bytes += Journal::payload(event.toObject());
        }
        QCOMPARE(bytes, QByteArray("boot\nok\n"));
        // A playback channel refuses any send.
        QCOMPARE(failure("send_data", {{"channel_id", id}, {"payload", "a"}}),
                 QStringLiteral("回放记录为只读数据源，不能发送"));

        // The recording was a serial port's: the serial switch hides it.
        server->setProtocolEnabled("serial", false);
        // Hidden behind the serial switch like a live serial port: refused on direct read, and
        // left out of list_connections, read_all_events and get_status.
        QCOMPARE(failure("read_events", {{"channel_id", id}}), Closed);
        QVERIFY(server->call("list_connections", {}).toArray().isEmpty());
        QVERIFY(object("read_all_events").value("events").toArray().isEmpty());
        QVERIFY(object("get_status").value("connections").toArray().isEmpty());
    }

    void statusWithoutConnections()
    {
        const QJsonObject status = object("get_status");
        // Exactly 17 keys. A key added to or removed from get_status fails here first.
        QCOMPARE(status.size(), 17);
        QCOMPARE(status.value("version").toString(), QStringLiteral("0.15.32"));
        QCOMPARE(status.value("session_id").toString(), engine->journal().sessionId());
        // A fresh journal has cursor 0.
        QCOMPARE(status.value("latest_cursor").toInteger(), 0);
        QCOMPARE(status.value("connections").toArray(), QJsonArray());
        QCOMPARE(status.value("connection_count").toInt(-1), 0);
        QCOMPARE(status.value("connected_count").toInt(-1), 0);
        QCOMPARE(status.value("recovering_count").toInt(-1), 0);
        const QJsonObject counts = status.value("counts_by_protocol").toObject();
        // counts_by_protocol lists every kind, sorted, each with 0 when nothing is open. Agents
        // see a full set of keys rather than missing ones.
        QCOMPARE(counts.keys(), (QStringList{"demo", "playback", "serial", "ssh", "tcp-client", "tcp-server", "udp"}));
        for (const QJsonValue& count : counts)
            QCOMPARE(count.toInt(-1), 0);
        // The journal limits: 20000 events and 8388608 bytes (8 MiB).
        QCOMPARE(status.value("max_events").toInt(), 20000);
        QCOMPARE(status.value("max_encoded_bytes").toInt(), 8388608);
        QCOMPARE(status.value("allow_ai_control").toBool(true), false);
        QCOMPARE(status.value("mcp_url").toString(), server->url());
        // The pid is that of this test process, since the server runs in it.
        QCOMPARE(status.value("process").toObject().value("pid").toInteger(), QCoreApplication::applicationPid());
        QCOMPARE(status.value("usage_guide").toObject().value("tool").toString(), QStringLiteral("read_usage_guide"));
        // Empty until a check list is set. get_status then returns exactly what setAgentChecks
        // stored.
        QCOMPARE(status.value("agent_config_checks").toArray(), QJsonArray());
        server->setAgentChecks(QJsonArray{QJsonObject{{"agent", "codex"}, {"matches", true}}});
        QCOMPARE(object("get_status").value("agent_config_checks").toArray(), server->agentChecks());
    }

    // The user get_status names is the one the single instance is named
    // after; a Windows variable left in the environment plays no part. The
    // server reads it when it starts, as the program names its instance.
    void statusNamesTheUserAsTheInstanceDoes()
    {
        // Saves both variables, null if unset, so they can be restored or removed afterwards.
        const QByteArray savedUser = qgetenv("USER");
        const QByteArray savedWindowsName = qgetenv("USERNAME");
        qputenv("USER", "alice");
        qputenv("USERNAME", "bob");
        // The server reads the user name when it starts, so it is restarted after the environment
        // changes.
        unserve();
        serve();
        const QString named = object("get_status").value("process").toObject().value("username").toString();
        // userName is the platform helper used to name the single instance. The get_status value
        // is compared with it, not with the variable directly.
        const QString instance = userName();
        // The environment is restored before any QCOMPARE, because a failing compare returns early
        // and would leave the variables changed for later tests.
        for (const auto& [name, value] : {std::pair{"USER", savedUser}, std::pair{"USERNAME", savedWindowsName}}) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
        // With both variables set, USER is the one used.
        QCOMPARE(instance, QStringLiteral("alice"));
        QCOMPARE(named, instance);
    }

    void statusCounts()
    {
        // loop is a connected serial channel. It only has to exist to be counted.
        Channel* loop = loopback();
        // A waveform demo adds a connected channel of kind demo.
        engine->waveformDemo();
        // A serial channel on a port that does not exist. linkSide forces it into Reconnecting,
        // giving 3 connections: 2 connected and 1 recovering.
        Channel* other = engine->open(Config::fromJson(config("serial", {{"port", "/dev/does-not-exist-vn"}})));
        test::linkSide(*other).status(ConnectionState::Reconnecting);
        QJsonObject status = object("get_status");
        QCOMPARE(status.value("connection_count").toInt(), 3);
        QCOMPARE(status.value("connected_count").toInt(), 2);
        QCOMPARE(status.value("recovering_count").toInt(), 1);
        QCOMPARE(status.value("counts_by_protocol").toObject().value("serial").toInt(), 1);
        QCOMPARE(status.value("counts_by_protocol").toObject().value("demo").toInt(), 1);

        // With serial off, both serial channels drop out of every count, leaving the demo: 1
        // connection, 1 connected, 0 recovering.
        server->setProtocolEnabled("serial", false);
        status = object("get_status");
        QCOMPARE(status.value("connection_count").toInt(), 1);
        QCOMPARE(status.value("connected_count").toInt(), 1);
        QCOMPARE(status.value("recovering_count").toInt(), 0);
        Q_UNUSED(loop);
    }

    void readEventsArguments_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("message");
        // The ranges: wait_ms 0..10000, limit 1..1000, after at least 0. Each refusal quotes the
        // value it got.
        QTest::newRow("wait -1") << QJsonObject{{"wait_ms", -1}} << "wait_ms 范围 0..10000，收到的是 -1";
        QTest::newRow("wait 10001") << QJsonObject{{"wait_ms", 10001}} << "wait_ms 范围 0..10000，收到的是 10001";
        QTest::newRow("wait 0") << QJsonObject{{"wait_ms", 0}} << "(no failure)";
        QTest::newRow("wait 10000 in the read itself") << QJsonObject{{"wait_ms", 10000}} << "(no failure)";
        QTest::newRow("limit 0") << QJsonObject{{"limit", 0}} << "after >= 0，limit 范围 1..1000，收到的是 limit 0";
        QTest::newRow("limit 1001") << QJsonObject{{"limit", 1001}} << "after >= 0，limit 范围 1..1000，收到的是 limit 1001";
        QTest::newRow("after -1") << QJsonObject{{"after", -1}} << "after >= 0，limit 范围 1..1000，收到的是 after -1";
        // Numbers written as strings are their numbers; other wrong types are refused.
        QTest::newRow("limit as text") << QJsonObject{{"limit", "0"}} << "after >= 0，limit 范围 1..1000，收到的是 limit 0";
        QTest::newRow("limit as text in range") << QJsonObject{{"limit", "5"}} << "(no failure)";
        QTest::newRow("wait as text") << QJsonObject{{"wait_ms", "10001"}} << "wait_ms 范围 0..10000，收到的是 10001";
        // No schema allows a null: it is a wrong type like any other.
        QTest::newRow("null is refused") << QJsonObject{{"limit", QJsonValue()}} << "参数 limit 需要整数（32 位），收到的是 null";
        QTest::newRow("limit 2.5") << QJsonObject{{"limit", 2.5}} << "参数 limit 需要整数（32 位），收到的是 2.5";
        QTest::newRow("limit beyond 32 bits")
            << QJsonObject{{"limit", 4294967296.0}} << "参数 limit 需要整数（32 位），收到的是 4294967296";
        // A numeric string must be digits only: a leading blank or a plus sign is a type error.
        QTest::newRow("limit with blanks") << QJsonObject{{"limit", " 5"}} << "参数 limit 需要整数（32 位），收到的是 \" 5\"";
        QTest::newRow("limit with a sign") << QJsonObject{{"limit", "+5"}} << "参数 limit 需要整数（32 位），收到的是 \"+5\"";
        // after takes 64-bit integers. Words, booleans and arrays are refused with the value shown
        // as JSON.
        QTest::newRow("after as a word") << QJsonObject{{"after", "latest"}} << "参数 after 需要整数（64 位），收到的是 \"latest\"";
        QTest::newRow("after as a switch") << QJsonObject{{"after", true}} << "参数 after 需要整数（64 位），收到的是 true";
        QTest::newRow("after as an array") << QJsonObject{{"after", QJsonArray{1}}} << "参数 after 需要整数（64 位），收到的是 [1]";
        // A wrong type is reported even for channel_id.
        QTest::newRow("channel as a number") << QJsonObject{{"channel_id", 7}} << "参数 channel_id 需要字符串，收到的是 7";
    }

    void readEventsArguments()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, message);
        Channel* loop = loopback();
        // A row that sets no channel_id gets the loopback id, so the only fault in the call is the
        // row's own.
        if (!arguments.contains("channel_id"))
            arguments.insert("channel_id", loop->id());
        QCOMPARE(failure("read_events", arguments), message);
    }

    // An agent that writes a cursor as a string gets the events after it,
    // not the history from the start as if they were new.
    void cursorsWrittenAsStrings()
    {
        Channel* loop = loopback();
        // Each receive adds a journal event, so the journal grows past seq 420.
        for (int i = 0; i < 450; ++i)
            loop->receive(QByteArray("x"), QString());
        QVERIFY(engine->journal().lastSeq() > 420);
        // Cursor and limit given as strings. after "417" with limit "3" returns seqs 418, 419 and
        // 420, and next_cursor is the last seq returned.
        QJsonObject result = object("read_events", {{"channel_id", loop->id()}, {"after", "417"}, {"limit", "3"}});
        QJsonArray events = result.value("events").toArray();
        QCOMPARE(events.size(), 3);
        QCOMPARE(events.first().toObject().value("seq").toInteger(), 418);
        QCOMPARE(result.value("next_cursor").toInteger(), 420);
        // read_all_events reads string cursors the same way.
        result = object("read_all_events", {{"after", "417"}, {"limit", 1}});
        QCOMPARE(result.value("events").toArray().first().toObject().value("seq").toInteger(), 418);

        // The per-source cursors of the record reads too.
        loop->configureScript(FrameScriptProgram::example(), true);
        for (int i = 0; i < 3; ++i)
            loop->receive(QByteArray::fromHex(ExampleFrame.toLatin1().replace(' ', "")), QString());
        QTRY_COMPARE(loop->scriptFrames(), 3);
        // Counts the records after a cursor for the "default" source. The cursor is passed in the
        // per-source cursors object.
        const auto records = [&](const QJsonValue& cursor) {
            return object("read_script_results", {{"channel_id", loop->id()}, {"cursors", QJsonObject{{"default", cursor}}}})
                .value("sources").toObject().value("default").toObject().value("records").toArray().size();
        };
        // Three records: cursor 0 returns all three, cursor 2 only the third, and "2" as a string
        // the same.
        QCOMPARE(records(0), 3);
        QCOMPARE(records(2), 1);
        QCOMPARE(records("2"), 1);
        // The error names the full path cursors.default.
        QCOMPARE(failure("read_script_results", {{"channel_id", loop->id()}, {"cursors", QJsonObject{{"default", "two"}}}}),
                 QStringLiteral("参数 cursors.default 需要整数（64 位），收到的是 \"two\""));
    }

    void readEvents()
    {
        Channel* loop = loopback();
        // 250 receives, more than the default page of 200, so has_more is set.
        for (int i = 0; i < 250; ++i)
            loop->receive(QByteArray("x"), QString());
        QJsonObject result = object("read_events", {{"channel_id", loop->id()}});
        QCOMPARE(result.value("events").toArray().size(), 200); // the default limit
        QVERIFY(result.value("has_more").toBool());
        QCOMPARE(result.value("scope").toString(), QStringLiteral("channel"));
        QCOMPARE(result.value("channel_id").toString(), loop->id());
        QCOMPARE(result.value("protocol").toString(), QStringLiteral("serial"));
        QCOMPARE(result.value("connection_state").toString(), QStringLiteral("connected"));
        for (const char* key : {"session_id", "next_cursor", "latest_cursor", "oldest_cursor", "gap", "cursor_reset_required"})
            QVERIFY2(result.contains(key), key);

        // Reading on from next_cursor with the largest limit returns the rest up to the journal's
        // last seq, and has_more clears.
        const qint64 next = result.value("next_cursor").toInteger();
        result = object("read_events", {{"channel_id", loop->id()}, {"after", next}, {"limit", 1000}});
        QCOMPARE(result.value("events").toArray().size(), engine->journal().lastSeq() - next);
        QVERIFY(!result.value("has_more").toBool());

        // read_all_events refuses any channel_id, even an empty one, and points to read_events.
        QCOMPARE(failure("read_all_events", {{"channel_id", ""}}),
                 QStringLiteral("read_all_events 读取所有已开放连接的历史，不接受 channel_id；读取单个连接请使用 read_events 并指定 channel_id。"));
        result = object("read_all_events", {{"limit", 1000}});
        QCOMPARE(result.value("scope").toString(), QStringLiteral("all_channels"));
        QVERIFY(!result.contains("channel_id"));
        const int all = result.value("events").toArray().size();
        // At least the 250 receives plus one more journal event.
        QVERIFY(all >= 251);
    }

    void readAllEventsFollowsTheSwitches()
    {
        Channel* loop = loopback();
        // At least two events from loop are expected: this receive and at least one other.
        loop->receive("serial bytes", QString());
        Channel* demo = engine->structuredDemo();
        const auto count = [&] {
            int serial = 0;
            int demos = 0;
            for (const QJsonValue& event : object("read_all_events", {{"limit", 1000}}).value("events").toArray()) {
                const QString channel = event.toObject().value("channel_id").toString();
                serial += channel == loop->id();
                demos += channel == demo->id();
            }
            return std::make_pair(serial, demos);
        };
        const auto before = count();
        QVERIFY(before.first >= 2 && before.second >= 1);
        server->setProtocolEnabled("serial", false);
        // Turning serial off removes the loop channel's events from read_all_events. The demo's
        // stay.
        QCOMPARE(count().first, 0);
        QVERIFY(count().second >= 1);
        server->setProtocolEnabled("serial", true);
        // Turning serial back on restores the same count, so events are hidden, not dropped.
        QCOMPARE(count().first, before.first);

        // Events of a removed channel stay visible through their own "protocol".
        const QString id = loop->id();
        // The deferred deletes are flushed so the channel object is gone. The filter must then
        // rely on the protocol stored in each event.
        engine->remove(id);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        int kept = 0;
        for (const QJsonValue& event : object("read_all_events", {{"limit", 1000}}).value("events").toArray())
            kept += event.toObject().value("channel_id").toString() == id;
        // More events than before: its history plus the status event written when it closed.
        QVERIFY(kept > before.first); // its history and the closing status event
        server->setProtocolEnabled("serial", false);
        kept = 0;
        for (const QJsonValue& event : object("read_all_events", {{"limit", 1000}}).value("events").toArray())
            kept += event.toObject().value("channel_id").toString() == id;
        QCOMPARE(kept, 0);
    }

    void decodedReads()
    {
        Channel* demo = engine->waveformDemo();
        // Demos have no switch, so they stay readable with serial off.
        server->setProtocolEnabled("serial", false); // demos stay open whatever the switches say
        // Waits until the demo has peers, so it is producing data before the decoded reads.
        QTRY_VERIFY(!demo->peers().empty());
        QJsonObject wave = object("read_waveform", {{"channel_id", demo->id()}});
        QCOMPARE(wave.value("protocol").toString(), QStringLiteral("wave/1"));
        QCOMPARE(wave.value("channel_id").toString(), demo->id());
        // Waveform samples are limited to 1..5000.
        QCOMPARE(failure("read_waveform", {{"channel_id", demo->id()}, {"limit", 5001}}),
                 QStringLiteral("波形采样范围 1..5000，收到的是 5001"));
        QCOMPARE(failure("read_waveform", {{"channel_id", demo->id()}, {"limit", 0}}), QStringLiteral("波形采样范围 1..5000，收到的是 0"));

        QJsonObject structured = object("read_structured", {{"channel_id", demo->id()}});
        QVERIFY(structured.contains("mode"));
        // read_structured and read_script_results share this refusal: cursor at least 0, limit
        // 1..500.
        QCOMPARE(failure("read_structured", {{"channel_id", demo->id()}, {"limit", 501}}),
                 QStringLiteral("解析游标 >= 0，limit 范围 1..500，收到的是 limit 501"));
        // cursors must be a JSON object. A string and a null are both refused.
        QCOMPARE(failure("read_script_results", {{"channel_id", demo->id()}, {"cursors", "not an object"}}),
                 QStringLiteral("参数 cursors 需要 JSON 对象，收到的是 \"not an object\""));
        QCOMPARE(failure("read_script_results", {{"channel_id", demo->id()}, {"cursors", QJsonValue()}}),
                 QStringLiteral("参数 cursors 需要 JSON 对象，收到的是 null"));
        QJsonObject script = object("read_script_results", {{"channel_id", demo->id()}});
        QVERIFY(script.contains("enabled") && script.contains("error"));
        QCOMPARE(failure("read_script_results", {{"channel_id", demo->id()}, {"after", -5}}),
                 QStringLiteral("解析游标 >= 0，limit 范围 1..500，收到的是 after -5"));
    }

    // Text the parser dropped as an unfinished document is reported per
    // source and in all, beside the records that survived it.
    void readStructuredCountsDroppedText()
    {
        Channel* loop = loopback();
        // The auto parser over UTF-8, so JSON lines on the default source become records.
        loop->configureParser(QStringLiteral("auto"), QStringLiteral("utf-8"));
        // An opening "[" that is never closed, followed by JSON lines until the text passes 70000
        // bytes. The parser drops the whole run as one unfinished document.
        QByteArray swallowed = "boot[\"unterminated\r\n";
        for (int i = 0; swallowed.size() < 70000; ++i)
            swallowed += "{\"a\":" + QByteArray::number(i) + "}\r\n";
        loop->receive(swallowed, QString());
        // A complete line after the dropped text is still recorded, as is one from a second
        // source.
        loop->receive("{\"after\":1}\r\n", QString());
        loop->receive("{\"peer\":1}\r\n", QStringLiteral("10.0.0.9:7"));
        // Everything from "[" to the end is dropped. All of it is ASCII, so characters equal
        // bytes. Example: "boot" puts "[" at index 4, so a 70010-byte run would drop 70006.
        const qint64 dropped = swallowed.size() - swallowed.indexOf('[');

        const QJsonObject read = object("read_structured", {{"channel_id", loop->id()}});
        QCOMPARE(read.value("dropped_chars").toInteger(), dropped);
        const QJsonObject sources = read.value("sources").toObject();
        const QJsonObject own = sources.value("default").toObject();
        QCOMPARE(own.value("dropped_chars").toInteger(), dropped);
        // Only the later line survives on the default source. The other source drops nothing.
        QCOMPARE(own.value("records").toArray().size(), 1);
        QCOMPARE(sources.value("10.0.0.9:7").toObject().value("dropped_chars").toInteger(), 0);
        QCOMPARE(sources.value("10.0.0.9:7").toObject().value("records").toArray().size(), 1);
        // The description tells an agent what the count means.
        const QJsonArray tools = server->tools();
        // tools[7] is read_structured.
        QVERIFY(tools[7].toObject().value("description").toString().contains("dropped_chars"));
    }

    void searchTools()
    {
        Channel* loop = loopback();
        // The empty-id gate answers before the missing search service.
        QCOMPARE(failure("search_logs", {{"channel_id", ""}}), EmptyId);
        // With no handler set, both tools report that the GUI search service is not connected.
        QCOMPARE(failure("list_search_views", {{"channel_id", loop->id()}}), QStringLiteral("GUI 搜索服务尚未连接"));
        QCOMPARE(failure("search_logs", {{"channel_id", loop->id()}}), QStringLiteral("GUI 搜索服务尚未连接"));

        // Each tool reaches its own entry of the GUI; an argument naming the
        // other tool changes nothing.
        Channel* seen = nullptr;
        QJsonObject passed;
        int searches = 0;
        int listings = 0;
        // Counts searches and keeps the channel and arguments passed in. The future is already
        // finished, so the call returns at once.
        server->setSearchHandler([&](Channel* channel, const QJsonObject& arguments) {
            ++searches;
            seen = channel;
            passed = arguments;
            QPromise<QJsonObject> answer;
            answer.start();
            answer.addResult(QJsonObject{{"scope", "gui_display"}});
            answer.finish();
            return answer.future();
        });
        // Setting the search handler does not make list_search_views available. Each tool has its
        // own handler.
        QCOMPARE(failure("list_search_views", {{"channel_id", loop->id()}}), QStringLiteral("GUI 搜索服务尚未连接"));
        server->setSearchViewsHandler([&](Channel* channel) {
            ++listings;
            seen = channel;
            return QJsonObject{{"views", QJsonArray()}};
        });
        // An "action" naming the other tool changes nothing. search_logs still reaches the search
        // handler with the channel and view_id, and returns the handler's object as is.
        QCOMPARE(object("search_logs", {{"channel_id", loop->id()}, {"action", "list_search_views"}, {"view_id", "v1"}}),
                 (QJsonObject{{"scope", "gui_display"}}));
        QCOMPARE(seen, loop);
        QCOMPARE(passed.value("view_id").toString(), QStringLiteral("v1"));
        QCOMPARE(searches, 1);
        seen = nullptr;
        // Likewise list_search_views reaches only the listing handler. The search count stays at
        // 1.
        QCOMPARE(object("list_search_views", {{"channel_id", loop->id()}, {"action", "search_logs"}}),
                 (QJsonObject{{"views", QJsonArray()}}));
        QCOMPARE(seen, loop);
        QCOMPARE(listings, 1);
        QCOMPARE(searches, 1);
        // A handler that fails with vn::fail has its message returned as the call's refusal.
        server->setSearchViewsHandler([](Channel*) -> QJsonObject { vn::fail(QStringLiteral("GUI 窗口已关闭")); });
        QCOMPARE(failure("list_search_views", {{"channel_id", loop->id()}}), QStringLiteral("GUI 窗口已关闭"));
    }

    void sendData()
    {
        engine->allowAiControl = true;
        Channel* loop = loopback();
        // Marks the journal so only this call's events are read.
        const qint64 mark = engine->journal().lastSeq();
        // "héllo" is 6 bytes in UTF-8, since é takes two. A serial send reports an empty peer.
        QJsonObject receipt = object("send_data", {{"channel_id", loop->id()}, {"payload", "héllo"}});
        QCOMPARE(receipt, (QJsonObject{{"channel_id", loop->id()}, {"bytes_sent", 6}, {"peer", ""}}));
        // The loopback echoes what is sent, so a tx event and then an rx event follow the mark.
        // The tx is tagged "mcp" and carries the UTF-8 bytes.
        QTRY_COMPARE(engine->journal().read(mark, 10, loop->id()).value("events").toArray().size(), 2);
        const QJsonArray events = engine->journal().read(mark, 10, loop->id()).value("events").toArray();
        QCOMPARE(events[0].toObject().value("direction").toString(), QStringLiteral("tx"));
        QCOMPARE(events[0].toObject().value("message").toString(), QStringLiteral("mcp"));
        QCOMPARE(events[0].toObject().value("hex").toString(), QStringLiteral("68 c3 a9 6c 6c 6f"));
        QCOMPARE(events[1].toObject().value("direction").toString(), QStringLiteral("rx"));

        // Four HEX bytes plus the two CR LF bytes make 6.
        receipt = object("send_data", {{"channel_id", loop->id()}, {"payload", "01 03 00 00"}, {"hex_mode", true},
                                       {"newline", "crlf"}});
        QCOMPARE(receipt.value("bytes_sent").toInt(), 6);
        // An odd number of HEX digits is refused, with a count of the digits found.
        QCOMPARE(failure("send_data", {{"channel_id", loop->id()}, {"payload", "123"}, {"hex_mode", true}}),
                 QStringLiteral("HEX 需要完整的十六进制字节，例如 01 03 00 00；收到 3 个十六进制数字，最后一个字节不完整"));
        // Line-ending keys are matched exactly. The refusal lists every key lineEndingKeys gives.
        QCOMPARE(failure("send_data", {{"channel_id", loop->id()}, {"payload", "a"}, {"newline", "CRLF"}}),
                 QStringLiteral("换行参数无效：“CRLF”不是可选值；可选：") + vn::lineEndingKeys().join(u'、'));
        QVERIFY(failure("send_data", {{"channel_id", loop->id()}, {"payload", "a"}, {"encoding", "no-such-codec"}})
                    .startsWith(QStringLiteral("不支持的文本编码：“no-such-codec”；可用 utf-8、gbk、")));
        // A switch written as a string is that switch: the payload goes out as HEX.
        receipt = object("send_data", {{"channel_id", loop->id()}, {"payload", "01 03"}, {"hex_mode", "true"}});
        QCOMPARE(receipt.value("bytes_sent").toInt(), 2);
        receipt = object("send_data", {{"channel_id", loop->id()}, {"payload", "01 03"}, {"hex_mode", "false"}});
        QCOMPARE(receipt.value("bytes_sent").toInt(), 5);
        const qint64 refusedMark = engine->journal().lastSeq();
        // Any other value, including null, is refused. The expected text writes the value as
        // compact JSON by wrapping it in an array and cutting off the brackets, e.g. "yes" becomes
        // ["yes"] and then "yes" with its quotes.
        for (const QJsonValue& wrong : {QJsonValue("yes"), QJsonValue("True"), QJsonValue(1), QJsonValue(QJsonObject()),
                                        QJsonValue()})
            QCOMPARE(failure("send_data", {{"channel_id", loop->id()}, {"payload", "01 03"}, {"hex_mode", wrong}}),
                     QStringLiteral("参数 hex_mode 需要布尔值 true 或 false，收到的是 ")
                         + QString::fromUtf8(QJsonDocument(QJsonArray{wrong}).toJson(QJsonDocument::Compact)).mid(1).chopped(1));
        QCOMPARE(failure("send_data", {{"channel_id", loop->id()}, {"payload", 3}}), QStringLiteral("参数 payload 需要字符串，收到的是 3"));
        // None of the refused calls wrote to the journal, so nothing was sent.
        QCOMPARE(engine->journal().lastSeq(), refusedMark); // nothing was sent
        Channel* demo = engine->waveformDemo();
        // The waveform demo refuses sends.
        QCOMPARE(failure("send_data", {{"channel_id", demo->id()}, {"payload", "a"}}), QStringLiteral("模拟信号为只读数据源"));
        server->setProtocolEnabled("serial", false);
        // The serial switch also gates sends.
        QCOMPARE(failure("send_data", {{"channel_id", loop->id()}, {"payload", "a"}}), Closed);
    }

    void sendOverUdpToARealPeer()
    {
        engine->allowAiControl = true;
        QUdpSocket peer;
        // A real UDP peer on a system-chosen port.
        QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
        const quint16 bindPort = vn::test::freeUdpPort();
        // The channel binds a free port and targets the peer's port.
        QJsonObject opened = object("open_connection", {{"config", config("udp", {{"bind_port", bindPort},
                                                                                  {"network_port", peer.localPort()}})}});
        const QString id = opened.value("id").toString();
        Channel* udp = engine->get(id);
        // Waits until the channel is listening or connected before sending.
        QTRY_VERIFY(udp->state() == ConnectionState::Listening || udp->isConnected());
        const QString target = QStringLiteral("127.0.0.1:%1").arg(peer.localPort());
        // An explicit peer is echoed in the receipt, and the datagram reaches that socket with the
        // payload intact.
        const QJsonObject receipt = object("send_data", {{"channel_id", id}, {"payload", "ping"}, {"peer", target}});
        QCOMPARE(receipt.value("peer").toString(), target);
        QTRY_VERIFY(peer.hasPendingDatagrams());
        QByteArray datagram(static_cast<int>(peer.pendingDatagramSize()), 0);
        peer.readDatagram(datagram.data(), datagram.size());
        QCOMPARE(datagram, QByteArray("ping"));
        // Port 0 is outside 1..65535 and refused.
        QCOMPARE(failure("send_data", {{"channel_id", id}, {"payload", "x"}, {"peer", "10.0.0.5:0"}}),
                 QStringLiteral("UDP 目标需要有效 IP:端口（端口 1..65535），收到的是 “10.0.0.5:0”"));

        // A closed channel stays listed, in state closed.
        const QJsonObject closed = object("close_connection", {{"channel_id", id}});
        QCOMPARE(closed.value("state").toString(), QStringLiteral("closed"));
        QCOMPARE(server->call("list_connections", {}).toArray().size(), 1);
    }

    void openConnection()
    {
        engine->allowAiControl = true;
        QSignalSpy opened(server.get(), &McpServer::guiConnectionOpened);
        const QJsonObject serial = config("serial", {{"port", "loop://"}});
        // Opening the same config twice returns the same id. The GUI signal fires both times,
        // carrying the channel.
        const QString first = object("open_connection", {{"config", serial}}).value("id").toString();
        const QString second = object("open_connection", {{"config", serial}}).value("id").toString();
        QCOMPARE(first, second);
        QCOMPARE(opened.count(), 2);
        QCOMPARE(opened.at(1).at(0).value<Channel*>(), engine->get(first));

        // Unknown kinds are refused, with exact letter case.
        QCOMPARE(failure("open_connection", {{"config", config("bluetooth")}}), unknownKind("bluetooth"));
        QCOMPARE(failure("open_connection", {{"config", config("Serial")}}), unknownKind("Serial"));
        // A remote port of 0 is refused before anything opens.
        QCOMPARE(failure("open_connection", {{"config", config("udp", {{"network_port", 0}})}}),
                 QStringLiteral("网络端口无效：远端端口 network_port 0 不在 1..65535 之内"));
        QCOMPARE(failure("open_connection", {{"config", "serial"}}),
                 QStringLiteral("参数 config 需要 JSON 对象，收到的是 \"serial\""));
        // An empty object is read as a serial config with no port chosen.
        QCOMPARE(failure("open_connection", {{"config", QJsonObject{}}}), QStringLiteral("请先选择串口，NULL 表示尚未选择"));
        server->setProtocolEnabled("tcp", false);
        // With tcp off, tcp-client is refused as closed.
        QCOMPARE(failure("open_connection", {{"config", config("tcp-client")}}), Closed);
        // A misspelt kind is refused as unknown even with its switch off, so the kind is validated
        // before the switch is checked.
        QCOMPARE(failure("open_connection", {{"config", config("TCP-Client")}}), unknownKind("TCP-Client"));
        for (const char* protocol : {"serial", "udp", "ssh"})
            server->setProtocolEnabled(protocol, false);
        // Demo still opens with every switch off, and emits the GUI signal a third time.
        const QJsonObject demo = object("open_connection", {{"config", config("demo", {{"host", "waveform-demo"}})}});
        QCOMPARE(demo.value("config").toObject().value("kind").toString(), QStringLiteral("demo"));
        QCOMPARE(opened.count(), 3);
    }

    void openConnectionConfigs_data()
    {
        QTest::addColumn<QJsonObject>("config");
        QTest::addColumn<QStringList>("ignored");
        // A row's error is the start of the expected refusal. "连接 @" rows are opened-then-failed,
        // with @ replaced by the channel id.
        QTest::addColumn<QString>("error"); // the refusal's start; empty: opened
        QTest::addColumn<QString>("key");   // a key of the opened channel's config ...
        QTest::addColumn<QJsonValue>("value"); // ... and its value

        const QJsonObject loop{{"kind", "serial"}, {"port", "loop://"}};
        // Copies base keys and overrides them with the extra ones.
        auto with = [](QJsonObject object, const QJsonObject& more) {
            for (auto it = more.begin(); it != more.end(); ++it)
                object.insert(it.key(), it.value());
            return object;
        };
        QTest::newRow("right keys") << with(loop, {{"baudrate", 9600}, {"parity", "E"}}) << QStringList() << QString()
                                    << "baudrate" << QJsonValue(9600);
        // "baud" is not a key. It is listed as ignored and baudrate stays at its default 115200.
        QTest::newRow("baud") << with(loop, {{"baud", 9600}}) << QStringList{"baud"} << QString() << "baudrate"
                              << QJsonValue(115200);
        // Numbers and booleans written as strings are taken as their values.
        QTest::newRow("numbers and switches as text")
            << with(loop, {{"baudrate", "9600"}, {"stopbits", "2"}, {"dtr", "true"}}) << QStringList() << QString()
            << "baudrate" << QJsonValue(9600);
        // A null or a word for an integer key is refused, naming the key as config.baudrate.
        QTest::newRow("null is refused") << with(loop, {{"baudrate", QJsonValue()}}) << QStringList()
                                         << "参数 config.baudrate 需要整数（32 位），收到的是 null" << QString() << QJsonValue();
        QTest::newRow("baudrate as a word") << with(loop, {{"baudrate", "fast"}}) << QStringList()
                                            << "参数 config.baudrate 需要整数（32 位），收到的是 \"fast\"" << QString() << QJsonValue();
        QTest::newRow("port as a number") << QJsonObject{{"kind", "serial"}, {"port", 3}} << QStringList()
                                          << "参数 config.port 需要字符串，收到的是 3" << QString() << QJsonValue();
        // Parity must be one of N, E, O, M, S.
        QTest::newRow("parity outside its set")
            << with(loop, {{"parity", "X"}}) << QStringList()
            << "串口参数无效，请检查波特率、数据位、校验、停止位和流控：校验“X”不是可选值；可选：N、E、O、M、S" << QString()
            << QJsonValue();
        // A tcp-client has no "port", so it is ignored. LISTEN is replaced by the test's listening
        // port, and the same number is expected back as network_port.
        QTest::newRow("port for a tcp-client")
            << QJsonObject{{"kind", "tcp-client"}, {"port", 9001}, {"network_port", "LISTEN"}} << QStringList{"port"}
            << QString() << "network_port" << QJsonValue("LISTEN");
        // A udp config ignores serial and SSH keys. bind_port 0 is kept as given.
        QTest::newRow("serial keys on udp")
            << QJsonObject{{"kind", "udp"}, {"bind_port", 0}, {"baudrate", 9600}, {"ssh_host", "lab"}}
            << QStringList{"baudrate", "ssh_host"} << QString() << "bind_port" << QJsonValue(0);
        QTest::newRow("unknown kind") << QJsonObject{{"kind", "TCP-Client"}} << QStringList() << unknownKind("TCP-Client")
                                      << QString() << QJsonValue();
        QTest::newRow("kind as a number") << QJsonObject{{"kind", 1}} << QStringList()
                                          << "参数 config.kind 需要字符串，收到的是 1" << QString() << QJsonValue();
        // A missing device gets past validation, so the channel opens and then fails. With a
        // misspelt key, the failure also names the unused key.
        QTest::newRow("missing device") << QJsonObject{{"kind", "serial"}, {"port", "/dev/vn-no-such-tty"}} << QStringList()
                                        << "连接 @ 打开失败：串口 /dev/vn-no-such-tty 不存在。" << QString() << QJsonValue();
        QTest::newRow("missing device, misspelt key")
            << QJsonObject{{"kind", "serial"}, {"port", "/dev/vn-no-such-tty"}, {"baud", 9600}} << QStringList{"baud"}
            << "连接 @ 打开失败：串口 /dev/vn-no-such-tty 不存在。" << QString() << QJsonValue();
        // TAKEN becomes a port already in use, so a tcp-server fails when it starts listening.
        QTest::newRow("listening port taken") << QJsonObject{{"kind", "tcp-server"}, {"bind_port", "TAKEN"}} << QStringList()
                                              << "连接 @ 打开失败：" << QString() << QJsonValue();
    }

    // Every key an agent gives is used, named as unused, or refused; a
    // connection that fails at once is a failed call that still shows.
    void openConnectionConfigs()
    {
        QFETCH(QJsonObject, config);
        QFETCH(QStringList, ignored);
        QFETCH(QString, error);
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        engine->allowAiControl = true;
        // A port that a server of the test's own listens on.
        QTcpServer listening;
        QVERIFY(listening.listen(QHostAddress::LocalHost));
        for (const char* port : {"bind_port", "network_port"}) {
            if (config.value(port) == QJsonValue("TAKEN") || config.value(port) == QJsonValue("LISTEN"))
                config.insert(port, listening.serverPort());
        }
        // The expected value is swapped to the same port number as the config.
        if (value == QJsonValue("LISTEN"))
            value = listening.serverPort();
        QSignalSpy opened(server.get(), &McpServer::guiConnectionOpened);
        // No error expected: the reply lists exactly the ignored keys, echoes the key and the
        // kind, and the GUI hears of one opened connection.
        if (error.isEmpty()) {
            const QJsonObject result = object("open_connection", {{"config", config}});
            QCOMPARE(result.value("ignored_keys").toArray(), QJsonArray::fromStringList(ignored));
            QCOMPARE(result.value("config").toObject().value(key), value);
            QCOMPARE(result.value("config").toObject().value("kind"), config.value("kind"));
            QCOMPARE(opened.count(), 1);
            return;
        }
        const QString refused = failure("open_connection", {{"config", config}});
        // A refusal without the "连接 @" prefix happens before any channel exists. No signal fires
        // and the engine stays empty.
        if (!error.startsWith(QStringLiteral("连接 @"))) {
            QCOMPARE(refused, error);
            QCOMPARE(opened.count(), 0);
            QVERIFY(engine->channels().empty());
            return;
        }
        // Opened, failed at once: the call fails with the channel's own
        // message, and the channel is there, in "error", as its page shows it.
        QCOMPARE(engine->channels().size(), std::size_t(1));
        // The only channel is the one this call opened. It stays in Error rather than being
        // removed.
        Channel* channel = engine->channels().begin()->second;
        QCOMPARE(channel->state(), ConnectionState::Error);
        QCOMPARE(opened.count(), 1);
        // The message starts with the row's prefix carrying the real id and includes the channel's
        // own error text.
        QVERIFY2(refused.startsWith(QString(error).replace('@', channel->id())), qPrintable(refused));
        QVERIFY2(refused.contains(channel->error()), qPrintable(refused));
        // The unused-key note appears exactly when the row ignored "baud".
        QCOMPARE(refused.contains(QStringLiteral("未使用的配置键：baud（serial 连接使用 kind、name、port、baudrate")),
                 ignored.contains("baud"));
        QCOMPARE(server->call("list_connections", {}).toArray().size(), 1);
    }

    // A serial port that does not open: the call fails with the channel's
    // own reason and the advice that fits it.
    void serialRefusalsAdvise_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("advice");
        // HELD is replaced by one end of a pty pair. In the reason, @ becomes the port and # the
        // pid of the process holding it.
        QTest::newRow("held by another program")
            << "HELD" << "串口 @ 正被其他程序占用（flock，进程 #）"
            << "串口被其他程序占用，重试或修改配置都无济于事：请用户先关闭占用它的程序（或断开本程序中占用它的连接），"
               "之后可再次 open_connection";
        QTest::newRow("not a serial port") << "/dev/null" << "无法打开串口 /dev/null：设备不支持终端操作，不是串口"
                                           << "修正配置后可再次 open_connection";
        QTest::newRow("missing") << "/dev/vn-no-such-tty" << "串口 /dev/vn-no-such-tty 不存在"
                                 << "可用 list_serial_ports 查看现有串口，改用存在的端口或等设备接入后再次 open_connection";
        QTest::newRow("a regular file") << "/etc/passwd" << "无法打开串口 /etc/passwd：不是串口设备，而是普通文件"
                                        << "修正配置后可再次 open_connection";
        QTest::newRow("a folder") << "/dev" << "无法打开串口 /dev：不是串口设备，而是文件夹"
                                  << "修正配置后可再次 open_connection";
        // Never looked up as what comes before the NUL (/dev/tty, the
        // controlling terminal), and written out in the text.
        QTest::newRow("a NUL in the port")
            << QStringLiteral("/dev/tty") + QChar(0) + QStringLiteral("S0")
            << "串口 “/dev/tty\\x00S0” 不存在：设备路径中不能有 NUL 字符"
            << "可用 list_serial_ports 查看现有串口，改用存在的端口或等设备接入后再次 open_connection";
    }

    void serialRefusalsAdvise()
    {
        QFETCH(QString, port);
        QFETCH(QString, reason);
        QFETCH(QString, advice);
        engine->allowAiControl = true;
        // socat creates a linked pty pair. PortHolder runs a separate process that flocks one end,
        // so the channel meets a port held by someone else.
        test::SocatPair pair;
        test::PortHolder holder;
        if (port == QLatin1String("HELD")) {
            QVERIFY(pair.start());
            port = pair.portA();
            QVERIFY(holder.start(test::PortHolder::Way::Flock, port));
            reason.replace(QLatin1Char('@'), port).replace(QLatin1Char('#'), QString::number(holder.pid()));
        }
        // Every refusal still leaves one channel in the engine. Its id appears in the message.
        const QString refused = failure("open_connection", {{"config", config("serial", {{"port", port}})}});
        QCOMPARE(engine->channels().size(), std::size_t(1));
        const QString id = engine->channels().begin()->first;
        // The full refusal: prefix with the id, the reason, a note that the connection stays
        // listed in error, the advice for that reason, and the close_connection hint.
        QCOMPARE(refused, QStringLiteral("连接 %1 打开失败：%2。连接已保留在列表中（状态 error），%3，或用 close_connection 关闭")
                              .arg(id, reason, advice));
    }

    void usageGuide()
    {
        QJsonObject guide = object("read_usage_guide");
        QCOMPARE(guide.value("topic").toString(), QStringLiteral("overview"));
        // Exactly 7 keys in the guide reply.
        QCOMPARE(guide.size(), 7);
        const QString skill = guide.value("guide").toString();
        // The overview starts with a front-matter block between --- lines.
        QVERIFY(skill.startsWith("---\nname: varnelle\ndescription: Use Varnelle MCP to inspect shared "
                                 "serial/network/SSH sessions, search GUI logs with native matching options, and "
                                 "validate or apply C-style serial frame parsers.\n---\n"));
        for (const char* heading : {"## 选择连接与读取", "## 选择正确的数据工具", "## 原生搜索与 GUI 同步",
                                    "## 编写 C 风格脚本", "## 权限与能力边界"})
            QVERIFY2(skill.contains(QString::fromUtf8(heading)), heading);
        // The tool returns the same text UsageGuide::text gives.
        QCOMPARE(skill, UsageGuide::text("overview"));
        // The path is given only where the skill sits beside the running program
        // (the built program's folder carries it; a test's folder may too).
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/skills/varnelle/SKILL.md");
        QCOMPARE(guide.value("skill_path"), QFileInfo::exists(beside) ? QJsonValue(beside) : QJsonValue());
        QCOMPARE(guide.value("skill_path_scope").toString(), QStringLiteral("server_host"));
        QCOMPARE(guide.value("skill_auto_installed").toBool(true), false);
        QCOMPARE(guide.value("skill_installation").toString(), QStringLiteral("optional_installer_components"));
        QCOMPARE(guide.value("available_topics").toArray(), (QJsonArray{"overview", "frame_script"}));

        // topic must be a string.
        QCOMPARE(failure("read_usage_guide", {{"topic", 3}}), QStringLiteral("参数 topic 需要字符串，收到的是 3"));
        const QString reference = object("read_usage_guide", {{"topic", "frame_script"}}).value("guide").toString();
        QVERIFY(reference.startsWith("# C 风格串口帧解析脚本"));
        QVERIFY(reference.contains("void main(const uint8_t data[], int length)"));
        for (const char* heading : {"## 分帧和重同步", "## 可用函数", "## 语法与数值", "## 交付与读取结果"})
            QVERIFY2(reference.contains(QString::fromUtf8(heading)), heading);
        // Topics are matched exactly: different case and an empty topic are refused.
        for (const char* topic : {"Overview", "", "FRAME_SCRIPT"})
            QCOMPARE(failure("read_usage_guide", {{"topic", topic}}),
                     QStringLiteral("未知指南主题：“%1”不是可选值；可选：overview、frame_script").arg(QLatin1String(topic)));
    }

    // The guide's table of open_connection keys is the tool's own: every
    // kind, every key a kind uses, and an example that uses nothing else.
    void guideListsTheConnectionKeys()
    {
        const QString skill = UsageGuide::text("overview");
        // The section runs from its heading to the next "\n## " heading.
        const qsizetype start = skill.indexOf(QStringLiteral("## 打开连接"));
        QVERIFY(start > 0);
        const QString section = skill.mid(start, skill.indexOf(QStringLiteral("\n## "), start + 1) - start);
        QStringList kinds;
        // Only table rows of the form "| `kind` | keys | `example` |" count. Splitting on " | "
        // gives three cells.
        for (const QString& line : section.split('\n')) {
            const QStringList cells = line.split(QStringLiteral(" | "));
            if (!line.startsWith(QStringLiteral("| `")) || cells.size() != 3)
                continue;
            // mid(3) drops "| `" and chopped(1) drops the closing backtick, leaving the kind.
            const QString kind = cells[0].mid(3).chopped(1);
            kinds << kind;
            // Every key keysOf lists for the kind, after its first two, must appear in backticks
            // in the keys cell.
            for (const QString& key : Config::keysOf(kind).mid(2))
                QVERIFY2(cells[1].contains('`' + key + '`'), qPrintable(kind + ": " + key));
            QVERIFY2(cells[2].startsWith('`') && cells[2].endsWith(QStringLiteral("` |")), qPrintable(line));
            // The example JSON sits between the first backtick and the closing "` |". mid(1) and
            // chopped(3) strip those.
            const QJsonObject example = QJsonDocument::fromJson(cells[2].mid(1).chopped(3).toUtf8()).object();
            QCOMPARE(example.value("kind").toString(), kind);
            // The example parses with no ignored keys and validates without throwing.
            const ConnectionRequest request = connectionRequest(example);
            QCOMPARE(request.ignored, QStringList());
            QVERIFY2(test::errorOf([&] { request.config.validate(); }).isEmpty(), qPrintable(line));
        }
        // The guide's table lists every kind, in Config's order.
        QCOMPARE(kinds, Config::kinds());
        // And the schema says the same, key by key.
        const QJsonObject properties = server->tools()[10].toObject().value("inputSchema").toObject()
                                           .value("properties").toObject().value("config").toObject()
                                           .value("properties").toObject();
        QCOMPARE(properties.keys(), Config().json().keys());
        for (const QString& kind : Config::kinds()) {
            // Each kind-specific key's description names every kind that uses it.
            for (const QString& key : Config::keysOf(kind).mid(2))
                QVERIFY2(properties.value(key).toObject().value("description").toString().contains(kind),
                         qPrintable(kind + ": " + key));
        }
        QCOMPARE(properties.value("baudrate").toObject().value("type").toString(), QStringLiteral("integer"));
        QCOMPARE(properties.value("baudrate").toObject().value("default").toInt(), 115200);
        QCOMPARE(properties.value("kind").toObject().value("enum").toArray(), QJsonArray::fromStringList(Config::kinds()));
    }

    void guideExampleIsAValidScript()
    {
        // The reference's example is the language's own example and must compile and decode.
        const QString reference = UsageGuide::text("frame_script");
        // Finds the C fence whose code opens with a // comment line. start + 5 skips "```c\n" and
        // start + 4 searches past the opening backticks for the closing fence.
        const qsizetype start = reference.indexOf("```c\n// 帧");
        QVERIFY(start > 0);
        const qsizetype end = reference.indexOf("```", start + 4);
        const QString code = reference.mid(start + 5, end - start - 5);
        QCOMPARE(code, FrameScriptProgram::example());
        // The guide's code is the built-in example, and it decodes the example frame into one
        // frame.
        const QJsonObject result = object("validate_frame_script", {{"code", code}, {"sample_chunks", QJsonArray{ExampleFrame}}});
        QCOMPARE(result.value("valid").toBool(), true);
        QCOMPARE(result.value("frames").toArray().size(), 1);
    }

    void validateFrameScript()
    {
        const QString code = FrameScriptProgram::example();
        // With no chunks: valid, no frames, nothing buffered, and marked as an offline test that
        // leaves the live script alone.
        QJsonObject result = object("validate_frame_script", {{"code", code}});
        QCOMPARE(result, (QJsonObject{{"valid", true}, {"frames", QJsonArray()}, {"buffered_bytes", 0},
                                      {"scope", "offline_test"}, {"changes_live_script", false}}));

        // Two chunks, each half a frame, then noise: one frame, from the second chunk.
        result = object("validate_frame_script",
                        {{"code", code}, {"sample_chunks", QJsonArray{"AA 55 C4", "09 E4 0C BC 0D", "00 11"}}});
        QCOMPARE(result.value("valid").toBool(), true);
        const QJsonArray frames = result.value("frames").toArray();
        QCOMPARE(frames.size(), 1);
        QCOMPARE(frames[0].toObject().value(QStringLiteral("温度")).toDouble(), 25.0);
        QCOMPARE(frames[0].toObject().value(QStringLiteral("电压")).toDouble(), 3.3);
        QCOMPARE(result.value("buffered_bytes").toInt(), 2);

        result = object("validate_frame_script", {{"code", "void main(const uint8_t d[], int n)\n{\n    x = 1;\n}\n"},
                                                  {"sample_chunks", QJsonArray{"00"}}});
        QCOMPARE(result.value("valid").toBool(true), false);
        QCOMPARE(result.value("line").toInt(), 3);
        QVERIFY(result.value("error").toString().startsWith(QStringLiteral("第 3 行：")));
        QCOMPARE(result.value("scope").toString(), QStringLiteral("offline_test"));

        result = object("validate_frame_script", {{"code", "int main() {}"}});
        QCOMPARE(result.value("valid").toBool(true), false);
        QCOMPARE(result.value("line").toInt(), 1);
    }

    // What the frame-script guide tells agents about the language, checked
    // against the language as built.
    void guideClaims_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QJsonArray>("chunks");
        QTest::addColumn<QJsonArray>("values");
        const QJsonArray one{"00"};
        // 7 / 2 in int gives 3. With a 2.0 operand it gives 3.5.
        QTest::newRow("integer division") << "int 温度 = 7 / 2; emit(\"v\", 温度);" << one << QJsonArray{3};
        QTest::newRow("floating division") << "emit(\"v\", 7 / 2.0);" << one << QJsonArray{3.5};
        // 256 in a uint8_t wraps to 0. 200 in a signed char becomes 200 - 256 = -56.
        QTest::newRow("uint8_t wraps") << "uint8_t x = 256; emit(\"v\", x);" << one << QJsonArray{0};
        QTest::newRow("char is signed") << "char c = 200; emit(\"v\", c);" << one << QJsonArray{-56};
        // A leading zero does not mean octal: 017 is 17.
        QTest::newRow("no octal") << "emit(\"v\", 017);" << one << QJsonArray{17};
        // The f suffix makes 2 a float, so 2f / 4 is 0.5.
        QTest::newRow("f suffix") << "emit(\"v\", 2f / 4);" << one << QJsonArray{0.5};
        // main runs once per chunk. A static keeps its value between runs, so two chunks emit 1
        // and then 2.
        QTest::newRow("static survives calls") << "static int n = 0; n++; emit(\"v\", n);" << QJsonArray{"00", "00"}
                                               << QJsonArray{1, 2};
        // crc16_modbus over every byte of the chunk must give the expected 0x4B37.
        QTest::newRow("crc16 modbus") << "emit(\"v\", crc16_modbus(data, 0, length));"
                                      << QJsonArray{"31 32 33 34 35 36 37 38 39"} << QJsonArray{0x4B37};
        // The buffer keeps bytes across runs: 2 after the first chunk, 3 after the second.
        QTest::newRow("buffer keeps bytes") << "buffer_append(data); emit(\"v\", buffer_size());"
                                            << QJsonArray{"01 02", "03"} << QJsonArray{2, 3};
        QTest::newRow("big endian") << "emit(\"v\", read_u16_be(data, 0));" << QJsonArray{"12 34"} << QJsonArray{0x1234};
    }

    void guideClaims()
    {
        QFETCH(QString, body);
        QFETCH(QJsonArray, chunks);
        QFETCH(QJsonArray, values);
        // Wraps the row's body in the standard head with data and length. A syntax error then
        // reports a line inside the body.
        const QString code = QStringLiteral("void main(const uint8_t data[], int length)\n{\n    ") + body + QStringLiteral("\n}\n");
        const QJsonObject result = object("validate_frame_script", {{"code", code}, {"sample_chunks", chunks}});
        QVERIFY2(result.value("valid").toBool(), qPrintable(result.value("error").toString()));
        const QJsonArray frames = result.value("frames").toArray();
        // Each chunk here emits one frame, and frame i carries value i.
        QCOMPARE(frames.size(), values.size());
        for (int i = 0; i < frames.size(); ++i)
            QCOMPARE(frames[i].toObject().value("v").toDouble(), values[i].toDouble());
        // The pointer form of the head is accepted too.
        QString pointer = code;
        // The pointer head with a size_t length is accepted too.
        pointer.replace(QStringLiteral("const uint8_t data[], int length"), QStringLiteral("uint8_t *data, size_t length"));
        QVERIFY(object("validate_frame_script", {{"code", pointer}}).value("valid").toBool());
    }

    void validateLimits_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("message");
        const QString body = QStringLiteral("void main(const uint8_t d[], int n) {}");
        // Padded to exactly 65536 characters. All of it is ASCII, so that is also 65536 bytes, the
        // largest source allowed. One more character is refused.
        QString exact = body + QString(65536 - body.size(), QLatin1Char(' '));
        QTest::newRow("code of 64 KiB") << QJsonObject{{"code", exact}} << "(no failure)";
        QTest::newRow("code beyond 64 KiB") << QJsonObject{{"code", exact + ' '}} << "脚本源码最多 64 KiB（65536 字节），收到 65537 字节";
        QTest::newRow("code not a string") << QJsonObject{{"code", 5}} << "code 必须是字符串，收到的是 5";
        // A missing code and a non-string code are refused with different wording.
        QTest::newRow("code missing") << QJsonObject{} << "code 必须是字符串，未提供 code";
        QJsonArray chunks;
        // 128 chunks is the maximum; the 129th is refused.
        for (int i = 0; i < 128; ++i)
            chunks.append("01");
        QTest::newRow("128 chunks") << QJsonObject{{"code", body}, {"sample_chunks", chunks}} << "(no failure)";
        chunks.append("01");
        QTest::newRow("129 chunks") << QJsonObject{{"code", body}, {"sample_chunks", chunks}} << "试解析最多 128 个数据块，收到 129 个";
        QString longest;
        // 65536 repeats of "00 " give 196608 characters and 65536 bytes: the longest chunk
        // allowed, and the whole input budget.
        for (int i = 0; i < 65536; ++i)
            longest += QStringLiteral("00 ");
        QTest::newRow("chunk of 196608 characters")
            << QJsonObject{{"code", body}, {"sample_chunks", QJsonArray{longest}}} << "(no failure)";
        // One extra character exceeds the per-chunk length, and the refusal names the chunk.
        QTest::newRow("chunk too long")
            << QJsonObject{{"code", body}, {"sample_chunks", QJsonArray{longest + ' '}}}
            << "试解析输入过长：第 1 块有 196609 个字符，每块最多 196608 个";
        // A second chunk "01" brings the total to 65537 bytes, refused at chunk 2.
        QTest::newRow("more than 64 KiB in all")
            << QJsonObject{{"code", body}, {"sample_chunks", QJsonArray{longest, "01"}}}
            << "试解析输入合计最多 64 KiB（65536 字节），到第 2 块已有 65537 字节";
        // A script that never ends fails the trial on its first chunk: the
        // limits of the request still come first, however the trial would go.
        const QString endless = QStringLiteral("void main(const uint8_t d[], int n) { for (;;) {} }");
        // With an endless script, chunk 1 alone would fail the trial. These refusals still name
        // chunk 2, so every chunk's limits, type and HEX are checked before the trial runs.
        QTest::newRow("more than 64 KiB after a chunk that never ends")
            << QJsonObject{{"code", endless}, {"sample_chunks", QJsonArray{"01", longest}}}
            << "试解析输入合计最多 64 KiB（65536 字节），到第 2 块已有 65537 字节";
        QTest::newRow("chunk too long after a chunk that never ends")
            << QJsonObject{{"code", endless}, {"sample_chunks", QJsonArray{"01", longest + ' '}}}
            << "试解析输入过长：第 2 块有 196609 个字符，每块最多 196608 个";
        QTest::newRow("chunk not a string after a chunk that never ends")
            << QJsonObject{{"code", endless}, {"sample_chunks", QJsonArray{"01", 1}}}
            << "每个试解析数据块必须是 HEX 字符串，第 2 块是 1";
        QTest::newRow("bad hex after a chunk that never ends")
            << QJsonObject{{"code", endless}, {"sample_chunks", QJsonArray{"01", "0G"}}}
            << "HEX 需要完整的十六进制字节，例如 01 03 00 00；“G” 不是十六进制数字（第 2 块）";
        QTest::newRow("chunks not an array") << QJsonObject{{"code", body}, {"sample_chunks", "01"}}
                                             << "sample_chunks 必须是 HEX 字符串数组，收到的是 \"01\"";
        QTest::newRow("chunk not a string") << QJsonObject{{"code", body}, {"sample_chunks", QJsonArray{1}}}
                                            << "每个试解析数据块必须是 HEX 字符串，第 1 块是 1";
        QTest::newRow("bad hex") << QJsonObject{{"code", body}, {"sample_chunks", QJsonArray{"0G"}}}
                                 << "HEX 需要完整的十六进制字节，例如 01 03 00 00；“G” 不是十六进制数字（第 1 块）";
        // Emits one frame per input byte.
        const QString emitter = QStringLiteral(
            "void main(const uint8_t d[], int n) { int i = 0; while (i < n) { emit(\"v\", d[i]); emit_frame(); i++; } }");
        // 2048 zeros are 1024 bytes, giving 1024 frames, the maximum. One more byte makes 1025 and
        // is refused.
        QTest::newRow("1024 frames") << QJsonObject{{"code", emitter}, {"sample_chunks", QJsonArray{QString(2048, '0')}}}
                                     << "(no failure)";
        QTest::newRow("1025 frames")
            << QJsonObject{{"code", emitter}, {"sample_chunks", QJsonArray{QString(2048, '0'), "00"}}}
            << "试解析最多返回 1024 帧";
    }

    void validateLimits()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, message);
        QCOMPARE(failure("validate_frame_script", arguments), message);
    }

    void frameScriptOnOtherKinds()
    {
        engine->allowAiControl = true;
        // A UDP channel, to show that frame scripts are serial-only.
        Channel* udp = engine->open(Config::fromJson(config("udp", {{"bind_port", vn::test::freeUdpPort()}})));
        const QString serialOnly = QStringLiteral("帧脚本仅适用于串口连接（kind serial），%1 是 udp 连接").arg(udp->id());
        // Both tools refuse a non-serial channel before looking at any other argument, since
        // set_frame_script has none here.
        QCOMPARE(failure("get_frame_script", {{"channel_id", udp->id()}}), serialOnly);
        QCOMPARE(failure("set_frame_script", {{"channel_id", udp->id()}}), serialOnly);
        QCOMPARE(failure("get_frame_script", {{"channel_id", ""}}), EmptyId);
    }

    void setFrameScriptChecks()
    {
        Channel* loop = loopback();
        const QJsonObject script = object("get_frame_script", {{"channel_id", loop->id()}});
        // get_frame_script returns exactly these keys, in sorted order.
        QCOMPARE(script.keys(), (QStringList{"channel_id", "code", "enabled", "error", "frames", "revision", "sample_chunks"}));
        const QString revision = script.value("revision").toString();
        // The revision is 64 characters long.
        QCOMPARE(revision.size(), 64);
        const QString code = FrameScriptProgram::example() + QStringLiteral("// 第二版\n");
        QJsonObject arguments{{"channel_id", loop->id()}, {"code", code},
                              {"enabled", false}, {"expected_revision", revision}};

        // With AI control off, a call that is otherwise valid is refused.
        QCOMPARE(failure("set_frame_script", arguments), QStringLiteral("AI 控制未开启，不能修改或启用脚本"));
        engine->allowAiControl = true;

        QObject transfer;
        // While a transfer is registered on the channel, the script cannot change. endTransfer
        // with the same object lifts the block.
        loop->beginTransfer(&transfer);
        QCOMPARE(failure("set_frame_script", arguments), QStringLiteral("文件传输期间不能修改帧脚本"));
        loop->endTransfer(&transfer);

        QJsonObject wrong = arguments;
        // enabled must be a boolean or its string form. A word, a number and a null are refused,
        // quoted as compact JSON.
        for (const QJsonValue& unclear : {QJsonValue("yes"), QJsonValue(1), QJsonValue()}) {
            wrong.insert("enabled", unclear);
            QCOMPARE(failure("set_frame_script", wrong),
                     QStringLiteral("必须明确指定 enabled 为 true 或 false，收到的是 ")
                         + QString::fromUtf8(QJsonDocument(QJsonArray{unclear}).toJson(QJsonDocument::Compact)).mid(1).chopped(1));
        }
        wrong.remove("enabled");
        // A missing enabled has its own wording.
        QCOMPARE(failure("set_frame_script", wrong), QStringLiteral("必须明确指定 enabled 为 true 或 false，未提供 enabled"));
        wrong = arguments;
        wrong.remove("expected_revision");
        // A missing, an empty or a wrong revision all get RevisionRefused.
        QCOMPARE(failure("set_frame_script", wrong), RevisionRefused);
        wrong.insert("expected_revision", "");
        QCOMPARE(failure("set_frame_script", wrong), RevisionRefused);
        wrong.insert("expected_revision", QString(64, 'a'));
        QCOMPARE(failure("set_frame_script", wrong), RevisionRefused);
        wrong = arguments;
        wrong.insert("sample_chunks", QJsonArray{"01"});
        // Trial chunks need the GUI trial service, and no sample provider is set in this test.
        QCOMPARE(failure("set_frame_script", wrong), QStringLiteral("GUI 试解析服务尚未连接"));
        QJsonArray tooMany;
        // The 65 numbers are refused for the count, before any chunk's type is looked at.
        for (int i = 0; i < 65; ++i)
            tooMany.append(5); // not even strings: the count is checked first
        wrong.insert("sample_chunks", tooMany);
        QCOMPARE(failure("set_frame_script", wrong), QStringLiteral("界面试解析最多保存 64 个数据块，收到 65 个"));
        wrong.insert("sample_chunks", QJsonArray{7});
        // A chunk that is not a string is refused by position.
        QCOMPARE(failure("set_frame_script", wrong), QStringLiteral("试解析数据块必须是有界 HEX 字符串，第 1 块是 7"));
        wrong = arguments;
        wrong.insert("code", QJsonValue());
        // A null code is refused as a non-string.
        QCOMPARE(failure("set_frame_script", wrong), QStringLiteral("code 必须是字符串，收到的是 null"));
        wrong.insert("code", "void main(const uint8_t d[], int n) { int x = ; }");
        // A script that does not compile is refused with its line.
        QVERIFY(failure("set_frame_script", wrong).startsWith(QStringLiteral("第 1 行：")));
        // None of the refusals changed the script, so the revision is still the one first read.
        QCOMPARE(object("get_frame_script", {{"channel_id", loop->id()}}).value("revision").toString(), revision);

        // Disabling goes straight to the channel when no window is there; the
        // flag written as a string is that flag.
        QJsonObject asText = arguments;
        // enabled given as "false" is accepted. With no applier set, the code goes straight to the
        // channel.
        asText.insert("enabled", "false");
        const QJsonObject saved = object("set_frame_script", asText);
        QCOMPARE(saved.value("code").toString(), code);
        QCOMPARE(saved.value("enabled").toBool(true), false);
        QCOMPARE(loop->scriptCode(), code);
        // Saving changes the revision, so the old revision is now refused.
        QVERIFY(saved.value("revision").toString() != revision);
        QCOMPARE(failure("set_frame_script", arguments), RevisionRefused);
    }

    void setFrameScriptThroughTheWindow()
    {
        engine->allowAiControl = true;
        Channel* loop = loopback();
        QString trial = QStringLiteral("01 02\n03");
        std::optional<QString> lastTrial;
        // The window's trial text is one chunk per line.
        server->setSampleTextProvider([&](Channel*) { return trial; });
        // Records what trial text the server passed: none, or a new text. The live channel is
        // updated as the GUI would.
        server->setScriptApplier([&](Channel* channel, const QString& code, bool enabled, const std::optional<QString>& newTrial) {
            lastTrial = newTrial;
            if (newTrial)
                trial = *newTrial;
            // The window applies it to the live channel, as a page does.
            channel->configureScript(code, enabled);
        });
        QJsonObject script = object("get_frame_script", {{"channel_id", loop->id()}});
        // "01 02\n03" is read back as two chunks.
        QCOMPARE(script.value("sample_chunks").toArray(), (QJsonArray{"01 02", "03"}));

        QJsonObject arguments{{"channel_id", loop->id()}, {"code", FrameScriptProgram::example()}, {"enabled", true},
                              {"expected_revision", script.value("revision")}, {"sample_chunks", QJsonArray{"a1b2", ""}}};
        script = object("set_frame_script", arguments);
        QVERIFY(lastTrial == std::optional<QString>(QStringLiteral("A1 B2")));
        QCOMPARE(script.value("sample_chunks").toArray(), QJsonArray{"A1 B2"});
        QCOMPARE(script.value("enabled").toBool(), true);

        arguments.insert("expected_revision", script.value("revision"));
        // Leaving sample_chunks out passes no trial text, so the window keeps "A1 B2".
        arguments.remove("sample_chunks");
        script = object("set_frame_script", arguments);
        QVERIFY(!lastTrial.has_value());
        QCOMPARE(script.value("sample_chunks").toArray(), QJsonArray{"A1 B2"});

        arguments.insert("expected_revision", script.value("revision"));
        // An empty array passes an empty text, which clears the trial.
        arguments.insert("sample_chunks", QJsonArray());
        script = object("set_frame_script", arguments);
        QVERIFY(lastTrial == std::optional<QString>(QString()));
        QCOMPARE(script.value("sample_chunks").toArray(), QJsonArray());

        // Only the trial text changed: the revision follows it.
        const QString before = object("get_frame_script", {{"channel_id", loop->id()}}).value("revision").toString();
        // The revision covers the window's trial text. Changing only that text gives a new
        // revision.
        trial = QStringLiteral("FF");
        QVERIFY(object("get_frame_script", {{"channel_id", loop->id()}}).value("revision").toString() != before);

        // An applier that fails with vn::fail has its message returned as the call's refusal.
        server->setScriptApplier([](Channel*, const QString&, bool, const std::optional<QString>&) {
            vn::fail(QStringLiteral("GUI 脚本编辑器有未保存内容，请先保存或关闭编辑器"));
        });
        arguments.insert("expected_revision", object("get_frame_script", {{"channel_id", loop->id()}}).value("revision"));
        QCOMPARE(failure("set_frame_script", arguments), QStringLiteral("GUI 脚本编辑器有未保存内容，请先保存或关闭编辑器"));
    }

    void deployedScriptDecodesLiveBytes()
    {
        engine->allowAiControl = true;
        Channel* loop = loopback();
        const QJsonObject script = object("get_frame_script", {{"channel_id", loop->id()}});
        // Deployed with the revision just read, and enabled.
        const QJsonObject deployed = object("set_frame_script", {{"channel_id", loop->id()}, {"code", FrameScriptProgram::example()},
                                                                 {"enabled", true}, {"expected_revision", script.value("revision")}});
        QCOMPARE(deployed.value("enabled").toBool(), true);
        // The loopback echoes the sent frame back as received bytes, which the live script
        // decodes.
        object("send_data", {{"channel_id", loop->id()}, {"payload", ExampleFrame}, {"hex_mode", true}});
        QJsonArray records;
        // Polls until exactly one record appears on the default source.
        QTRY_VERIFY((records = object("read_script_results", {{"channel_id", loop->id()}})
                                   .value("sources").toObject().value("default").toObject().value("records").toArray())
                        .size() == 1);
        QCOMPARE(records[0].toObject().value("value").toObject().value(QStringLiteral("温度")).toDouble(), 25.0);
        // get_frame_script counts the one frame decoded.
        QCOMPARE(object("get_frame_script", {{"channel_id", loop->id()}}).value("frames").toInteger(), 1);
    }
};

// Runs the tests under a QCoreApplication with no GUI. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(ToolsTest)
#include "ToolsTest.moc"
