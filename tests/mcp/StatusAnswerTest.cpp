// get_status's kept answer: every change to what it tells shows in the next
// call, exactly as a server that never answered before would tell it; its
// bytes are those Qt's writer makes of the same objects; its call record
// keeps the same text, cut when long.

#include "HttpClient.h"
#include "ServerFixture.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "core/script/FrameScriptProgram.h"
#include "mcp/McpServer.h"
#include "mcp/ToolCallRecord.h"
#include "tests/support/LinkSide.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

using namespace vn;
using namespace vn::test;

namespace {

// The protocols whose agent switches freshStatus copies from the tested server to the fresh one; a
// protocol left out of this list keeps the fresh server's own setting.
const char* const Protocols[] = {"serial", "tcp", "udp", "ssh"};

// What a row works on: a serial loopback, a TCP server and a UDP socket, all
// open, and an object a row may make the owner of a file transfer.
struct Scene {
    // Borrowed from the fixture by init and never deleted through the scene; they are left
    // dangling once cleanup has called unserve.
    Engine* engine = nullptr;
    McpServer* server = nullptr;
    Channel* serial = nullptr;
    Channel* tcpServer = nullptr;
    Channel* udp = nullptr;
    // Held here so a row can end the object's life by resetting it, which is the change the "owner
    // goes" row makes.
    std::unique_ptr<QObject> transferOwner;
    // Kept alive until cleanup so the connection to the TCP server stays up while both answers are
    // read.
    std::unique_ptr<QTcpSocket> client;
};

// One data row: a setup step and then the change whose effect the next get_status answer must
// show.
struct Change {
    // Used as the QTest row tag, so each name should be unique and readable in the test output.
    const char* name;
    // Done before the status is first asked for, when the change needs a
    // state to start from.
    std::function<void(Scene&)> before;
    // Must alter something get_status reports; the test fails when the answer after it equals the
    // one before.
    std::function<void(Scene&)> change;
};

// The serial loopback's settings with one of them changed.
template <class Value>
Config serialWith(const Scene& s, Value Config::*member, const Value& value)
{
    // Starts from the channel's current settings so that only the one member differs from them.
    Config next = s.serial->config();
    // Pointer-to-member write: serialWith(s, &Config::baudrate, 9600) gives the loopback's
    // settings with baudrate 9600 and every other field as it was.
    next.*member = value;
    return next;
}

// Every input of the status, each changed as the program changes it: alone
// where a method changes it alone.
std::vector<Change> changes()
{
    // Rows with nothing to prepare use this, because the test calls before unconditionally and an
    // empty std::function would throw when called.
    const auto nothing = [](Scene&) {};
    // Built anew on every call; the data function and the test each call it and index it by row,
    // so the order must be the same every time.
    return {
        {"an event appended to the journal", nothing,
         [](Scene& s) {
             // Appends one event for the serial channel, so only the journal changes.
             s.engine->journal().append(s.serial->id(), QStringLiteral("rx"), "x", QString(), QString(), false,
                                      QStringLiteral("serial"));
         }},
        {"bytes received", nothing, [](Scene& s) { s.serial->receive("收到\n", QString()); }},
        {"bytes sent", nothing, [](Scene& s) { s.serial->send("AT\r\n"); }},
        {"a state with its error", nothing,
         [](Scene& s) { test::linkSide(*s.serial).status(ConnectionState::Reconnecting, QStringLiteral("等待设备")); }},
        {"an error alone", [](Scene& s) { test::linkSide(*s.udp).status(ConnectionState::Error, QStringLiteral("错误")); },
         [](Scene& s) { test::linkSide(*s.udp).status(ConnectionState::Error, QStringLiteral("错误 \"引号\" \\ \n\t\x01 😀")); }},
        {"a state alone", nothing, [](Scene& s) { test::linkSide(*s.tcpServer).status(ConnectionState::Error); }},
        {"a connection closed", nothing, [](Scene& s) { s.udp->close(); }},
        {"a connection opened", nothing,
         [](Scene& s) {
             // The new channel is not waited on; the answer is read with it in whatever state it
             // has reached by then.
             s.engine->open(Config::fromJson({{"kind", "udp"}, {"bind_host", "127.0.0.1"}, {"bind_port", 0}}));
         }},
        {"a connection removed", nothing, [](Scene& s) { s.engine->remove(s.udp->id()); }},
        {"a setting", nothing, [](Scene& s) { s.serial->applySerial(serialWith(s, &Config::baudrate, 9600)); }},
        {"a setting's text", nothing,
         [](Scene& s) { s.serial->applySerial(serialWith(s, &Config::parity, QStringLiteral("E"))); }},
        {"stop bits", nothing, [](Scene& s) { s.serial->applySerial(serialWith(s, &Config::stopbits, 1.5)); }},
        {"the name in the settings", nothing,
         [](Scene& s) { s.serial->applySerial(serialWith(s, &Config::name, QStringLiteral("传感器"))); }},
        {"renamed", nothing, [](Scene& s) { s.serial->rename(QStringLiteral("新名字")); }},
        {"script frames counted",
         [](Scene& s) { s.serial->configureScript(FrameScriptProgram::example(), true); },
         [](Scene& s) {
             // The bytes are fed in one receive, and the wait below holds the status read back
             // until the script has counted two frames.
             s.serial->receive(QByteArray::fromHex("AA55C409E40CBC0D01AA55C409E40CBC0D"), QString());
             // A QTRY failure here returns only from this lambda; the test itself stops through
             // the currentTestFailed check after the call.
             QTRY_COMPARE(s.serial->scriptFrames(), 2);
         }},
        {"a script switched on", nothing,
         [](Scene& s) { s.serial->configureScript(FrameScriptProgram::example(), true); }},
        {"a script's error", nothing,
         [](Scene& s) { s.serial->holdRefusedScript(QStringLiteral("int main( {"), QStringLiteral("第 3 行")); }},
        {"the parser", nothing,
         [](Scene& s) { s.serial->configureParser(QStringLiteral("json"), QStringLiteral("utf-8")); }},
        {"a file transfer begins", nothing,
         [](Scene& s) {
             // A bare QObject serves as the transfer's owner, and the scene keeps it so cleanup
             // can destroy it before the engine goes.
             s.transferOwner = std::make_unique<QObject>();
             s.serial->beginTransfer(s.transferOwner.get());
         }},
        {"a file transfer's owner goes",
         [](Scene& s) {
             // The same start as the row above, done in the setup step so that only the owner's
             // destruction falls inside the change.
             s.transferOwner = std::make_unique<QObject>();
             s.serial->beginTransfer(s.transferOwner.get());
         },
         [](Scene& s) { s.transferOwner.reset(); }},
        {"a client arrives at the TCP server", nothing,
         [](Scene& s) {
             s.client = std::make_unique<QTcpSocket>();
             s.client->connectToHost(QHostAddress::LocalHost,
                                     quint16(s.tcpServer->localAddress().section(QLatin1Char(':'), -1).toUInt()));
             // Waits until the server lists the peer; the connect call alone returns before the
             // server has accepted anything.
             QTRY_VERIFY(!s.tcpServer->clientPeers().isEmpty());
         }},
        {"a protocol closed to agents", nothing,
         [](Scene& s) { s.server->setProtocolEnabled(QStringLiteral("serial"), false); }},
        {"a protocol opened to agents",
         [](Scene& s) { s.server->setProtocolEnabled(QStringLiteral("tcp"), false); },
         [](Scene& s) { s.server->setProtocolEnabled(QStringLiteral("tcp"), true); }},
        {"AI control", nothing, [](Scene& s) { s.engine->allowAiControl = !s.engine->allowAiControl; }},
        {"agent checks", nothing,
         [](Scene& s) {
             // The second row starts from a set of checks and changes only one value, so both
             // setting and replacing are covered.
             s.server->setAgentChecks(QJsonArray{QJsonObject{{"agent", "codex"}, {"ok", false}, {"note", "未配置"}}});
         }},
        {"agent checks again",
         [](Scene& s) { s.server->setAgentChecks(QJsonArray{QJsonObject{{"agent", "codex"}, {"ok", false}}}); },
         [](Scene& s) { s.server->setAgentChecks(QJsonArray{QJsonObject{{"agent", "codex"}, {"ok", true}}}); }},
        {"the server listening", nothing, [](Scene& s) { QVERIFY(s.server->start(0)); }},
        {"the server's port", [](Scene& s) { QVERIFY(s.server->start(0)); },
         [](Scene& s) { QVERIFY(s.server->changePort(0)); }},
        {"the journal's session", nothing,
         [](Scene& s) { s.engine->journal().setSessionId(QStringLiteral("another-session")); }},
    };
}

} // namespace

