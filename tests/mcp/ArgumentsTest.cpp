// Every refusal of a tool argument names the value that came and the range or
// the set it had to be in; a JSON null is a wrong type like any other. Spoken
// over HTTP as an agent speaks it, to a server with real channels.

#include "HttpClient.h"
#include "ServerFixture.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "core/LineEnding.h"
#include "mcp/McpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

using namespace vn;
using namespace vn::test;

namespace {

// These are the prefixes the server puts ahead of the specific reason in each family of refusals:
// serial line settings, network ports, SSH settings and malformed hex. The rows append their own
// reason to one of them.
const QString LineSettings = QStringLiteral("串口参数无效，请检查波特率、数据位、校验、停止位和流控：");
const QString Ports = QStringLiteral("网络端口无效：");
const QString Ssh = QStringLiteral("SSH 主机、用户名或端口无效：");
const QString Hex = QStringLiteral("HEX 需要完整的十六进制字节，例如 01 03 00 00；");

// Writes the object on a single line, for rows whose arguments are too long or too repetitive for
// a raw literal, such as a 1048577-character payload. Placeholders like $loop in the result are
// still replaced later, because refusals() turns the bytes back into text before parsing.
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Builds an array of count copies of the one-byte hex string "01". chunks(129) is one past the
// trial limit of 128, and chunks(65) is one past the 64 a stored script keeps.
QJsonArray chunks(int count)
{
    QJsonArray array;
    for (int i = 0; i < count; ++i)
        array.append(QStringLiteral("01"));
    return array;
}

} // namespace

// Derives from ServerFixture for engine, serveOnAPort and unserve. The port, the session and the
// placeholder table are set once in initTestCase and shared by every data row of refusals.
class ArgumentsTest : public ServerFixture {
    Q_OBJECT

    quint16 port = 0;
    // This is the MCP session id returned by initialize in initTestCase, reused for every tool
    // call the rows make.
    QString session;
    // What the names in a row stand for: the channels, the loop's script
    // revision, a script that compiles (so the trial's limits are what is
    // checked) and the loopback port (moc takes the two slashes in a raw
    // string for the start of a comment).
    QList<std::pair<QString, QString>> names;

    // Replaces each placeholder with its value, walking names in order, in both the arguments and
    // the expected refusal. This lets a row quote ids known only at run time; "$udp 是 udp 连接"
    // becomes the UDP channel's id followed by the rest. It is a plain text replace, so a
    // placeholder that prefixes another would be hit early; $loop, $udp, $server, $revision, $port
    // and $code share no prefix.
    QString named(QString text) const
    {
        for (const auto& [name, value] : names)
            text.replace(name, value);
        return text;
    }

private Q_SLOTS:
    // Sets up the shared state and opens exactly three channels: a serial loopback, a UDP socket
    // and a TCP server. The last two use bind_port 0, so the system picks their ports. Three is
    // the count refusals() checks after each row, so a row that opened a fourth channel would
    // fail.
    void initTestCase()
    {
        port = serveOnAPort();
        QVERIFY(port != 0);
        engine->allowAiControl = true;
        session = initialize(port, "arguments-test");
        QVERIFY(!session.isEmpty());

        Channel* loop = engine->open(Config::fromJson({{"kind", "serial"}, {"port", "loop://"}}));
        Channel* udp = engine->open(Config::fromJson({{"kind", "udp"}, {"bind_port", 0}}));
        Channel* listening = engine->open(Config::fromJson({{"kind", "tcp-server"}, {"bind_port", 0}}));
        // Each QTRY_COMPARE spins the event loop until its channel reaches the state, so no row
        // runs against a channel still opening. The TCP server settles in Listening, not
        // Connected.
        QTRY_COMPARE(loop->state(), ConnectionState::Connected);
        QTRY_COMPARE(udp->state(), ConnectionState::Connected);
        QTRY_COMPARE(listening->state(), ConnectionState::Listening);
        // A source for the per-source cursors to name.
        loop->receive("x", QString());
        // Asks the server for the loop channel's current script revision, so that the
        // set_frame_script rows passing expected_revision pass the current one.
        const QJsonObject script = callTool(port, session, "get_frame_script", {{"channel_id", loop->id()}});
        const QString revision = script.value("result").toObject().value("structuredContent").toObject()
                                     .value("revision").toString();
        QVERIFY(!revision.isEmpty());
        names = {{"$loop", loop->id()}, {"$udp", udp->id()}, {"$server", listening->id()}, {"$revision", revision},
                 {"$port", "loop://"}, {"$code", "void main(const uint8_t d[], int n) {}"}};
    }

