/*
 * Tests the window's feedback on MCP tool calls: a toast in the page area, a status label, and a
 * detail dialog for one call record. Some tests make real calls over HTTP to the fixture's server,
 * which init starts on a system-chosen port. Others feed records straight into showAiActivity or
 * showAuditDetail. Widgets are found by object name. shownText turns a tooltip into what a user
 * reads, and detailOf returns the text of the detail dialog for a record. The tests check wording,
 * plain-text display of agent strings, toast placement and size, hiding by button and timer,
 * bursts of calls, and which widget parents the detail dialog.
 */
#include "tests/mcp/HttpClient.h"
#include "tests/ui/window/WorkspaceFixture.h"
#include "ui/window/AiActivity.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>

using namespace vn;
using vn::test::WorkspaceFixture;

namespace {

// What a tooltip shows: rich text is rendered, anything else stands as it is.
QString shownText(const QString& tip)
{
    return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
}

template <typename T>
T* child(QObject* parent, const char* name)
{
    // Returns nullptr when no child of that type has the name.
    return parent->findChild<T*>(QLatin1String(name));
}

// The text of the detail dialog opened for a record; the dialog is closed again.
QString detailOf(Window* window, const QJsonObject& record)
{
    window->showAuditDetail(record);
    // Several detail dialogs can be open, so the newest one, the last found, is read. An empty
    // string means none opened.
    QList<QDialog*> dialogs = window->findChildren<QDialog*>(QStringLiteral("mcpCallDetail"));
    if (dialogs.isEmpty())
        return QString();
    QDialog* dialog = dialogs.last();
    const QString text = child<QPlainTextEdit>(dialog, "mcpCallDetailText")->toPlainText();
    dialog->close();
    return text;
}

} // namespace

class AiToastTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void realCallShowsToastAndStatus();
    void failedCallOpensItsDetail();
    void longSummaryIsElided();
    void burstEndsShowingItsLastCall();
    void toastHidesByButtonAndTimer();
    void detailSitsOverTheOpenSettings();
    void detailText_data();
    void detailText();

private:
    std::unique_ptr<WorkspaceFixture> fixture;
    Window* window = nullptr;
    quint16 port = 0;
};

