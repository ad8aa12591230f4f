// A connection's recordings found again from its page, driven offscreen by
// object names: opened from the recording switch's menu and the log's, a part shown a page at a
// time, the day searched with the live log's filter box and a hit shown in
// place with its time, criteria the engine gives up on said in the box, and
// nothing laid out while the window is hidden.

#include "PageFixture.h"

#include "core/SearchFilter.h"
#include "tests/support/RecordingMaker.h"
#include "tests/support/ScopedVariable.h"
#include "ui/kit/Combo.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/KitStyle.h"
#include "ui/pages/RecordingBrowser.h"
#include "ui/views/FilterBox.h"
#include "ui/views/LogView.h"

#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTimeZone>
#include <QToolButton>
#include <QTreeWidget>

#include <ctime>

using namespace vn;
using namespace vn::test;

namespace {

// Key of the two parts made for the loop port; the third part is filed under another key and is
// never listed.
const QString LoopKey = QStringLiteral("serial:loop://");

// Wall time in a fixed UTC+8 zone, in milliseconds since the epoch, on a day of the test's month.
// For example, at(15, 8, 0, 0) is shown as 08:00:00 when the local zone is the one set below.
qint64 at(int day, int hour, int minute, int second)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute, second), QTimeZone(8 * 3600)).toMSecsSinceEpoch();
}

template <typename T>
T* child(QWidget* parent, const char* name)
{
    return parent->findChild<T*>(QLatin1String(name));
}

// Returns the first visible browser among the top-level windows, or null; a browser opened from a
// page is a window of its own.
RecordingBrowser* shownBrowser()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* browser = qobject_cast<RecordingBrowser*>(widget); browser && browser->isVisible())
            return browser;
    }
    return nullptr;
}

// A hit's row, its columns joined.
QString rowOf(QTreeWidget* hits, int index)
{
    const QTreeWidgetItem* item = hits->topLevelItem(index);
    return item->text(0) + QLatin1Char(' ') + item->text(1) + QLatin1Char(' ') + item->text(2);
}

QString markedLine(QPlainTextEdit* entries)
{
    // A shown hit is marked with an extra selection. This returns the text of the first mark's
    // line, or an empty string when nothing is marked.
    const QList<QTextEdit::ExtraSelection> marks = entries->extraSelections();
    return marks.isEmpty() ? QString() : marks.first().cursor.block().text();
}

} // namespace

class RecordingBrowserTest : public QObject {
    Q_OBJECT

    ScopedVariable m_zone{"TZ", "Asia/Shanghai"};
    QTemporaryDir m_recordings;

private Q_SLOTS:
    void initTestCase()
    {
        ::tzset();
        QVERIFY(m_recordings.isValid());
        // Yesterday's part, then today's: two thousand lines, a fault among them.
        RecordingMaker first(QStringLiteral("Board"), LoopKey, at(14, 20, 0, 0));
        first.marker(at(14, 20, 0, 0), recording::Event::Open, QStringLiteral("已连接"));
        first.rx(at(14, 21, 0, 0), "watchdog fired yesterday");
        QVERIFY(first.write(m_recordings.path(), QStringLiteral("Board_2026-12-14")));
        // The second part is numbered 2, and its label in the parts list shows that number.
        RecordingMaker second(QStringLiteral("Board"), LoopKey, at(15, 8, 0, 0), 2, QStringLiteral("Board_2026-12-14.rec"));
        for (int k = 0; k < 2000; ++k) {
            const qint64 ms = at(15, 8, 0, 0) + qint64(k) * 1000;
            second.rx(ms, k == 1500 ? QByteArray("WATCHDOG fired at 0x1F") : "sample " + QByteArray::number(k));
        }
        // A last line of 64 x's with no digit, an hour later at 09:00:00. It sets the end shown in
        // the part's label and gives the nested-repeat pattern below a long run to work on.
        second.rx(at(15, 9, 0, 0), QByteArray(64, 'x'));
        QVERIFY(second.write(m_recordings.path(), QStringLiteral("Board_2026-12-15")));
        // Another connection's, which the browser does not list.
        RecordingMaker other(QStringLiteral("Other"), QStringLiteral("serial:/dev/ttyusb7"), at(15, 8, 0, 0));
        other.rx(at(15, 8, 0, 1), "watchdog elsewhere");
        QVERIFY(other.write(m_recordings.path(), QStringLiteral("Other_2026-12-15")));
    }

