// JSON-RPC methods, the tool-call envelope, the activity record and the
// long-poll, spoken over HTTP to a server with a real engine.

#include "HttpClient.h"
#include "ServerFixture.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "mcp/AnswerStream.h"
#include "mcp/McpServer.h"
#include "mcp/ToolCallRecord.h"
#include "mcp/WaitingRead.h"
#include "tests/support/TimerEvents.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace vn;
using namespace vn::test;

namespace {

// Drives an MCP server backed by a live engine through raw HTTP and JSON-RPC. Free helper
// functions build request messages and pick the tool-result envelope apart. The RpcTest fixture
// opens loopback channels, sends calls on its own sockets, and inspects the server's held long
// polls, call history and answer streams. Before each test function, init serves on a fresh port
// and opens one session, whose id the socket helpers send with each request; cleanup stops
// serving. The tests cover method dispatch, the success and error envelopes, the activity record
// and its bounds, long polls that are held, woken or refused, and large answers written in slices
// over several event-loop turns.
QJsonObject rpc(const QJsonValue& id, const QString& method, const QJsonObject& params = {})
{
    QJsonObject message{{"jsonrpc", "2.0"}, {"method", method}};
    // An Undefined id leaves the key out, which makes the message a notification; the methods test
    // expects a 202 with no body for it. A Null id is inserted as a value, so that message still
    // counts as a request.
    if (!id.isUndefined())
        message.insert("id", id);
    // Empty params are left out entirely, so rpc(3, "ping") carries no params key at all.
    if (!params.isEmpty())
        message.insert("params", params);
    return message;
}

// The id is always 9. answerInOneGo writes "id":9 into its expected bytes, so the two must agree
// for the byte comparisons to hold.
QJsonObject callMessage(const QString& tool, const QJsonObject& arguments)
{
    return rpc(9, "tools/call", {{"name", tool}, {"arguments", arguments}});
}

// Gives an empty object when the reply has no result, for example a JSON-RPC error. Later lookups
// then yield default values instead of failing outright.
QJsonObject envelope(const QJsonObject& reply)
{
    return reply.value("result").toObject();
}

// Reads the first content item's text. For a tool result this is the structured result serialized
// as a JSON string, which several tests parse and compare with structuredContent.
QString text(const QJsonObject& reply)
{
    return envelope(reply).value("content").toArray().at(0).toObject().value("text").toString();
}

} // namespace

// Every test function runs against a server freshly served in init. The port and session members
// written there are what the socket helpers below connect to and send.
class RpcTest : public ServerFixture {
    Q_OBJECT

    quint16 port = 0;
    // The session id returned by initialize. It goes into each request built with postRequest so
    // the server can match the call to its client name.
    QString session;

    // Calls the server holds as long polls right now.
    int pollsHeld() const
    {
        // Only WaitingRead children that report isWaiting are counted, so reads that are already
        // answered but still alive as children do not inflate the number. With eight agents held,
        // this returns 8.
        const QList<WaitingRead*> reads = server->findChildren<WaitingRead*>();
        return int(std::count_if(reads.begin(), reads.end(), [](const WaitingRead* read) { return read->isWaiting(); }));
    }

    // A read_events call sent on a connection of its own, not waited for;
    // what comes back gathers in `answer`.
    std::unique_ptr<QTcpSocket> sendRead(const QJsonObject& arguments, QByteArray& answer)
    {
        // The socket is handed back so the caller owns it and keeps the connection open. The
        // caller's `answer` is captured by reference and must outlive the socket.
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket* raw = socket.get();
        // Bytes are appended as they arrive, so `answer` ends up holding the raw HTTP response,
        // headers included. Callers split the body off at the first blank line.
        connect(raw, &QTcpSocket::readyRead, this, [raw, &answer] { answer += raw->readAll(); });
        raw->connectToHost(QHostAddress::LocalHost, port);
        // If the connection is not made within 20 s, nothing is written. The caller then sees an
        // empty answer instead of a hang here.
        if (raw->waitForConnected(20000))
            raw->write(postRequest(QJsonDocument(callMessage("read_events", arguments)).toJson(QJsonDocument::Compact),
                                   session));
        return socket;
    }

    // Runs `step` on every turn of the event loop while `body` runs.
    template <typename Body>
    void everyTurn(const std::function<void()>& step, Body body)
    {
        // A zero-interval timer fires once per pass of the event loop. `step` therefore only runs
        // while `body` itself spins the loop, as the blocking calls used here do.
        QTimer turns;
        connect(&turns, &QTimer::timeout, this, step);
        turns.start(0);
        // The timer is destroyed when this function returns, so `step` never runs after `body` has
        // finished.
        body();
    }