// Each test function gets a new engine and server from init, so a change made by one row never
// reaches another row.
class StatusAnswerTest : public ServerFixture {
    Q_OBJECT

    Scene scene;

    // Calls the tool in process with no arguments, bypassing HTTP, and returns the answer as an
    // object.
    QJsonObject status() { return server->call(QStringLiteral("get_status"), {}).toObject(); }

    // What a server that never answered before tells of the same engine,
    // switches and agent checks; its address is the one server's own.
    QJsonObject freshStatus()
    {
        // A new server on the same engine, on the stack, destroyed on return; having never
        // answered, it holds no earlier answer.
        McpServer fresh(engine.get());
        // Copies each switch so that the two servers differ only in their history of answers.
        for (const char* protocol : Protocols)
            fresh.setProtocolEnabled(QLatin1String(protocol), server->protocolEnabled(QLatin1String(protocol)));
        fresh.setAgentChecks(server->agentChecks());
        QJsonObject told = fresh.call(QStringLiteral("get_status"), {}).toObject();
        // The fresh server does not listen, so its own URL would differ; only this field is taken
        // from the tested server before the answers are compared.
        told.insert(QStringLiteral("mcp_url"), server->url());
        return told;
    }

private Q_SLOTS:
    // Runs before every test function and every data row.
    void init()
    {
        serve();
        // Clears pointers and objects left from the previous row before new ones are set.
        scene = Scene{};
        scene.engine = engine.get();
        scene.server = server.get();
        scene.serial = loopback();
        scene.tcpServer
            = engine->open(Config::fromJson({{"kind", "tcp-server"}, {"bind_host", "127.0.0.1"}, {"bind_port", 0}}));
        scene.udp = engine->open(Config::fromJson(
            {{"kind", "udp"}, {"bind_host", "127.0.0.1"}, {"bind_port", 0}, {"host", "127.0.0.1"}, {"network_port", 9}}));
        // Both waits let the states settle first, so that a state still changing cannot make the
        // first two answers differ.
        QTRY_COMPARE(scene.tcpServer->state(), ConnectionState::Listening);
        QTRY_COMPARE(scene.udp->state(), ConnectionState::Connected);
    }