void AiToastTest::init()
{
    fixture = std::make_unique<WorkspaceFixture>();
    // Port 0 lets the system pick a free port, which is then read back for the HTTP helpers.
    QVERIFY(fixture->server.start(0));
    port = fixture->server.serverPort();
    window = fixture->open();
    window->resize(1200, 800);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void AiToastTest::cleanup()
{
    // Destroying the fixture takes the window with it, so the raw pointer is cleared too.
    fixture.reset();
    window = nullptr;
}

void AiToastTest::realCallShowsToastAndStatus()
{
    auto* toast = child<QFrame>(window, "aiToast");
    auto* status = child<QLabel>(window, "aiStatus");
    QVERIFY(toast && status);
    QVERIFY(!toast->isVisible());
    QVERIFY(!status->isVisible());

    // Client names come from agents: markup in them is shown, never rendered.
    const QString session = test::initialize(port, QStringLiteral("<b>agent</b>"));
    QVERIFY(!session.isEmpty());
    const QJsonObject reply = test::callTool(port, session, QStringLiteral("get_status"));
    QVERIFY(reply.contains(QStringLiteral("result")));

    // The toast follows the call, so the test waits for it instead of checking at once.
    QTRY_VERIFY(toast->isVisible());
    auto* text = child<QLabel>(window, "aiToastText");
    QCOMPARE(text->text(), QStringLiteral("AI · 成功 · get_status"));
    // Plain text format is what keeps the "<b>agent</b>" client name from being rendered.
    QCOMPARE(text->textFormat(), Qt::PlainText);
    const QString tip = shownText(text->toolTip());
    // The tooltip starts with the tool, then the client line, then a time line; a successful call
    // has no error line.
    QVERIFY2(tip.startsWith(QStringLiteral("get_status\n客户端：<b>agent</b>\n时间：")), qPrintable(tip));
    QVERIFY(tip.contains(QStringLiteral(" ms")));
    QVERIFY(!tip.contains(QStringLiteral("错误：")));
    QCOMPARE(window->activity()->last().value(QStringLiteral("tool")).toString(), QStringLiteral("get_status"));

    // Top right of the page area, just below the tab header.
    QWidget* area = toast->parentWidget();
    QVERIFY(area->findChild<QWidget*>(QStringLiteral("tabHeader")));
    // The toast sits 14 px from the area's right edge and 101 px from its top, but never closer
    // than 8 px to the left. For example, a 1000 px area and a 300 px toast put it at x 686, while
    // a toast as wide as the area is pinned at x 8.
    QCOMPARE(toast->pos(), QPoint(std::max(8, area->width() - toast->width() - 14), 101));
    QVERIFY(toast->width() <= 560);
    window->resize(700, 800);
    // After the resize the position is recomputed for the narrower area; QTRY_COMPARE waits for
    // the layout to settle.
    QTRY_COMPARE(toast->pos(), QPoint(std::max(8, area->width() - toast->width() - 14), 101));

    QVERIFY(status->isVisible());
    QCOMPARE(status->text(), QStringLiteral("AI · 成功 · get_status"));
    // The status label carries the same tooltip as the toast.
    QCOMPARE(shownText(status->toolTip()), tip);
}

void AiToastTest::failedCallOpensItsDetail()
{
    const QString session = test::initialize(port);
    // A channel id that matches no channel makes read_events fail. Its markup is later checked to
    // appear verbatim in the detail.
    test::callTool(port, session, QStringLiteral("read_events"),
                   QJsonObject{{QStringLiteral("channel_id"), QStringLiteral("<i>nope</i>")}});
    auto* text = child<QLabel>(window, "aiToastText");
    QTRY_VERIFY(text->isVisible());
    QCOMPARE(text->text(), QStringLiteral("AI · 失败 · read_events"));
    const QString failure = window->activity()->last().value(QStringLiteral("error")).toString();
    QVERIFY(!failure.isEmpty());
    QVERIFY(shownText(text->toolTip()).endsWith(QStringLiteral("\n错误：") + failure));

    QTest::mouseClick(child<QPushButton>(window, "aiToastDetail"), Qt::LeftButton);
    auto* dialog = child<QDialog>(window, "mcpCallDetail");
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    // The detail is non-modal and deletes itself on close, so the QPointer below can tell when it
    // is gone.
    QVERIFY(!dialog->isModal());
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("MCP 调用详情 · read_events"));
    QCOMPARE(dialog->size(), QSize(820, 620));
    auto* body = child<QPlainTextEdit>(dialog, "mcpCallDetailText");
    QVERIFY(body->isReadOnly());
    QCOMPARE(body->lineWrapMode(), QPlainTextEdit::NoWrap);
    const QString detail = body->toPlainText();
    QVERIFY(detail.startsWith(QStringLiteral("调用 #")));
    QVERIFY(detail.contains(QStringLiteral("\n结果：失败\n")));
    QVERIFY(detail.contains(QStringLiteral("\"channel_id\": \"<i>nope</i>\"")));
    QVERIFY(detail.contains(QStringLiteral("\n错误：\n") + failure + QLatin1Char('\n')));
    // A failed call shows its error section and no result section.
    QVERIFY(!detail.contains(QStringLiteral("返回：")));

    QPushButton* copy = nullptr;
    QPushButton* close = nullptr;
    // The copy and close buttons have no object names, so they are found by their labels.
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("复制详情"))
            copy = button;
        else if (button->text() == QStringLiteral("关闭"))
            close = button;
    }
    QVERIFY(copy && close);
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), detail);
    const QPointer<QDialog> guard(dialog);
    QTest::mouseClick(close, Qt::LeftButton);
    // WA_DeleteOnClose deletes through the event loop, so the guard turns null only after events
    // run; QTRY_VERIFY waits for that.
    QTRY_VERIFY(guard.isNull());
}

