// The MCP endpoint's HTTP layer, spoken to through raw sockets.

#include "HttpClient.h"
#include "ServerFixture.h"

#include "core/Channel.h"
#include "core/Config.h"
#include "core/Engine.h"
#include "mcp/McpServer.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

using namespace vn;
using namespace vn::test;

namespace {

QByteArray initializeBody(const QJsonValue& name = QStringLiteral("raw"))
{
    QJsonObject params{{QStringLiteral("protocolVersion"), QStringLiteral("2025-03-26")}};
    if (!name.isUndefined())
        params.insert(QStringLiteral("clientInfo"), QJsonObject{{QStringLiteral("name"), name}});
    return QJsonDocument(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                     {QStringLiteral("id"), 1},
                                     {QStringLiteral("method"), QStringLiteral("initialize")},
                                     {QStringLiteral("params"), params}})
        .toJson(QJsonDocument::Compact);
}

QByteArray withHeaders(const QByteArray& method, const QByteArray& path, const QByteArray& headers,
                       const QByteArray& body)
{
    return method + ' ' + path + " HTTP/1.1\r\n" + headers + "Content-Length: " + QByteArray::number(body.size())
           + "\r\n\r\n" + body;
}

} // namespace

// init must get a nonzero port from serveOnAPort, and cleanup calls unserve. Tests read server and
// engine state through the fixture's members.
class HttpTest : public ServerFixture {
    Q_OBJECT

    quint16 port = 0;

private Q_SLOTS:
    void init()
    {
        port = serveOnAPort();
        QVERIFY(port != 0);
    }

    void cleanup() { unserve(); }

    // Each row pairs one raw request with the status the server must answer it with.
    void statusTable_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");

        const QByteArray host = "Host: 127.0.0.1:8765\r\n";
        QTest::newRow("initialize") << withHeaders("POST", "/mcp", host, initializeBody()) << 200;
        QTest::newRow("delete unknown session")
            << withHeaders("DELETE", "/mcp", host + "Mcp-Session-Id: nope\r\n", "") << 200;
        QTest::newRow("delete without session") << withHeaders("DELETE", "/mcp", host, "") << 200;
        // Bodies that are empty, not JSON, a JSON array or a bare JSON string are all refused with
        // 400.
        QTest::newRow("empty body") << withHeaders("POST", "/mcp", host, "") << 400;
        QTest::newRow("broken json") << withHeaders("POST", "/mcp", host, "{\"id\":") << 400;
        QTest::newRow("batch array") << withHeaders("POST", "/mcp", host, "[{\"id\":1}]") << 400;
        QTest::newRow("json string") << withHeaders("POST", "/mcp", host, "\"ping\"") << 400;
        // On /mcp, any method other than upper-case POST or DELETE gets 405, so a lower-case post
        // counts as another method.
        QTest::newRow("GET /mcp") << withHeaders("GET", "/mcp", host, "") << 405;
        QTest::newRow("PUT /mcp") << withHeaders("PUT", "/mcp", host, "{}") << 405;
        QTest::newRow("lower-case post") << withHeaders("post", "/mcp", host, "{}") << 405;
        // The path must be exactly /mcp: a trailing slash, a query string or a request line with
        // no path all get 404.
        QTest::newRow("GET other path") << withHeaders("GET", "/", host, "") << 404;
        QTest::newRow("trailing slash") << withHeaders("POST", "/mcp/", host, initializeBody()) << 404;
        QTest::newRow("query string") << withHeaders("POST", "/mcp?x=1", host, initializeBody()) << 404;
        QTest::newRow("no path") << QByteArray("POST\r\n\r\n") << 404;
        // A tools/list with no session and a ping with an unknown session both get 404.
        QTest::newRow("no session") << withHeaders("POST", "/mcp", host, "{\"id\":1,\"method\":\"tools/list\"}") << 404;
        QTest::newRow("unknown session")
            << withHeaders("POST", "/mcp", host + "Mcp-Session-Id: 0123\r\n", "{\"id\":1,\"method\":\"ping\"}") << 404;
        // A Content-Length that is negative, not a number, or above 4194304 gets 413. 4194305 is
        // one byte over, and the field name matches in any letter case.
        QTest::newRow("content-length -1") << QByteArray("POST /mcp HTTP/1.1\r\nContent-Length: -1\r\n\r\n") << 413;
        QTest::newRow("content-length abc") << QByteArray("POST /mcp HTTP/1.1\r\nContent-Length: abc\r\n\r\n") << 413;
        QTest::newRow("content-length above 4 MiB")
            << QByteArray("POST /mcp HTTP/1.1\r\ncontent-LENGTH: 4194305\r\n\r\n") << 413;
        // With the field given twice, the last value, 2, counts. The body is then read as [] and
        // refused as an array with 400, instead of the server waiting for 900 bytes.
        QTest::newRow("last content-length counts")
            << QByteArray("POST /mcp HTTP/1.1\r\nContent-Length: 900\r\nContent-Length: 2\r\n\r\n[]") << 400;