    void cleanup()
    {
        // The client and the transfer owner are destroyed while the server, engine and channels
        // still exist.
        scene.client.reset();
        scene.transferOwner.reset();
        unserve();
    }

    void everyChangeShowsInTheNextAnswer_data()
    {
        QTest::addColumn<int>("row");
        const std::vector<Change> rows = changes();
        for (int i = 0; i < int(rows.size()); ++i)
            QTest::newRow(rows[size_t(i)].name) << i;
    }

    void everyChangeShowsInTheNextAnswer()
    {
        QFETCH(int, row);
        // The same index picks the same change because changes() always builds the list in the
        // same order.
        const Change change = changes()[size_t(row)];
        change.before(scene);
        // Stops the test when a QVERIFY or QTRY inside a lambda has failed, since those macros
        // return only from the lambda.
        if (QTest::currentTestFailed())
            return;
        const QJsonObject before = status();
        // Asking twice with nothing changed must return the same answer, and that answer must
        // match a server asking for the first time.
        QCOMPARE(status(), before);
        QCOMPARE(before, freshStatus());

        change.change(scene);
        if (QTest::currentTestFailed())
            return;
        const QJsonObject after = status();
        // Without this check, a change that leaves the answer as it was would pass the comparisons
        // below without testing anything.
        QVERIFY2(after != before, "the change is one the status tells");
        QCOMPARE(after, freshStatus());
        QCOMPARE(status(), after);
    }

