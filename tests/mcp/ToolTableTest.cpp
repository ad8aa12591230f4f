// The tool table against what the server does with it: one row for each tool
// the catalogue lists, the gates a row names in the order it names them, and
// the line of calls a row puts its tool in.

#include "HttpClient.h"
#include "ServerFixture.h"
#include "ToolCalls.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "mcp/McpServer.h"
#include "mcp/ToolTable.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPromise>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

using namespace vn;
using namespace vn::test;

namespace {

// The refusal an AiControl::AfterChannel tool gives once it has resolved a channel while AI
// control is off. It differs from the general AiOff text, which is how gatesAsTheRowSays tells
// "checked after the channel" apart from "checked first".
const QString ScriptAiOff = QStringLiteral("AI 控制未开启，不能修改或启用脚本");

// Builds the refusal a SerialChannel tool gives for a channel of another kind. It fills in the
// channel's own id and kind in that order, so the expected text follows whatever kind the demo
// channel reports.
QString notSerial(const Channel* channel)
{
    return QStringLiteral("帧脚本仅适用于串口连接（kind serial），%1 是 %2 连接").arg(channel->id(), channel->kind());
}

} // namespace

// Each test function runs against a server the fixture builds in init and tears down in cleanup.
// Switches and handlers set by one test therefore never carry into the next.
class ToolTableTest : public ServerFixture {
    Q_OBJECT

    QString refusal(const QString& tool, const QJsonObject& arguments)
    {
        // The message the server's call gives for this tool and these arguments, as the shared
        // refusalOf helper reports it. Every gate check below compares against this one text.
        return refusalOf(*server, tool, arguments);
    }

    // Turns off each of the four switchable protocols. Demo has no switch (protocolSwitches in
    // ToolsTest shows that turning it off throws), so demo channels stay reachable.
    void closeEveryProtocol()
    {
        // These four names are the only ones setProtocolEnabled accepts. "tcp" covers both
        // tcp-client and tcp-server.
        for (const char* protocol : {"serial", "tcp", "udp", "ssh"})
            server->setProtocolEnabled(protocol, false);
    }

    // Sends each request on a connection of its own, the bytes in the
    // server's socket before it next looks, so that it takes them in order.
    void send(std::vector<std::unique_ptr<QTcpSocket>>& sockets, quint16 port, const QList<QByteArray>& requests)
    {
        // Each request gets a socket of its own. The socket stays owned by the caller's vector, so
        // every connection is still open when the server answers; a QTcpSocket destroyed here
        // would close its connection before the reply.
        for (const QByteArray& request : requests) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            QTcpSocket* socket = sockets.back().get();
            socket->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(socket->waitForConnected(20000));
            // The write and the wait for its bytes finish before the next socket connects. That
            // puts each request on the wire before the next one starts.
            socket->write(request);
            QVERIFY(socket->waitForBytesWritten(20000));
        }
    }

