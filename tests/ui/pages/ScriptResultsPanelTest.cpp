/*
 * Tests the script results panel of a session page, first through its static helpers for time
 * text, field text and splitter sizes, then through whole pages on a loopback channel where sent
 * frames pass through the page's script and become rows. scriptedLoopback opens such a page with
 * parsing turned on. recordsHeld counts records on the channel side, so a test can wait for
 * parsing without looking at the panel. Several tests stop the window's tickTimer and call
 * refreshScriptResults or tick themselves, so rows appear only when the test asks. The rest cover
 * visibility by connection kind, error status, saving the collapsed state, the script editor and
 * the rules of applyScript.
 */
#include "PageFixture.h"

#include "ui/kit/IconButton.h"
#include "ui/pages/ScriptResultsPanel.h"
#include "ui/pages/SendBar.h"

#include "core/script/ScriptError.h"

#include <QAction>
#include <QDialog>
#include <QFile>
#include <QJsonDocument>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>

using namespace vn;
using namespace vn::test;

namespace {

// One frame of the example script: 温度 25, 电压 3.3.
const QByteArray Frame = QByteArray::fromHex("AA55C409E40CBC0D");

// Opens a loopback page and reapplies its current code and test hex with enabled set to true. It
// returns the channel through fixture.open's out parameter. applyScript is the checked path that
// throws ScriptError on a bad script or on a page that is not serial.
Channel* scriptedLoopback(PageFixture& fixture, SessionPage** page)
{
    Channel* channel = nullptr;
    *page = fixture.open(loopback(), &channel);
    (*page)->applyScript({(*page)->script().code, (*page)->script().testHex, true});
    return channel;
}

qint64 recordsHeld(const Channel* channel)
{
    qint64 count = 0;
    for (const auto& [peer, source] : channel->peers())
        count += source ? source->script().seq() : 0;
    return count;
}

} // namespace

class ScriptResultsPanelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rowTexts()
    {
        // Only the clock part with milliseconds is kept; the date and the trailing Z are dropped.
        QCOMPARE(ScriptResultsPanel::timeOfDay(QStringLiteral("2026-12-10T15:53:13.123Z")), QStringLiteral("15:53:13.123"));
        const QJsonObject value{{"b", 1.5}, {"a", 25}, {"c", 1e-12}, {"d", 123456789012.0}};
        // Fields come out sorted by key whatever the insertion order, joined by four spaces. 1e-12
        // keeps its exponent, and 123456789012 is shown with nine significant digits as
        // 1.23456789e+11.
        QCOMPARE(ScriptResultsPanel::fieldsText(value),
                 QStringLiteral("a = 25    b = 1.5    c = 1e-12    d = 1.23456789e+11"));
    }

    void panelSizes_data()
    {
        // Each row gives the space the splitter has, the remembered panel height and the collapsed
        // flag, with the expected sizes as {top, panel}.
        QTest::addColumn<int>("space");
        QTest::addColumn<int>("remembered");
        QTest::addColumn<bool>("collapsed");
        QTest::addColumn<QList<int>>("sizes");
        // A remembered 400 out of 500 gives an even 250/250 split. In the ample row, 800 minus the
        // remembered 164 leaves 636 for the top.
        QTest::newRow("expanded, room") << 500 << 400 << false << QList<int>{250, 250};
        QTest::newRow("expanded, small") << 150 << 164 << false << QList<int>{84, 96};
        QTest::newRow("expanded, ample") << 800 << 164 << false << QList<int>{636, 164};
        // Collapsed rows always give the panel 32, which is the collapsed minimum height checked
        // below.
        QTest::newRow("collapsed, small") << 150 << 164 << true << QList<int>{148, 32};
        QTest::newRow("collapsed, room") << 500 << 164 << true << QList<int>{468, 32};
    }

    void panelSizes()
    {
        QFETCH(int, space);
        QFETCH(int, remembered);
        QFETCH(bool, collapsed);
        QFETCH(QList<int>, sizes);
        QCOMPARE(ScriptResultsPanel::splitSizes(space, remembered, collapsed), sizes);

        // The panel applies them to its splitter and follows the state.
        QSplitter splitter(Qt::Vertical);
        splitter.addWidget(new QWidget);
        auto* panel = new ScriptResultsPanel(&splitter);
        splitter.addWidget(panel);
        panel->show();
        // The state is set before resizePanel so the sizes are computed for it.
        panel->setCollapsed(collapsed);
        panel->resizePanel();
        QCOMPARE(panel->findChild<QTreeWidget*>("scriptResults")->isHidden(), collapsed);
        // 96 when expanded is the panel size in the small expanded row; 32 when collapsed is the
        // header-only size.
        QCOMPARE(panel->minimumHeight(), collapsed ? 32 : 96);
        QCOMPARE(panel->findChild<vn::IconButton*>("collapseScriptResults")->toolTip(), collapsed ? QStringLiteral("展开脚本结果") : QStringLiteral("收起脚本结果"));
    }

    void framesBecomeRowsAndClear()
    {
        PageFixture fixture;
        SessionPage* page = nullptr;
        Channel* channel = scriptedLoopback(fixture, &page);
        ScriptResultsPanel* panel = page->scriptResults();
        // The frame goes out over the loopback and comes back in, so the row appears later; hence
        // the QTRY wait that follows.
        channel->send(Frame, QString(), QStringLiteral("gui"));
        QTRY_COMPARE(panel->findChild<QTreeWidget*>("scriptResults")->topLevelItemCount(), 1);
        QVERIFY(!panel->isHidden());
        QTreeWidgetItem* row = panel->findChild<QTreeWidget*>("scriptResults")->topLevelItem(0);
        QCOMPARE(row->text(1), QStringLiteral("温度 = 25    电压 = 3.3"));
        // Twelve characters is the hh:mm:ss.zzz form that timeOfDay produces.
        QCOMPARE(row->text(0).size(), 12);
        QCOMPARE(panel->statusText(), QStringLiteral("1 条结果"));

        // Copy the selected row's record text.
        row->setSelected(true);
        // The copy action lives on the tree. It copies the record's "text" value stored under
        // Qt::UserRole, not the displayed fields column.
        panel->findChild<QTreeWidget*>("scriptResults")->findChild<QAction*>(QStringLiteral("copyScriptResults"))->trigger();
        QCOMPARE(QApplication::clipboard()->text(),
                 row->data(0, Qt::UserRole).toJsonObject().value("text").toString());

        // Clear empties only the panel. The channel keeps its records, so after one more frame
        // recordsHeld is 2.
        QTest::mouseClick(panel->findChild<vn::IconButton*>("clearScriptResults"), Qt::LeftButton);
        QCOMPARE(panel->findChild<QTreeWidget*>("scriptResults")->topLevelItemCount(), 0);
        QCOMPARE(panel->statusText(), QStringLiteral("0 条结果"));
        channel->send(Frame, QString(), QStringLiteral("gui"));
        QTRY_COMPARE(panel->findChild<QTreeWidget*>("scriptResults")->topLevelItemCount(), 1);
        QCOMPARE(recordsHeld(channel), 2);
    }

    void twoHundredRowsAtMost()
    {
        PageFixture fixture;
        SessionPage* page = nullptr;
        Channel* channel = scriptedLoopback(fixture, &page);
        // With the tick timer stopped, only the explicit refreshScriptResults calls below move
        // records into the panel.
        fixture.window->findChild<QTimer*>(QStringLiteral("tickTimer"))->stop();
        channel->send(Frame.repeated(250), QString(), QStringLiteral("gui"));
        QTRY_COMPARE(recordsHeld(channel), 250);
        ScriptResultsPanel* panel = page->scriptResults();
        page->refreshScriptResults();
        QCOMPARE(panel->findChild<QTreeWidget*>("scriptResults")->topLevelItemCount(), 200);
        const qint64 firstSeq = panel->findChild<QTreeWidget*>("scriptResults")->topLevelItem(0)->data(0, Qt::UserRole).toJsonObject().value("seq").toInteger();
        // The second refresh moves the window on by 50. The first row is now 50 later and the last
        // is seq 250, so at most the newest 200 records stay, and older ones drop from the top.
        page->refreshScriptResults();
        QCOMPARE(panel->findChild<QTreeWidget*>("scriptResults")->topLevelItemCount(), 200);
        QCOMPARE(panel->findChild<QTreeWidget*>("scriptResults")->topLevelItem(0)->data(0, Qt::UserRole).toJsonObject().value("seq").toInteger(), firstSeq + 50);
        QCOMPARE(panel->findChild<QTreeWidget*>("scriptResults")->topLevelItem(199)->data(0, Qt::UserRole).toJsonObject().value("seq").toInteger(), 250);
    }

    // The fields column is as wide as its widest row, measured as rows come
    // and once again when the font changes.
    void fieldsColumnFitsItsRows()
    {
        PageFixture fixture;
        SessionPage* page = nullptr;
        Channel* channel = scriptedLoopback(fixture, &page);
        fixture.window->findChild<QTimer*>(QStringLiteral("tickTimer"))->stop();
        channel->send(Frame.repeated(3), QString(), QStringLiteral("gui"));
        QTRY_COMPARE(recordsHeld(channel), 3);
        page->refreshScriptResults();
        QTreeWidget* tree = page->scriptResults()->findChild<QTreeWidget*>("scriptResults");
        QCOMPARE(tree->topLevelItemCount(), 3);
        const QString text = tree->topLevelItem(2)->text(1);
        const int narrow = tree->fontMetrics().horizontalAdvance(text);
        // The column is wider than the text itself, which leaves room for padding.
        QVERIFY(tree->columnWidth(1) > narrow);

        // Zooming changes the tree's font, so the width must be measured again and still exceed
        // the larger advance.
        page->zoom(8);
        const int wide = tree->fontMetrics().horizontalAdvance(text);
        QVERIFY(wide > narrow);
        QVERIFY(tree->columnWidth(1) > wide);
    }

    void pausedKeepsItsCursor()
    {
        PageFixture fixture;
        SessionPage* page = nullptr;
        Channel* channel = scriptedLoopback(fixture, &page);
        auto* pause = page->findChild<IconButton*>(QStringLiteral("pauseDisplay"));
        pause->setChecked(true);
        channel->send(Frame, QString(), QStringLiteral("gui"));
        QTRY_COMPARE(recordsHeld(channel), 1);
        // A whole tick while paused leaves the panel empty. The record is not lost: after
        // unpausing, the next tick shows it.
        page->tick({.whole = true});
        QCOMPARE(page->scriptResults()->findChild<QTreeWidget*>("scriptResults")->topLevelItemCount(), 0);
        pause->setChecked(false);
        page->tick({.whole = true});
        QCOMPARE(page->scriptResults()->findChild<QTreeWidget*>("scriptResults")->topLevelItemCount(), 1);
    }

    void visibilityAndStatus()
    {
        PageFixture fixture;
        // Not serial: never shown, even with a stored flag.
        SessionPage tcp(fixture.window.get(), fixture.window.get());
        setConnectionKind(tcp, QStringLiteral("tcp-client"));
        // takeScript stores the enabled flag without the serial check that applyScript makes, so
        // the page holds an enabled script yet still hides the panel.
        tcp.takeScript({tcp.script().code, tcp.script().testHex, true});
        tcp.refreshScriptResults();
        QVERIFY(tcp.scriptResults()->isHidden());

        // Serial without a channel, stored enabled: shown, waiting for a connection.
        SessionPage serial(fixture.window.get(), fixture.window.get());
        serial.takeScript({serial.script().code, serial.script().testHex, true});
        serial.refreshScriptResults();
        QVERIFY(!serial.scriptResults()->isHidden());
        QCOMPARE(serial.scriptResults()->statusText(), QStringLiteral("连接后开始解析"));

        // A failed script shows its error.
        SessionPage* page = nullptr;
        Channel* channel = scriptedLoopback(fixture, &page);
        // The script divides by a zero variable, so it compiles but fails when it runs on the
        // first frame. Sending "x" triggers it.
        page->applyScript({QStringLiteral("void main(uint8_t data[], int length) { int z = 0; emit(\"q\", length / z); }"),
                           page->script().testHex, true});
        channel->send("x", QString(), QStringLiteral("gui"));
        QTRY_VERIFY(!channel->scriptError().isEmpty());
        page->refreshScriptResults();
        // The status line prefixes the channel's error, and the status tip carries the full error
        // text.
        QCOMPARE(page->scriptResults()->statusText(), QStringLiteral("已停用 · ") + channel->scriptError());
        QCOMPARE(page->scriptResults()->statusTip(), channel->scriptError());
    }

    void collapseIsSaved()
    {
        PageFixture fixture;
        SessionPage* page = nullptr;
        Channel* channel = scriptedLoopback(fixture, &page);
        ScriptResultsPanel* panel = page->scriptResults();
        // Wait until the page has shown the panel before clicking its collapse button.
        QTRY_VERIFY(!panel->isHidden());
        QTest::mouseClick(panel->findChild<vn::IconButton*>("collapseScriptResults"), Qt::LeftButton);
        QVERIFY(panel->collapsed());
        QVERIFY(panel->findChild<QTreeWidget*>("scriptResults")->isHidden());
        QCOMPARE(panel->findChild<vn::IconButton*>("collapseScriptResults")->iconName(), QStringLiteral("scriptExpand"));
        // finish writes the workspace file. The collapsed flag is stored under the channel's
        // config key in "views" as script_collapsed.
        fixture.window->workspace()->finish();
        QFile file(fixture.window->workspace()->path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject views = QJsonDocument::fromJson(file.readAll()).object().value("views").toObject();
        QCOMPARE(views.value(channel->config().key()).toObject().value("script_collapsed"), QJsonValue(true));
    }

    void scriptEditorOpensOnce()
    {
        PageFixture fixture;
        SessionPage* page = nullptr;
        scriptedLoopback(fixture, &page);
        page->openScriptEditor(true);
        QDialog* editor = page->scriptEditor();
        QVERIFY(editor);
        QTRY_VERIFY(editor->isVisible());
        // A second open on a live editor returns the same dialog instead of a new one.
        page->openScriptEditor(true);
        QCOMPARE(page->scriptEditor(), editor);
        editor->close();
        // After close, the page no longer reports an editor, so the next open builds a fresh one.
        QTRY_VERIFY(!page->scriptEditor());

        SessionPage tcp(fixture.window.get(), fixture.window.get());
        setConnectionKind(tcp, QStringLiteral("tcp-client"));
        // A tcp-client page opens no script editor at all.
        tcp.openScriptEditor(true);
        QVERIFY(!tcp.scriptEditor());
    }

    void applyScriptRules()
    {
        PageFixture fixture;
        SessionPage tcp(fixture.window.get(), fixture.window.get());
        setConnectionKind(tcp, QStringLiteral("udp"));
        QVERIFY(!tcp.supportsScript());
        try {
            // On a udp page, applyScript throws ScriptError with a fixed message before looking at
            // the code.
            tcp.applyScript({QStringLiteral("x"), QString(), true});
            QFAIL("a page that is not serial takes no script");
        } catch (const ScriptError& error) {
            QCOMPARE(error.display(), QStringLiteral("脚本解析仅适用于串口会话"));
        }
        SessionPage serial(fixture.window.get(), fixture.window.get());
        const QString before = serial.script().code;
        // A syntax error throws and leaves the stored code and the disabled state of a fresh
        // serial page unchanged.
        QVERIFY_THROWS_EXCEPTION(ScriptError, serial.applyScript({QStringLiteral("int main( {"), QString(), true}));
        QCOMPARE(serial.script().code, before);
        QVERIFY(!serial.script().enabled);
    }
};

QTEST_MAIN(ScriptResultsPanelTest)
#include "ScriptResultsPanelTest.moc"
