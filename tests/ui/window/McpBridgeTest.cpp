// The GUI services the root window lends the MCP server: search in the views
// the user sees, the trial-parse samples and frame scripts applied through the
// pages and their editors, and the page shown for an agent's new connection.
// Every call goes through HTTP to the real server.

#include "core/Channel.h"
#include "core/Engine.h"
#include "core/script/FrameScriptProgram.h"
#include "mcp/McpServer.h"
#include "tests/mcp/HttpClient.h"
#include "tests/support/LinkSide.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/agents/AgentFixtures.h"
#include "ui/controls/SerialControlPanel.h"
#include "ui/controls/SerialMonitorDialog.h"
#include "tests/ui/window/WorkspaceFixture.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/pages/ScriptResultsPanel.h"
#include "ui/script/ScriptEditor.h"
#include "ui/views/FilterBox.h"
#include "ui/views/LogLines.h"
#include "ui/views/LogView.h"
#include "ui/kit/ConnectionBar.h"
#include "ui/pages/Instrument.h"
#include "ui/pages/PanelInstrument.h"
#include "ui/window/McpBridge.h"
#include "ui/window/Window.h"
#include "ui/agents/AgentConfig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QHostAddress>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <vector>

using namespace vn;

namespace {

const QString NotFound = QStringLiteral("view_id 不属于该连接或页面已关闭；先 list_search_views。交互终端请使用 read_events。");
// The range refusal naming the value that came.
QString range(const QString& received)
{
    return QStringLiteral("offset 范围 0..4000，limit 范围 1..200，收到的是 ") + received;
}
const QString WithSnapshot = QStringLiteral("更新 filter 时不要传旧 snapshot；先更新搜索，再使用返回的 snapshot 分页");
const QString Changed = QStringLiteral("显示内容已变化，请从 offset=0 重新搜索");
// Slow on a line of letters without an end mark, milliseconds a line of 300,
// yet decided within the expression engine's step limit: each letter looks
// ahead over the rest of the line for its like, again for every way back.
const QJsonObject Slow{{"text", R"((?:(\w)(?=\w*\1))+[!?])"}, {"regex", true}};
const QString SlowLine(300, QLatin1Char('a'));
const QString Gone = QStringLiteral("GUI 窗口已关闭");
const QString NewCode = QStringLiteral("void main(const uint8_t d[], int n) {}\n");

// One answer of a tool: its structured result, or its error text.
struct Answer {
    bool failed = false;
    QString error;
    QJsonObject result;
};

// A search sent on a connection of its own, answered whenever the server
// answers it: the reply, once the server has closed.
struct PendingCall {
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    QByteArray reply;

    bool answered() const { return socket->state() == QAbstractSocket::UnconnectedState; }
    // The tool's error text; empty for a result.
    QString error()
    {
        reply += socket->readAll();
        const QJsonObject result = QJsonDocument::fromJson(reply.mid(reply.indexOf("\r\n\r\n") + 4))
                                       .object().value("result").toObject();
        return result.value("isError").toBool()
            ? result.value("content").toArray().first().toObject().value("text").toString() : QString();
    }
};

} // namespace

class McpBridgeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::WorkspaceFixture> desk;
    Window* window = nullptr;
    QPointer<SessionPage> page;
    Channel* channel = nullptr;
    quint16 port = 0;
    QString session;

    Answer call(const QString& tool, QJsonObject arguments = {})
    {
        if (!arguments.contains("channel_id") && channel)
            arguments.insert("channel_id", channel->id());
        const QJsonObject reply = test::callTool(port, session, tool, arguments);
        const QJsonObject result = reply.value("result").toObject();
        Answer answer;
        answer.failed = result.value("isError").toBool();
        if (answer.failed)
            answer.error = result.value("content").toArray().first().toObject().value("text").toString();
        answer.result = result.value("structuredContent").toObject();
        return answer;
    }

    QJsonObject search(const QJsonObject& arguments = {})
    {
        QJsonObject full = arguments;
        full.insert("view_id", page->id());
        const Answer answer = call("search_logs", full);
        if (answer.failed)
            qWarning() << answer.error;
        return answer.result;
    }

    QString searchError(const QJsonObject& arguments)
    {
        QJsonObject full = arguments;
        if (!full.contains("view_id"))
            full.insert("view_id", page->id());
        return call("search_logs", full).error;
    }

    void receiveLines(const QStringList& lines)
    {
        for (const QString& line : lines)
            channel->receive(line.toUtf8() + "\n", QString());
    }

    QJsonObject savedFilter() const
    {
        return desk->fileObject().value("views").toObject().value(channel->config().key()).toObject()
            .value("search_filter").toObject();
    }

    QString revision()
    {
        return call("get_frame_script").result.value("revision").toString();
    }

    std::unique_ptr<PendingCall> send(const QString& tool, const QJsonObject& arguments)
    {
        auto call = std::make_unique<PendingCall>();
        const QJsonObject message{{"jsonrpc", "2.0"}, {"id", 5}, {"method", "tools/call"},
                                  {"params", QJsonObject{{"name", tool}, {"arguments", arguments}}}};
        PendingCall* raw = call.get();
        connect(raw->socket.get(), &QTcpSocket::readyRead, raw->socket.get(), [raw] { raw->reply += raw->socket->readAll(); });
        raw->socket->connectToHost(QHostAddress::LocalHost, port);
        raw->socket->write(test::postRequest(QJsonDocument(message).toJson(QJsonDocument::Compact), session));
        return call;
    }