private Q_SLOTS:
    // A fresh server for every test function. The matching unserve runs even when the test fails.
    void init() { serve(); }
    void cleanup() { unserve(); }

    void everyToolHasOneRow()
    {
        const QJsonArray catalogue = server->tools();
        // The catalogue and the table have the same length. Together with the per-name row count
        // below, this means every catalogue name has exactly one row and no row is left out of the
        // catalogue.
        QCOMPARE(catalogue.size(), qsizetype(toolTable().size()));
        for (qsizetype i = 0; i < catalogue.size(); ++i) {
            const QJsonObject entry = catalogue.at(i).toObject();
            const QString name = entry.value("name").toString();
            // Counts table rows whose name equals the catalogue name exactly. Zero means the tool
            // has no row; two or more means a duplicated row. Both fail, and the failure names the
            // tool.
            int rows = 0;
            for (const ToolDefinition& tool : toolTable())
                rows += name == QLatin1String(tool.name) ? 1 : 0;
            QVERIFY2(rows == 1, qPrintable(name));
            const ToolDefinition* tool = findTool(name);
            QVERIFY(tool);
            // The row findTool returns sits at the same index as the catalogue entry. So the
            // catalogue lists tools in table order, and the order checked by catalogue() in
            // ToolsTest is the table's.
            QCOMPARE(tool, &toolTable()[std::size_t(i)]);
            // The published entry (name, description, schema, annotations) is exactly what the row
            // produces. Editing a row changes the catalogue, and nothing else does.
            QCOMPARE(entry, tool->catalogueEntry());
            // Every row has a handler to run; a row without one would list a tool the dispatcher
            // cannot answer.
            QVERIFY(tool->run);
            // Names are told apart exactly, letter case included.
            QVERIFY(!findTool(name.toUpper()));
            // A tool that waits for events is a journal read.
            if (tool->waitsForEvents)
                QCOMPARE(tool->line, ToolDefinition::Line::InOrder);
        }
        // An empty name matches no row, so a call with no tool name falls through to the
        // unknown-tool refusal.
        QVERIFY(!findTool(QString()));
    }

    // The rows the server reads besides the handlers' own: the gates'
    // "channel_id" and the waiting read's "wait_ms" and "after".
    void everyToolHasTheRowsItsGatesRead()
    {
        // Covers each row, including tools whose handlers never read these arguments themselves.
        for (const ToolDefinition& tool : toolTable()) {
            // A row must carry an argument list, even an empty one; the loop below dereferences
            // it.
            QVERIFY2(tool.arguments, tool.name);
            QStringList names;
            for (const ArgumentRow& row : *tool.arguments)
                names.append(QLatin1String(row.name));
            // removeDuplicates returns how many entries it dropped, so 0 means no argument name
            // appears twice in a row.
            QCOMPARE(names.removeDuplicates(), 0);
            // Channel and SerialChannel are the two access kinds whose gate looks up one
            // connection by channel_id. For them the argument must be marked required, matching
            // the schema's "required" list.
            const bool oneChannel = tool.access == ToolDefinition::Access::Channel
                                    || tool.access == ToolDefinition::Access::SerialChannel;
            if (oneChannel)
                QVERIFY2(tool.argument("channel_id").required, tool.name);
            // A waiting read needs both the wait and the cursor it waits after. wait_ms must also
            // carry a range, which is where the 0..10000 refusal in readEventsArguments comes
            // from.
            if (tool.waitsForEvents) {
                QVERIFY2(names.contains("wait_ms") && names.contains("after"), tool.name);
                QVERIFY(tool.argument("wait_ms").range);
            }
        }
    }

    // open_connection's config names every key of a connection, each in the
    // type the connection holds it in.
    void configHasARowForEveryKey()
    {
        // The nested config argument of open_connection. Its members are checked against the keys
        // a default-constructed Config serialises.
        const ArgumentRow& config = findTool("open_connection")->argument("config");
        const QJsonObject defaults = Config().json();
        // Equal counts plus "every default key is a member" make the two key sets identical. A
        // member with no Config key would fail the count.
        QCOMPARE(config.memberNames().size(), defaults.size());
        for (auto it = defaults.begin(); it != defaults.end(); ++it) {
            QVERIFY2(config.memberNames().contains(it.key()), qPrintable(it.key()));
            const ArgumentRow& member = config.member(QLatin1StringView(it.key().toLatin1()));
            // The schema type of each member comes from Config::fieldType, the type the connection
            // itself uses for that key.
            QCOMPARE(member.schema().value("type").toString(), Config::fieldType(it.key()));
            // The member's fallback is the default Config's value. So a key left out of an agent's
            // config gets the same value the connection would start with, for example baudrate
            // 115200.
            QCOMPARE(member.fallback, it.value());
        }
    }

    // One data row per table row, named after the tool, so a failing gate names the tool that
    // broke it.
    void gatesAsTheRowSays_data()
    {
        QTest::addColumn<QString>("name");
        for (const ToolDefinition& tool : toolTable())
            QTest::newRow(tool.name) << QString::fromLatin1(tool.name);
    }

    void gatesAsTheRowSays()
    {
        QFETCH(QString, name);
        // The name comes from the table itself, so findTool finds it and the dereference has a row
        // behind it.
        const ToolDefinition& tool = *findTool(name);
        // loop is a serial loopback channel (serial-gated, can take a script). demo is a
        // structured demo of another kind with no switch, used for the not-serial check.
        Channel* loop = loopback();
        Channel* demo = engine->structuredDemo();

        // The AI-control switch: looked at first, once the channel is known, or never.
        engine->allowAiControl = false;
        // The same call shape (an empty channel_id) is asked of every tool with AI control off.
        // The answer shows where the AI check sits relative to the channel gate.
        const QString withoutChannel = refusal(name, {{"channel_id", ""}});
        switch (tool.aiControl) {
        case ToolDefinition::AiControl::First:
            // First: AiOff comes before any argument is read, with an empty id and with no
            // arguments at all.
            QCOMPARE(withoutChannel, AiOff);
            QCOMPARE(refusal(name, {}), AiOff);
            break;
        case ToolDefinition::AiControl::AfterChannel:
            // AfterChannel: the empty id is refused first. Only a resolvable serial channel
            // reaches the AI check, which then gives the script-specific text.
            QCOMPARE(withoutChannel, EmptyId);
            QCOMPARE(refusal(name, {{"channel_id", loop->id()}}), ScriptAiOff);
            break;
        case ToolDefinition::AiControl::NotNeeded:
            // NotNeeded: whatever the call answers, it is neither AI refusal.
            QVERIFY2(withoutChannel != AiOff && withoutChannel != ScriptAiOff, qPrintable(withoutChannel));
            break;
        }

        // The connection it may reach.
        engine->allowAiControl = true;
        switch (tool.access) {
        case ToolDefinition::Access::Channel:
        case ToolDefinition::Access::SerialChannel:
            // An id of only blanks counts as empty. A padded real id is not trimmed, though
            // (channelGates in ToolsTest gets the not-registered refusal for it).
            QCOMPARE(refusal(name, {{"channel_id", "  "}}), EmptyId);
            QCOMPARE(refusal(name, {}), EmptyId);
            // SerialChannel tools refuse the demo as not serial. Channel tools accept any kind, so
            // they must not give that message.
            if (tool.access == ToolDefinition::Access::SerialChannel)
                QCOMPARE(refusal(name, {{"channel_id", demo->id()}}), notSerial(demo));
            else
                QVERIFY(refusal(name, {{"channel_id", demo->id()}}) != notSerial(demo));
            // With the serial switch off, the loopback channel answers as closed. The switch is
            // checked after the id is resolved, since a good id is what reaches it.
            server->setProtocolEnabled("serial", false);
            QCOMPARE(refusal(name, {{"channel_id", loop->id()}}), Closed);
            break;
        case ToolDefinition::Access::SerialProtocol:
            // SerialProtocol tools need the serial switch even when called with no channel at all.
            server->setProtocolEnabled("serial", false);
            QCOMPARE(refusal(name, {}), Closed);
            break;
        // The braces give the case its own scope for the const local. A Free tool with every
        // switch off may still fail for its own reasons, but never as closed or as missing a
        // channel.
        case ToolDefinition::Access::Free: {
            closeEveryProtocol();
            const QString refused = refusal(name, {});
            QVERIFY2(refused != Closed && refused != EmptyId, qPrintable(refused));
            break;
        }
        case ToolDefinition::Access::OwnCheck:
            // OwnCheck tools do their own gating. The only claim here is that none of them asks
            // for a channel id.
            closeEveryProtocol();
            QVERIFY(refusal(name, {}) != EmptyId);
            break;
        }
    }

    // With the calls in order held up behind GUI searches that each take a
    // turn's share and more, a call of every tool is made: those of the quick
    // line are answered ahead of the searches, the others after them.
    void linesAsTheRowsSay()
    {
        // Port 0 lets the system choose a free port, which serverPort reports.
        QVERIFY(server->start(0));
        const quint16 port = server->serverPort();
        // The session id from initialize goes into every request, so the calls are accepted as one
        // session.
        const QString session = initialize(port, "lines");
        Channel* loop = loopback();
        // The views handler answers at once. list_search_views must not add delay of its own and
        // blur which line it ran in.
        server->setSearchViewsHandler([](Channel*) { return QJsonObject{{"views", QJsonArray()}}; });
        // Every search_logs call lands here. The spin holds the running thread for at least 10 ms
        // instead of yielding, so 40 blockers occupy the in-order line for 400 ms or more.
        server->setSearchHandler([](Channel*, const QJsonObject&) {
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 10) {
            }
            // The future is already finished when returned, so the spin is the only delay a search
            // adds.
            QPromise<QJsonObject> promise;
            promise.start();
            promise.addResult(QJsonObject{{"rows", QJsonArray()}});
            promise.finish();
            return promise.future();
        });
        QStringList order;
        // The order calls are reported in. Blocker searches are known by their view_id, so the
        // probe search_logs (view_id "probe") still counts under its tool name.
        connect(server.get(), &McpServer::toolCalled, this, [&](const QJsonObject& record) {
            const bool blocker = record.value("arguments").toObject().value("view_id") == QLatin1String("blocker");
            order.append(blocker ? QStringLiteral("blocker") : record.value("tool").toString());
        });

        // Enough blockers that the in-order line stays busy well after the probe calls arrive.
        const int blockers = 40;
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        QList<QByteArray> requests;
        for (int i = 0; i < blockers; ++i)
            requests.append(toolCallRequest("search_logs", {{"channel_id", loop->id()}, {"view_id", "blocker"}}, session));
        send(sockets, port, requests);
        // Waits until the first blocker is reported, so the line is already held before any probe
        // goes out.
        QVERIFY(waitUntil([&] { return !order.isEmpty(); }, 20000));

        requests.clear();
        for (const ToolDefinition& tool : toolTable()) {
            // Channel tools get the loopback id and a probe view; the rest get no arguments. Many
            // of these calls may be refused, but each must still be reported, or order never
            // reaches the expected count.
            const QJsonObject arguments = tool.access == ToolDefinition::Access::Channel
                                                  || tool.access == ToolDefinition::Access::SerialChannel
                                              ? QJsonObject{{"channel_id", loop->id()}, {"view_id", "probe"}}
                                              : QJsonObject();
            // One call per table row, built in table order.
            requests.append(toolCallRequest(QString::fromLatin1(tool.name), arguments, session));
        }
        send(sockets, port, requests);
        // Example: 40 blockers plus a table of 20 tools make 60 reports to wait for.
        const qsizetype calls = blockers + qsizetype(toolTable().size());
        QVERIFY(waitUntil([&] { return order.size() == calls; }, 60000));

        // Each blocker was reported once, so lastBlocker marks where the in-order line was
        // released.
        QCOMPARE(order.count("blocker"), blockers);
        const qsizetype lastBlocker = order.lastIndexOf("blocker");
        for (const ToolDefinition& tool : toolTable()) {
            const QString name = QString::fromLatin1(tool.name);
            const qsizetype at = order.indexOf(name);
            QVERIFY2(at >= 0, tool.name);
            const bool quick = tool.line == ToolDefinition::Line::Quick;
            // A Quick-line tool must be reported before the last blocker, any other after it.
            // Example: with the last blocker at index 45, a quick tool at 12 passes and an
            // in-order tool must sit above 45.
            QVERIFY2(quick ? at < lastBlocker : at > lastBlocker,
                     qPrintable(QStringLiteral("%1 answered %2 of %3, the last search %4")
                                    .arg(name).arg(at).arg(calls).arg(lastBlocker)));
        }
    }
};

// Runs the tests under a QCoreApplication with no GUI. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(ToolTableTest)
#include "ToolTableTest.moc"