void AiToastTest::longSummaryIsElided()
{
    const QString session = test::initialize(port);
    // Twenty repeats make a 240-character search text, far wider than the summary may be drawn.
    const QString words = QStringLiteral("temperature ").repeated(20);
    test::callTool(port, session, QStringLiteral("search_logs"),
                   QJsonObject{{QStringLiteral("filter"), QJsonObject{{QStringLiteral("text"), words}}}});
    auto* text = child<QLabel>(window, "aiToastText");
    QTRY_VERIFY(text->isVisible());
    const QString prefix = QStringLiteral("AI · ");
    QVERIFY(text->text().startsWith(prefix));
    QVERIFY(text->text().contains(QChar(0x2026)));
    // section(" · ", 2) keeps everything from the third field on, so the elided summary is
    // measured whole.
    const QString summary = text->text().section(QStringLiteral(" · "), 2);
    // The toast's summary fits in 300 px of its own font, and the status label's in 240 px.
    QVERIFY(text->fontMetrics().horizontalAdvance(summary) <= 300);
    QVERIFY(summary.startsWith(QStringLiteral("搜索「temperature")));
    auto* status = child<QLabel>(window, "aiStatus");
    QVERIFY(status->fontMetrics().horizontalAdvance(status->text().section(QStringLiteral(" · "), 2)) <= 240);
}

// Agents calling hundreds of times a second: the toast and the status line
// may skip calls in between, never the last one.
void AiToastTest::burstEndsShowingItsLastCall()
{
    QJsonObject record;
    for (int i = 0; i < 200; ++i) {
        // Only the last of the 200 records is a failure, so the final text tells whether the last
        // call was the one shown.
        record = QJsonObject{{"seq", i}, {"tool", QStringLiteral("tool_%1").arg(i)}, {"summary", ""},
                             {"status", i == 199 ? "error" : "ok"}, {"client", "codex"},
                             {"time", "2026-01-01T00:00:00.000Z"}, {"duration_ms", 1}, {"error", "last"}};
        window->showAiActivity(record);
        // activity()->last() follows every call at once, while the toast and status label may
        // settle later.
        QCOMPARE(window->activity()->last(), record);
    }
    const QString last = QStringLiteral("AI · 失败 · tool_199");
    QTRY_COMPARE(child<QLabel>(window, "aiToastText")->text(), last);
    QTRY_COMPARE(child<QLabel>(window, "aiStatus")->text(), last);
    QVERIFY(child<QLabel>(window, "aiToastText")->toolTip().endsWith(QStringLiteral("\n错误：last")));
    QVERIFY(child<QFrame>(window, "aiToast")->isVisible());
}

void AiToastTest::toastHidesByButtonAndTimer()
{
    QJsonObject record{{"tool", "get_status"}, {"status", "ok"}, {"summary", ""}};
    window->showAiActivity(record);
    auto* toast = child<QFrame>(window, "aiToast");
    QVERIFY(toast->isVisible());
    QTest::mouseClick(child<QWidget>(window, "aiToastClose"), Qt::LeftButton);
    // The close button hides only the toast.
    QVERIFY(!toast->isVisible());
    // The status label stays with the latest call.
    QVERIFY(child<QLabel>(window, "aiStatus")->isVisible());

    window->showAiActivity(record);
    // The hide timer is a single-shot child of the toast named "toastTimer", running 10 s after a
    // call.
    auto* hide = toast->findChild<QTimer*>(QStringLiteral("toastTimer"));
    QVERIFY(hide);
    QVERIFY(hide->isSingleShot());
    QCOMPARE(hide->interval(), 10000);
    QVERIFY(hide->isActive());
    // After shortening the interval, the next call restarts the timer with 20 ms, so the toast
    // hides quickly.
    hide->setInterval(20); // each call restarts the same countdown
    window->showAiActivity(record);
    QTRY_VERIFY(!toast->isVisible());
}