private Q_SLOTS:
    void init()
    {
        desk = std::make_unique<test::WorkspaceFixture>();
        // Listening before the window exists keeps the start-up agent check
        // (on portChanged) away from this user's agent tools.
        QVERIFY(desk->server.start(0));
        port = desk->server.serverPort();
        window = desk->open();
        Config config;
        config.port = QStringLiteral("loop://");
        channel = desk->engine.open(config);
        QTRY_COMPARE(channel->state(), ConnectionState::Connected);
        page = window->findPane(channel);
        if (!page) {
            page = window->pages().first()->asSession();
            page->setChannel(channel);
        }
        // The log starts empty: only the lines a case receives are rows.
        page->tick({.whole = true});
        page->clearView();
        session = test::initialize(port);
        QVERIFY(!session.isEmpty());
    }

    void cleanup()
    {
        desk.reset();
        channel = nullptr;
    }

    // --- Views ---------------------------------------------------------------

    void listsThePageLog()
    {
        const Answer answer = call("list_search_views");
        QVERIFY2(!answer.failed, qPrintable(answer.error));
        QCOMPARE(answer.result.value("channel_id").toString(), channel->id());
        QCOMPARE(answer.result.value("scope").toString(), QStringLiteral("gui_display"));
        const QJsonArray views = answer.result.value("views").toArray();
        QCOMPARE(views.size(), 1);
        const QJsonObject view = views.first().toObject();
        QCOMPARE(view.value("view_id").toString(), page->id());
        QCOMPARE(view.value("kind").toString(), QStringLiteral("log"));
        QCOMPARE(view.value("filter").toObject(), page->filterBox()->filter().settings());
        QCOMPARE(view.value("error").toString(), QString());
    }

    void terminalPageOffersNoLog()
    {
        page->setTerminal(true);
        QVERIFY(page->terminalPreferred());
        QCOMPARE(call("list_search_views").result.value("views").toArray().size(), 0);
        QCOMPARE(searchError({}), NotFound);
        QCOMPARE(searchError({{"view_id", "0123"}}), NotFound);
        QCOMPARE(searchError({{"view_id", ""}}), NotFound);
    }

    // A new control page of that kind, bound to the channel.
    ControlPage* controlPage(const QString& kind)
    {
        ControlPage* control = window->newInstrument(kind, nullptr, true, QString());
        if (control)
            control->setChannel(channel);
        return control;
    }

    void controlPageViews()
    {
        channel->configureParser(QStringLiteral("auto"), QStringLiteral("utf-8"));
        // A page saved under the older name lists the current kind.
        ControlPage* recordsPage = controlPage(QStringLiteral("structured"));
        ControlPage* controlsPage = controlPage(QStringLiteral("control"));
        QVERIFY(recordsPage && controlsPage);
        auto* control = qobject_cast<PanelInstrument*>(controlsPage->instrument());
        QVERIFY(control);
        control->panel()->showMonitor(true);
        SerialMonitorDialog* monitor = control->panel()->receiveMonitor();
        QVERIFY(monitor);
        QCOMPARE(monitor->channelId(), channel->id());

        const QJsonArray views = call("list_search_views").result.value("views").toArray();
        QCOMPARE(views.size(), 3);
        QCOMPARE(views.at(0).toObject().value("kind").toString(), QStringLiteral("log"));
        QCOMPARE(views.at(1).toObject().value("kind").toString(), QStringLiteral("json"));
        QCOMPARE(views.at(1).toObject().value("view_id").toString(), recordsPage->id());
        QCOMPARE(views.at(2).toObject().value("kind").toString(), QStringLiteral("serial-monitor"));
        QCOMPARE(views.at(2).toObject().value("title").toString(), QStringLiteral("串口收发小窗"));
        QCOMPARE(views.at(2).toObject().value("view_id").toString(), monitor->searchId());

        // Records decoded since the last tick are rows at once; the filter an
        // agent sets hides the others in the instrument's table.
        receiveLines({"{\"alpha\":1}", "{\"beta\":2}"});
        QTRY_VERIFY(!channel->peers().empty() && channel->peers().begin()->second->structured().seq() == 2);
        QJsonObject found = call("search_logs", {{"view_id", recordsPage->id()}}).result;
        QCOMPARE(found.value("total_matches").toInt(), 2);
        const QJsonObject first = found.value("rows").toArray().first().toObject();
        QVERIFY(first.value("text").toString().contains("alpha"));
        QCOMPARE(first.value("format").toString(), QStringLiteral("json"));
        QVERIFY(first.contains("time"));
        QCOMPARE(first.value("truncated").toBool(), false);
        found = call("search_logs", {{"view_id", recordsPage->id()}, {"filter", QJsonObject{{"text", "beta"}}}}).result;
        QCOMPARE(recordsPage->instrument()->findChild<FilterBox*>()->text(), QStringLiteral("beta"));
        QCOMPARE(found.value("total_matches").toInt(), 1);
        QVERIFY(found.value("rows").toArray().first().toObject().value("text").toString().contains("beta"));

        found = call("search_logs", {{"view_id", monitor->searchId()}, {"filter", QJsonObject{{"text", "alpha"}}}}).result;
        QCOMPARE(monitor->searchFilter()->text(), QStringLiteral("alpha"));
        QCOMPARE(page->filterBox()->text(), QString());
        QCOMPARE(found.value("total_matches").toInt(), 1);
        QVERIFY(found.value("rows").toArray().first().toObject().value("text").toString().contains("alpha"));

        // A monitor that no longer reads the channel is not its view.
        monitor->setChannel(nullptr);
        QCOMPARE(call("list_search_views").result.value("views").toArray().size(), 2);
    }

    void tornOffWindows()
    {
        SessionPage* other = window->newConnection();
        QVERIFY(other && other != page);
        QPointer<Window> torn = window->detachConnection(paneIndex(window->tabs(), page), QPoint(300, 200), false);
        QVERIFY(torn);
        QCOMPARE(page->host(), torn.data());
        receiveLines({"far away"});
        const QJsonArray views = call("list_search_views").result.value("views").toArray();
        QCOMPARE(views.size(), 1);
        QCOMPARE(views.first().toObject().value("view_id").toString(), page->id());
        QCOMPARE(search({{"filter", QJsonObject{{"text", "far"}}}}).value("total_matches").toInt(), 1);
        QCOMPARE(page->filterBox()->text(), QStringLiteral("far"));

        desk->engine.allowAiControl = true;
        const Answer applied = call("set_frame_script", {{"code", NewCode}, {"enabled", false}, {"expected_revision", revision()}});
        QVERIFY2(!applied.failed, qPrintable(applied.error));
        QCOMPARE(page->script().code, NewCode);

        // Only the root window checks the agent endpoints.
        desk->server.setAgentChecks(QJsonArray{QJsonObject{{"agent", "kept"}}});
        torn->checkAgentEndpoints();
        QCOMPARE(desk->server.agentChecks(), (QJsonArray{QJsonObject{{"agent", "kept"}}}));
        delete torn.data();
    }

    // --- Paging ----------------------------------------------------------------

    void paging_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("nextOffset");
        QTest::addColumn<bool>("hasMore");
        QTest::newRow("defaults") << QJsonObject{} << QString() << 10 << 10 << false;
        QTest::newRow("middle") << QJsonObject{{"offset", 2}, {"limit", 3}} << QString() << 3 << 5 << true;
        QTest::newRow("last-row") << QJsonObject{{"offset", 9}, {"limit", 200}} << QString() << 1 << 10 << false;
        QTest::newRow("offset-4000") << QJsonObject{{"offset", 4000}} << QString() << 0 << 4000 << false;
        QTest::newRow("limit-1") << QJsonObject{{"limit", 1}} << QString() << 1 << 1 << true;
        // Numbers written as strings are those numbers; other types are refused.
        QTest::newRow("numbers-as-text") << QJsonObject{{"offset", "3"}, {"limit", "2"}} << QString() << 2 << 5 << true;
        QTest::newRow("null-is-refused") << QJsonObject{{"offset", QJsonValue()}}
                                         << QStringLiteral("参数 offset 需要整数（64 位），收到的是 null") << 0 << 0 << false;
        QTest::newRow("fraction") << QJsonObject{{"limit", 2.5}} << QStringLiteral("参数 limit 需要整数（64 位），收到的是 2.5")
                                  << 0 << 0 << false;
        QTest::newRow("word") << QJsonObject{{"offset", "next"}} << QStringLiteral("参数 offset 需要整数（64 位），收到的是 \"next\"")
                              << 0 << 0 << false;
        QTest::newRow("offset-as-text-4001") << QJsonObject{{"offset", "4001"}} << range("offset 4001") << 0 << 0 << false;
        QTest::newRow("limit-0") << QJsonObject{{"limit", 0}} << range("limit 0") << 0 << 0 << false;
        QTest::newRow("limit-201") << QJsonObject{{"limit", 201}} << range("limit 201") << 0 << 0 << false;
        QTest::newRow("offset--1") << QJsonObject{{"offset", -1}} << range("offset -1") << 0 << 0 << false;
        QTest::newRow("offset-4001") << QJsonObject{{"offset", 4001}} << range("offset 4001") << 0 << 0 << false;
        QTest::newRow("offset-huge") << QJsonObject{{"offset", 1e300}} << range("offset 1e+300") << 0 << 0 << false;
        // Both outside: the first the refusal names.
        QTest::newRow("both-outside") << QJsonObject{{"offset", -3}, {"limit", 0}} << range("offset -3") << 0 << 0 << false;
    }

    void paging()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, error);
        receiveLines({"l0", "l1", "l2", "l3", "l4", "l5", "l6", "l7", "l8", "l9"});
        if (!error.isEmpty()) {
            QCOMPARE(searchError(arguments), error);
            return;
        }
        const QJsonObject result = search(arguments);
        QFETCH(int, rows);
        QFETCH(int, nextOffset);
        QFETCH(bool, hasMore);
        QCOMPARE(result.value("view_id").toString(), page->id());
        QCOMPARE(result.value("scope").toString(), QStringLiteral("gui_display"));
        QCOMPARE(result.value("total_matches").toInt(), 10);
        QCOMPARE(result.value("rows").toArray().size(), rows);
        QCOMPARE(result.value("next_offset").toInt(), nextOffset);
        QCOMPARE(result.value("has_more").toBool(), hasMore);
        const int offset = arguments.value("offset").toVariant().toInt();
        if (rows > 0) {
            const QJsonObject first = result.value("rows").toArray().first().toObject();
            QVERIFY(first.value("text").toString().endsWith(QStringLiteral("l%1").arg(offset)));
            QCOMPARE(first.value("truncated").toBool(), false);
            QVERIFY(first.value("line").toInt() >= offset);
        }
    }

    // --- Filters ---------------------------------------------------------------

    void filterRefused_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("not-object") << QJsonObject{{"filter", "beta"}}
                                    << QStringLiteral("参数 filter 需要 JSON 对象，收到的是 \"beta\"");
        QTest::newRow("null") << QJsonObject{{"filter", QJsonValue()}}
                              << QStringLiteral("参数 filter 需要 JSON 对象，收到的是 null");
        QTest::newRow("member null") << QJsonObject{{"filter", QJsonObject{{"regex", QJsonValue()}}}}
                                     << QStringLiteral("参数 filter.regex 需要布尔值 true 或 false，收到的是 null");
        QTest::newRow("regex-word") << QJsonObject{{"filter", QJsonObject{{"text", "x"}, {"regex", "yes"}}}}
                                    << QStringLiteral("参数 filter.regex 需要布尔值 true 或 false，收到的是 \"yes\"");
        QTest::newRow("text-number") << QJsonObject{{"filter", QJsonObject{{"text", 3}}}}
                                     << QStringLiteral("参数 filter.text 需要字符串，收到的是 3");
        QTest::newRow("unknown-key") << QJsonObject{{"filter", QJsonObject{{"colour", true}}}}
                                     << QStringLiteral("未知的搜索参数：colour；可用：case_sensitive、logical、regex、text、whole_word");
        QTest::newRow("too-long") << QJsonObject{{"filter", QJsonObject{{"text", QString(2049, QLatin1Char('a'))}}}}
                                  << QStringLiteral("搜索内容最多 2048 字符，收到 2049 字符");
        QTest::newRow("with-snapshot") << QJsonObject{{"filter", QJsonObject{{"text", "beta"}}}, {"snapshot", "current"}}
                                       << WithSnapshot;
    }

    void filterRefused()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, error);
        receiveLines({"alpha", "beta"});
        page->filterBox()->restore(QJsonObject{{"text", "a"}});
        const QJsonObject before = page->filterBox()->filter().settings();
        if (arguments.contains("snapshot"))
            arguments.insert("snapshot", search().value("snapshot"));
        QCOMPARE(searchError(arguments), error);
        QCOMPARE(page->filterBox()->filter().settings(), before);
        QCOMPARE(page->filterBox()->text(), QStringLiteral("a"));
    }

    // A switch written as a string is that switch, in the box the user sees.
    void filterSwitchWrittenAsText()
    {
        receiveLines({"alpha", "beta"});
        const QJsonObject result = search({{"filter", QJsonObject{{"text", "beta$"}, {"regex", "true"}}}});
        QCOMPARE(result.value("total_matches").toInt(), 1);
        QCOMPARE(page->filterBox()->filter().settings().value("regex"), QJsonValue(true));
    }

    // An expression that is slow on every line would hold the GUI once for
    // the whole log and again for each line that arrives: the search refuses
    // it and the user's filter stays. One the expression engine gives up on
    // is refused at once, saying that it cannot decide.
    void slowExpressionIsRefused()
    {
        receiveLines(QStringList(200, SlowLine));
        page->filterBox()->restore(QJsonObject{{"text", "a"}});
        const QJsonObject before = page->filterBox()->filter().settings();
        QCOMPARE(searchError({{"filter", Slow}}), QStringLiteral("搜索条件匹配耗时过长，请简化表达式"));
        QCOMPARE(page->filterBox()->filter().settings(), before);
        QCOMPARE(searchError({{"filter", QJsonObject{{"text", R"((a+)+\d)"}, {"regex", true}}}}),
                 SearchFilter::kUndecidedText);
        QCOMPARE(page->filterBox()->filter().settings(), before);
        // A quick expression over the same lines is taken.
        QCOMPARE(search({{"filter", QJsonObject{{"text", R"(^\S+\s+RX\s+a+$)"}, {"regex", true}}}})
                     .value("total_matches").toInt(),
                 200);
    }

    // A filter set while the log is empty passes its trial; once lines come
    // on which it is slow, the page switches it off (every line shows again),
    // the agent is told why, and the workspace no longer holds it.
    void filterThatTurnsSlowIsSwitchedOff()
    {
        const QJsonObject slow = Slow;
        QCOMPARE(search({{"filter", slow}}).value("total_matches").toInt(), 0);
        QTRY_COMPARE(savedFilter().value("text").toString(), slow.value("text").toString());
        receiveLines(QStringList(200, SlowLine));
        page->tick({.whole = true});
        QTRY_VERIFY_WITH_TIMEOUT(page->filterBox()->isSwitchedOff(), 60000);

        const QJsonObject view = call("list_search_views").result.value("views").toArray().first().toObject();
        QCOMPARE(view.value("error").toString(), FilterTrial::kSwitchedOffText);
        QCOMPARE(search().value("total_matches").toInt(), 200);
        QTRY_COMPARE(savedFilter(), SearchFilter().settings());

        // Given again, the filter meets the lines the view holds now.
        QCOMPARE(searchError({{"filter", slow}}), QStringLiteral("搜索条件匹配耗时过长，请简化表达式"));
        QVERIFY(page->filterBox()->isSwitchedOff());
        QCOMPARE(savedFilter(), SearchFilter().settings());
    }

    // A filter that stays quick as lines come stays on, and saved.
    void quickFilterStaysAsLinesCome()
    {
        const QJsonObject quick{{"text", "a+$"}, {"regex", true}};
        search({{"filter", quick}});
        receiveLines(QStringList(200, QString(100, QLatin1Char('a'))));
        page->tick({.whole = true});
        const FilterTrial* trial = page->filterBox()->trial();
        QVERIFY(trial);
        QTRY_VERIFY_WITH_TIMEOUT(trial->trials() >= 1, 60000);
        QVERIFY(!page->filterBox()->isSwitchedOff());
        QCOMPARE(search().value("total_matches").toInt(), 200);
        QTRY_COMPARE(savedFilter().value(FilterBox::kSetByAgent).toBool(), true);
    }

    // An expression that tries every split of each row, sent by an agent on
    // a page of thousands of rows: it is tried away from the window's thread,
    // so the window goes on turning and other agents are answered while it
    // is; then it is refused and the page keeps the user's filter.
    void backtrackingFilterOnThousandsOfRowsIsRefused()
    {
        receiveLines(QStringList(LogLines::kMaxLines, SlowLine));
        for (int tick = 0; tick < 20 && page->logView()->lines().size() < LogLines::kMaxLines; ++tick)
            page->tick({.whole = true});
        QCOMPARE(page->logView()->lines().size(), LogLines::kMaxLines);
        page->filterBox()->restore(QJsonObject{{"text", "a"}});
        const QJsonObject before = page->filterBox()->filter().settings();

        const QJsonObject slow = Slow;
        const auto searching = send("search_logs", {{"channel_id", channel->id()}, {"view_id", page->id()},
                                                    {"filter", slow}});
        const auto status = send("get_status", {});
        // Turns of the window's loop while the search has not been answered:
        // a trial on the window's thread would be one turn of a second.
        int turns = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&turns, &searching] { turns += searching->answered() ? 0 : 1; });
        ticker.start(0);
        QTRY_VERIFY_WITH_TIMEOUT(status->answered() && searching->answered(), 60000);
        QVERIFY2(turns > 20, qPrintable(QString::number(turns)));
        QCOMPARE(status->error(), QString());
        QCOMPARE(searching->error(), QStringLiteral("搜索条件匹配耗时过长，请简化表达式"));
        QCOMPARE(page->filterBox()->filter().settings(), before);
        QVERIFY(!page->filterBox()->isSwitchedOff());
        QCOMPARE(search().value("total_matches").toInt(), LogLines::kMaxLines);
    }

    // However many such searches come at once, the view's rows are gone over
    // by one worker at a time with a short line of trials behind it; the
    // searches beyond that line are refused at once, saying why. Every one is
    // answered, and none changes the page's filter.
    void slowSearchesAtOnceAreAllAnswered()
    {
        receiveLines(QStringList(500, SlowLine));
        page->tick({.whole = true});
        page->filterBox()->restore(QJsonObject{{"text", "a"}});
        const QJsonObject before = page->filterBox()->filter().settings();
        std::vector<std::unique_ptr<PendingCall>> calls;
        for (int index = 0; index < 6; ++index) {
            // Each a little different, so each needs a trial of its own; no row has a "#".
            const QJsonObject slow{{"text", Slow.value("text").toString() + QStringLiteral("|#{%1}").arg(index + 1)},
                                   {"regex", true}};
            calls.push_back(send("search_logs", {{"channel_id", channel->id()}, {"view_id", page->id()}, {"filter", slow}}));
        }
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(calls.begin(), calls.end(), [](const auto& call) { return call->answered(); }),
                                 120000);
        int slowOnes = 0;
        for (const auto& call : calls) {
            const QString error = call->error();
            if (error == QStringLiteral("搜索条件匹配耗时过长，请简化表达式"))
                ++slowOnes;
            else
                QCOMPARE(error, QStringLiteral("该视图已有其他搜索条件在排队试用，请稍后重试"));
        }
        QVERIFY(slowOnes >= 1);
        QCOMPARE(page->filterBox()->filter().settings(), before);
    }

    void invalidExpressionKeepsTheBox()
    {
        const QJsonObject before = page->filterBox()->filter().settings();
        SearchFilter broken;
        broken.text = QStringLiteral("(");
        broken.regex = true;
        broken.compile();
        QVERIFY(!broken.error.isEmpty());
        QCOMPARE(searchError({{"filter", QJsonObject{{"text", "("}, {"regex", true}}}}), broken.error);
        QCOMPARE(page->filterBox()->filter().settings(), before);
    }

    void filterReachesTheSearchBox()
    {
        receiveLines({"alpha one", "beta two", "gamma", "Beta three"});
        const QJsonObject result = search({{"filter", QJsonObject{{"text", "beta"}}}});
        QCOMPARE(page->filterBox()->text(), QStringLiteral("beta"));
        QCOMPARE(result.value("filter").toObject().value("text").toString(), QStringLiteral("beta"));
        // The workspace file keeps the page's new search a moment later, as an agent's.
        QJsonObject saved = result.value("filter").toObject();
        saved.insert(FilterBox::kSetByAgent, true);
        QTRY_COMPARE(savedFilter(), saved);
        QCOMPARE(result.value("total_matches").toInt(), 2);
        const QJsonArray rows = result.value("rows").toArray();
        QVERIFY(rows.at(0).toObject().value("text").toString().endsWith("beta two"));
        QVERIFY(rows.at(1).toObject().value("text").toString().endsWith("Beta three"));
        // Hidden lines still count in the line numbers.
        QVERIFY(rows.at(1).toObject().value("line").toInt() > rows.at(0).toObject().value("line").toInt() + 1);

        // A later filter starts from the current settings.
        const QJsonObject exact = search({{"filter", QJsonObject{{"case_sensitive", true}}}});
        QCOMPARE(exact.value("filter").toObject().value("text").toString(), QStringLiteral("beta"));
        QCOMPARE(exact.value("total_matches").toInt(), 1);
        QVERIFY(page->filterBox()->filter().case_sensitive);
        QCOMPARE(call("list_search_views").result.value("views").toArray().first().toObject().value("filter").toObject(),
                 exact.value("filter").toObject());
    }

    void snapshotFollowsTheDisplay()
    {
        receiveLines({"one", "two", "three"});
        const QJsonObject first = search({{"limit", 2}});
        const QString snapshot = first.value("snapshot").toString();
        QCOMPARE(snapshot.size(), 64);
        const QJsonObject second = search({{"offset", 2}, {"snapshot", snapshot}});
        QCOMPARE(second.value("snapshot").toString(), snapshot);
        QCOMPARE(second.value("rows").toArray().size(), 1);

        // A line the filter hides changes nothing the user sees.
        page->filterBox()->restore(QJsonObject{{"text", "t"}});
        const QString filtered = search().value("snapshot").toString();
        QVERIFY(filtered != snapshot);
        receiveLines({"xyz"});
        QVERIFY(search({{"snapshot", filtered}}).contains("rows"));
        receiveLines({"tenth"});
        QCOMPARE(searchError({{"snapshot", filtered}}), Changed);
    }

    // --- Row bounds ------------------------------------------------------------

    void hiddenLogIsSearchedWhole()
    {
        // The window is not shown, so the page's log lays nothing out; the
        // search reads what it holds all the same.
        QVERIFY(!page->logView()->isVisible());
        QByteArray lines;
        for (int index = 0; index < 5000; ++index)
            lines += "reading " + QByteArray::number(index) + "\n";
        channel->receive(lines, QString());
        const QJsonObject result = search({{"filter", QJsonObject{{"text", "reading 4999"}}}});
        QCOMPARE(result.value("rows").toArray().size(), 1);
        QVERIFY(result.value("rows").toArray().first().toObject().value("text").toString().endsWith("reading 4999"));
        QVERIFY(page->logView()->document()->isEmpty());
        // The rows it held once the bound was passed are the newest ones.
        QCOMPARE(search({{"filter", QJsonObject{{"text", "reading 4"}}}}).value("total_matches").toInt(), 1000);
        QCOMPARE(search({{"filter", QJsonObject{{"text", "reading 1000"}}}}).value("total_matches").toInt(), 1);
        QCOMPARE(search({{"filter", QJsonObject{{"text", "reading 999"}, {"whole_word", true}}}})
                     .value("total_matches")
                     .toInt(),
                 0);
    }

    void longLinesComeAsOneRow()
    {
        // The view shows a long device line in continuation rows; the search
        // hands it back whole, as one row cut at the row bound.
        receiveLines({QString(20000, QLatin1Char('x')), QString(40000, QLatin1Char('y')), "short"});
        const QJsonArray rows = search().value("rows").toArray();
        QCOMPARE(rows.size(), 3);
        const QJsonObject whole = rows.at(0).toObject();
        QCOMPARE(whole.value("truncated").toBool(), false);
        QVERIFY(whole.value("text").toString().endsWith(QString(20000, QLatin1Char('x'))));
        QVERIFY(!whole.value("text").toString().contains(QStringLiteral("RX+")));
        const QJsonObject cut = rows.at(1).toObject();
        QCOMPARE(cut.value("truncated").toBool(), true);
        QCOMPARE(cut.value("text").toString().size(), 32768);
        QVERIFY(!cut.value("text").toString().contains(QStringLiteral("RX+")));
        QCOMPARE(cut.value("line").toInt(), rows.at(0).toObject().value("line").toInt() + 5);
        QVERIFY(rows.at(2).toObject().value("text").toString().endsWith(QStringLiteral("short")));
    }

    void matchAcrossARowBoundaryIsFound()
    {
        // 4093 characters, then the needle: the view's row bound cuts it.
        receiveLines({QString(4093, QLatin1Char('x')) + QStringLiteral("NEEDLE-1 tail"), "NEEDLE-2"});
        const QJsonObject result = search({{"filter", QJsonObject{{"text", "NEEDLE-1"}}}});
        const QJsonArray rows = result.value("rows").toArray();
        QCOMPARE(rows.size(), 1);
        QVERIFY(rows.first().toObject().value("text").toString().endsWith(QString(4093, QLatin1Char('x'))
                                                                           + QStringLiteral("NEEDLE-1 tail")));
        QCOMPARE(result.value("total_matches").toInt(), 1);
        // The rows it touches are both shown in the view.
        const LogLines& lines = page->logView()->lines();
        int shown = 0;
        for (int index = 0; index < lines.size(); ++index)
            shown += lines.isShown(lines.at(index)) ? 1 : 0;
        QCOMPARE(shown, 2);
    }

    void pageBytesAreCapped()
    {
        QStringList lines;
        for (int index = 0; index < 20; ++index)
            lines.append(QString(30000, QLatin1Char('a' + index)));
        receiveLines(lines);
        const QJsonObject result = search();
        const QJsonArray rows = result.value("rows").toArray();
        qsizetype bytes = 0;
        for (const QJsonValue& row : rows)
            bytes += QJsonDocument(row.toObject()).toJson(QJsonDocument::Compact).size();
        QVERIFY(bytes <= 524288);
        QCOMPARE(result.value("total_matches").toInt(), 20);
        QCOMPARE(result.value("next_offset").toInt(), rows.size());
        QVERIFY(result.value("has_more").toBool());
        // The next page goes on where this one stopped, with the row that did not fit.
        const QJsonObject next = search({{"offset", rows.size()}, {"snapshot", result.value("snapshot")}});
        const QJsonObject first = next.value("rows").toArray().first().toObject();
        QVERIFY(bytes + QJsonDocument(first).toJson(QJsonDocument::Compact).size() > 524288);
        QVERIFY(first.value("text").toString().endsWith(QString(30000, QLatin1Char('a' + rows.size()))));
    }

    // --- Window gone --------------------------------------------------------------

    void windowGone()
    {
        page->takeScript({page->script().code, QStringLiteral("AA 55"), page->script().enabled});
        QCOMPARE(call("get_frame_script").result.value("sample_chunks").toArray(), QJsonArray{"AA 55"});
        desk->engine.allowAiControl = true;
        const QString current = revision();
        desk->window.reset();
        window = nullptr;
        QCOMPARE(call("list_search_views").error, Gone);
        QCOMPARE(call("search_logs", {{"view_id", "x"}}).error, Gone);
        QCOMPARE(call("get_frame_script").result.value("sample_chunks").toArray(), QJsonArray());
        QCOMPARE(call("set_frame_script", {{"code", NewCode}, {"enabled", true}, {"expected_revision", revision()}}).error,
                 Gone);
        QVERIFY(current != revision());
        QVERIFY(channel->scriptCode() != NewCode);
    }

    // --- Frame scripts -----------------------------------------------------------

    void scriptWithoutPage()
    {
        desk->engine.allowAiControl = true;
        window->setBusy(true); // keeps the window from binding a page to it again
        page->setChannel(nullptr);
        const QString rev = revision();
        QCOMPARE(call("set_frame_script", {{"code", NewCode}, {"enabled", false}, {"expected_revision", rev}}).error,
                 QStringLiteral("没有找到该串口的收发页面"));
        QVERIFY(channel->scriptCode() != NewCode);
    }

    void scriptRefusedWhileEditing()
    {
        desk->engine.allowAiControl = true;
        page->tick({.whole = true});
        ScriptEditor* editor = showScriptEditor(page, true);
        QVERIFY(editor);
        auto* code = editor->findChild<QPlainTextEdit*>("scriptCode");
        auto* test = editor->findChild<QPushButton*>("testScript");
        const QString saved = code->toPlainText();
        const QString samples = page->script().testHex;
        const QString rev = revision();
        const QJsonObject arguments{{"code", NewCode}, {"enabled", true}, {"expected_revision", rev},
                                    {"sample_chunks", QJsonArray{"aa 55", "0d"}}};

        code->setPlainText(saved + QStringLiteral("\n"));
        QCOMPARE(call("set_frame_script", arguments).error,
                 QStringLiteral("GUI 脚本编辑器有未保存内容，请先保存或关闭编辑器"));
        code->setPlainText(saved);
        editor->findChild<QCheckBox*>("scriptEnabled")->toggle();
        QCOMPARE(call("set_frame_script", arguments).error,
                 QStringLiteral("GUI 脚本编辑器有未保存内容，请先保存或关闭编辑器"));
        editor->findChild<QCheckBox*>("scriptEnabled")->toggle();

        test->setEnabled(false); // as while a trial parse runs
        QCOMPARE(call("set_frame_script", arguments).error, QStringLiteral("GUI 正在试解析，请等待完成后再应用脚本"));
        // The limits of the request come before the GUI's passing state, so
        // a request too large is refused as such while a trial runs.
        QJsonObject tooLarge = arguments;
        tooLarge.insert("sample_chunks", QJsonArray{QString(131072, '0'), "01"});
        QCOMPARE(call("set_frame_script", tooLarge).error,
                 QStringLiteral("试解析输入合计最多 64 KiB（65536 字节），到第 2 块已有 65537 字节"));
        tooLarge = arguments;
        tooLarge.insert("code", NewCode + QString(65536, ' '));
        QCOMPARE(call("set_frame_script", tooLarge).error,
                 QStringLiteral("脚本源码最多 64 KiB（65536 字节），收到 %1 字节")
                     .arg(tooLarge.value("code").toString().toUtf8().size()));
        QCOMPARE(channel->scriptCode(), saved);
        QCOMPARE(page->script().testHex, samples);
        test->setEnabled(true);

        const Answer applied = call("set_frame_script", arguments);
        QVERIFY2(!applied.failed, qPrintable(applied.error));
        QCOMPARE(applied.result.value("code").toString(), NewCode);
        QCOMPARE(applied.result.value("enabled").toBool(), true);
        QCOMPARE(applied.result.value("sample_chunks").toArray(), (QJsonArray{"AA 55", "0D"}));
        QCOMPARE(channel->scriptCode(), NewCode);
        QVERIFY(channel->scriptEnabled());
        QCOMPARE(page->script().code, NewCode);
        QVERIFY(page->script().enabled);
        QCOMPARE(page->script().testHex, QStringLiteral("AA 55\n0D"));
        QCOMPARE(code->toPlainText(), NewCode);
        QCOMPARE(editor->findChild<QPlainTextEdit*>("scriptTestHex")->toPlainText(), QStringLiteral("AA 55\n0D"));
        QVERIFY(editor->findChild<QCheckBox*>("scriptEnabled")->isChecked());
        QCOMPARE(editor->findChild<QTreeWidget*>("scriptTestResults")->topLevelItemCount(), 0);
        QCOMPARE(editor->findChild<QLabel*>("scriptEditorStatus")->text(),
                 QStringLiteral("AI 已同步并启用脚本 · 从新收到的数据开始解析"));
        QCOMPARE(window->current(), page.data());
        // The workspace file holds the page's new script and samples.
        const QJsonObject saved1 = desk->fileObject().value("views").toObject().value(channel->config().key()).toObject();
        QVERIFY(QJsonDocument(saved1).toJson().contains("AA 55"));

        // The editor now agrees with the channel, so a second change goes through.
        const Answer off = call("set_frame_script", {{"code", NewCode}, {"enabled", false},
                                                     {"expected_revision", applied.result.value("revision")}});
        QVERIFY2(!off.failed, qPrintable(off.error));
        QVERIFY(!channel->scriptEnabled());
        QCOMPARE(page->script().testHex, QStringLiteral("AA 55\n0D"));
        QCOMPARE(editor->findChild<QLabel*>("scriptEditorStatus")->text(), QStringLiteral("AI 已同步并停用脚本"));
    }

    void selfDisabledScript_data()
    {
        QTest::addColumn<bool>("userEdited");
        QTest::newRow("editor untouched") << false;
        QTest::newRow("user edited the code") << true;
    }

    // The agent's script runs past its step limit and the runtime stops it.
    // The editor the agent's call opened follows the channel: it holds no
    // change the user did not make, and the agent's next script is taken.
    // What the user did change still stops it.
    void selfDisabledScript()
    {
        QFETCH(bool, userEdited);
        desk->engine.allowAiControl = true;
        const QString looping = QStringLiteral("void main(const uint8_t data[], int length) { int i = 0; while (1) { i = i + 1; } }\n");
        const Answer applied =
            call("set_frame_script", {{"code", looping}, {"enabled", true}, {"expected_revision", revision()}});
        QVERIFY2(!applied.failed, qPrintable(applied.error));
        QTRY_VERIFY(findScriptEditor(page)); // it opens in a turn of its own
        ScriptEditor* editor = findScriptEditor(page);
        auto* box = editor->findChild<QCheckBox*>("scriptEnabled");
        auto* code = editor->findChild<QPlainTextEdit*>("scriptCode");
        QVERIFY(box && code && box->isChecked());
        if (userEdited)
            code->insertPlainText(QStringLiteral("// 用户的修改\n"));

        channel->receive("x", QString());
        QTRY_VERIFY_WITH_TIMEOUT(!channel->scriptEnabled(), 20000);
        QVERIFY(!channel->scriptError().isEmpty());
        QVERIFY(!box->isChecked());
        QCOMPARE(editor->findChild<QLabel*>("scriptEditorStatus")->text(),
                 QStringLiteral("脚本解析已停用：") + channel->scriptError());

        const Answer next = call("set_frame_script", {{"code", NewCode}, {"enabled", true}, {"expected_revision", revision()}});
        if (userEdited) {
            QCOMPARE(next.error, QStringLiteral("GUI 脚本编辑器有未保存内容，请先保存或关闭编辑器"));
            QVERIFY(!channel->scriptEnabled());
            return;
        }
        QVERIFY2(!next.failed, qPrintable(next.error));
        QCOMPARE(channel->scriptCode(), NewCode);
        QVERIFY(channel->scriptEnabled());
        QVERIFY(box->isChecked());
        QCOMPARE(code->toPlainText(), NewCode);
    }

    // A box the user set keeps the user's choice while the channel's state
    // does not come to it.
    void editorKeepsTheUsersChoice()
    {
        desk->engine.allowAiControl = true;
        QVERIFY(!call("set_frame_script", {{"code", NewCode}, {"enabled", true}, {"expected_revision", revision()}}).failed);
        QTRY_VERIFY(findScriptEditor(page));
        ScriptEditor* editor = findScriptEditor(page);
        auto* box = editor->findChild<QCheckBox*>("scriptEnabled");
        QVERIFY(box->isChecked());
        box->click(); // the user means to disable it on saving
        QVERIFY(!box->isChecked());
        test::linkSide(*channel).status(ConnectionState::Connected); // news of the channel, not of its script
        QVERIFY(!box->isChecked());
        QCOMPARE(call("set_frame_script", {{"code", NewCode}, {"enabled", true}, {"expected_revision", revision()}}).error,
                 QStringLiteral("GUI 脚本编辑器有未保存内容，请先保存或关闭编辑器"));
    }

    void scriptWithoutEditor()
    {
        desk->engine.allowAiControl = true;
        page->takeScript({page->script().code, QStringLiteral("01 02"), page->script().enabled});
        const Answer applied = call("set_frame_script", {{"code", NewCode}, {"enabled", true}, {"expected_revision", revision()}});
        QVERIFY2(!applied.failed, qPrintable(applied.error));
        QCOMPARE(page->script().code, NewCode);
        QCOMPARE(channel->scriptCode(), NewCode);
        // Without "sample_chunks" the page keeps its samples.
        QCOMPARE(applied.result.value("sample_chunks").toArray(), QJsonArray{"01 02"});
        QCOMPARE(page->script().testHex, QStringLiteral("01 02"));
        // The page's editor opens, showing what the agent applied.
        QTRY_VERIFY(findScriptEditor(page));
        ScriptEditor* editor = findScriptEditor(page);
        QCOMPARE(editor->findChild<QPlainTextEdit*>("scriptCode")->toPlainText(), NewCode);
        QVERIFY(editor->findChild<QCheckBox*>("scriptEnabled")->isChecked());
        QCOMPARE(editor->findChild<QLabel*>("scriptEditorStatus")->text(),
                 QStringLiteral("AI 已同步并启用脚本 · 从新收到的数据开始解析"));
    }

    void refusedStoredScript_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("agentScript");
        QTest::newRow("restored onto the live channel") << QStringLiteral("restored") << false;
        QTest::newRow("restored, then bound") << QStringLiteral("bound") << false;
        // The channel runs a working script an agent set: that script stays,
        // and is what an agent reads.
        QTest::newRow("agent's script running") << QStringLiteral("restored") << true;
    }

    // A stored script that no longer compiles: an agent reads the page's
    // compile error with the page's text, as the user sees them.
    void refusedStoredScript()
    {
        QFETCH(QString, how);
        QFETCH(bool, agentScript);
        desk->engine.allowAiControl = true;
        if (agentScript) {
            const Answer applied =
                call("set_frame_script", {{"code", NewCode}, {"enabled", true}, {"expected_revision", revision()}});
            QVERIFY2(!applied.failed, qPrintable(applied.error));
            QTRY_VERIFY(findScriptEditor(page));
            findScriptEditor(page)->close();
        }
        const QString broken = QStringLiteral("void main(const uint8_t data[], int length) { nonsense( }");
        const QJsonObject stored{{"script_code", broken}, {"script_enabled", true}};
        window->statusBar()->clearMessage();
        if (how == QLatin1String("bound")) {
            window->setBusy(true); // the page stays unbound until it is bound below
            page->setChannel(nullptr);
            page->restore(stored);
            page->setChannel(channel);
            window->setBusy(false);
        } else {
            page->restore(stored);
        }
        page->tick({.whole = true});
        const QString shown = page->scriptResults()->statusText();
        QVERIFY2(shown.startsWith(QStringLiteral("已停用 · 第 1 行：")), qPrintable(shown));
        const QString error = shown.mid(QStringLiteral("已停用 · ").size());
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("操作失败：") + error);

        const Answer script = call("get_frame_script");
        QVERIFY2(!script.failed, qPrintable(script.error));
        QCOMPARE(script.result.value("enabled").toBool(), agentScript);
        if (agentScript) {
            QCOMPARE(script.result.value("code").toString(), NewCode);
            QCOMPARE(script.result.value("error").toString(), QString());
            return;
        }
        QCOMPARE(script.result.value("code").toString(), broken);
        QCOMPARE(script.result.value("error").toString(), error);
        // The results agents read say the same.
        const Answer results = call("read_script_results");
        QVERIFY2(!results.failed, qPrintable(results.error));
        QCOMPARE(results.result.value("error").toString(), error);

        // A script that compiles, set by the agent, clears it.
        const Answer fixed =
            call("set_frame_script", {{"code", NewCode}, {"enabled", true}, {"expected_revision", revision()}});
        QVERIFY2(!fixed.failed, qPrintable(fixed.error));
        QCOMPARE(fixed.result.value("error").toString(), QString());
        page->tick({.whole = true});
        QVERIFY(!page->scriptResults()->statusText().contains(QStringLiteral("第 1 行")));
    }

    // --- Agent endpoint checks ------------------------------------------------------

    void agentChecks()
    {
        test::AgentHome home;
        home.tool(QStringLiteral("codex"));
        home.tool(QStringLiteral("claude"));
        home.write(QStringLiteral(".claude.json"), "{ \"mcpServers\": ");
        window->mcpBridge()->setAgentEnvironment([&home] { return home.environment(); });
        window->checkAgentEndpoints();
        // The check runs away from the window's thread; its result comes back.
        QTRY_COMPARE(desk->server.agentChecks().size(), 2); // tools that are not installed get no entry
        QJsonArray checks = desk->server.agentChecks();
        QJsonObject claude, codex;
        for (const QJsonValue& check : std::as_const(checks))
            (check.toObject().value("agent").toString() == "codex" ? codex : claude) = check.toObject();
        QCOMPARE(claude.value("agent").toString(), QStringLiteral("claude-code"));
        QCOMPARE(claude.value("status").toString(), QStringLiteral("配置无法读取或解析，请在 Agent 接入页检查"));
        QCOMPARE(claude.value("matches").toBool(), false);
        QCOMPARE(claude.value("expected_url").toString(), desk->server.url());
        QVERIFY(claude.value("config_path").toString().endsWith(".claude.json"));
        QCOMPARE(codex.value("status").toString(), QStringLiteral("尚未配置"));
        // Why the file could not be read is named with it.
        QVERIFY2(claude.value("error").toString().startsWith(QStringLiteral("现有 JSON/JSONC 配置无效")),
                 qPrintable(claude.value("error").toString()));
        QVERIFY(!codex.contains("error"));

        // A new port is checked again at once, against the new address.
        QVERIFY(desk->server.changePort(test::freeTcpPort()));
        port = desk->server.serverPort();
        QTRY_COMPARE(desk->server.agentChecks().first().toObject().value("expected_url").toString(), desk->server.url());
        checks = desk->server.agentChecks();
        QCOMPARE(checks.size(), 2);
        QVERIFY(desk->server.url().contains(QString::number(port)));
        window->mcpBridge()->setAgentEnvironment(nullptr);
    }

    // After a verified update of every agent tool installed, each check
    // matches and the status line has none left to check.
    void agentChecksMatchAfterUpdate()
    {
        test::AgentHome home;
        for (const char* tool : {"codex", "claude", "opencode", "pi", "hermes", "openclaw", "grok", "gemini"})
            home.tool(QLatin1String(tool));
        window->mcpBridge()->setAgentEnvironment([&home] { return home.environment(); });
        int updated = 0;
        for (const AgentClient& client : AgentConfig::discover(home.environment())) {
            if (client.executable.isEmpty())
                continue;
            const QString result = AgentConfig::configure(client, desk->server.url(), stdioBridgePath());
            QVERIFY2(!result.isEmpty(), qPrintable(client.id));
            ++updated;
        }
        QCOMPARE(updated, 8);
        // The check reads the files away from the window and reports back.
        desk->server.setAgentChecks(QJsonArray());
        window->checkAgentEndpoints();
        QTRY_COMPARE(desk->server.agentChecks().size(), updated);
        const QJsonArray checks = desk->server.agentChecks();
        for (const QJsonValue& value : checks) {
            const QJsonObject check = value.toObject();
            QCOMPARE(check.value("status").toString(), QStringLiteral("配置地址一致"));
            QVERIFY2(check.value("matches").toBool(), qPrintable(check.value("agent").toString()));
        }
        auto* status = window->findChild<QLabel*>(QStringLiteral("mcpStatus"));
        QVERIFY(status);
        QVERIFY2(!status->text().contains(QStringLiteral("待检查")), qPrintable(status->text()));
        QVERIFY(status->text().startsWith(QStringLiteral("MCP 就绪")));
        // An agent reads the same.
        const Answer answer = call("get_status");
        for (const QJsonValue& value : answer.result.value("agent_config_checks").toArray())
            QVERIFY(value.toObject().value("matches").toBool());
        window->mcpBridge()->setAgentEnvironment(nullptr);
    }

    // --- Connections -------------------------------------------------------------

    void agentConnectionShowsItsPage()
    {
        desk->engine.allowAiControl = true;
        desk->server.setProtocolEnabled(QStringLiteral("tcp-server"), true);
        const Answer opened = call("open_connection", {{"config", QJsonObject{{"kind", "tcp-server"},
                                                                            {"bind_host", "127.0.0.1"},
                                                                            {"bind_port", int(test::freeTcpPort())}}}});
        QVERIFY2(!opened.failed, qPrintable(opened.error));
        Channel* agent = desk->engine.get(opened.result.value("id").toString());
        QVERIFY(agent);
        // The call answers first; its page is made and shown in the turns after.
        QTRY_VERIFY(window->current() && window->current()->channel() == agent);
        QCOMPARE(window->findPane(agent), window->current());
    }

    // A search or a script on the connection an agent has just opened finds
    // its page though the page was not yet made.
    void toolsOnAJustOpenedConnectionFindItsPage()
    {
        desk->engine.allowAiControl = true;
        desk->server.setProtocolEnabled(QStringLiteral("tcp-server"), true);
        // Called in this turn, as the server calls it for a request.
        const auto open = [this](const QJsonObject& config) {
            const QJsonValue opened = desk->server.call("open_connection", {{"config", config}});
            return desk->engine.get(opened.toObject().value("id").toString());
        };
        Channel* searched = open({{"kind", "tcp-server"}, {"bind_host", "127.0.0.1"}, {"bind_port", int(test::freeTcpPort())}});
        QVERIFY(searched);
        QVERIFY(!window->findPane(searched));
        QVERIFY(!desk->server.searchViewsHandler()(searched).isEmpty());
        QVERIFY(window->findPane(searched));

        // Frame scripts are for serial sessions; the loopback is opened anew.
        desk->engine.remove(channel->id());
        channel = nullptr;
        Channel* scripted = open({{"kind", "serial"}, {"port", "loop://"}});
        QVERIFY(scripted);
        QVERIFY(!window->findPane(scripted));
        desk->server.scriptApplier()(scripted, FrameScriptProgram::example(), true, std::nullopt);
        QVERIFY(window->findPane(scripted));
        QTRY_VERIFY(window->current() && window->current()->channel() == scripted);
    }

    void loopbackPortStaysTheLoopback_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::newRow("typed in the sidebar") << QStringLiteral("typed");
        QTest::newRow("an agent's open_connection") << QStringLiteral("agent");
        // Opened through the engine, as the preview options open theirs.
        QTest::newRow("opened by the program") << QStringLiteral("program");
    }

    // Whoever opened it, a page on "loop://" shows that port, and the connect
    // button closes and reopens the loopback with it.
    void loopbackPortStaysTheLoopback()
    {
        QFETCH(QString, opener);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* box = window->findChild<QComboBox*>(QStringLiteral("serialPort"));
        auto* state = window->findChild<QLabel*>(QStringLiteral("connectionState"));
        auto* button = window->findChild<QWidget*>(QStringLiteral("sidebar"))->findChild<QPushButton*>("primary");
        QVERIFY(box && state && button);

        desk->engine.remove(channel->id());
        channel = nullptr;
        QTRY_VERIFY(window->current() && !window->current()->channel());
        if (opener == QLatin1String("program")) {
            Config config;
            config.port = QStringLiteral("loop://");
            channel = desk->engine.open(config);
            QTRY_VERIFY(window->findPane(channel));
            window->showPane(window->findPane(channel));
        } else if (opener == QLatin1String("typed")) {
            QLineEdit* edit = box->lineEdit();
            edit->setFocus();
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(edit, QStringLiteral("loop://"));
            QTest::keyClick(edit, Qt::Key_Tab);
            QTest::mouseClick(button, Qt::LeftButton);
            channel = window->current()->channel();
        } else if (opener == QLatin1String("agent")) {
            desk->engine.allowAiControl = true;
            const Answer opened =
                call("open_connection", {{"config", QJsonObject{{"kind", "serial"}, {"port", "loop://"}}}});
            QVERIFY2(!opened.failed, qPrintable(opened.error));
            channel = desk->engine.get(opened.result.value("id").toString());
        }
        QVERIFY(channel);
        QTRY_COMPARE(window->current()->channel(), channel);
        QCOMPARE(box->currentText(), QStringLiteral("loop://"));
        QCOMPARE(state->text(), QStringLiteral("已连接"));
        window->refreshPorts();
        QCOMPARE(box->currentText(), QStringLiteral("loop://"));

        window->statusBar()->clearMessage();
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(channel->state(), ConnectionState::Closed);
        QCOMPARE(state->text(), QStringLiteral("已断开"));
        QCOMPARE(box->currentText(), QStringLiteral("loop://"));
        QCOMPARE(button->text(), QStringLiteral("建立连接"));

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(window->statusBar()->currentMessage(), QString());
        QCOMPARE(window->current()->channel(), channel);
        QTRY_COMPARE(channel->state(), ConnectionState::Connected);
        QCOMPARE(channel->config().port, QStringLiteral("loop://"));
        QCOMPARE(box->currentText(), QStringLiteral("loop://"));
        QTRY_COMPARE(state->text(), QStringLiteral("已连接"));
    }
};

QTEST_MAIN(McpBridgeTest)
#include "McpBridgeTest.moc"