    // Stops the server started in initTestCase once every row has run.
    void cleanupTestCase() { unserve(); }

    // Each row gives a tool, its arguments as JSON text with placeholders, and the exact text
    // expected back. Most rows probe one step past each end of a range, a value outside a fixed
    // set, or a null where a typed value belongs. The limits appear literally in these strings, so
    // changing a limit in the server means changing them here.
    void refusals_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QString>("refusal"); // empty: the call succeeds

        // The journal reads.
        QTest::newRow("omitted arguments take their defaults") << "read_events" << QByteArray(R"({"channel_id":"$loop"})")
                                                               << QString();
        // -1 and 10001 are one past each end of 0..10000.
        QTest::newRow("wait_ms -1") << "read_events" << QByteArray(R"({"channel_id":"$loop","wait_ms":-1})")
                                    << "wait_ms 范围 0..10000，收到的是 -1";
        QTest::newRow("wait_ms 10001") << "read_events" << QByteArray(R"({"channel_id":"$loop","wait_ms":10001})")
                                       << "wait_ms 范围 0..10000，收到的是 10001";
        // after and limit share one message that states both rules and then names the argument
        // that broke them, here "limit 0".
        QTest::newRow("limit 0") << "read_events" << QByteArray(R"({"channel_id":"$loop","limit":0})")
                                 << "after >= 0，limit 范围 1..1000，收到的是 limit 0";
        // The string "1001" is read as the number 1001 and reaches the range check rather than
        // being refused by type. bind_port "65536" below behaves the same way.
        QTest::newRow("limit 1001") << "read_all_events" << QByteArray(R"({"limit":"1001"})")
                                    << "after >= 0，limit 范围 1..1000，收到的是 limit 1001";
        QTest::newRow("after -1") << "read_all_events" << QByteArray(R"({"after":-1})")
                                  << "after >= 0，limit 范围 1..1000，收到的是 after -1";
        // A null is refused by type before any range check. The message names the width the
        // argument is read at: 64 bits for after, 32 for limit and wait_ms.
        QTest::newRow("after null") << "read_all_events" << QByteArray(R"({"after":null})")
                                    << "参数 after 需要整数（64 位），收到的是 null";
        QTest::newRow("limit null") << "read_events" << QByteArray(R"({"channel_id":"$loop","limit":null})")
                                    << "参数 limit 需要整数（32 位），收到的是 null";
        QTest::newRow("wait_ms null") << "read_events" << QByteArray(R"({"channel_id":"$loop","wait_ms":null})")
                                      << "参数 wait_ms 需要整数（32 位），收到的是 null";
        QTest::newRow("channel_id null") << "read_events" << QByteArray(R"({"channel_id":null})")
                                         << "参数 channel_id 需要字符串，收到的是 null";
        // An unknown id is quoted back exactly as it was given.
        QTest::newRow("channel_id unknown") << "read_events" << QByteArray(R"({"channel_id":"nope"})")
                                            << "连接不存在，请选择连接或调用 list_connections；收到的是 “nope”";

