/*
 * Tests a bridge program that carries line-delimited JSON-RPC between its standard input and
 * output and an HTTP MCP endpoint named by `--url`. `Host` runs a real server process and learns
 * its port from the first line it prints. `Relay` sits between bridge and host, sending each
 * request upstream on its own connection while recording the JSON-RPC methods and session ids.
 * `FakeEndpoint` records each HTTP request and gives a fixed reply chosen by method. Each test
 * writes requests to the bridge, reads its reply lines with `nextLine`, then closes the bridge's
 * input so it exits, and checks the exit code and the traffic that was seen.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

// `VN_BINARY_DIR` must expand to a string literal, since it is joined to the path at compile time.
const QString bridgeProgram = QStringLiteral(VN_BINARY_DIR "/bin/VarnelleMCP");
const QString hostProgram = QStringLiteral(VN_BINARY_DIR "/bin/mcp-test-host");

// The real MCP server, head-less, on a port that survives its restarts.
class Host {
public:
    ~Host() { stop(); }

    // With `wanted` 0 the host picks a free port. It fails if the process does not start or prints
    // no line within 20 seconds.
    bool start(quint16 wanted = 0)
    {
        process.start(hostProgram, {QStringLiteral("--port"), QString::number(wanted)});
        if (!process.waitForStarted() || !QTest::qWaitFor([&] { return process.canReadLine(); }, 20000))
            return false;
        const QString url = QString::fromUtf8(process.readLine()).trimmed();
        port = quint16(url.section(QLatin1Char(':'), 2).section(QLatin1Char('/'), 0, 0).toUInt());
        // When a port was asked for, the host must have taken exactly that port, so a restarted
        // host stays reachable at the same URL.
        return port != 0 && (wanted == 0 || port == wanted);
    }

    // Ends it as the program ends: its sessions go with it.
    void stop()
    {
        // Returning early makes a second call, such as the destructor after an explicit stop, do
        // nothing.
        if (process.state() == QProcess::NotRunning)
            return;
        // Closing its input asks the host to quit; if it has not finished within 20 seconds it is
        // killed and awaited.
        process.closeWriteChannel();
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished();
        }
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/mcp").arg(port); }

    QProcess process;
    quint16 port = 0;
};

// Passes each request to the host as it is, noting the JSON-RPC method of
// every request and the session id the host hands out.
class Relay : public QObject {
public:
    explicit Relay(const Host& host)
        : target(host)
    {
        // Accepted sockets are parented to the relay, so they are freed with it.
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = server.nextPendingConnection()) {
                client->setParent(this);
                connect(client, &QTcpSocket::readyRead, this, [this, client] { pass(client); });
            }
        });
        // Listening on port 0 takes any free port; `url()` reads back the port actually bound.
        server.listen(QHostAddress::LocalHost);
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/mcp").arg(server.serverPort()); }

    QStringList methods;  // "DELETE" for a DELETE request
    QByteArray sessionId; // the last one handed out

private:
    // Buffers bytes per client until the whole request has arrived: headers up to the blank line,
    // then `Content-Length` bytes of body.
    void pass(QTcpSocket* client)
    {
        QByteArray& request = buffers[client];
        request += client->readAll();
        const qsizetype end = request.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qsizetype length = 0;
        // Splitting on '\n' leaves a '\r' on each line, and `trimmed()` drops it.
        // "content-length:" is 15 characters, hence `mid(15)`; the match ignores case.
        for (const QByteArray& line : request.left(end).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // Example: headers end at 100 and length is 40, so 100 + 4 + 40 = 144 bytes are needed
        // before going on.
        if (request.size() < end + 4 + length)
            return;
        // A body without a "method" field records an empty string.
        methods << (request.startsWith("DELETE")
                        ? QStringLiteral("DELETE")
                        : QJsonDocument::fromJson(request.mid(end + 4, length)).object().value("method").toString());
        // A fresh upstream socket is used per request and parented to the client, so it is
        // destroyed with it. The answer counts as complete only when the host closes that
        // connection.
        auto* upstream = new QTcpSocket(client);
        auto answer = std::make_shared<QByteArray>();
        // `request` is captured by value here, before `buffers.remove` below destroys the buffer
        // the reference points to.
        connect(upstream, &QTcpSocket::connected, upstream, [upstream, request] { upstream->write(request); });
        connect(upstream, &QTcpSocket::readyRead, upstream, [upstream, answer] { *answer += upstream->readAll(); });
        connect(upstream, &QTcpSocket::disconnected, this, [this, client, upstream, answer] {
            *answer += upstream->readAll();
            // Only the answer's header block is scanned; "mcp-session-id:" is also 15 characters.
            // An answer without the header leaves `sessionId` unchanged.
            for (const QByteArray& line : answer->left(answer->indexOf("\r\n\r\n")).split('\n')) {
                if (line.toLower().startsWith("mcp-session-id:"))
                    sessionId = line.mid(15).trimmed();
            }
            // The host's answer goes back to the bridge byte for byte, and then the client
            // connection is closed.
            client->write(*answer);
            client->disconnectFromHost();
        });
        buffers.remove(client);
        // Connecting comes last, so every handler is already attached when `connected` fires.
        upstream->connectToHost(QHostAddress::LocalHost, target.port);
    }

    const Host& target;
    QTcpServer server;
    QHash<QTcpSocket*, QByteArray> buffers;
};

// A small stand-in for the MCP endpoint: it records every HTTP request and
// answers by JSON-RPC method, one request per connection.
class FakeEndpoint : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QMap<QByteArray, QByteArray> headers; // lower-case names
        QJsonObject body;
    };

    FakeEndpoint()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/mcp").arg(m_server.serverPort()); }

    QList<Request> requests;

private:
    // Uses the same framing as `Relay::pass`, but parses every header into `Request::headers`,
    // split at the first colon of each line.
    void serve(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        // The HTTP method is the first word of the request line, e.g. "POST" or "DELETE".
        request.method = lines.first().split(' ').first();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // A request without `Content-Length` is taken to have an empty body.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (buffer.size() < end + 4 + length)
            return;
        request.body = QJsonDocument::fromJson(buffer.mid(end + 4, length)).object();
        // Only one request is expected per connection, because each reply closes the socket.
        buffer.clear();
        requests.append(request);

        QByteArray status = "200 OK";
        QByteArray type = "application/json";
        QByteArray extra;
        QByteArray body;
        const QString rpc = request.body.value(QStringLiteral("method")).toString();
        const QJsonValue id = request.body.value(QStringLiteral("id"));
        // Wraps a result in a JSON-RPC envelope that echoes the request's id.
        auto result = [&](const QJsonObject& value) {
            return QJsonDocument(QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {"result", value}}).toJson(QJsonDocument::Indented);
        };
        // The order of checks matters. DELETE comes first, and `initialize` hands out the session
        // header. Any other message without an id is a notification and gets 202 with no body,
        // whatever its method name.
        if (request.method == "DELETE") {
            body.clear();
        } else if (rpc == QLatin1String("initialize")) {
            extra = "Mcp-Session-Id: s-1\r\n";
            body = result({{"protocolVersion", "2025-06-18"}, {"serverInfo", QJsonObject{{"name", "Varnelle Native"}}}});
        } else if (!request.body.contains(QStringLiteral("id"))) {
            status = "202 Accepted";
        } else if (rpc == QLatin1String("tools/list")) {
            // Answered as a server-sent event stream, spread over two data lines.
            type = "text/event-stream";
            // Holds a comment line, a notification event, then the response split across two
            // `data:` lines that the reader must join. The id is serialised inside an array with
            // the brackets cut off: 2 becomes "[2]", then "2".
            body = ": keep-alive\r\n\r\nevent: message\r\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\r\n\r\n"
                   "event: message\r\ndata: {\"jsonrpc\":\"2.0\",\r\ndata: \"id\":" + QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact).mid(1).chopped(1)
                   + ",\"result\":{\"tools\":[]}}\r\n\r\n";
        } else if (rpc == QLatin1String("refused")) {
            status = "404 Not Found";
            // An HTTP error that carries a JSON-RPC error body; `endpointRefusals` expects its
            // message to reach the agent unchanged.
            body = QJsonDocument(QJsonObject{{"jsonrpc", "2.0"}, {"id", id},
                                             {"error", QJsonObject{{"code", -32001}, {"message", "会话不存在"}}}})
                       .toJson(QJsonDocument::Compact);
        } else if (rpc == QLatin1String("silent")) {
            // A 200 reply with an empty body, i.e. no JSON-RPC answer at all.
            body.clear();
        } else if (rpc == QLatin1String("broken")) {
            status = "500 Internal Server Error";
            type = "text/plain";
            body = "oops";
        } else {
            body = result({{"echo", rpc}});
        }
        // `Content-Length` always matches the body. `Connection: close` plus the disconnect tells
        // the bridge the reply is over.
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size())
                      + "\r\n" + extra + "Connection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

// Builds one newline-terminated request line. `method` is inserted without escaping, so it must
// not contain quotes.
QByteArray rpc(int id, const char* method)
{
    return QByteArray(R"({"jsonrpc":"2.0","id":)") + QByteArray::number(id) + R"(,"method":")" + method + "\"}\n";
}

// The next line the bridge wrote, as JSON.
QJsonObject nextLine(QProcess& bridge)
{
    // Data may already be buffered, so that is checked before waiting. After 10 seconds an empty
    // object is returned, so the caller's comparisons fail instead of hanging.
    if (!bridge.canReadLine() && !QTest::qWaitFor([&] { return bridge.canReadLine(); }, 10000))
        return {};
    const QByteArray line = bridge.readLine();
    // A line that is not a JSON object also yields an empty object.
    return QJsonDocument::fromJson(line).object();
}

} // namespace

class StdioBridgeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void relaysOneSession();
    void unreachableEndpoint();
    void endpointRefusals();
    void invalidInput();
    void badArguments_data();
    void badArguments();
    void newSessionAfterRestart();
    void newSessionAfterTheSessionEnded();
    void programNotRunning();
};

namespace {

// A bridge to `url` whose agent has initialized and listed the tools.
bool startAgent(QProcess& bridge, const QString& url)
{
    // Initialize, the initialized notification and `tools/list` go out in one write. The
    // notification yields no line, so exactly two lines are read. The tool count must equal the 20
    // the host reports.
    bridge.start(bridgeProgram, {QStringLiteral("--url"), url});
    if (!bridge.waitForStarted())
        return false;
    bridge.write(QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                            R"("capabilities":{},"clientInfo":{"name":"restart-test","version":"1"}}})") + "\n"
                 + R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n" + rpc(2, "tools/list"));
    return nextLine(bridge).value("id").toInt() == 1
           && nextLine(bridge).value("result").toObject().value("tools").toArray().size() == 20;
}

// The journal session the agent's calls now read.
QString journalSession(QProcess& bridge, int id)
{
    // Calls the `get_status` tool and returns `structuredContent.session_id`, or an empty string
    // if any level is missing.
    bridge.write(QByteArray(R"({"jsonrpc":"2.0","id":)") + QByteArray::number(id)
                 + R"(,"method":"tools/call","params":{"name":"get_status","arguments":{}}})" "\n");
    const QJsonObject answer = nextLine(bridge);
    return answer.value("result").toObject().value("structuredContent").toObject().value("session_id").toString();
}

} // namespace

// The program restarts on the same port while the agent tool runs on: the
// bridge's next call meets a server that does not know its session, opens a
// new one with the agent's own initialize, and the call succeeds.
void StdioBridgeTest::newSessionAfterRestart()
{
    Host host;
    QVERIFY(host.start());
    Relay relay(host);
    QProcess bridge;
    QVERIFY(startAgent(bridge, relay.url()));
    const QString before = journalSession(bridge, 3);
    QVERIFY(!before.isEmpty());

    // The relay keeps a reference to `host` and reads `target.port` for each request, so
    // restarting on the same port keeps the bridge's route intact.
    host.stop();
    QVERIFY(host.start(host.port));
    // Clearing keeps only the traffic after the restart, which the sequence check below depends
    // on.
    relay.methods.clear();
    bridge.write(rpc(4, "tools/list"));
    const QJsonObject tools = nextLine(bridge);
    QCOMPARE(tools.value("id").toInt(), 4);
    QCOMPARE(tools.value("result").toObject().value("tools").toArray().size(), 20);
    // Refused once, a new session opened and announced, then answered.
    QCOMPARE(relay.methods, (QStringList{"tools/list", "initialize", "notifications/initialized", "tools/list"}));
    // The agent learns of the new journal from the results, as the guide says.
    const QString after = journalSession(bridge, 5);
    // `after` comes from a fresh `get_status` call on the new session.
    QVERIFY(!after.isEmpty());
    QVERIFY(after != before);

    bridge.closeWriteChannel();
    QTRY_COMPARE_WITH_TIMEOUT(bridge.state(), QProcess::NotRunning, 10000);
    QCOMPARE(bridge.exitCode(), 0);
    // The bridge's own initialize and its answer must never appear on its output.
    QVERIFY(bridge.readAll().isEmpty()); // nothing written for the bridge's own messages
    // Closing the bridge's input ends the session with a DELETE, which is the last request the
    // relay sees.
    QCOMPARE(relay.methods.last(), QStringLiteral("DELETE"));
}

// The same when the session alone is gone (ended with DELETE, or evicted).
void StdioBridgeTest::newSessionAfterTheSessionEnded()
{
    Host host;
    QVERIFY(host.start());
    Relay relay(host);
    QProcess bridge;
    QVERIFY(startAgent(bridge, relay.url()));
    const QByteArray first = relay.sessionId;
    QVERIFY(!first.isEmpty());

    // The DELETE goes straight to the host, past the relay, so `relay.methods` and
    // `relay.sessionId` still describe only the bridge's traffic.
    QTcpSocket end;
    end.connectToHost(QHostAddress::LocalHost, host.port);
    QVERIFY(end.waitForConnected());
    end.write("DELETE /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nMcp-Session-Id: " + first + "\r\nContent-Length: 0\r\n\r\n");
    // The host closing the connection marks its reply as complete before it is read.
    QTRY_COMPARE(end.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(end.readAll().startsWith("HTTP/1.1 200"));

    relay.methods.clear();
    bridge.write(rpc(3, "ping"));
    const QJsonObject pong = nextLine(bridge);
    QCOMPARE(pong.value("id").toInt(), 3);
    QCOMPARE(pong.value("result").toObject(), QJsonObject());
    // Same pattern as after a restart: refused once, re-initialized, announced, then retried.
    QCOMPARE(relay.methods, (QStringList{"ping", "initialize", "notifications/initialized", "ping"}));
    QVERIFY(relay.sessionId != first);
    bridge.closeWriteChannel();
    QTRY_COMPARE_WITH_TIMEOUT(bridge.state(), QProcess::NotRunning, 10000);
}

// While the program is not running a call fails at once, with words; once it
// is back, the next call succeeds.
void StdioBridgeTest::programNotRunning()
{
    Host host;
    QVERIFY(host.start());
    QProcess bridge;
    // This bridge talks to the host directly, so with the host stopped its connection is refused.
    QVERIFY(startAgent(bridge, host.url()));
    host.stop();

    bridge.write(rpc(3, "tools/list"));
    const QJsonObject refused = nextLine(bridge);
    QCOMPARE(refused.value("id").toInt(), 3);
    QCOMPARE(refused.value("error").toObject().value("code").toInt(), -32000);
    // The message must start with the bridge's fixed connection-failure prefix; `QVERIFY2` prints
    // the actual text if it does not.
    QVERIFY2(refused.value("error").toObject().value("message").toString().startsWith(QStringLiteral("无法连接 MCP 服务：")),
             qPrintable(refused.value("error").toObject().value("message").toString()));

    QVERIFY(host.start(host.port));
    bridge.write(rpc(4, "tools/list"));
    const QJsonObject tools = nextLine(bridge);
    QCOMPARE(tools.value("id").toInt(), 4);
    QCOMPARE(tools.value("result").toObject().value("tools").toArray().size(), 20);
    bridge.closeWriteChannel();
    QTRY_COMPARE_WITH_TIMEOUT(bridge.state(), QProcess::NotRunning, 10000);
}

void StdioBridgeTest::relaysOneSession()
{
    FakeEndpoint endpoint;
    QProcess bridge;
    bridge.start(bridgeProgram, {QStringLiteral("--url"), endpoint.url()});
    QVERIFY(bridge.waitForStarted());
    // Messages that follow "initialize" at once wait for its session id.
    bridge.write(rpc(1, "initialize") + R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n" + rpc(2, "tools/list"));
    const QJsonObject init = nextLine(bridge);
    QCOMPARE(init.value("id").toInt(), 1);
    QCOMPARE(init.value("result").toObject().value("serverInfo").toObject().value("name").toString(), QStringLiteral("Varnelle Native"));
    // The notification event from the `tools/list` stream comes out as its own line, before the
    // response.
    QCOMPARE(nextLine(bridge).value("method").toString(), QStringLiteral("notifications/message"));
    const QJsonObject tools = nextLine(bridge);
    QCOMPARE(tools.value("id").toInt(), 2);
    QVERIFY(tools.value("result").toObject().value("tools").isArray());
    // A string id must come back as the same string.
    bridge.write(R"({"jsonrpc":"2.0","id":"three","method":"ping"})" "\n");
    QCOMPARE(nextLine(bridge).value("id").toString(), QStringLiteral("three"));

    bridge.closeWriteChannel();
    QTRY_COMPARE_WITH_TIMEOUT(bridge.state(), QProcess::NotRunning, 10000);
    QCOMPARE(bridge.exitStatus(), QProcess::NormalExit);
    QCOMPARE(bridge.exitCode(), 0);
    QVERIFY(bridge.readAll().isEmpty()); // nothing for the notification

    // The five requests are initialize, initialized, `tools/list`, ping and the closing DELETE.
    QCOMPARE(endpoint.requests.size(), 5);
    // Only the first request goes without a session id. Each later one carries "s-1" and the
    // protocol version taken from the initialize result.
    QVERIFY(!endpoint.requests[0].headers.contains("mcp-session-id"));
    for (qsizetype i = 1; i < 5; ++i) {
        QCOMPARE(endpoint.requests[i].headers.value("mcp-session-id"), QByteArray("s-1"));
        QCOMPARE(endpoint.requests[i].headers.value("mcp-protocol-version"), QByteArray("2025-06-18"));
    }
    QCOMPARE(endpoint.requests[0].headers.value("accept"), QByteArray("application/json, text/event-stream"));
    QCOMPARE(endpoint.requests[1].body.value("method").toString(), QStringLiteral("notifications/initialized"));
    QCOMPARE(endpoint.requests[4].method, QByteArray("DELETE"));
}

void StdioBridgeTest::unreachableEndpoint()
{
    // Listening and then closing yields a local port with nothing listening on it.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("http://127.0.0.1:%1/mcp").arg(closed.serverPort());
    closed.close();
    QProcess bridge;
    bridge.start(bridgeProgram, {QStringLiteral("--url"), url});
    // The notification fails silently; only the initialize, which has an id, gets an error line.
    bridge.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n" + rpc(7, "initialize"));
    const QJsonObject error = nextLine(bridge);
    QCOMPARE(error.value("jsonrpc").toString(), QStringLiteral("2.0"));
    QCOMPARE(error.value("id").toInt(), 7);
    QCOMPARE(error.value("error").toObject().value("code").toInt(), -32000);
    QVERIFY(error.value("error").toObject().value("message").toString().startsWith(QStringLiteral("无法连接 MCP 服务：")));
    bridge.closeWriteChannel();
    QVERIFY(bridge.waitForFinished(10000));
    QCOMPARE(bridge.exitCode(), 0);
    // After the error line the bridge writes nothing more, even while shutting down.
    QVERIFY(bridge.readAll().isEmpty());
}

void StdioBridgeTest::endpointRefusals()
{
    FakeEndpoint endpoint;
    QProcess bridge;
    bridge.start(bridgeProgram, {QStringLiteral("--url"), endpoint.url()});
    bridge.write(rpc(1, "refused"));
    const QJsonObject refused = nextLine(bridge);
    QCOMPARE(refused.value("id").toInt(), 1);
    QCOMPARE(refused.value("error").toObject().value("message").toString(), QStringLiteral("会话不存在"));
    bridge.write(rpc(2, "broken"));
    const QJsonObject broken = nextLine(bridge);
    QCOMPARE(broken.value("id").toInt(), 2);
    // On an HTTP 500 with a non-JSON body, the bridge makes up its own error message.
    QCOMPARE(broken.value("error").toObject().value("message").toString(), QStringLiteral("MCP 服务返回 HTTP 500"));
    bridge.write(rpc(3, "silent"));
    const QJsonObject silent = nextLine(bridge);
    QCOMPARE(silent.value("id").toInt(), 3);
    // A 200 reply with no body is reported as an error for that id.
    QCOMPARE(silent.value("error").toObject().value("message").toString(), QStringLiteral("MCP 服务没有返回应答（HTTP 200）"));
    bridge.closeWriteChannel();
    QTRY_COMPARE_WITH_TIMEOUT(bridge.state(), QProcess::NotRunning, 10000);
    // No session was opened, so none is ended.
    QCOMPARE(endpoint.requests.size(), 3);
}

void StdioBridgeTest::invalidInput()
{
    FakeEndpoint endpoint;
    QProcess bridge;
    bridge.start(bridgeProgram, {QStringLiteral("--url"), endpoint.url()});
    // "not json" must produce one parse error with a null id, while the empty and whitespace-only
    // lines produce nothing.
    bridge.write("not json\n\n   \n" + rpc(4, "ping").chopped(1)); // the last line has no line feed
    const QJsonObject error = nextLine(bridge);
    QVERIFY(error.value("id").isNull());
    QCOMPARE(error.value("error").toObject().value("code").toInt(), -32700);
    QVERIFY(error.value("error").toObject().value("message").toString().startsWith(QStringLiteral("消息不是有效的 JSON-RPC：")));
    // The final line has no line feed, and it is still handled once input closes; its answer is
    // read after closing.
    bridge.closeWriteChannel();
    QCOMPARE(nextLine(bridge).value("id").toInt(), 4);
    QTRY_COMPARE_WITH_TIMEOUT(bridge.state(), QProcess::NotRunning, 10000);
    // Only the ping reached the endpoint; the bad lines were answered by the bridge itself.
    QCOMPARE(endpoint.requests.size(), 1);
}

void StdioBridgeTest::badArguments_data()
{
    // Each row is a command line the bridge must reject before doing any I/O.
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no url") << QStringList();
    QTest::newRow("not http") << QStringList{"--url", "ftp://127.0.0.1/mcp"};
    QTest::newRow("no host") << QStringList{"--url", "http:///mcp"};
    QTest::newRow("unknown option") << QStringList{"--frobnicate"};
}

void StdioBridgeTest::badArguments()
{
    QFETCH(QStringList, arguments);
    QProcess bridge;
    bridge.start(bridgeProgram, arguments);
    QVERIFY(bridge.waitForFinished(10000));
    // Exit code 2 marks a usage error, and a reason must appear on standard error.
    QCOMPARE(bridge.exitCode(), 2);
    QVERIFY(!bridge.readAllStandardError().isEmpty());
}

// Runs the tests under a non-GUI application object. The moc include below is needed because
// `FakeEndpoint` and `StdioBridgeTest` declare `Q_OBJECT` in this file.
QTEST_GUILESS_MAIN(StdioBridgeTest)
#include "StdioBridgeTest.moc"