    void opensFromThePageAndPages()
    {
        PageFixture fixture;
        RecordingSettings settings;
        settings.folder = m_recordings.path();
        fixture.engine.setRecordingSettings(settings);
        SessionPage* page = fixture.open(loopback());
        // The recording switch's menu opens them.
        auto* recordSwitch = child<IconButton>(page, "recordToFile");
        QVERIFY(recordSwitch);
        bool offered = false;
        whenShown<QMenu>(QStringLiteral("recordingMenu"), [&offered](QMenu* menu) {
            QAction* open = menu->findChild<QAction*>(QStringLiteral("openRecordings"));
            offered = open && open->text() == QStringLiteral("打开记录…");
            if (open)
                open->trigger();
            menu->close();
        });
        // Emitting the signal acts as the right click. The handler set up above is already
        // waiting, so it triggers the menu's action and closes the menu.
        Q_EMIT recordSwitch->customContextMenuRequested(QPoint(4, 4));
        QVERIFY(offered);
        RecordingBrowser* browser = shownBrowser();
        QVERIFY(browser);
        QCOMPARE(browser->objectName(), QStringLiteral("recordingBrowser"));
        QCOMPARE(browser->key(), LoopKey);
        QSignalSpy read(browser, &RecordingBrowser::pageRead);

        auto* parts = child<Combo>(browser, "recordingParts");
        // Parts are listed oldest first, so the newest is index 1; the list is polled for up to 20
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(parts->count(), 2, 20000);
        // The newest part first, from its start.
        QCOMPARE(parts->currentIndex(), 1);
        QVERIFY(parts->currentText().startsWith(QStringLiteral("2026-12-15 08:00:00 – 09:00:00 · 第 2 部分")));
        auto* entries = child<QPlainTextEdit>(browser, "recordingEntries");
        // The newest part has more lines than a page, so its first page is full.
        QTRY_VERIFY_WITH_TIMEOUT(entries->document()->blockCount() == RecordingPager::PageEntries, 20000);
        QCOMPARE(entries->document()->firstBlock().text(), QStringLiteral("2026-12-15 08:00:00.000 RX sample 0"));
        QVERIFY(child<QLabel>(browser, "recordingNote")->text().contains(m_recordings.path()));

        // A page later, and back.
        auto* later = child<QPushButton>(browser, "recordingLater");
        auto* earlier = child<QPushButton>(browser, "recordingEarlier");
        QVERIFY(later->isEnabled());
        QVERIFY(!earlier->isEnabled());
        // Each move is awaited through pageRead. The spy is cleared first so that an earlier
        // emission does not count.
        read.clear();
        later->click();
        QVERIFY(read.wait(20000));
        // The next page starts 400 lines on: sample 400 at 08:06:40, with earlier now enabled.
        QCOMPARE(entries->document()->firstBlock().text(), QStringLiteral("2026-12-15 08:06:40.000 RX sample 400"));
        QVERIFY(earlier->isEnabled());
        read.clear();
        earlier->click();
        QVERIFY(read.wait(20000));
        QCOMPARE(entries->document()->firstBlock().text(), QStringLiteral("2026-12-15 08:00:00.000 RX sample 0"));

        // The other part.
        read.clear();
        parts->setCurrentIndex(0);
        QVERIFY(read.wait(20000));
        // Yesterday's part holds two entries, the open marker and one received line.
        QCOMPARE(entries->document()->blockCount(), 2);
        QCOMPARE(entries->document()->lastBlock().text(), QStringLiteral("2026-12-14 21:00:00.000 RX watchdog fired yesterday"));

        // Asked again from the log's menu, the same window comes to the front.
        offered = false;
        whenShown<QMenu>(QStringLiteral("logMenu"), [&offered](QMenu* menu) {
            QAction* open = menu->findChild<QAction*>(QStringLiteral("openRecordings"));
            offered = open != nullptr;
            if (open)
                open->trigger();
            menu->close();
        });
        Q_EMIT page->logView()->customContextMenuRequested(QPoint(4, 4));
        QVERIFY(offered);
        // The log's menu opens no second browser: the page keeps its one browser and brings it
        // back.
        QCOMPARE(shownBrowser(), browser);
        QCOMPARE(page->recordingBrowser(), browser);
        browser->close();
    }