void AiToastTest::detailSitsOverTheOpenSettings()
{
    const QJsonObject record{{"tool", "get_status"}, {"status", "ok"}};
    window->showAuditDetail(record);
    QPointer<QDialog> detail = window->findChildren<QDialog*>(QStringLiteral("mcpCallDetail")).last();
    // With no settings dialog open, the detail is parented to the window itself.
    QCOMPARE(detail->parentWidget(), window);
    detail->close();
    QTRY_VERIFY(detail.isNull());

    window->openSettings();
    QDialog* settings = window->settingsDialog();
    QVERIFY(settings && settings->isVisible());
    window->showAuditDetail(record);
    // While settings are visible, each detail is parented to the settings dialog, and two calls
    // give two dialogs.
    window->showAuditDetail(record); // several may be open at once
    QCOMPARE(settings->findChildren<QDialog*>(QStringLiteral("mcpCallDetail")).size(), 2);

    // Closed, the settings dialog is only kept for later: no parent then.
    settings->hide();
    window->showAuditDetail(record);
    // FindDirectChildrenOnly counts only the window's own children, so the two dialogs under the
    // hidden settings dialog are not counted. The first detail was already deleted above.
    QCOMPARE(window->findChildren<QDialog*>(QStringLiteral("mcpCallDetail"), Qt::FindDirectChildrenOnly).size(), 1);
}

void AiToastTest::detailText_data()
{
    QTest::addColumn<QJsonObject>("record");
    QTest::addColumn<QStringList>("has");
    QTest::addColumn<QStringList>("hasNot");

    const QJsonObject base{{"seq", 7}, {"tool", "send_data"}, {"time", "2026-01-02T03:04:05.006Z"},
                           {"client", "codex"}, {"status", "ok"}, {"duration_ms", 12}};
    QJsonObject withResult = base;
    withResult.insert("result", "[1,2]");
    // A result that parses as a JSON array is pretty-printed with four-space indents. A record
    // without arguments shows "{" and "}" on their own lines, and one without a summary has no
    // summary line.
    QTest::newRow("array result is indented")
        << withResult
        << QStringList{"调用 #7 · send_data\n时间：2026-01-02T03:04:05.006Z\n客户端：codex\n结果：成功\n耗时：12 ms\n",
                       "\n参数：\n{\n}\n", "\n返回：\n[\n    1,\n    2\n]\n"}
        << QStringList{"摘要："};
    QJsonObject plain = base;
    plain.insert("result", "not json {");
    plain.insert("summary", "发送 4 个字符");
    plain.insert("arguments", QJsonObject{{"payload", "4 字符"}});
    // A result that is not valid JSON is printed exactly as stored.
    QTest::newRow("other result verbatim")
        << plain << QStringList{"摘要：发送 4 个字符\n", "\"payload\": \"4 字符\"", "\n返回：\nnot json {\n"}
        << QStringList();
    QJsonObject failed = base;
    // Only a status of exactly "ok" counts as success, so "OK" shows as a failure: the error
    // appears and the result is left out.
    failed.insert("status", "OK");
    failed.insert("error", "<b>boom</b>");
    failed.insert("result", "{\"a\":1}");
    QTest::newRow("failure shows the error, never the result")
        << failed << QStringList{"结果：失败", "\n错误：\n<b>boom</b>\n"} << QStringList{"返回：", "\"a\""};
    // An empty record still yields a full header: seq 0, an empty tool, failure, 0 ms and empty
    // arguments, with no result or error section.
    QTest::newRow("empty record") << QJsonObject()
                                  << QStringList{"调用 #0 · \n", "结果：失败", "耗时：0 ms", "\n参数：\n{\n}\n"}
                                  << QStringList{"返回：", "错误："};
}

void AiToastTest::detailText()
{
    QFETCH(QJsonObject, record);
    QFETCH(QStringList, has);
    QFETCH(QStringList, hasNot);
    const QString text = detailOf(window, record);
    for (const QString& part : has)
        QVERIFY2(text.contains(part), qPrintable(text));
    for (const QString& part : hasNot)
        QVERIFY2(!text.contains(part), qPrintable(text));
}

QTEST_MAIN(AiToastTest)
#include "AiToastTest.moc"