        // The decoded reads.
        QTest::newRow("waveform limit 5001") << "read_waveform" << QByteArray(R"({"channel_id":"$loop","limit":5001})")
                                             << "波形采样范围 1..5000，收到的是 5001";
        QTest::newRow("waveform limit 0") << "read_waveform" << QByteArray(R"({"channel_id":"$loop","limit":0})")
                                          << "波形采样范围 1..5000，收到的是 0";
        QTest::newRow("records limit 501") << "read_structured" << QByteArray(R"({"channel_id":"$loop","limit":501})")
                                           << "解析游标 >= 0，limit 范围 1..500，收到的是 limit 501";
        QTest::newRow("records after -5") << "read_script_results" << QByteArray(R"({"channel_id":"$loop","after":-5})")
                                          << "解析游标 >= 0，limit 范围 1..500，收到的是 after -5";
        QTest::newRow("records after null") << "read_structured" << QByteArray(R"({"channel_id":"$loop","after":null})")
                                            << "参数 after 需要整数（64 位），收到的是 null";
        // A per-source cursor is checked under its key, and the refusal names the nested path
        // cursors.default together with the value.
        QTest::newRow("source cursor -3")
            << "read_structured" << QByteArray(R"({"channel_id":"$loop","cursors":{"default":-3}})")
            << "解析游标不能为负数，收到的是 cursors.default -3";
        QTest::newRow("source cursor null")
            << "read_script_results" << QByteArray(R"({"channel_id":"$loop","cursors":{"default":null}})")
            << "参数 cursors.default 需要整数（64 位），收到的是 null";
        QTest::newRow("cursors null") << "read_structured" << QByteArray(R"({"channel_id":"$loop","cursors":null})")
                                      << "参数 cursors 需要 JSON 对象，收到的是 null";

        // The guide.
        QTest::newRow("topic outside the set") << "read_usage_guide" << QByteArray(R"({"topic":"intro"})")
                                               << "未知指南主题：“intro”不是可选值；可选：overview、frame_script";
        QTest::newRow("topic null") << "read_usage_guide" << QByteArray(R"({"topic":null})")
                                    << "参数 topic 需要字符串，收到的是 null";

        // A connection's settings.
        QTest::newRow("network_port 70000")
            << "open_connection" << QByteArray(R"({"config":{"kind":"tcp-client","network_port":70000}})")
            << Ports + "远端端口 network_port 70000 不在 1..65535 之内";
        // Remote ports run over 1..65535, while bind_port below also allows 0, the value
        // initTestCase uses to have the system choose a port.
        QTest::newRow("network_port 0") << "open_connection"
                                        << QByteArray(R"({"config":{"kind":"udp","network_port":0}})")
                                        << Ports + "远端端口 network_port 0 不在 1..65535 之内";
        QTest::newRow("bind_port -1") << "open_connection" << QByteArray(R"({"config":{"kind":"udp","bind_port":-1}})")
                                      << Ports + "本地端口 bind_port -1 不在 0..65535 之内";
        QTest::newRow("bind_port 65536") << "open_connection"
                                         << QByteArray(R"({"config":{"kind":"tcp-server","bind_port":"65536"}})")
                                         << Ports + "本地端口 bind_port 65536 不在 0..65535 之内";
        QTest::newRow("baudrate 0") << "open_connection"
                                    << QByteArray(R"({"config":{"kind":"serial","port":"$port","baudrate":0}})")
                                    << LineSettings + "波特率 0 不在 1..12000000 之内";
        QTest::newRow("bytesize 9") << "open_connection"
                                    << QByteArray(R"({"config":{"kind":"serial","port":"$port","bytesize":9}})")
                                    << LineSettings + "数据位“9”不是可选值；可选：5、6、7、8";
        // 1.25 is a number outside the set 1, 1.5, 2, and it is echoed back as given.
        QTest::newRow("stopbits 1.25") << "open_connection"
                                       << QByteArray(R"({"config":{"kind":"serial","port":"$port","stopbits":1.25}})")
                                       << LineSettings + "停止位“1.25”不是可选值；可选：1、1.5、2";
        QTest::newRow("flow hw") << "open_connection"
                                 << QByteArray(R"({"config":{"kind":"serial","port":"$port","flow":"hw"}})")
                                 << LineSettings + "流控“hw”不是可选值；可选：none、rtscts、xonxoff";
        // Unlike network_port, ssh_port accepts 0, as the stated range 0..65535 shows.
        QTest::newRow("ssh_port 70000") << "open_connection"
                                        << QByteArray(R"({"config":{"kind":"ssh","ssh_host":"lab","ssh_port":70000}})")
                                        << Ssh + "SSH 端口 70000 不在 0..65535 之内";
        QTest::newRow("ssh host empty") << "open_connection" << QByteArray(R"({"config":{"kind":"ssh"}})")
                                        << Ssh + "SSH 主机为空";
        QTest::newRow("ssh host an option")
            << "open_connection" << QByteArray(R"({"config":{"kind":"ssh","ssh_host":"-oProxyCommand=x"}})")
            << Ssh + "SSH 主机 “-oProxyCommand=x” 不能以 - 开头";
        // The JSON escape \t arrives as a real tab, and the refusal shows it as \x09; the C++
        // literal doubles the backslash to hold that text.
        QTest::newRow("ssh host with a tab") << "open_connection"
                                             << QByteArray(R"({"config":{"kind":"ssh","ssh_host":"a\tb"}})")
                                             << Ssh + "SSH 主机 “a\\x09b” 不能含空白或控制字符";
        QTest::newRow("ssh user with a line feed")
            << "open_connection" << QByteArray(R"({"config":{"kind":"ssh","ssh_host":"lab","ssh_user":"a\nb"}})")
            << Ssh + "用户名 “a\\x0ab” 不能含换行";
        QTest::newRow("kind outside the set")
            << "open_connection" << QByteArray(R"({"config":{"kind":"bluetooth"}})")
            << "不支持的连接协议：“bluetooth”不是可选值；可选：serial、tcp-client、tcp-server、udp、ssh、playback、demo";
        // Members of config are type-checked under the dotted path config.baudrate.
        QTest::newRow("config member null")
            << "open_connection" << QByteArray(R"({"config":{"kind":"serial","port":"$port","baudrate":null}})")
            << "参数 config.baudrate 需要整数（32 位），收到的是 null";
        QTest::newRow("config kind null") << "open_connection" << QByteArray(R"({"config":{"kind":null}})")
                                          << "参数 config.kind 需要字符串，收到的是 null";
        QTest::newRow("config null") << "open_connection" << QByteArray(R"({"config":null})")
                                     << "参数 config 需要 JSON 对象，收到的是 null";