    void searchesTheDayAndShowsAHitInPlace()
    {
        // Built directly for the loop key, with no page or window behind it.
        RecordingBrowser browser(m_recordings.path(), LoopKey, QStringLiteral("Board"));
        browser.show();
        QSignalSpy read(&browser, &RecordingBrowser::pageRead);
        QSignalSpy ended(&browser, &RecordingBrowser::searchEnded);
        QTRY_COMPARE_WITH_TIMEOUT(browser.parts().size(), std::size_t(2), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!browser.page().entries.empty(), 20000);

        auto* filter = child<FilterBox>(&browser, "recordingFilter");
        filter->setText(QStringLiteral("watchdog"));
        // Setting the text starts the search, and searchEnded marks that it is done.
        QVERIFY(ended.wait(20000));
        auto* hits = child<QTreeWidget>(&browser, "recordingHits");
        // Today's only: yesterday's part and the other connection are not searched.
        QTRY_COMPARE_WITH_TIMEOUT(hits->topLevelItemCount(), 1, 20000);
        QCOMPARE(rowOf(hits, 0), QStringLiteral("08:25:00.000 RX WATCHDOG fired at 0x1F"));
        QCOMPARE(child<QLabel>(&browser, "recordingSearchProgress")->text(),
                 QStringLiteral("2026-12-15 的记录中找到 1 条"));

        read.clear();
        // itemClicked is a signal; calling it acts as a click on the hit and loads the page that
        // holds it.
        hits->itemClicked(hits->topLevelItem(0), 0);
        QVERIFY(read.wait(20000));
        auto* entries = child<QPlainTextEdit>(&browser, "recordingEntries");
        QCOMPARE(markedLine(entries), QStringLiteral("2026-12-15 08:25:00.000 RX WATCHDOG fired at 0x1F"));
        QCOMPARE(child<QLabel>(&browser, "recordingHitTime")->text(),
                 QStringLiteral("命中 · 2026-12-15 08:25:00.000 · RX"));
        // Shown in the middle of its page, the lines around it there too.
        QCOMPARE(entries->textCursor().blockNumber(), RecordingPager::PageEntries / 2);

        // Yesterday's part searches yesterday.
        ended.clear();
        // Choosing yesterday's part runs the same search again over that day.
        child<Combo>(&browser, "recordingParts")->setCurrentIndex(0);
        QVERIFY(ended.wait(20000));
        QTRY_COMPARE_WITH_TIMEOUT(hits->topLevelItemCount(), 1, 20000);
        QCOMPARE(rowOf(hits, 0), QStringLiteral("21:00:00.000 RX watchdog fired yesterday"));

        // Criteria the expression engine gives up on: said in the box, never "not found".
        ended.clear();
        child<Combo>(&browser, "recordingParts")->setCurrentIndex(1);
        // In regex mode, the nested repeat meets the long run of x's. The engine gives up, and the
        // box switches itself off and shows the reason. The progress label then says the search
        // stopped rather than that nothing was found.
        filter->findChild<QToolButton*>(QStringLiteral("filterRegex"))->setChecked(true);
        filter->setText(QStringLiteral("(x+)+\\d"));
        QTRY_VERIFY_WITH_TIMEOUT(filter->isSwitchedOff(), 20000);
        QCOMPARE(filter->filter().error, SearchFilter::kUndecidedText);
        QCOMPARE(child<QLabel>(&browser, "recordingSearchProgress")->text(),
                 QStringLiteral("搜索已停止：") + SearchFilter::kUndecidedText);
    }

