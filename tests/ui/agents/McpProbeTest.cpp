// The live MCP probe against our own server, a stand-in HTTP server and the
// version read against a stand-in agent program.

#include "core/Engine.h"
#include "mcp/McpServer.h"
#include "tests/support/TestSupport.h"
#include "ui/agents/McpProbe.h"

#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

using namespace vn;

namespace {

// Builds a whole HTTP/1.1 response: the reason phrase is OK only for 200, Content-Length counts
// the body's bytes, and the Mcp-Session-Id header appears only when a session is given.
QByteArray httpAnswer(int status, const QByteArray& body, const QByteArray& session = {})
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error") + "\r\n";
    out += "Content-Type: application/json\r\nConnection: close\r\n";
    if (!session.isEmpty())
        out += "Mcp-Session-Id: " + session + "\r\n";
    return out + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// A JSON-RPC response with id 1 to an initialize request; passing McpProbe::serverName() makes it
// look like the probe's own server, and any other name like a different one.
QByteArray initializeAnswer(const QString& name)
{
    const QJsonObject result{{QStringLiteral("protocolVersion"), QStringLiteral("2025-03-26")},
                             {QStringLiteral("serverInfo"),
                              QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("version"), QStringLiteral("1")}}}};
    return QJsonDocument(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                     {QStringLiteral("id"), 1},
                                     {QStringLiteral("result"), result}})
        .toJson(QJsonDocument::Compact);
}

// A loopback HTTP server that records every complete request, answers a POST
// with `answer` (or holds it while `answer` is empty) and a DELETE with 200.
class StubHttp : public QObject {
public:
    // Listening on port 0 lets the system pick a free port, which url() reads back.
    QTcpServer server;
    QList<QByteArray> requests;
    // Raw response bytes written to each POST; while this is empty, POST sockets are parked in
    // held instead.
    QByteArray answer;
    // QPointer lets release() skip sockets that were deleted meanwhile.
    QList<QPointer<QTcpSocket>> held;