        // Sending.
        QTest::newRow("hex digit") << "send_data"
                                   << QByteArray(R"({"channel_id":"$loop","payload":"01 zz","hex_mode":true})")
                                   << Hex + "“z” 不是十六进制数字";
        // "01 0" has three hex digits, which leaves a half byte; the count covers digits only, not
        // spaces.
        QTest::newRow("hex half a byte") << "send_data"
                                         << QByteArray(R"({"channel_id":"$loop","payload":"01 0","hex_mode":true})")
                                         << Hex + "收到 3 个十六进制数字，最后一个字节不完整";
        // The allowed set is taken from lineEndingKeys() and joined with the same separator the
        // refusal uses, so adding a line ending needs no change to this row.
        QTest::newRow("newline outside the set")
            << "send_data" << QByteArray(R"({"channel_id":"$loop","payload":"a","newline":"lf2"})")
            << QStringLiteral("换行参数无效：“lf2”不是可选值；可选：") + vn::lineEndingKeys().join(u'、');
        // Leaving payload out gets its own refusal, which explains what payload should hold. A
        // null payload, in the next row, gets the generic type message instead.
        QTest::newRow("payload left out") << "send_data" << QByteArray(R"({"channel_id":"$loop","newline":"lf"})")
                                          << "需要 payload：要发送的文本，hex_mode 为 true 时是 HEX 字节，例如 01 03 00 00";
        QTest::newRow("payload null") << "send_data" << QByteArray(R"({"channel_id":"$loop","payload":null})")
                                      << "参数 payload 需要字符串，收到的是 null";
        QTest::newRow("hex_mode null") << "send_data"
                                       << QByteArray(R"({"channel_id":"$loop","payload":"a","hex_mode":null})")
                                       << "参数 hex_mode 需要布尔值 true 或 false，收到的是 null";
        // The peer rows use the UDP channel, where peer is an IP:port target; a missing port or
        // port 70000 is quoted back whole.
        QTest::newRow("peer null") << "send_data" << QByteArray(R"({"channel_id":"$udp","payload":"a","peer":null})")
                                   << "参数 peer 需要字符串，收到的是 null";
        QTest::newRow("udp peer without a port")
            << "send_data" << QByteArray(R"({"channel_id":"$udp","payload":"a","peer":"127.0.0.1"})")
            << "UDP 目标需要有效 IP:端口（端口 1..65535），收到的是 “127.0.0.1”";
        QTest::newRow("udp peer port 70000")
            << "send_data" << QByteArray(R"({"channel_id":"$udp","payload":"a","peer":"127.0.0.1:70000"})")
            << "UDP 目标需要有效 IP:端口（端口 1..65535），收到的是 “127.0.0.1:70000”";
        // On the TCP server channel, peer names a connected client; with no client connected, the
        // refusal says there is none.
        QTest::newRow("tcp client not connected")
            << "send_data" << QByteArray(R"({"channel_id":"$server","payload":"a","peer":"127.0.0.1:1"})")
            << "请选择目标 TCP 客户端：“127.0.0.1:1” 未连接；当前没有已连接的客户端";
        // 1048577 is one byte over 1 MiB, which is 1048576 bytes. Each 'a' is one byte in UTF-8,
        // so the character count and the byte count agree.
        QTest::newRow("more than 1 MiB")
            << "send_data"
            << compact({{"channel_id", "$loop"}, {"payload", QString(1048577, QLatin1Char('a'))}})
            << "单次发送不能超过 1 MiB（1048576 字节），这次是 1048577 字节";
        QTest::newRow("close with channel_id null") << "close_connection" << QByteArray(R"({"channel_id":null})")
                                                    << "参数 channel_id 需要字符串，收到的是 null";