    // A connection's description in the status is the one it gives of itself.
    void connectionsAreTheirOwnDescriptions()
    {
        // Gives the serial channel some traffic so that its description is not the empty one.
        scene.serial->receive("x", QString());
        const QJsonArray connections = status().value(QStringLiteral("connections")).toArray();
        // The three channels opened by init.
        QCOMPARE(connections.size(), 3);
        for (const QJsonValue& connection : connections) {
            const QString id = connection.toObject().value(QStringLiteral("id")).toString();
            QCOMPARE(connection.toObject(), engine->get(id)->describe());
        }
    }

    // The answer as it goes out: the text content and the structured content
    // are the status as Qt writes it, whatever its texts hold, and so is the
    // whole reply; the record keeps the same text.
    void answerBytesAreQtsOwn()
    {
        const quint16 port = server->start(0) ? server->serverPort() : quint16(0);
        QVERIFY(port);
        // Quotes, a backslash, tabs, control characters, an emoji, non-ASCII text, 0.25 and 1e300
        // test escaping and number writing along the whole path.
        scene.udp->rename(QStringLiteral("名字 \"q\" \\ \t😀"));
        test::linkSide(*scene.udp).status(ConnectionState::Error, QStringLiteral("\x01\x1f\x7f ✓"));
        scene.serial->applySerial(serialWith(scene, &Config::stopbits, 1.5));
        server->setAgentChecks(QJsonArray{QJsonObject{{"agent", "代理"}, {"ratio", 0.25}, {"big", 1e300}}});
        const QString session = initialize(port);
        // The second pass compares the answer kept from the first call with the same texts.
        for (int call = 0; call < 2; ++call) {
            const HttpReply reply = post(port, toolCallMessage(QStringLiteral("get_status")), session);
            QCOMPARE(reply.status, 200);
            const QJsonObject message = reply.json();
            // The whole body must equal Qt's compact writing of the message parsed from it.
            QCOMPARE(reply.body, QJsonDocument(message).toJson(QJsonDocument::Compact));
            const QJsonObject structured = structuredContent(message);
            const QString text = message.value(QStringLiteral("result"))
                                     .toObject()
                                     .value(QStringLiteral("content"))
                                     .toArray()
                                     .at(0)
                                     .toObject()
                                     .value(QStringLiteral("text"))
                                     .toString();
            QCOMPARE(text.toUtf8(), QJsonDocument(structured).toJson(QJsonDocument::Compact));
            for (const QJsonValue& connection : structured.value(QStringLiteral("connections")).toArray()) {
                const QJsonObject described = connection.toObject();
                QCOMPARE(described, engine->get(described.value(QStringLiteral("id")).toString())->describe());
            }
            // The newest call record stores the text content as sent.
            QCOMPARE(server->history().last().value(QStringLiteral("result")).toString(), text);
        }
    }

    // A status longer than a record keeps: the record has its first part.
    void longStatusIsCutInItsRecord()
    {
        const quint16 port = server->start(0) ? server->serverPort() : quint16(0);
        QVERIFY(port);
        // Each character of the note is three bytes in UTF-8, so the written status is far longer
        // than 3 × MaxText bytes.
        server->setAgentChecks(QJsonArray{QJsonObject{{"note", QString(3 * ToolCallRecord::MaxText, QChar(0x4e2d))}}});
        const QString session = initialize(port);
        for (int call = 0; call < 2; ++call) {
            const QJsonObject message = callTool(port, session, QStringLiteral("get_status"));
            const QByteArray text = QJsonDocument(structuredContent(message)).toJson(QJsonDocument::Compact);
            QVERIFY(text.size() > 3 * ToolCallRecord::MaxText);
            // The record keeps what ToolCallRecord::cut makes of the whole text.
            QCOMPARE(server->history().last().value(QStringLiteral("result")).toString(),
                     ToolCallRecord::cut(QString::fromUtf8(text)));
        }
    }
};

// Runs the tests with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(StatusAnswerTest)
#include "StatusAnswerTest.moc"