    StubHttp()
    {
        server.listen(QHostAddress::LocalHost, 0);
        // Each accepted socket gets its own readyRead handler, and the loop drains every
        // connection queued by one signal.
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/mcp").arg(server.serverPort()); }

    // Answers each parked socket with the same bytes and closes it; the list is cleared so a later
    // call reaches no socket twice.
    void release(const QByteArray& bytes)
    {
        for (const QPointer<QTcpSocket>& socket : std::as_const(held)) {
            if (socket) {
                socket->write(bytes);
                socket->disconnectFromHost();
            }
        }
        held.clear();
    }

    // Matching the method plus a space looks only at the request line's first word, so POST never
    // matches a longer method name.
    QList<QByteArray> withMethod(const QByteArray& method) const
    {
        QList<QByteArray> found;
        for (const QByteArray& request : requests) {
            if (request.startsWith(method + ' '))
                found << request;
        }
        return found;
    }

private:
    // Bytes received so far on each socket, kept until a whole request has arrived.
    QHash<QTcpSocket*, QByteArray> buffers;

    void read(QTcpSocket* socket)
    {
        QByteArray& buffer = buffers[socket];
        buffer += socket->readAll();
        // Nothing is decided until the blank line ending the headers is in the buffer.
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray& line : buffer.left(end).split('\n')) {
            // Header names are compared in lower case, and mid(15) skips the 15 characters of
            // content-length:; a request without that header is complete at the blank line.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // Worked example: headers ending at index 100 with Content-Length 20 need 100 + 4 + 20 =
        // 124 bytes before the request is taken.
        if (buffer.size() < end + 4 + length)
            return;
        // take() removes the socket's buffer as the request is recorded.
        const QByteArray request = buffers.take(socket);
        requests << request;
        // DELETE is always answered at once, so closing a session never waits on answer or lands
        // in held.
        if (request.startsWith("DELETE ")) {
            socket->write(httpAnswer(200, {}));
            socket->disconnectFromHost();
        } else if (answer.isEmpty()) {
            held << socket;
        } else {
            socket->write(answer);
            socket->disconnectFromHost();
        }
    }
};

// Finds a header by name, whatever its case, in the part before the blank line; trimming drops the
// CR left by splitting on LF, and the first match wins. failures() also applies it to a raw
// response.
QByteArray headerOf(const QByteArray& request, const QByteArray& name)
{
    for (const QByteArray& line : request.left(request.indexOf("\r\n\r\n")).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// Everything after the first blank line, that is the message body.
QByteArray bodyOf(const QByteArray& request)
{
    return request.mid(request.indexOf("\r\n\r\n") + 4);
}

// The outcome of one probe, waited for.
struct Outcome {
    // Set by the first callback; tests poll has_value(). Each probe callback holds the Outcome
    // through a shared_ptr, so it stays alive even if the callback runs after the test function
    // returns.
    std::optional<QString> text;
    void operator()(const QString& failure) { text = failure; }
};

} // namespace

// Each test hands the probe a bare QObject as owner and later checks that no children remain, so
// whatever the probe creates is expected to sit under that owner and be deleted when it finishes.
class McpProbeTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // The stand-in program under `name` in the temporary folder, printing `output`.
    QString fakeAgent(const QString& name, const QByteArray& output, bool hang)
    {
        const QString path = dir.filePath(name);
        // QFile::link does not replace an existing file, and a .hang marker left by an earlier row
        // would carry into this one, so both are removed first.
        QFile::remove(path);
        QFile::remove(path + QStringLiteral(".hang"));
        if (!QFile::link(QStringLiteral(FAKE_AGENT), path))
            return {};
        // The tests rely on the linked program printing the .out file's bytes and not exiting by
        // itself while the .hang marker exists; any failed step returns an empty path, which
        // callers reject.
        QFile out(path + QStringLiteral(".out"));
        if (!out.open(QIODevice::WriteOnly))
            return {};
        out.write(output);
        if (hang) {
            QFile marker(path + QStringLiteral(".hang"));
            if (!marker.open(QIODevice::WriteOnly))
                return {};
        }
        return path;
    }

private Q_SLOTS:
    void ownServerAnswersAndSessionIsClosed()
    {
        Engine engine;
        McpServer server(&engine);
        // start(0) binds a port chosen by the system; the address getter reports the URL only
        // while the server listens.
        QVERIFY(server.start(0));
        QObject owner;
        auto outcome = std::make_shared<Outcome>();
        // probe takes the owner, a getter for the current address and a callback; an empty string
        // passed to the callback means the check succeeded.
        McpProbe::probe(
            &owner, [&server] { return server.isListening() ? server.url() : QString(); },
            [outcome](const QString& text) { (*outcome)(text); });
        QTRY_VERIFY_WITH_TIMEOUT(outcome->text.has_value(), 10000);
        QCOMPARE(*outcome->text, QString());
        // The probe's session ends with its DELETE; nothing of it stays open.
        QTRY_VERIFY_WITH_TIMEOUT(server.sessions().isEmpty(), 10000);
        // Once the session's DELETE has been handled, every helper object under owner is gone.
        QTRY_VERIFY_WITH_TIMEOUT(owner.findChildren<QObject*>().isEmpty(), 10000);
    }

    void notListeningAnswersAtOnce()
    {
        Engine engine;
        McpServer server(&engine);
        QObject owner;
        std::optional<QString> text;
        McpProbe::probe(
            &owner, [&server] { return server.isListening() ? server.url() : QString(); },
            [&text](const QString& failure) { text = failure; });
        // With no address the callback runs before probe returns, so text is checked without
        // waiting, and nothing was created under owner.
        QCOMPARE(text, std::optional<QString>(QStringLiteral("MCP 服务未启动")));
        QVERIFY(owner.children().isEmpty());
    }

    void requestAndOtherServerSessionClosed()
    {
        StubHttp stub;
        // The stub answers as a server with another name and a session id; the probe must reject
        // it and still close that session.
        stub.answer = httpAnswer(200, initializeAnswer(QStringLiteral("Other MCP")), "stub-session-1");
        QObject owner;
        auto outcome = std::make_shared<Outcome>();
        const QString url = stub.url();
        McpProbe::probe(&owner, [url] { return url; }, [outcome](const QString& text) { (*outcome)(text); });
        QTRY_VERIFY_WITH_TIMEOUT(outcome->text.has_value(), 10000);
        QVERIFY2(outcome->text->startsWith(QStringLiteral("MCP 服务检查失败：")), qPrintable(*outcome->text));
        // The message carries some detail after the prefix.
        QVERIFY(outcome->text->size() > QStringLiteral("MCP 服务检查失败：").size());

        const QList<QByteArray> posts = stub.withMethod("POST");
        QCOMPARE(posts.size(), 1);
        QVERIFY(posts.first().startsWith("POST /mcp HTTP/1.1"));
        QCOMPARE(headerOf(posts.first(), "Content-Type"), QByteArray("application/json"));
        // The whole initialize request body is fixed, keys in sorted order and with no spaces.
        QCOMPARE(bodyOf(posts.first()),
                 QStringLiteral("{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"params\":{\"capabilities\":{},"
                                "\"clientInfo\":{\"name\":\"Varnelle 配置检查\",\"version\":\"0.15.32\"},"
                                "\"protocolVersion\":\"2025-03-26\"}}")
                     .toUtf8());

        // The other server's session is still closed.
        QTRY_COMPARE_WITH_TIMEOUT(stub.withMethod("DELETE").size(), 1, 10000);
        const QByteArray close = stub.withMethod("DELETE").first();
        QVERIFY(close.startsWith("DELETE /mcp HTTP/1.1"));
        QCOMPARE(headerOf(close, "Mcp-Session-Id"), QByteArray("stub-session-1"));
        QTRY_VERIFY_WITH_TIMEOUT(owner.children().isEmpty(), 10000);
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("answer");
        // A 500 status fails the probe even with the probe's own server name in the body, and its
        // session id is still closed.
        QTest::newRow("server error with the right name")
            << httpAnswer(500, initializeAnswer(McpProbe::serverName()), "s-500");
        QTest::newRow("body not JSON") << httpAnswer(200, "<html>hello</html>");
        QTest::newRow("JSON without a result") << httpAnswer(200, "{\"jsonrpc\":\"2.0\",\"id\":1}");
    }

    void failures()
    {
        QFETCH(QByteArray, answer);
        StubHttp stub;
        stub.answer = answer;
        QObject owner;
        auto outcome = std::make_shared<Outcome>();
        const QString url = stub.url();
        McpProbe::probe(&owner, [url] { return url; }, [outcome](const QString& text) { (*outcome)(text); });
        QTRY_VERIFY_WITH_TIMEOUT(outcome->text.has_value(), 10000);
        QVERIFY2(outcome->text->startsWith(QStringLiteral("MCP 服务检查失败：")), qPrintable(*outcome->text));
        // A session id is closed whatever the answer was; none, no DELETE.
        const int deletes = headerOf(answer, "Mcp-Session-Id").isEmpty() ? 0 : 1;
        QTRY_VERIFY_WITH_TIMEOUT(owner.children().isEmpty(), 10000);
        QCOMPARE(stub.withMethod("DELETE").size(), deletes);
    }

    void nothingAtTheAddress()
    {
        // The test relies on nothing listening at the port from freeTcpPort, so the connection
        // fails and only the failure prefix is checked.
        const quint16 port = vn::test::freeTcpPort();
        QObject owner;
        auto outcome = std::make_shared<Outcome>();
        const QString url = QStringLiteral("http://127.0.0.1:%1/mcp").arg(port);
        McpProbe::probe(&owner, [url] { return url; }, [outcome](const QString& text) { (*outcome)(text); });
        QTRY_VERIFY_WITH_TIMEOUT(outcome->text.has_value(), 10000);
        QVERIFY2(outcome->text->startsWith(QStringLiteral("MCP 服务检查失败：")), qPrintable(*outcome->text));
    }

    void silentServerTimesOut()
    {
        // answer stays empty, so the stub records the POST and never replies; only the probe's own
        // time limit can end the wait.
        StubHttp stub;
        QVERIFY(stub.server.isListening());
        QObject owner;
        auto outcome = std::make_shared<Outcome>();
        const QString url = stub.url();
        QElapsedTimer clock;
        clock.start();
        McpProbe::probe(&owner, [url] { return url; }, [outcome](const QString& text) { (*outcome)(text); });
        // The 15 s wait leaves room past the probe's limit, which the elapsed-time check below
        // bounds from below.
        QTRY_VERIFY_WITH_TIMEOUT(outcome->text.has_value(), 15000);
        QVERIFY2(outcome->text->startsWith(QStringLiteral("MCP 服务检查失败：")), qPrintable(*outcome->text));
        // The transfer limit runs on a coarse timer, which may fire 5 % early.
        QVERIFY2(clock.elapsed() >= 2800, qPrintable(QString::number(clock.elapsed())));
    }

    void addressMovedWhileWaiting()
    {
        StubHttp stub;
        QObject owner;
        auto outcome = std::make_shared<Outcome>();
        // The getter reads a shared string, so the address the probe sees can change while its
        // request is held.
        auto current = std::make_shared<QString>(stub.url());
        const QString old = *current;
        McpProbe::probe(&owner, [current] { return *current; }, [outcome](const QString& text) { (*outcome)(text); });
        // Waiting until the POST is parked makes sure the address changes after the request went
        // out and before any answer.
        QTRY_COMPARE_WITH_TIMEOUT(stub.held.size(), 1, 10000);
        *current = QStringLiteral("http://127.0.0.1:1/mcp");
        // Even our own server's correct answer does not count at a moved address.
        stub.release(httpAnswer(200, initializeAnswer(McpProbe::serverName()), "moved-session"));
        QTRY_VERIFY_WITH_TIMEOUT(outcome->text.has_value(), 10000);
        // The probe reads the address again once answered and finds port 1, so it reports the
        // moved port instead of success.
        QCOMPARE(*outcome->text, QStringLiteral("MCP 端口已改变，请重新检查"));
        // The session is closed where it was opened.
        QTRY_COMPARE_WITH_TIMEOUT(stub.withMethod("DELETE").size(), 1, 10000);
        QCOMPARE(headerOf(stub.withMethod("DELETE").first(), "Mcp-Session-Id"), QByteArray("moved-session"));
        // The stub itself never moved; only what the getter returned changed.
        QCOMPARE(old, stub.url());
    }

    void ownerGoneEndsProbeSilently()
    {
        StubHttp stub;
        // The owner sits in a unique_ptr so the test can delete it while the request is held.
        auto owner = std::make_unique<QObject>();
        bool called = false;
        const QString url = stub.url();
        McpProbe::probe(owner.get(), [url] { return url; }, [&called](const QString&) { called = true; });
        QTRY_COMPARE_WITH_TIMEOUT(stub.held.size(), 1, 10000);
        owner.reset();
        // The answer arrives after the owner is gone; one pass of the event loop lets any leftover
        // handler run, and the callback must not be among them.
        stub.release(httpAnswer(200, initializeAnswer(McpProbe::serverName())));
        QCoreApplication::processEvents();
        QVERIFY(!called);
    }

    void versionRead_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("hang");
        QTest::addColumn<int>("expected"); // -1: no version found

        // Worked rows: 1.14.2 gives false while v2.0.1 and 10.3.0 give true, so the flag is
        // whether the first major number is 2 or more; a triple glued to letters is not read, and
        // a major too large for an integer yields false.
        QTest::newRow("major 1") << QByteArray("1.14.2\n") << false << 0;
        QTest::newRow("major 2 after a v") << QByteArray("opencode v2.0.1\n") << false << 1;
        QTest::newRow("major 10 after a space") << QByteArray("opencode 10.3.0 (linux)\n") << false << 1;
        QTest::newRow("first triple counts") << QByteArray("1.0.0 built with 3.2.1\n") << false << 0;
        QTest::newRow("no triple") << QByteArray("opencode dev build\n") << false << -1;
        QTest::newRow("triple glued to a word") << QByteArray("build2.0.0\n") << false << -1;
        QTest::newRow("nothing printed") << QByteArray() << false << -1;
        QTest::newRow("too large for an integer") << QByteArray("99999999999.0.0\n") << false << 0;
        // A program that prints and then hangs is stopped at the time limit, and what it printed
        // still counts.
        QTest::newRow("printed then hung past the limit") << QByteArray("opencode 3.1.4\n") << true << 1;
        QTest::newRow("hung without printing") << QByteArray() << true << -1;
    }