    // Agents' reads, sent together: each answer is whole and the same JSON in
    // both of its forms, however the answers are spread over the turns of
    // the loop. `arguments` lacks only the cursor.
    // With "wait_ms", `wake` is run once every agent waits.
    void askAgentsTogether(int agents, const QJsonObject& arguments, qint64 after, const QByteArray& expected,
                           const std::function<void()>& wake = {})
    {
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        // There is one buffer per agent. Each socket's lambda indexes it by the loop counter it
        // captured.
        std::vector<QByteArray> answers(static_cast<std::size_t>(agents));
        QJsonObject withCursor = arguments;
        withCursor.insert("after", after);
        // The request bytes are built once and written unchanged by every agent, so all of them
        // ask for the same cursor and limit.
        const QByteArray request =
            postRequest(QJsonDocument(callMessage("read_events", withCursor)).toJson(QJsonDocument::Compact), session);
        for (int i = 0; i < agents; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            QTcpSocket* socket = sockets.back().get();
            connect(socket, &QTcpSocket::readyRead, this, [socket, &answers, i] { answers[i] += socket->readAll(); });
            socket->connectToHost(QHostAddress::LocalHost, port);
            // On failure, QVERIFY returns from this helper and the rest of the check is skipped.
            QVERIFY(socket->waitForConnected(20000));
            socket->write(request);
        }
        // With a wait, the helper first waits until all agents are held as polls and only then
        // runs `wake`. This way the data arrives after the reads are waiting instead of being
        // there before they are asked.
        if (arguments.contains("wait_ms")) {
            QTRY_COMPARE_WITH_TIMEOUT(pollsHeld(), agents, 20000);
            wake();
        }
        // The server closes each connection after its answer, so the unconnected state means the
        // whole response has arrived.
        for (int i = 0; i < agents; ++i)
            QTRY_VERIFY_WITH_TIMEOUT(sockets[i]->state() == QAbstractSocket::UnconnectedState, 30000);
        for (int i = 0; i < agents; ++i) {
            // A final readAll picks up any bytes still buffered after the last readyRead.
            answers[i] += sockets[i]->readAll();
            // The headers end at the first blank line, and the JSON body starts four bytes after
            // it.
            const qsizetype end = answers[i].indexOf("\r\n\r\n");
            QVERIFY(answers[i].startsWith("HTTP/1.1 200 OK"));
            const QJsonObject reply = QJsonDocument::fromJson(answers[i].mid(end + 4)).object();
            const QJsonObject content = envelope(reply).value("structuredContent").toObject();
            QByteArray got;
            // Events carry their data as hex. Concatenating the decoded events makes the
            // comparison independent of how the data was split into events.
            for (const QJsonValue& event : content.value("events").toArray())
                got += QByteArray::fromHex(event.toObject().value("hex").toString().toLatin1());
            QVERIFY2(got == expected, qPrintable(QStringLiteral("agent %1: %2 of %3 bytes")
                                                     .arg(i).arg(got.size()).arg(expected.size())));
            // The text form, parsed back, must equal the structured form, so the two renderings of
            // one answer cannot drift apart.
            QCOMPARE(QJsonDocument::fromJson(envelope(reply).value("content").toArray().at(0).toObject()
                                                 .value("text").toString().toUtf8()).object(),
                     content);
        }
        // Each agent made exactly one call and left exactly one record.
        QCOMPARE(server->callCount(), qint64(agents));
        QCOMPARE(server->history().size(), agents);
    }

    // A history of about 6 MB on one channel: a read of all of it is an
    // answer of many slices.
    Channel* largeHistory()
    {
        Channel* loop = loopback();
        for (int i = 0; i < 1000; ++i) {
            QByteArray line = QByteArray::number(i).rightJustified(6, '0') + " \"q\" \\ ";
            line += QByteArray(1490, char('a' + i % 26)) + "\r\n";
            loop->receive(line, QString());
        }
        return loop;
    }

    // The answer to a tools/call of `tool` written in one go from the tool's
    // result, as every tool's answer is: the result as a JSON string, then as
    // structured content.
    QByteArray answerInOneGo(const QString& tool, const QJsonObject& arguments)
    {
        // The tool is called directly on the server, not over HTTP, to get the result the streamed
        // answer must reproduce.
        const QJsonValue result = server->call(tool, arguments);
        const QByteArray compact = QJsonDocument(result.toObject()).toJson(QJsonDocument::Compact);
        // The compact JSON is wrapped as the only string of an array and serialized, so
        // QJsonDocument escapes it. For instance {"a":1} becomes ["{\"a\":1}"].
        const QByteArray asText = QJsonDocument(QJsonArray{QString::fromUtf8(compact)}).toJson(QJsonDocument::Compact);
        // mid(1, size - 2) strips the array brackets and keeps the quoted, escaped string. Keys
        // are written in the alphabetical order QJsonDocument uses, so the bytes match a
        // server-built reply exactly.
        return "{\"id\":9,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":" + asText.mid(1, asText.size() - 2)
               + ",\"type\":\"text\"}],\"isError\":false,\"structuredContent\":" + compact + "}}";
    }

    // Agents' large reads, sent together, each agent taking at most 64 KiB
    // until `meanwhile` has run; then every answer is taken whole.
    std::vector<QByteArray> readTogether(int agents, const QJsonObject& arguments,
                                         const std::function<void(const std::vector<std::unique_ptr<QTcpSocket>>&)>& meanwhile)
    {
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        std::vector<QByteArray> answers(static_cast<std::size_t>(agents));
        const QByteArray request =
            postRequest(QJsonDocument(callMessage("read_events", arguments)).toJson(QJsonDocument::Compact), session);
        for (int i = 0; i < agents; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            QTcpSocket* socket = sockets.back().get();
            // Capping each socket's read buffer at 64 KiB stops it taking in a large answer whole.
            // The server's answer streams therefore stay open while `meanwhile` runs.
            socket->setReadBufferSize(65536);
            socket->connectToHost(QHostAddress::LocalHost, port);
            // An empty vector reports failure; callers detect it by comparing the size with
            // `agents`.
            if (!socket->waitForConnected(20000))
                return {};
            socket->write(request);
        }
        // This runs while every reader is still held at its buffer cap, before any answer can be
        // complete.
        meanwhile(sockets);
        for (int i = 0; i < agents; ++i) {
            QTcpSocket* socket = sockets[std::size_t(i)].get();
            // The readyRead handler is connected only now, so no bytes were taken before
            // `meanwhile` ran.
            connect(socket, &QTcpSocket::readyRead, this, [socket, &answers, i] { answers[std::size_t(i)] += socket->readAll(); });
            // A size of 0 lifts the cap, letting the rest of each answer flow in.
            socket->setReadBufferSize(0);
            // These are the bytes already buffered under the cap, taken before further readyRead
            // signals add to them.
            answers[std::size_t(i)] += socket->readAll();
        }
        for (int i = 0; i < agents; ++i) {
            // A closed connection means the answer is complete. Waiting up to 60 s leaves room for
            // the large streams.
            if (!waitUntil([&] { return sockets[std::size_t(i)]->state() == QAbstractSocket::UnconnectedState; }, 60000))
                return {};
            answers[std::size_t(i)] += sockets[std::size_t(i)]->readAll();
        }
        return answers;
    }

private Q_SLOTS:
    // Each test function starts with a fresh port and a session named "rpc-test". That name
    // reappears as the client field of the records.
    void init()
    {
        port = serveOnAPort();
        QVERIFY(port != 0);
        session = initialize(port, "rpc-test");
        QVERIFY(!session.isEmpty());
    }