    void hiddenItLaysNothingOut()
    {
        RecordingBrowser browser(m_recordings.path(), LoopKey, QStringLiteral("Board"));
        QSignalSpy read(&browser, &RecordingBrowser::pageRead);
        // Even while hidden, the first page is read and pageRead is emitted.
        QVERIFY(read.wait(20000));
        auto* entries = child<QPlainTextEdit>(&browser, "recordingEntries");
        // The page is held back: the document holds only the single character that every empty
        // text document has.
        QVERIFY(browser.pageWaiting());
        QCOMPARE(entries->document()->characterCount(), 1);
        // Showing the browser lays out the waiting page at once, with no further wait.
        browser.show();
        QVERIFY(!browser.pageWaiting());
        QCOMPARE(entries->document()->blockCount(), RecordingPager::PageEntries);
    }

    void aConnectionWithoutRecordings()
    {
        QTemporaryDir empty;
        // The folder given does not exist at all.
        RecordingBrowser browser(empty.filePath(QStringLiteral("none")), LoopKey, QStringLiteral("Board"));
        browser.show();
        auto* note = child<QLabel>(&browser, "recordingNote");
        QTRY_VERIFY_WITH_TIMEOUT(note->text().startsWith(QStringLiteral("还没有记录")), 20000);
        QCOMPARE(child<Combo>(&browser, "recordingParts")->count(), 0);
        // With no parts there is nothing to page through, so later stays disabled.
        QVERIFY(!child<QPushButton>(&browser, "recordingLater")->isEnabled());
        // Looking did not make the folder.
        QVERIFY(!QFileInfo::exists(empty.filePath(QStringLiteral("none"))));
    }

    // The dark look reaches the buttons that draw themselves, the filter
    // box's clear button among them.
    void darkLookReachesItsButtons()
    {
        RecordingBrowser browser(m_recordings.path(), LoopKey, QStringLiteral("Board A"));
        const Theme dark = Theme::make(true);
        browser.setAppearance(dark, Theme::defaultDataFont());
        // Every IconButton found anywhere under the browser must hold the very theme passed in,
        // compared by value.
        const QList<IconButton*> buttons = browser.findChildren<IconButton*>();
        QVERIFY(!buttons.isEmpty());
        for (const IconButton* button : buttons)
            QVERIFY(button->theme == dark);
    }

    // Pictures of it in both looks, for whoever changes it to compare
    // (VN_SCREENSHOT_DIR names where they go).
    void pictures()
    {
        const QString folder = qEnvironmentVariable("VN_SCREENSHOT_DIR");
        // Skipped unless the variable names a folder; each look is saved there as one picture.
        if (folder.isEmpty())
            QSKIP("VN_SCREENSHOT_DIR not set");
        for (const bool dark : {false, true}) {
            const Theme theme = Theme::make(dark);
            // The kit's look is applied to the whole application before each browser is built. It
            // is put back to light after the loop.
            applyKitTheme(theme);
            RecordingBrowser browser(m_recordings.path(), LoopKey, QStringLiteral("Board A"));
            browser.setAppearance(theme, Theme::defaultDataFont());
            browser.resize(1000, 640);
            browser.show();
            QSignalSpy read(&browser, &RecordingBrowser::pageRead);
            QSignalSpy ended(&browser, &RecordingBrowser::searchEnded);
            QTRY_VERIFY_WITH_TIMEOUT(!browser.page().entries.empty(), 20000);
            // Logic mode lets || join two terms, so the hits hold the fault and the matching
            // sample lines.
            child<FilterBox>(&browser, "recordingFilter")->findChild<QToolButton*>(QStringLiteral("filterLogic"))->setChecked(true);
            child<FilterBox>(&browser, "recordingFilter")->setText(QStringLiteral("watchdog || sample 150"));
            // Waits both for a finished search and for no search still running.
            QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty() && !browser.searching(), 20000);
            read.clear();
            // Shows the second hit, so the picture has a marked line in its place.
            browser.showHit(1);
            QVERIFY(read.wait(20000));
            QVERIFY(browser.grab().save(QDir(folder).filePath(dark ? QStringLiteral("recordings-dark.png")
                                                                  : QStringLiteral("recordings-light.png"))));
        }
        applyKitTheme(Theme::make(false));
    }
};

QTEST_MAIN(RecordingBrowserTest)
#include "RecordingBrowserTest.moc"