        // Host and Origin: a body that is not JSON tells a passed check (400) from a refusal (403).
        const QByteArray bad = "x";
        QTest::newRow("host localhost") << withHeaders("POST", "/mcp", "Host: localhost\r\n", bad) << 400;
        QTest::newRow("host localhost:port") << withHeaders("POST", "/mcp", "HOST: localhost:1234\r\n", bad) << 400;
        QTest::newRow("host 127.0.0.1") << withHeaders("POST", "/mcp", "Host: 127.0.0.1\r\n", bad) << 400;
        QTest::newRow("no host") << withHeaders("POST", "/mcp", "", bad) << 400;
        QTest::newRow("host LOCALHOST") << withHeaders("POST", "/mcp", "Host: LOCALHOST\r\n", bad) << 403;
        QTest::newRow("host [::1]") << withHeaders("POST", "/mcp", "Host: [::1]:8765\r\n", bad) << 403;
        QTest::newRow("host other") << withHeaders("POST", "/mcp", "Host: example.com\r\n", bad) << 403;
        QTest::newRow("host 127.0.0.2") << withHeaders("POST", "/mcp", "Host: 127.0.0.2:80\r\n", bad) << 403;
        // A page names its body's type, or it is refused for that (below).
        const QByteArray json = "Content-Type: application/json\r\n";
        QTest::newRow("origin localhost")
            << withHeaders("POST", "/mcp", host + json + "Origin: http://localhost:3000\r\n", bad) << 400;
        QTest::newRow("origin 127.0.0.1 https")
            << withHeaders("POST", "/mcp", host + json + "origin: https://127.0.0.1\r\n", bad) << 400;
        QTest::newRow("origin upper-case host")
            << withHeaders("POST", "/mcp", host + json + "Origin: http://LocalHost:9\r\n", bad) << 400;
        QTest::newRow("origin null") << withHeaders("POST", "/mcp", host + "Origin: null\r\n", bad) << 403;
        QTest::newRow("origin other")
            << withHeaders("POST", "/mcp", host + "Origin: http://evil.example\r\n", bad) << 403;
        QTest::newRow("origin lookalike")
            << withHeaders("POST", "/mcp", host + "Origin: http://localhost.evil.example\r\n", bad) << 403;
        // How the head's lines are read: a field named twice counts as its
        // last line says; a name counts trimmed, in any letter case; the path
        // is the word after the first blank.
        QTest::newRow("host twice, the last good")
            << withHeaders("POST", "/mcp", "Host: example.com\r\nHost: localhost\r\n", bad) << 400;
        QTest::newRow("host twice, the last bad")
            << withHeaders("POST", "/mcp", "Host: localhost\r\nHost: example.com\r\n", bad) << 403;
        // Spaces and a tab around the name, plus mixed case, still make this line the Host field,
        // so example.com is refused.
        QTest::newRow("host's name between blanks") << withHeaders("POST", "/mcp", " hOsT\t: example.com\r\n", bad)
                                                     << 403;
        // A second blank after POST makes the path the empty word, so the path check gives 404.
        QTest::newRow("two blanks before the path") << withHeaders("POST ", "/mcp", host, initializeBody()) << 404;
        // Counted, the body is an object, and one without a session (404);
        // not counted, it is empty (400).
        QTest::newRow("content-length in capitals counts")
            << QByteArray("POST /mcp HTTP/1.1\r\nCONTENT-LENGTH: 2\r\n\r\n{}") << 404;
        // A leading blank keeps this line from setting the body length, so {} is not read as the
        // body; the body counts as empty and gets 400.
        QTest::newRow("content-length after a blank counts not")
            << QByteArray("POST /mcp HTTP/1.1\r\n Content-Length: 2\r\n\r\n{}") << 400;
        // Host is checked before the path, and the path before the method, so each of these rows
        // fails on the earlier rule.
        QTest::newRow("bad host beats bad path") << withHeaders("GET", "/x", "Host: example.com\r\n", "") << 403;
        QTest::newRow("bad path beats bad method") << withHeaders("GET", "/x", host, "") << 404;
    }

    // Every answer in the table must close the connection and carry a JSON content type,
    // Connection: close and a Content-Length equal to the body size.
    void statusTable()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        const HttpReply reply = exchange(port, {request});
        QVERIFY(reply.closed);
        QCOMPARE(reply.status, status);
        // The reason phrase is OK for 200 and Error for every other status in the table.
        const QByteArray reason = status == 200 ? "OK" : "Error";
        QCOMPARE(reply.statusLine, "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason);
        QCOMPARE(reply.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(reply.headers.value("connection"), QByteArray("close"));
        QCOMPARE(reply.headers.value("content-length").toInt(), reply.body.size());
        // Allow appears only on 405 answers, naming the two accepted methods.
        QCOMPARE(reply.headers.contains("allow"), status == 405);
        if (status == 405)
            QCOMPARE(reply.headers.value("allow"), QByteArray("POST, DELETE"));
        // Only the successful initialize row gets a JSON-RPC body and a session id. Every other
        // row, including the 200 DELETE rows, has an empty body.
        const bool rpcAnswer = request.contains("initialize") && status == 200;
        QCOMPARE(reply.headers.contains("mcp-session-id"), rpcAnswer);
        QCOMPARE(reply.body.isEmpty(), !rpcAnswer);
    }

    // A message without an id is answered 202 with an empty body and Content-Length 0, and without
    // a session header.
    void notificationIsAccepted()
    {
        const QString session = initialize(port);
        QVERIFY(!session.isEmpty());
        const HttpReply reply = exchange(
            port, {postRequest("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}", session)});
        QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 202 Accepted"));
        QVERIFY(reply.body.isEmpty());
        QCOMPARE(reply.headers.value("content-length"), QByteArray("0"));
        QVERIFY(!reply.headers.contains("mcp-session-id"));
    }

    void requestInPieces()
    {
        const QByteArray request = withHeaders("POST", "/mcp", "Host: localhost\r\n", initializeBody());
        const qsizetype headerEnd = request.indexOf("\r\n\r\n");
        // Four pieces: the first 10 bytes; the rest of the head through the first CRLF of the
        // terminator; 7 bytes holding the second CRLF and the first 5 body bytes; then the rest of
        // the body. The server must rejoin a head and body cut at these points.
        const HttpReply reply = exchange(port, {request.left(10), request.mid(10, headerEnd - 8),
                                                request.mid(headerEnd + 2, 7), request.mid(headerEnd + 9)});
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json().value("result").toObject().value("serverInfo").toObject().value("name").toString(),
                 QStringLiteral("Varnelle Native"));
        // A session id is 32 bytes long.
        QCOMPARE(reply.headers.value("mcp-session-id").size(), 32);
    }

    // Each call on a connection of its own, as agents make them for hours:
    // a connection whose request has arrived, or that has gone, is not kept.
    void answeredConnectionsAreNotKept()
    {
        const QString session = initialize(port);
        const QByteArray ping = postRequest("{\"id\":5,\"method\":\"ping\"}", session);
        // Twenty pings each use a new connection; once answered, none of them may stay counted as
        // waiting.
        for (int i = 0; i < 20; ++i)
            QCOMPARE(exchange(port, {ping}).status, 200);
        QTRY_COMPARE(server->waitingConnectionCount(), std::size_t(0));

        // One that sends part of its request waits, until it goes.
        QTcpSocket partial;
        partial.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(partial.waitForConnected(5000));
        partial.write("POST /mcp HTTP/1.1\r\n");
        QVERIFY(partial.waitForBytesWritten(5000));
        // A connection that has sent only a request line is counted until the client aborts it.
        QTRY_COMPARE(server->waitingConnectionCount(), std::size_t(1));
        partial.abort();
        QTRY_COMPARE(server->waitingConnectionCount(), std::size_t(0));
    }

    void onlyTheFirstRequestIsAnswered()
    {
        const QString session = initialize(port);
        const QByteArray ping = postRequest("{\"id\":5,\"method\":\"ping\"}", session);
        // Two requests on one connection get one answer, so the raw reply holds one status line.
        const HttpReply reply = exchange(port, {ping + ping});
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.raw.count("HTTP/1.1"), 1);
        QCOMPARE(reply.json().value("id").toInt(), 5);
    }

    void headerLimit()
    {
        // Just under the limit, in pieces, the blank line last: accepted.
        QByteArray filler = "X-Filler: " + QByteArray(16000, 'a') + "\r\n";
        // The filler line is 10 + 16000 + 2 = 16012 bytes. With the 20-byte request line,
        // Content-Length and the terminator, the head stays below 16,384 bytes, and its blank line
        // arrives only in the second piece.
        QByteArray request = withHeaders("POST", "/mcp", filler, initializeBody());
        HttpReply reply = exchange(port, {request.left(8000), request.mid(8000)});
        QCOMPARE(reply.status, 200);

        // More than 16,384 bytes without a blank line: refused once read.
        filler = "POST /mcp HTTP/1.1\r\nX-Filler: " + QByteArray(9000, 'a');
        // 20 + 10 + 9000 bytes, then 9000 more with no CRLF, makes 18030 bytes with no blank line,
        // so the answer is 413 with an empty body.
        reply = exchange(port, {filler, QByteArray(9000, 'b')});
        QCOMPARE(reply.status, 413);
        QVERIFY(reply.body.isEmpty());
    }

    void bodyLimit()
    {
        // The declared length alone is allowed, but head plus body add up to more than 4194304
        // bytes, so the answer is 413.
        const QByteArray head = "POST /mcp HTTP/1.1\r\nContent-Length: 4194304\r\n\r\n";
        // The declared length is allowed, but with the header block the request exceeds 4 MiB.
        HttpReply reply = exchange(port, {head + QByteArray(4194304, ' ')}, 20000);
        QCOMPARE(reply.status, 413);

        // The largest body that fits: 4 MiB less the header block and its terminator.
        const QByteArray body = initializeBody();
        // The head is measured with a seven-digit length, as many digits as the real one. room
        // (4194304 - 47 = 4194257) therefore stays right once the real number is put in. The
        // padding spaces after the JSON still parse, as the 200 shows.
        QByteArray probe = "POST /mcp HTTP/1.1\r\nContent-Length: 4194290\r\n\r\n";
        const qsizetype room = 4194304 - probe.size();
        probe = "POST /mcp HTTP/1.1\r\nContent-Length: " + QByteArray::number(room) + "\r\n\r\n";
        QCOMPARE(probe.size() + room, 4194304);
        reply = exchange(port, {probe + body + QByteArray(room - body.size(), ' ')}, 20000);
        QCOMPARE(reply.status, 200);
    }

    void idleConnectionIsClosed()
    {
        // The default limit is 20,000 ms; at 300 ms a stalled partial request is closed quickly,
        // and nothing is written back.
        QCOMPARE(server->connectionTimeoutMs(), 20000);
        server->setConnectionTimeoutMs(300);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket.waitForConnected(2000));
        socket.write("POST /mcp HTTP/1.1\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 20000);
        QVERIFY(socket.readAll().isEmpty());
    }

    void idleConnectionLivesTwentySeconds()
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket.waitForConnected(2000));
        // Timers never fire early by more than a coarse timer's 5 %, so it
        // still lives here; a busy machine can only make the close later.
        QTest::qWait(18500);
        // After 18.5 s the connection must still be open; the next wait then allows up to 20 s
        // more for the close.
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 20000);
        QVERIFY(socket.readAll().isEmpty());
    }

    void idleConnectionsMakeRoomForAnAgent()
    {
        // A local program holds the cap's worth of idle connections.
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        // These sockets never send anything, so all of them stay idle. The server-side count is
        // taken from the server's QTcpSocket children.
        for (int i = 0; i < McpServer::MaxConnections; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, port);
            // One at a time, so the server takes them in this order.
            QTRY_COMPARE(server->findChildren<QTcpSocket*>().size(), qsizetype(i + 1));
        }

        // An agent still gets in, and the oldest idle connections made room.
        const QString session = initialize(port);
        QVERIFY(!session.isEmpty());
        const QJsonObject status = callTool(port, session, QStringLiteral("get_status"));
        // toBool(true) makes a missing isError read as true, so the check passes only when the
        // result states false.
        QCOMPARE(status.value("result").toObject().value("isError").toBool(true), false);
        // The first went for the initialize; the call may have found room
        // already (the initialize's connection had ended) or taken the second.
        QTRY_COMPARE(idle.at(0)->state(), QAbstractSocket::UnconnectedState);
        // Sockets from the third on must still be connected: the two requests closed at most the
        // first two idle connections.
        for (std::size_t i = 2; i < idle.size(); ++i)
            QCOMPARE(idle.at(i)->state(), QAbstractSocket::ConnectedState);
        QVERIFY(server->findChildren<QTcpSocket*>().size() <= McpServer::MaxConnections);
    }

    void requestsInProgressAreNeverPushedOut()
    {
        // The cap's worth of agents, each waiting in a long poll for news.
        const QString session = initialize(port);
        QVERIFY(!session.isEmpty());
        // The poll asks for events after the journal's last sequence number and waits up to 10,000
        // ms, so each request stays open until news arrives.
        const QByteArray poll = postRequest(QJsonDocument(QJsonObject{
            {"jsonrpc", "2.0"},
            {"id", 5},
            {"method", "tools/call"},
            {"params", QJsonObject{{"name", "read_all_events"},
                                   {"arguments", QJsonObject{{"after", engine->journal().lastSeq()}, {"wait_ms", 10000}}}}}})
                                                .toJson(QJsonDocument::Compact),
                                            session);
        std::vector<std::unique_ptr<QTcpSocket>> waiting;
        // Every connection sends the same poll in the same session.
        for (int i = 0; i < McpServer::MaxConnections; ++i) {
            waiting.push_back(std::make_unique<QTcpSocket>());
            waiting.back()->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(waiting.back()->waitForConnected(2000));
            waiting.back()->write(poll);
        }
        // Each waiting poll keeps a timer of its own beside its connection's time limit.
        const auto polling = [this] {
            int count = 0;
            const auto timers = server->findChildren<QTimer*>();
            for (const QTimer* timer : timers)
                count += timer->objectName() != QLatin1String("mcp_connection_lifetime") && timer->isActive() ? 1 : 0;
            return count;
        };
        QTRY_COMPARE(polling(), McpServer::MaxConnections);

        // With no idle connection to close, a newcomer is the one refused.
        QTcpSocket extra;
        extra.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(extra.waitForConnected(2000));
        extra.write(postRequest(initializeBody()));
        // The newcomer is closed without a single byte, not answered with an error status.
        QTRY_COMPARE(extra.state(), QAbstractSocket::UnconnectedState);
        QVERIFY(extra.readAll().isEmpty());

        // News arrives: every waiting agent gets its answer.
        Config config;
        config.port = QStringLiteral("loop://");
        engine->open(config)->receive("news\n", QString());
        for (const auto& socket : waiting) {
            QByteArray answer;
            // readAll runs on every pass so bytes that arrive before the close are kept; the comma
            // expression returns only the state test.
            QTRY_VERIFY((answer += socket->readAll(), socket->state() == QAbstractSocket::UnconnectedState));
            answer += socket->readAll();
            // On failure, the first 80 bytes of the answer are printed.
            QVERIFY2(answer.startsWith("HTTP/1.1 200 OK\r\n"), answer.left(80).constData());
            QVERIFY(answer.contains("news"));
        }
    }

    // Body types a page can send unasked, and a page's request with no type at all, get 415. JSON
    // with or without a charset passes, as does a request with neither a type nor an Origin.
    void contentTypesABrowserSendsUnasked_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("status");
        QTest::newRow("text/plain") << QByteArray("Content-Type: text/plain\r\n") << 415;
        QTest::newRow("text/plain, any case, with charset")
            << QByteArray("content-type: Text/Plain;charset=UTF-8\r\n") << 415;
        QTest::newRow("form") << QByteArray("Content-Type: application/x-www-form-urlencoded\r\n") << 415;
        QTest::newRow("multipart") << QByteArray("Content-Type: multipart/form-data; boundary=x\r\n") << 415;
        QTest::newRow("no type, from a page") << QByteArray("Origin: http://127.0.0.1:8000\r\n") << 415;
        QTest::newRow("text/plain from a page")
            << QByteArray("Origin: http://localhost:3000\r\nContent-Type: text/plain\r\n") << 415;
        QTest::newRow("json") << QByteArray("Content-Type: application/json\r\n") << 200;
        QTest::newRow("json with charset, from a page")
            << QByteArray("Origin: http://127.0.0.1:8000\r\nContent-Type: application/json; charset=utf-8\r\n")
            << 200;
        QTest::newRow("no type, no page") << QByteArray() << 200;
    }

    void contentTypesABrowserSendsUnasked()
    {
        QFETCH(QByteArray, headers);
        QFETCH(int, status);
        const HttpReply reply = exchange(port, {withHeaders("POST", "/mcp", "Host: 127.0.0.1\r\n" + headers, initializeBody())});
        QCOMPARE(reply.status, status);
        // Refused before anything happens: no session, no body.
        QCOMPARE(server->sessions().size(), status == 200 ? 1 : 0);
        if (status == 415) {
            QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 415 Error"));
            QVERIFY(reply.body.isEmpty());
            QVERIFY(!reply.headers.contains("mcp-session-id"));
        }
    }

    void sessions()
    {
        // initialize without params: default version and client name.
        HttpReply reply = exchange(port, {postRequest("{\"id\":null,\"method\":\"initialize\"}")});
        // An initialize with a null id and no params is still answered; the reply echoes the null
        // id and carries a default protocol version.
        QCOMPARE(reply.status, 200);
        const QJsonObject answer = reply.json();
        QVERIFY(answer.contains("id") && answer.value("id").isNull());
        QCOMPARE(answer.value("result").toObject().value("protocolVersion").toString(), QStringLiteral("2025-03-26"));
        const QString first = QString::fromUtf8(reply.headers.value("mcp-session-id"));
        // Without clientInfo, the stored name is the server's default name.
        QCOMPARE(server->sessions().value(first), QStringLiteral("MCP 客户端"));
        // An initialize with no id at all is still answered, with a null id, rather than handled
        // as a notification.
        reply = exchange(port, {postRequest("{\"method\":\"initialize\"}")});
        QVERIFY(reply.json().contains("id") && reply.json().value("id").isNull());

        // A 300-character name is stored cut to its first 120 characters.
        reply = exchange(port, {postRequest(initializeBody(QString(300, QLatin1Char('n'))))});
        const QString longName = QString::fromUtf8(reply.headers.value("mcp-session-id"));
        QCOMPARE(server->sessions().value(longName), QString(120, QLatin1Char('n')));
        // An empty name is stored as given, not replaced by the default.
        reply = exchange(port, {postRequest(initializeBody(QString()))});
        QCOMPARE(server->sessions().value(QString::fromUtf8(reply.headers.value("mcp-session-id"))), QString());

        // DELETE ends a session; later messages in it get 404.
        reply = exchange(port, {withHeaders("DELETE", "/mcp", "Mcp-Session-Id: " + first.toUtf8() + "\r\n", "")});
        // The DELETE carries no Host header, which the table shows is allowed.
        QCOMPARE(reply.status, 200);
        QVERIFY(!server->sessions().contains(first));
        QCOMPARE(exchange(port, {postRequest("{\"id\":1,\"method\":\"ping\"}", first)}).status, 404);
    }

    void sessionLimitEvictsTheLeastRecentlyUsed()
    {
        // Ids that sort first are no more at risk than any other.
        const QString busy = initialize(port);
        const QString forgotten = initialize(port);
        QVERIFY(!busy.isEmpty() && !forgotten.isEmpty());
        // The ping makes busy more recently used than forgotten, although forgotten was created
        // later.
        QCOMPARE(exchange(port, {postRequest("{\"id\":1,\"method\":\"ping\"}", busy)}).status, 200);
        // Sessions are opened until the store holds MaxSessions.
        while (server->sessions().size() < McpServer::MaxSessions)
            QVERIFY(!initialize(port).isEmpty());
        // busy is pinged again so it stays recently used right before the store overflows.
        QCOMPARE(exchange(port, {postRequest("{\"id\":1,\"method\":\"ping\"}", busy)}).status, 200);
        // One initialize past the cap evicts the least recently used session, which is forgotten.
        const QString id = initialize(port);
        QVERIFY(!id.isEmpty());
        QCOMPARE(server->sessions().size(), McpServer::MaxSessions);
        QVERIFY(!server->sessions().contains(forgotten));
        QCOMPARE(exchange(port, {postRequest("{\"id\":1,\"method\":\"ping\"}", forgotten)}).status, 404);
        QCOMPARE(exchange(port, {postRequest("{\"id\":1,\"method\":\"ping\"}", busy)}).status, 200);
        QCOMPARE(exchange(port, {postRequest("{\"id\":1,\"method\":\"ping\"}", id)}).status, 200);
    }

    void manyInitializesLeaveACallingSessionAlive()
    {
        // One client opens 200 sessions while an agent keeps working in its own.
        const QString agent = initialize(port, QStringLiteral("agent"));
        QVERIFY(!agent.isEmpty());
        QStringList opened;
        for (int i = 0; i < 200; ++i) {
            opened << initialize(port, QStringLiteral("flood"));
            // At i = 39, 79, 119, 159 and 199 the agent calls a tool, so its session keeps being
            // used between the flood's initializes.
            if (i % 40 == 39) {
                const QJsonObject status = callTool(port, agent, QStringLiteral("get_status"));
                QCOMPARE(status.value("result").toObject().value("isError").toBool(true), false);
            }
        }
        QCOMPARE(server->sessions().size(), McpServer::MaxSessions);
        QCOMPARE(server->sessions().value(agent), QStringLiteral("agent"));
        const QJsonObject status = callTool(port, agent, QStringLiteral("get_status"));
        QCOMPARE(status.value("result").toObject().value("isError").toBool(true), false);
        // The flood's own oldest sessions went.
        QVERIFY(!server->sessions().contains(opened.first()));
        QVERIFY(server->sessions().contains(opened.last()));
    }

    void url()
    {
        QCOMPARE(server->url(), QStringLiteral("http://127.0.0.1:%1/mcp").arg(port));
        McpServer idle(engine.get());
        QCOMPARE(idle.url(), QStringLiteral("http://127.0.0.1:0/mcp"));
    }

    void startOnBusyPort()
    {
        McpServer second(engine.get());
        QSignalSpy changed(&second, &McpServer::portChanged);
        // Starting on a port that is taken fails, puts the port into lastError's prefix, and emits
        // no portChanged.
        QVERIFY(!second.start(port));
        QVERIFY(second.lastError().startsWith(QStringLiteral("MCP 端口 %1 无法监听：").arg(port)));
        QCOMPARE(changed.count(), 0);

        // startAvailable moves to another port when the given one is taken, clears lastError and
        // emits portChanged once with the new port.
        QVERIFY(second.startAvailable(port));
        QVERIFY(second.isListening());
        QVERIFY(second.serverPort() != port);
        QVERIFY(second.lastError().isEmpty());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<quint16>(), second.serverPort());
    }

    void changePort()
    {
        QSignalSpy changed(server.get(), &McpServer::portChanged);
        // Changing to the current port succeeds without emitting portChanged.
        QVERIFY(server->changePort(port));
        QCOMPARE(changed.count(), 0);
        QVERIFY(server->lastError().isEmpty());

        QTcpServer busy;
        QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
        // A failed change to a busy port leaves the old listener running, so the original port
        // still accepts initialize.
        QVERIFY(!server->changePort(busy.serverPort()));
        QVERIFY(server->lastError().startsWith(QStringLiteral("端口 %1 已占用或不可用：").arg(busy.serverPort())));
        QVERIFY(server->lastError().endsWith(QStringLiteral("；原服务仍在运行")));
        QCOMPARE(server->serverPort(), port);
        QVERIFY(!initialize(port).isEmpty());

        // Port 0 takes any free port; the change emits portChanged once with that port, and url
        // follows it.
        QVERIFY(server->changePort(0));
        QVERIFY(server->lastError().isEmpty());
        QCOMPARE(changed.count(), 1);
        const quint16 moved = server->serverPort();
        QVERIFY(moved != port && moved != 0);
        QCOMPARE(changed.at(0).at(0).value<quint16>(), moved);
        QCOMPARE(server->url(), QStringLiteral("http://127.0.0.1:%1/mcp").arg(moved));
        QVERIFY(!initialize(moved).isEmpty());

        server->close();
        // Once the server is closed, a failed change ends lastError with a different suffix than
        // when the old listener was still running.
        QVERIFY(!server->changePort(busy.serverPort()));
        QVERIFY(server->lastError().endsWith(QStringLiteral("；请选择其他端口")));
    }
};

QTEST_GUILESS_MAIN(HttpTest)
#include "HttpTest.moc"