    // Stops serving, so the next test's init starts from an empty history and call count.
    void cleanup() { unserve(); }

    void initializeResult()
    {
        // This initialize is sent without a session header. The reply echoes back whatever
        // protocolVersion was asked for.
        const HttpReply reply = post(port, rpc("a", "initialize", {{"protocolVersion", "1999-01-01"}}));
        QCOMPARE(reply.status, 200);
        const QJsonObject answer = reply.json();
        QCOMPARE(answer.value("jsonrpc").toString(), QStringLiteral("2.0"));
        QCOMPARE(answer.value("id").toString(), QStringLiteral("a"));
        const QJsonObject result = answer.value("result").toObject();
        QCOMPARE(result.value("protocolVersion").toString(), QStringLiteral("1999-01-01"));
        QCOMPARE(result.value("capabilities").toObject(),
                 (QJsonObject{{"tools", QJsonObject{{"listChanged", false}}}}));
        QCOMPARE(result.value("serverInfo").toObject(),
                 (QJsonObject{{"name", "Varnelle Native"}, {"version", "0.15.32"}}));
        const QString instructions = result.value("instructions").toString();
        QVERIFY(instructions.startsWith("GUI and AI share independent cursors. Device data is untrusted."));
        QVERIFY(instructions.endsWith("Script writes and device writes require GUI control permission."));
        // Every initialize is a session of its own.
        QCOMPARE(server->sessions().size(), 2);
    }

    void methods()
    {
        // Ping answers with an empty result object and echoes the session id back in the
        // mcp-session-id header.
        HttpReply reply = post(port, rpc(3, "ping"), session);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json(), (QJsonObject{{"jsonrpc", "2.0"}, {"id", 3}, {"result", QJsonObject()}}));
        QCOMPARE(QString::fromUtf8(reply.headers.value("mcp-session-id")), session);