        // Frame scripts.
        QTest::newRow("script on udp") << "get_frame_script" << QByteArray(R"({"channel_id":"$udp"})")
                                       << "帧脚本仅适用于串口连接（kind serial），$udp 是 udp 连接";
        // validate_frame_script words its own type refusal, and it tells a null code apart from
        // one left out (next row).
        QTest::newRow("code null") << "validate_frame_script" << QByteArray(R"({"code":null})")
                                   << "code 必须是字符串，收到的是 null";
        QTest::newRow("code missing") << "validate_frame_script" << QByteArray(R"({})")
                                      << "code 必须是字符串，未提供 code";
        // 70000 spaces are 70000 bytes, past the 64 KiB limit of 65536.
        QTest::newRow("code over 64 KiB") << "validate_frame_script"
                                          << compact({{"code", QString(70000, QLatin1Char(' '))}})
                                          << "脚本源码最多 64 KiB（65536 字节），收到 70000 字节";
        QTest::newRow("chunks null") << "validate_frame_script" << QByteArray(R"({"code":"$code","sample_chunks":null})")
                                     << "sample_chunks 必须是 HEX 字符串数组，收到的是 null";
        QTest::newRow("129 chunks") << "validate_frame_script" << compact({{"code", "$code"}, {"sample_chunks", chunks(129)}})
                                    << "试解析最多 128 个数据块，收到 129 个";
        // Chunks are numbered from 1 in the refusal, so the integer at index 1 is reported as
        // chunk 2, shown with its JSON value.
        QTest::newRow("a chunk not a string")
            << "validate_frame_script" << QByteArray(R"({"code":"$code","sample_chunks":["01",1]})")
            << "每个试解析数据块必须是 HEX 字符串，第 2 块是 1";
        QTest::newRow("a chunk's hex") << "validate_frame_script"
                                       << QByteArray(R"({"code":"$code","sample_chunks":["01","0g"]})")
                                       << Hex + "“g” 不是十六进制数字（第 2 块）";
        // The string "yes" is not taken as a boolean; the refusal quotes it with JSON quotes,
        // unlike the bare null in a later row.
        QTest::newRow("enabled outside the set")
            << "set_frame_script" << QByteArray(R"({"channel_id":"$loop","code":"","enabled":"yes"})")
            << "必须明确指定 enabled 为 true 或 false，收到的是 \"yes\"";
        // A long value is cut on a whole character, never inside an escape or a pair.
        const QString refusedEnabled = QStringLiteral("必须明确指定 enabled 为 true 或 false，收到的是 \"");
        // The row places a control character, which shows as an escape, right where a long value
        // is cut. The expected text keeps the 37 letters, drops the whole escape and adds "…".
        QTest::newRow("enabled cut before an escape")
            << "set_frame_script"
            << compact({{"channel_id", "$loop"}, {"code", ""}, {"enabled", QString(37, 'y') + "\x01zz"}})
            << refusedEnabled + QString(37, 'y') + "…";
        // This is the same check with a character outside the Basic Multilingual Plane. One more
        // letter moves the cut to where its two UTF-16 units begin, and neither unit is kept.
        QTest::newRow("enabled cut before a pair")
            << "set_frame_script"
            << compact({{"channel_id", "$loop"}, {"code", ""}, {"enabled", QString(38, 'y') + "\U0001F600"}})
            << refusedEnabled + QString(38, 'y') + "…";
        QTest::newRow("enabled null") << "set_frame_script"
                                      << QByteArray(R"({"channel_id":"$loop","code":"","enabled":null})")
                                      << "必须明确指定 enabled 为 true 或 false，收到的是 null";
        // A missing enabled gets a refusal distinct from enabled null, so an agent can tell the
        // two apart.
        QTest::newRow("enabled missing") << "set_frame_script" << QByteArray(R"({"channel_id":"$loop","code":""})")
                                         << "必须明确指定 enabled 为 true 或 false，未提供 enabled";
        QTest::newRow("expected_revision null")
            << "set_frame_script"
            << QByteArray(R"({"channel_id":"$loop","code":"","enabled":false,"expected_revision":null})")
            << "参数 expected_revision 需要字符串，收到的是 null";
        // With enabled and the current expected_revision supplied, this row is refused only for
        // its stored chunks; that cap is 64, below the trial's 128.
        QTest::newRow("65 stored chunks")
            << "set_frame_script"
            << compact({{"channel_id", "$loop"}, {"code", ""}, {"enabled", false}, {"expected_revision", "$revision"},
                        {"sample_chunks", chunks(65)}})
            << "界面试解析最多保存 64 个数据块，收到 65 个";
        // Two adjacent raw literals join into one JSON text; the split is only for line length.
        QTest::newRow("a stored chunk not a string")
            << "set_frame_script"
            << QByteArray(R"({"channel_id":"$loop","code":"","enabled":false,"expected_revision":"$revision",)"
                          R"("sample_chunks":[true]})")
            << "试解析数据块必须是有界 HEX 字符串，第 1 块是 true";
    }

    // Substitutes the placeholders, parses the arguments, calls the tool over HTTP, and checks
    // isError against whether a refusal is expected. For a refusal, the first content item's text
    // must equal the expected text after the same substitution.
    void refusals()
    {
        QFETCH(QString, tool);
        QFETCH(QByteArray, arguments);
        QFETCH(QString, refusal);
        QJsonParseError error{};
        // Substitution runs on the text before parsing, so the ids land inside the JSON strings. A
        // parse error here means the row's own literal is malformed.
        const QJsonObject given = QJsonDocument::fromJson(named(QString::fromUtf8(arguments)).toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonObject result = callTool(port, session, tool, given).value("result").toObject();
        // If there is no content array, text is empty, and a non-empty expected refusal then fails
        // the comparison below.
        const QString text = result.value("content").toArray().at(0).toObject().value("text").toString();
        QCOMPARE(result.value("isError").toBool(), !refusal.isEmpty());
        // For a row expected to succeed, only isError false is checked, not the text.
        if (!refusal.isEmpty())
            QCOMPARE(text, named(refusal));
        // A refusal changes nothing: no connection was added.
        QCOMPARE(engine->channels().size(), std::size_t(3));
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, which gives the server's sockets and
// timers an event loop without a GUI.
QTEST_GUILESS_MAIN(ArgumentsTest)
#include "ArgumentsTest.moc"