    void versionRead()
    {
        QFETCH(QByteArray, output);
        QFETCH(bool, hang);
        QFETCH(int, expected);
        const QString program = fakeAgent(QStringLiteral("opencode"), output, hang);
        QVERIFY(!program.isEmpty());
        // readVersion is only run on a program that runsVersionRead accepts.
        QVERIFY(McpProbe::runsVersionRead(program));
        QObject owner;
        int calls = 0;
        std::optional<bool> v2;
        QElapsedTimer clock;
        clock.start();
        // The callback receives nullopt when no version was found, else whether the major number
        // reached 2.
        McpProbe::readVersion(&owner, program, [&](std::optional<bool> found) {
            ++calls;
            v2 = found;
        });
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 15000);
        QCOMPARE(v2.has_value(), expected >= 0);
        if (expected >= 0)
            QCOMPARE(*v2, expected == 1);
        // A hanging program is only ended by the time limit, so close to that long must have
        // passed.
        if (hang)
            QVERIFY(clock.elapsed() >= 1800); // a coarse timer may fire 5 % early
        // The process is gone and reported once, even though a killed one
        // reports both an error and its end.
        QTRY_VERIFY_WITH_TIMEOUT(owner.children().isEmpty(), 10000);
        QCOMPARE(calls, 1);
    }

    void programThatCannotStart()
    {
        QObject owner;
        int calls = 0;
        // v2 starts as true so the nullopt from the callback shows.
        std::optional<bool> v2 = true;
        McpProbe::readVersion(&owner, dir.filePath(QStringLiteral("missing")), [&](std::optional<bool> found) {
            ++calls;
            v2 = found;
        });
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 10000);
        // A program that cannot start reports nullopt, once, like a program that prints no
        // version.
        QVERIFY(!v2.has_value());
        QTRY_VERIFY_WITH_TIMEOUT(owner.children().isEmpty(), 10000);
        QCOMPARE(calls, 1);
    }

    void ownerGoneEndsVersionReadSilently()
    {
        const QString program = fakeAgent(QStringLiteral("opencode"), "2.0.0\n", true);
        auto owner = std::make_unique<QObject>();
        bool called = false;
        McpProbe::readVersion(owner.get(), program, [&called](std::optional<bool>) { called = true; });
        // Waiting until the QProcess under owner runs means the owner is deleted while the program
        // still hangs.
        QTRY_VERIFY_WITH_TIMEOUT(owner->findChild<QProcess*>()
                                     && owner->findChild<QProcess*>()->state() == QProcess::Running,
                                 10000);
        // Deleting the owner ends the read without calling back.
        owner.reset();
        QCoreApplication::processEvents();
        QVERIFY(!called);
    }

    void onlyCompiledProgramsAreRun()
    {
        QCOMPARE(McpProbe::runsVersionRead(QString()), false);
        QCOMPARE(McpProbe::runsVersionRead(dir.filePath(QStringLiteral("missing"))), false);
        // A shell script, even one its owner may execute, is refused, while the program linked
        // from FAKE_AGENT is accepted.
        const QString script = dir.filePath(QStringLiteral("opencode-script"));
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho 2.0.0\n");
        file.close();
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(McpProbe::runsVersionRead(script), false);
        QCOMPARE(McpProbe::runsVersionRead(fakeAgent(QStringLiteral("opencode-binary"), "2.0.0", false)), true);
    }
};

QTEST_GUILESS_MAIN(McpProbeTest)
#include "McpProbeTest.moc"