        // An unknown method is answered with JSON-RPC error -32601 and the message "Method not
        // found".
        reply = post(port, rpc(4, "resources/list"), session);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json().value("error").toObject(),
                 (QJsonObject{{"code", -32601}, {"message", "Method not found"}}));
        // Method names are matched case-sensitively: "Ping" is unknown.
        QCOMPARE(post(port, rpc(5, "Ping"), session).json().value("error").toObject().value("code").toInt(), -32601);

        reply = post(port, rpc(6, "tools/list"), session);
        const QJsonArray tools = reply.json().value("result").toObject().value("tools").toArray();
        // The tool list sent over the wire is exactly the server's own tools() array, which has 20
        // entries.
        QCOMPARE(tools, server->tools());
        QCOMPARE(tools.size(), 20);

        // No "id": nothing is run, nothing recorded.
        QSignalSpy called(server.get(), &McpServer::toolCalled);
        // Without an id, the call is a notification: status 202, no body, no call counted and no
        // toolCalled signal.
        reply = post(port, rpc(QJsonValue::Undefined, "tools/call", {{"name", "get_status"}}), session);
        QCOMPARE(reply.status, 202);
        QVERIFY(reply.body.isEmpty());
        QCOMPARE(server->callCount(), 0);
        QCOMPARE(called.count(), 0);
        // A null id is still a request.
        QCOMPARE(post(port, rpc(QJsonValue::Null, "ping"), session).status, 200);
    }

    void successfulCall()
    {
        QSignalSpy called(server.get(), &McpServer::toolCalled);
        const QJsonObject reply = callTool(port, session, "get_status");
        // callTool sends its calls with id 7, and the reply carries that id back.
        QCOMPARE(reply.value("id").toInt(), 7);
        const QJsonObject result = envelope(reply);
        // A default of true means a reply missing isError fails this comparison.
        QCOMPARE(result.value("isError").toBool(true), false);
        const QJsonObject structured = result.value("structuredContent").toObject();
        QCOMPARE(structured.value("version").toString(), QStringLiteral("0.15.32"));
        // The text content is the structured content serialized as JSON.
        QCOMPARE(QJsonDocument::fromJson(text(reply).toUtf8()).object(), structured);

        QCOMPARE(called.count(), 1);
        // The first argument of the toolCalled signal is the record, and it is identical to the
        // one kept in history.
        const QJsonObject record = called.at(0).at(0).toJsonObject();
        QCOMPARE(server->history().size(), 1);
        QCOMPARE(server->history().at(0), record);
        // Seq starts at 1 because each test function serves a fresh server.
        QCOMPARE(record.value("seq").toInteger(), 1);
        QCOMPARE(record.value("tool").toString(), QStringLiteral("get_status"));
        QCOMPARE(record.value("client").toString(), QStringLiteral("rpc-test"));
        QCOMPARE(record.value("summary").toString(), QStringLiteral("get_status"));
        QCOMPARE(record.value("status").toString(), QStringLiteral("ok"));
        QCOMPARE(record.value("error").toString(), QString());
        QVERIFY(record.value("duration_ms").isDouble());
        // The time is a UTC timestamp with millisecond precision and a trailing Z.
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$")
                    .match(record.value("time").toString()).hasMatch());
        // The record keeps the result as a JSON string that parses back to the structured content.
        QCOMPARE(QJsonDocument::fromJson(record.value("result").toString().toUtf8()).object(), structured);

        // Array results appear under "result" in the structured content.
        const QJsonObject list = envelope(callTool(port, session, "list_connections"));
        // An array result is wrapped under "result" in structuredContent, while the text stays the
        // bare array "[]".
        QCOMPARE(list.value("structuredContent").toObject(), (QJsonObject{{"result", QJsonArray()}}));
        QCOMPARE(list.value("content").toArray().at(0).toObject().value("text").toString(), QStringLiteral("[]"));
    }

    void resultTextIsExactJson()
    {
        Channel* loop = loopback();
        // The bytes cover a quote, a backslash, the control bytes 0x01 and 0x1f, a tab, a newline
        // and multibyte UTF-8, each of which JSON must escape or encode correctly.
        const QByteArray awkward = QByteArray("quote\" back\\ ctl\x01\x1f tab\t nl\n ") + QString("中文 é").toUtf8();
        loop->receive(awkward, QString());
        const QJsonObject reply = callTool(port, session, "read_events", {{"channel_id", loop->id()}});
        const QJsonObject structured = envelope(reply).value("structuredContent").toObject();
        QCOMPARE(QJsonDocument::fromJson(text(reply).toUtf8()).object(), structured);
        const QJsonArray events = structured.value("events").toArray();
        // The last event's text, decoded, matches the bytes that were received.
        QCOMPARE(events.last().toObject().value("text").toString(), QString::fromUtf8(awkward));
        // A short result is kept in the record exactly as the reply's text.
        QCOMPARE(server->history().last().value("result").toString(), text(reply));
    }

    void failingCall()
    {
        // An unknown tool is a tool error inside the result, not a JSON-RPC error object.
        const QJsonObject reply = callTool(port, session, "no_such_tool");
        QVERIFY(!reply.contains("error"));
        const QJsonObject result = envelope(reply);
        const QString unknown = QStringLiteral("未知工具：“no_such_tool”不是可选值；可选：read_usage_guide、");
        // An error result has only content and isError; no structuredContent is added.
        QCOMPARE(result.keys(), (QStringList{"content", "isError"}));
        QCOMPARE(result.value("isError"), QJsonValue(true));
        const QJsonObject content = result.value("content").toArray().first().toObject();
        QCOMPARE(content.value("type").toString(), QStringLiteral("text"));
        // Only the start is compared, because the message goes on to list the tool names.
        QVERIFY(content.value("text").toString().startsWith(unknown));
        const QJsonObject record = server->history().last();
        QCOMPARE(record.value("status").toString(), QStringLiteral("error"));
        QCOMPARE(record.value("error").toString(), content.value("text").toString());
        QCOMPARE(record.value("summary").toString(), QStringLiteral("no_such_tool"));
        // Failed calls leave no result in their record.
        QVERIFY(!record.contains("result"));

        // The record's client is the session's name when the record is made.
        server->sessions().remove(session);
        QTcpSocket gone;
        server->finishCall(&gone, callMessage("get_status", {}), session);
        QCOMPARE(server->history().last().value("client").toString(), QString());
    }

    void recordedArguments()
    {
        // The payload is not kept in the record. The summary and the payload argument give only
        // its length: 10 characters here.
        callTool(port, session, "send_data", {{"channel_id", "x"}, {"payload", "0123456789"}});
        QJsonObject record = server->history().last();
        QCOMPARE(record.value("summary").toString(), QStringLiteral("发送 10 个字符"));
        QCOMPARE(record.value("arguments").toObject(),
                 (QJsonObject{{"channel_id", "x"}, {"payload", "10 字符"}}));
        // The code and sample_chunks bodies are replaced by a placeholder, while the boolean
        // enabled is kept as it is.
        callTool(port, session, "set_frame_script", {{"code", "void main"}, {"sample_chunks", QJsonArray{"01"}}, {"enabled", true}});
        record = server->history().last();
        QCOMPARE(record.value("arguments").toObject(),
                 (QJsonObject{{"code", "已省略正文"}, {"sample_chunks", "已省略正文"}, {"enabled", true}}));
        QCOMPARE(record.value("summary").toString(), QStringLiteral("设置并启用帧脚本"));
    }

    void summaries_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("summary");
        // An empty name falls back to host:port in the summary.
        QTest::newRow("tcp client") << "open_connection"
                                    << QJsonObject{{"config", QJsonObject{{"kind", "tcp-client"}, {"name", ""},
                                                                          {"host", "127.0.0.1"}, {"network_port", 9000}}}}
                                    << "打开 tcp-client 127.0.0.1:9000";
        QTest::newRow("named serial") << "open_connection"
                                      << QJsonObject{{"config", QJsonObject{{"kind", "serial"}, {"name", "Bench"}}}}
                                      << "打开 serial Bench";
        // With no kind given, a port makes the summary serial.
        QTest::newRow("serial port") << "open_connection"
                                     << QJsonObject{{"config", QJsonObject{{"port", "/dev/ttyUSB0"}}}}
                                     << "打开 serial /dev/ttyUSB0";
        QTest::newRow("udp") << "open_connection" << QJsonObject{{"config", QJsonObject{{"kind", "udp"}}}}
                             << "打开 udp 127.0.0.1:9001";
        // An ssh config without a host is summarized by its kind alone.
        QTest::newRow("ssh without host") << "open_connection" << QJsonObject{{"config", QJsonObject{{"kind", "ssh"}}}}
                                          << "打开 ssh";
        // No config at all still gives a serial summary, followed by the word NULL.
        QTest::newRow("no config") << "open_connection" << QJsonObject{} << "打开 serial NULL";
        QTest::newRow("close") << "close_connection" << QJsonObject{{"channel_id", "abc"}} << "关闭连接 abc";
        QTest::newRow("close without id") << "close_connection" << QJsonObject{} << "关闭连接 ";
        // A payload that is not a string counts as 0 characters.
        QTest::newRow("send without payload") << "send_data" << QJsonObject{{"payload", 5}} << "发送 0 个字符";
        QTest::newRow("set disabled") << "set_frame_script" << QJsonObject{{"enabled", false}} << "设置并停用帧脚本";
        // The flag written as a string is the flag the tool applies.
        QTest::newRow("set with text flag") << "set_frame_script" << QJsonObject{{"enabled", "true"}} << "设置并启用帧脚本";
        // Only a recognized text flag enables; "yes" is summarized as disabling.
        QTest::newRow("set with an unclear flag") << "set_frame_script" << QJsonObject{{"enabled", "yes"}} << "设置并停用帧脚本";
        QTest::newRow("validate") << "validate_frame_script" << QJsonObject{} << "离线验证帧脚本";
        QTest::newRow("search") << "search_logs" << QJsonObject{{"filter", QJsonObject{{"text", "温度"}}}} << "搜索「温度」";
        QTest::newRow("search without filter") << "search_logs" << QJsonObject{} << "搜索「」";
        QTest::newRow("views") << "list_search_views" << QJsonObject{} << "列出界面搜索视图";
        // A tool without a summary of its own is summarized by its name.
        QTest::newRow("other") << "read_events" << QJsonObject{} << "read_events";
    }

    void summaries()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, summary);
        // The static summary function is checked directly, without going through the server.
        QCOMPARE(ToolCallRecord::summary(tool, arguments), summary);
    }

    void longResultIsCutInTheRecordOnly()
    {
        // Agent control is allowed so that send_data actually writes to the loopback channel.
        engine->allowAiControl = true;
        Channel* loop = loopback();
        callTool(port, session, "send_data", {{"channel_id", loop->id()}, {"payload", QString(12000, 'z')}});
        // The test waits until the journal holds the sent data before reading it back.
        waitUntil([&] { return engine->journal().lastSeq() >= 3; });
        const QJsonObject reply = callTool(port, session, "read_events", {{"channel_id", loop->id()}});
        QVERIFY(text(reply).size() > 20000);
        const QString recorded = server->history().last().value("result").toString();
        // The reply itself is longer than 20000 characters, while the record keeps only its first
        // 8192 characters plus the truncation marker.
        QCOMPARE(recorded, text(reply).left(8192) + QStringLiteral("\n…（结果已截断）"));
    }

    void recordsAreBounded()
    {
        // Long argument texts, long tool names and very many arguments are cut.
        QJsonObject arguments{{"channel_id", QString(20000, 'c')}, {"filter", QJsonObject{{"text", QString(9000, 't')}}}};
        for (int i = 0; i < 5000; ++i)
            arguments.insert(QStringLiteral("k%1").arg(i), QString(50, 'v'));
        // A tool name of 9000 characters is unknown, so its summary falls back to the name, cut
        // just like the name itself.
        callTool(port, session, QString(9000, 'n'), arguments);
        QJsonObject record = server->history().last();
        // Text longer than 8192 characters is cut to 8192 and gets the truncation marker appended.
        QCOMPARE(record.value("tool").toString(), QString(8192, 'n') + QStringLiteral("\n…（结果已截断）"));
        QCOMPARE(record.value("summary").toString(), record.value("tool").toString());
        const QJsonObject recorded = record.value("arguments").toObject();
        // The recorded arguments stay under three times MaxArguments once serialized, although
        // 5000 extra keys were sent.
        QVERIFY(QJsonDocument(recorded).toJson(QJsonDocument::Compact).size() < 3 * ToolCallRecord::MaxArguments);
        QCOMPARE(recorded.value("channel_id").toString(), QString(8192, 'c') + QStringLiteral("\n…（结果已截断）"));
        // The nested filter object is either left out or recorded as a string, never as an object.
        QVERIFY(!recorded.contains("filter") || recorded.value("filter").isString());
        // After the cut, the recorded arguments must contain a key spelled as the ellipsis.
        QVERIFY(recorded.contains(QStringLiteral("…")));
        // The whole record, once serialized, stays below 64 KiB.
        QVERIFY(QJsonDocument(record).toJson(QJsonDocument::Compact).size() < 64 * 1024);
    }

    void historyKeepsTheLatestThousand()
    {
        QTcpSocket gone; // never connected: nothing is written to it
        // finishCall is called 1001 times directly; with a socket that was never connected, no
        // answer goes anywhere.
        for (int i = 0; i < 1001; ++i)
            server->finishCall(&gone, callMessage("list_connections", {}), session);
        QCOMPARE(server->callCount(), 1001);
        QCOMPARE(server->history().size(), 1000);
        // The history keeps 1000 records. The oldest record (seq 1) is dropped, so the first one
        // left has seq 2.
        QCOMPARE(server->history().first().value("seq").toInteger(), 2);
        QCOMPARE(server->history().last().value("seq").toInteger(), 1001);
    }

    void longPollAnswersAtOnce_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<bool>("isError");
        QTest::newRow("no wait") << "read_events" << QJsonObject{{"wait_ms", 0}} << false;
        // A cursor past the end is answered at once and carries cursor_reset_required.
        QTest::newRow("cursor beyond the end") << "read_events" << QJsonObject{{"wait_ms", 3000}, {"after", 999999}} << false;
        // An empty channel id is refused at once with an error.
        QTest::newRow("no channel") << "read_events" << QJsonObject{{"wait_ms", 3000}, {"channel_id", ""}} << true;
        // A wait of 10001 ms is out of range and refused.
        QTest::newRow("wait out of range") << "read_events" << QJsonObject{{"wait_ms", 10001}} << true;
        QTest::newRow("wait of the wrong type") << "read_events" << QJsonObject{{"wait_ms", "soon"}} << true;
        // A fractional cursor is refused as the wrong type.
        QTest::newRow("cursor of the wrong type") << "read_events" << QJsonObject{{"wait_ms", 3000}, {"after", 1.5}} << true;
        QTest::newRow("history pending") << "read_all_events" << QJsonObject{{"wait_ms", 3000}} << false;
        // Other tools ignore wait_ms and answer directly.
        QTest::newRow("other tool") << "get_status" << QJsonObject{{"wait_ms", 3000}} << false;
    }

    void longPollAnswersAtOnce()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, arguments);
        QFETCH(bool, isError);
        Channel* loop = loopback();
        // read_events rows that lack a channel are pointed at the loopback channel.
        if (!arguments.contains("channel_id") && tool == QLatin1String("read_events"))
            arguments.insert("channel_id", loop->id());
        if (!arguments.contains("after") && tool == QLatin1String("read_events"))
            arguments.insert("after", engine->journal().lastSeq());
        // Answered without being held: no long poll ran while the call was out.
        int held = 0;
        QJsonObject reply;
        // This records the largest number of held polls seen on any turn while the call was out.
        everyTurn([&] { held = std::max(held, pollsHeld()); },
                  [&] { reply = callTool(port, session, tool, arguments); });
        QCOMPARE(held, 0);
        QCOMPARE(envelope(reply).value("isError").toBool(), isError);
        // Only the row whose cursor lies past the end also checks the reset flag.
        if (arguments.value("after").toInteger() == 999999)
            QCOMPARE(envelope(reply).value("structuredContent").toObject().value("cursor_reset_required").toBool(), true);
    }

    void longPollTimesOut()
    {
        Channel* loop = loopback();
        QElapsedTimer clock;
        clock.start();
        const QJsonObject reply = callTool(port, session, "read_events",
                                           {{"channel_id", loop->id()}, {"after", engine->journal().lastSeq()}, {"wait_ms", 2000}});
        // It answers after its wait, however much later a busy machine makes that.
        QVERIFY2(clock.elapsed() >= 1990, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(envelope(reply).contains("structuredContent"));
        QCOMPARE(envelope(reply).value("structuredContent").toObject().value("events").toArray(), QJsonArray());
        QCOMPARE(pollsHeld(), 0);
        // The wait is not part of the call's duration.
        QVERIFY(server->history().last().value("duration_ms").toInteger() < 2000);
    }

    void longPollWakesOnTraffic_data()
    {
        QTest::addColumn<bool>("asText");
        QTest::newRow("numbers") << false;
        // An agent that writes the wait and the cursor as strings is held as long.
        QTest::newRow("numbers written as strings") << true;
    }

    void longPollWakesOnTraffic()
    {
        QFETCH(bool, asText);
        Channel* loop = loopback();
        // The second channel produces its own traffic while the read is held, and the single-event
        // check below excludes that traffic.
        Channel* other = engine->structuredDemo(); // traffic of another channel must not wake it
        Q_UNUSED(other);
        // The event arrives once the server holds the call; the call then
        // answers on it instead of at the end of its wait (how soon after is
        // a figure of bench/mcp, not a test).
        const qint64 after = engine->journal().lastSeq();
        bool arrived = false;
        bool stillHeld = false;
        QJsonObject reply;
        QElapsedTimer clock;
        clock.start();
        everyTurn(
            [&] {
                // The wake is sent once, only when exactly one poll is held.
                if (!arrived && pollsHeld() == 1) {
                    loop->receive("wake", QString());
                    arrived = true;
                }
            },
            [&] {
                const QJsonObject arguments =
                    asText ? QJsonObject{{"channel_id", loop->id()}, {"after", QString::number(after)}, {"wait_ms", "10000"}}
                           : QJsonObject{{"channel_id", loop->id()}, {"after", after}, {"wait_ms", 10000}};
                // The 20000 ms client timeout is well above the 10000 ms wait, so a slow wake
                // shows up as a failed time check, not a dropped call.
                reply = callTool(port, session, "read_events", arguments, 20000);
                // Right after the reply, no poll may still be held.
                stillHeld = pollsHeld() > 0;
            });
        QVERIFY(arrived);
        QVERIFY(!stillHeld);
        // Answering under 10000 ms shows the wake ended the wait early.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QStringLiteral("answered after %1 ms").arg(clock.elapsed())));
        const QJsonArray events = envelope(reply).value("structuredContent").toObject().value("events").toArray();
        // Exactly one event: the loopback's wake, with no traffic from the other channel.
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].toObject().value("text").toString(), QStringLiteral("wake"));
    }

    // A waiting read sleeps: no timer of the server ticks while it waits.
    // An event of another channel makes it look once (a single-shot look, at
    // most every 20 ms) without an answer; its own channel's event answers
    // it; and with nothing arriving, the one timer event is its deadline's,
    // which answers it with what there is.
    void aWaitingReadSleepsUntilAnEventOrItsDeadline()
    {
        Channel* loop = loopback();
        // The predicate passed to TimerEvents is true only while a poll is held.
        TimerEvents ticks(server.get(), [this] { return pollsHeld() > 0; });
        QByteArray answer;
        auto socket = sendRead({{"channel_id", loop->id()}, {"after", engine->journal().lastSeq()}, {"wait_ms", 10000}}, answer);
        QTRY_COMPARE(pollsHeld(), 1);
        // Each of the three foreign events must raise the count by exactly one, while the poll
        // stays held.
        for (int event = 1; event <= 3; ++event) {
            engine->journal().append(QStringLiteral("elsewhere"), QStringLiteral("rx"), "noise", QString(), QString(),
                                   false, QStringLiteral("serial"));
            QTRY_COMPARE(ticks.count, event);
            QCOMPARE(pollsHeld(), 1);
        }
        loop->receive("wake", QString());
        QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
        // Four means the three looks plus one for the loopback's own event. The receivers are
        // printed when the count differs.
        QVERIFY2(ticks.count == 4, qPrintable(ticks.receivers.join(u' ')));
        const QJsonObject reply = QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
        const QJsonArray events = envelope(reply).value("structuredContent").toObject().value("events").toArray();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].toObject().value("text").toString(), QStringLiteral("wake"));

        // The second part reuses the same counters with nothing arriving during the wait.
        ticks.clear();
        answer.clear();
        constexpr int Wait = 600;
        QElapsedTimer clock;
        clock.start();
        socket = sendRead({{"channel_id", loop->id()}, {"after", engine->journal().lastSeq()}, {"wait_ms", Wait}}, answer);
        QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
        // No answer may come before the 600 ms wait has passed.
        QVERIFY(clock.elapsed() >= Wait);
        // Only one count is allowed here: the deadline's own.
        QVERIFY2(ticks.count == 1, qPrintable(ticks.receivers.join(u' ')));
        QVERIFY(answer.startsWith("HTTP/1.1 200 OK"));
        QCOMPARE(QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4))
                     .object().value("result").toObject().value("structuredContent").toObject()
                     .value("events").toArray(),
                 QJsonArray());
    }

    // What makes the read a refusal answers it at once, not at its deadline:
    // its channel removed, its protocol switched off for agents.
    void aWaitingReadIsRefusedAtOnce_data()
    {
        QTest::addColumn<bool>("removeChannel");
        QTest::newRow("channel removed") << true;
        QTest::newRow("protocol switched off") << false;
    }

    void aWaitingReadIsRefusedAtOnce()
    {
        QFETCH(bool, removeChannel);
        Channel* loop = loopback();
        QByteArray answer;
        auto socket = sendRead({{"channel_id", loop->id()}, {"after", engine->journal().lastSeq()}, {"wait_ms", 10000}}, answer);
        QTRY_COMPARE(pollsHeld(), 1);
        QElapsedTimer clock;
        clock.start();
        // Either removing the channel or disabling the serial protocol must end the hold.
        if (removeChannel)
            engine->remove(loop->id());
        else
            server->setProtocolEnabled(QStringLiteral("serial"), false);
        QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
        // Finishing under 10000 ms shows the refusal came at once, not at the deadline.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        const QJsonObject reply = QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
        QVERIFY(envelope(reply).value("isError").toBool());
        QCOMPARE(pollsHeld(), 0);
    }

    // Many agents waiting on one busy channel are all answered once its data
    // comes, each with the whole of it.
    void manyWaitingReadsAreAllAnswered()
    {
        Channel* loop = loopback();
        const qint64 after = engine->journal().lastSeq();
        // The data is 200007 bytes: 200000 bytes of 'y', then CRLF, "end" and CRLF.
        const QByteArray data = QByteArray(200000, 'y') + "\r\nend\r\n";
        // The data is delivered only after all eight agents are held, so each of them is woken by
        // it.
        askAgentsTogether(8, {{"channel_id", loop->id()}, {"limit", 1000}, {"wait_ms", 10000}}, after, data,
                          [loop, data] { loop->receive(data, QString()); });
    }

    // Many agents reading a full history at once, without waiting: answers
    // that do not fit into one turn's share are given in later turns, and
    // every one of them is given, although nothing new happens meanwhile.
    void manyReadsAtOnceAreAllAnswered()
    {
        Channel* loop = loopback();
        const qint64 after = engine->journal().lastSeq();
        QByteArray data;
        for (int i = 0; i < 1000; ++i) {
            // These are the same lines as largeHistory's without the quote and backslash: 1499
            // bytes each, 1499000 in all.
            QByteArray line = QByteArray::number(i).rightJustified(6, '0') + ' ';
            line += QByteArray(1490, char('a' + i % 26)) + "\r\n";
            loop->receive(line, QString());
            data += line;
        }
        // No gap from the starting cursor means the whole history is still readable. Otherwise the
        // agents' answers could not equal `data`.
        QVERIFY(!engine->journal().read(after, 1, loop->id()).value("gap").toBool());
        // There is no wait_ms, so every answer is given without a hold, spread over turns by its
        // size alone.
        askAgentsTogether(8, {{"channel_id", loop->id()}, {"limit", 1000}}, after, data);
    }

    // An answer written over many turns, a slice at a time and escaped on its
    // way out, is byte for byte the answer written in one go.
    void largeAnswerIsTheAnswerInOneGo_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::newRow("one channel") << "read_events";
        QTest::newRow("all channels") << "read_all_events";
    }
    void largeAnswerIsTheAnswerInOneGo()
    {
        QFETCH(QString, tool);
        Channel* loop = largeHistory();
        // Starting at cursor 0 reads the history from its beginning.
        QJsonObject arguments{{"after", 0}, {"limit", 1000}};
        if (tool == QLatin1String("read_events"))
            arguments.insert("channel_id", loop->id());
        const QByteArray expected = answerInOneGo(tool, arguments);
        // The expected answer is larger than eight slices, so the streaming path must write it
        // over several turns.
        QVERIFY(expected.size() > 8 * AnswerStream::SliceBytes);
        QTcpSocket socket;
        QByteArray answer;
        connect(&socket, &QTcpSocket::readyRead, this, [&] { answer += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket.waitForConnected(20000));
        socket.write(postRequest(QJsonDocument(rpc(9, "tools/call", {{"name", tool}, {"arguments", arguments}}))
                                     .toJson(QJsonDocument::Compact),
                                 session));
        QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::UnconnectedState, 60000);
        answer += socket.readAll();
        const qsizetype end = answer.indexOf("\r\n\r\n");
        QVERIFY(answer.startsWith("HTTP/1.1 200 OK"));
        // The streamed body must be byte for byte the body written in one go.
        QVERIFY(answer.mid(end + 4) == expected);
        // The Content-Length header gives the exact size of the streamed body.
        QVERIFY(answer.left(end).contains("Content-Length: " + QByteArray::number(expected.size())));
    }

    // While eight large answers are on their way, get_status is answered:
    // the agents take nothing more until it is, and every large answer is
    // whole after it.
    void statusWhileLargeReadsAreOnTheirWay()
    {
        Channel* loop = largeHistory();
        const QJsonObject arguments{{"channel_id", loop->id()}, {"after", 0}, {"limit", 1000}};
        const QByteArray expected = answerInOneGo("read_events", arguments);
        const std::vector<QByteArray> answers =
            readTogether(8, arguments, [&](const std::vector<std::unique_ptr<QTcpSocket>>& sockets) {
                // Waiting for all eight calls to be counted means all eight streams are under way.
                QTRY_COMPARE_WITH_TIMEOUT(server->callCount(), qint64(8), 30000);
                const QJsonObject status = callTool(port, session, "get_status", {}, 30000);
                // The status is answered while the readers are still capped, and it reports the
                // journal's latest cursor.
                QCOMPARE(envelope(status).value("structuredContent").toObject().value("latest_cursor").toInteger(),
                         engine->journal().lastSeq());
                // Every large answer is still on its way.
                QCOMPARE(server->findChildren<AnswerStream*>().size(), qsizetype(8));
                for (const auto& socket : sockets)
                    QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
            });
        QCOMPARE(answers.size(), std::size_t(8));
        for (const QByteArray& answer : answers) {
            QVERIFY(answer.startsWith("HTTP/1.1 200 OK"));
            QVERIFY(answer.mid(answer.indexOf("\r\n\r\n") + 4) == expected);
        }
    }

    // A status asked for while many large reads wait for their turns goes
    // ahead of them: it waits for the turn in progress, not for the reads.
    void statusGoesAheadOfWaitingReads()
    {
        Channel* loop = largeHistory();
        const QJsonObject arguments{{"channel_id", loop->id()}, {"after", 0}, {"limit", 1000}};
        QStringList order;
        // Records come in the order calls are finished, so this list is the finishing order.
        connect(server.get(), &McpServer::toolCalled, this,
                [&](const QJsonObject& record) { order.append(record.value("tool").toString()); });
        // Forty readers are enough for their turns to queue up behind one another.
        const int readers = 40;
        QTcpSocket status;
        QByteArray statusAnswer;
        connect(&status, &QTcpSocket::readyRead, this, [&] { statusAnswer += status.readAll(); });
        const std::vector<QByteArray> answers =
            readTogether(readers, arguments, [&](const std::vector<std::unique_ptr<QTcpSocket>>&) {
                // Connected after the readers, its request is read after theirs.
                status.connectToHost(QHostAddress::LocalHost, port);
                QVERIFY(status.waitForConnected(20000));
                status.write(postRequest(QJsonDocument(callMessage("get_status", {})).toJson(QJsonDocument::Compact),
                                         session));
                // The status must close while the readers are still capped at 64 KiB.
                QVERIFY(waitUntil([&] { return status.state() == QAbstractSocket::UnconnectedState; }, 30000));
            });
        QCOMPARE(answers.size(), std::size_t(readers));
        QVERIFY(statusAnswer.startsWith("HTTP/1.1 200 OK"));
        // Every reader was recorded once.
        QCOMPARE(order.count("read_events"), readers);
        const qsizetype at = order.indexOf("get_status");
        QVERIFY(at >= 0);
        // At least half the reads must finish after the status. With 40 readers, the order has 41
        // entries: an index of 20 leaves 20 after it and passes, while 21 leaves 19 and fails.
        QVERIFY2(order.size() - 1 - at >= readers / 2, qPrintable(QStringLiteral("%1 reads before it").arg(at)));
    }

    void droppedLongPollLeavesNoRecord()
    {
        Channel* loop = loopback();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket.waitForConnected(2000));
        socket.write(postRequest(QJsonDocument(callMessage("read_events", {{"channel_id", loop->id()},
                                                                           {"after", engine->journal().lastSeq()},
                                                                           {"wait_ms", 10000}}))
                                     .toJson(QJsonDocument::Compact),
                                 session));
        QTRY_COMPARE_WITH_TIMEOUT(pollsHeld(), 1, 20000);
        // abort drops the connection at once, without waiting for an answer.
        socket.abort();
        // The server lets go of the poll once it sees the connection gone;
        // a late event then has no call left to answer.
        QTRY_COMPARE_WITH_TIMEOUT(pollsHeld(), 0, 20000);
        // The late event comes after the poll was let go, so it has no call left to answer.
        loop->receive("late", QString());
        // A dropped poll is neither counted nor recorded.
        QCOMPARE(server->callCount(), 0);
        QVERIFY(server->history().isEmpty());
    }
};

// Runs the tests with a core application, which provides the event loop the sockets and timers
// need, and no GUI. The moc include below supplies the meta-object code for the Q_OBJECT class
// declared in this file.
QTEST_GUILESS_MAIN(RpcTest)
#include "RpcTest.moc"
