// The user's own filter on a page full of rows, a log's or a record table's:
// criteria the expression engine cannot decide are an error in the box, never
// "no line matches", and a slow filter goes over the rows a piece a turn,
// saying how far it got.

#include "PageFixture.h"

#include "ui/kit/IconButton.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/Instrument.h"
#include "ui/pages/RecordTable.h"
#include "ui/pages/SessionToolbar.h"
#include "ui/views/FilterBox.h"
#include "ui/views/FilterTrial.h"
#include "ui/views/LogLines.h"
#include "ui/views/LogView.h"

#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

using namespace vn;
using namespace vn::test;

namespace {

// The page holds `count` rows of `row`, all laid out.
void fill(PageFixture& fixture, SessionPage* page, Channel* channel, int count, const QString& row)
{
    for (int index = 0; index < count; ++index)
        fixture.engine.journal().append(channel->id(), QStringLiteral("rx"), row.toUtf8() + '\n', QString(), QString(),
                                      false, channel->kind());
    QTRY_VERIFY_WITH_TIMEOUT((page->tick({.whole = true}), page->logView()->lines().size() == count
                                                                && page->logView()->isRendered()),
                             60000);
}

int shownRows(const LogView* view)
{
    int shown = 0;
    for (int index = 0; index < view->lines().size(); ++index)
        shown += view->lines().isShown(view->lines().at(index)) ? 1 : 0;
    return shown;
}

// Types the criteria into the box as a user does, regular expressions on.
void type(FilterBox* box, const QString& text)
{
    box->setFocus();
    if (!box->findChild<QToolButton*>(QStringLiteral("filterRegex"))->isChecked())
        QTest::mouseClick(box->findChild<QToolButton*>(QStringLiteral("filterRegex")), Qt::LeftButton);
    QTest::keyClicks(box, text);
}

// A JSON page's record table and filter box, the page shown and fed by hand.
struct RecordPage {
    RecordTable* table = nullptr;
    FilterBox* box = nullptr;
};

RecordPage recordPage(PageFixture& fixture)
{
    ControlPage* page = fixture.window->newInstrument(QStringLiteral("json"), nullptr, true, QString());
    fixture.window->showPane(page);
    return RecordPage{page->instrument()->findChild<RecordTable*>(), page->instrument()->findChild<FilterBox*>()};
}

// A long record numbered `n`: two thousand characters no word is made of,
// then a word of 20 letters, which ends in "!" for every third record. Every
// way to split the word is tried before "(\w|\w\w)+[!?]" misses it: tens
// of thousands of steps a record, each record decided.
RecordTable::Entry longRecord(int n)
{
    const QString word = n % 3 == 0 ? QString(19, QLatin1Char('a')) + u'!' : QString(20, QLatin1Char('a'));
    const QString text = QStringLiteral("{\"n\":%1,\"pad\":\"%2\",\"w\":\"%3\"}")
                             .arg(n)
                             .arg(QString(2000, QLatin1Char('-')), word);
    return RecordTable::Entry{QJsonObject{{QStringLiteral("text"), text},
                                          {QStringLiteral("format"), QStringLiteral("json")},
                                          {QStringLiteral("time"), QStringLiteral("2026-01-01T10:11:12.345Z")}},
                              QStringLiteral("default")};
}

QList<RecordTable::Entry> longRecords(int from, int count)
{
    QList<RecordTable::Entry> records;
    for (int n = from; n < from + count; ++n)
        records.append(longRecord(n));
    return records;
}

int numberOf(const QTreeWidgetItem* row)
{
    return RecordTable::recordOf(row).value(QStringLiteral("text")).toString().section(u':', 1, 1).section(u',', 0, 0).toInt();
}

// The rows the table shows against those the slow filter takes (every third
// record); empty when they agree, or the first row that does not.
QString wronglyShown(const RecordTable* table)
{
    for (int index = 0; index < table->topLevelItemCount(); ++index) {
        const QTreeWidgetItem* row = table->topLevelItem(index);
        const bool taken = numberOf(row) % 3 == 0;
        if (row->isHidden() == taken || table->isShown(row) != taken)
            return QStringLiteral("record %1 %2").arg(numberOf(row)).arg(row->isHidden() ? "hidden" : "shown");
    }
    return QString();
}

const QString kSlowFilter = QStringLiteral("(\\w|\\w\\w)+[!?]");

} // namespace

class PageFilterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // "(x+)+\d" on rows of x backtracks past the engine's limit on every
    // row: the first one it meets ends the filter, with the reason in the box.
    void catastrophicExpressionTypedOnAFullPageIsAnError()
    {
        PageFixture fixture;
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        fill(fixture, page, channel, LogLines::kMaxLines, QString(100, QLatin1Char('x')));
        FilterBox* box = page->filterBox();
        LogView* view = page->logView();
        QSignalSpy gaveUp(view, &LogView::filterGaveUp);

        type(box, QStringLiteral("(x+)+\\d"));
        QTRY_VERIFY_WITH_TIMEOUT(box->isSwitchedOff(), 60000);
        QCOMPARE(gaveUp.count(), 1);
        QCOMPARE(box->text(), QStringLiteral("(x+)+\\d"));
        QCOMPARE(box->filter().error, SearchFilter::kUndecidedText);
        QVERIFY(box->property("invalidFilter").toBool());
        QVERIFY(box->toolTip().startsWith(SearchFilter::kUndecidedText));
        // Every row shows, none hidden as a miss, and the view is through with it.
        QCOMPARE(shownRows(view), LogLines::kMaxLines);
        QTRY_VERIFY_WITH_TIMEOUT(view->isRendered(), 60000);
        QCOMPARE(view->rowsLeftToFilter(), qint64(0));
        // Criteria that cannot decide are not kept for the next start.
        QCOMPARE(box->savedSettings(), SearchFilter().settings());

        // Edited, they are the user's criteria again: "(x+)+" decides every row.
        QTest::keyClick(box, Qt::Key_Backspace);
        QTest::keyClick(box, Qt::Key_Backspace);
        QVERIFY(!box->isSwitchedOff());
        QVERIFY(box->filter().error.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(view->isRendered() && view->rowsLeftToFilter() == 0, 60000);
        QVERIFY(!box->isSwitchedOff());
        QCOMPARE(shownRows(view), LogLines::kMaxLines);
    }

    // A filter that decides every row but at some cost a row goes over them
    // a bounded piece a turn, newest first, and says how far it has got.
    void slowFilterGoesOverThePageAPieceATurn()
    {
        PageFixture fixture;
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        // Rows of 20 letters: every way to split them is tried, tens of
        // thousands of steps a row, each row decided.
        fill(fixture, page, channel, LogLines::kMaxLines, QString(20, QLatin1Char('a')));
        FilterBox* box = page->filterBox();
        LogView* view = page->logView();

        int turns = 0;
        qint64 mostLeft = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] {
            ++turns;
            mostLeft = std::max(mostLeft, view->rowsLeftToFilter());
        });
        ticker.start(0);
        type(box, QStringLiteral("(\\w|\\w\\w)+[!?]"));
        QTRY_VERIFY_WITH_TIMEOUT(view->isRendered() && view->rowsLeftToFilter() == 0, 120000);
        QVERIFY2(turns > 20, qPrintable(QString::number(turns)));
        QVERIFY(mostLeft > 0);
        QVERIFY(!box->isSwitchedOff());
        QVERIFY(box->filter().error.isEmpty());
        QCOMPARE(shownRows(view), 0);
    }

    // A record table goes over its rows the way a log does: a full table of
    // long records under a filter that decides each at some cost is through
    // over several turns, newest first, with every third record shown.
    void slowFilterGoesOverTheRecordTableAPieceATurn()
    {
        PageFixture fixture;
        const RecordPage page = recordPage(fixture);
        page.table->append(longRecords(0, RecordTable::MaxRows));
        QCOMPARE(page.table->currentItem(), page.table->topLevelItem(RecordTable::MaxRows - 1));

        QList<qint64> seen;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] {
            if (const qint64 left = page.table->rowsLeftToFilter(); left > 0 && (seen.isEmpty() || seen.last() != left))
                seen.append(left);
        });
        ticker.start(0);
        type(page.box, kSlowFilter);
        QTRY_VERIFY_WITH_TIMEOUT(page.table->rowsLeftToFilter() == 0, 60000);
        // Seen from the loop's turns, going down: the filter change did not
        // hold the window until it was through.
        QVERIFY(!seen.isEmpty());
        QVERIFY(std::is_sorted(seen.rbegin(), seen.rend()));
        QVERIFY(!page.box->isSwitchedOff());
        QVERIFY(page.box->filter().error.isEmpty());
        QCOMPARE(wronglyShown(page.table), QString());
        // The newest record, now hidden, gave way as current to the first shown.
        QCOMPARE(page.table->currentItem(), page.table->topLevelItem(0));
        QCOMPARE(numberOf(page.table->currentItem()), 0);
    }

    // A record the engine gives up on ends the table's filter as it ends the
    // log's: the reason in the box, every record shown, nothing kept.
    void catastrophicExpressionOnTheRecordTableIsAnError()
    {
        PageFixture fixture;
        const RecordPage page = recordPage(fixture);
        QList<RecordTable::Entry> records;
        for (int n = 0; n < RecordTable::MaxRows; ++n) {
            RecordTable::Entry entry = longRecord(n);
            entry.record.insert(QStringLiteral("text"), QStringLiteral("{\"x\":\"%1\"}").arg(QString(100, QLatin1Char('x'))));
            records.append(entry);
        }
        page.table->append(records);
        QSignalSpy gaveUp(page.table, &RecordTable::filterGaveUp);

        type(page.box, QStringLiteral("(x+)+\\d"));
        QTRY_VERIFY_WITH_TIMEOUT(page.box->isSwitchedOff(), 60000);
        QCOMPARE(gaveUp.count(), 1);
        QCOMPARE(gaveUp.at(0).at(0).toString(), SearchFilter::kUndecidedText);
        QCOMPARE(page.box->filter().error, SearchFilter::kUndecidedText);
        QVERIFY(page.box->toolTip().startsWith(SearchFilter::kUndecidedText));
        QCOMPARE(page.box->savedSettings(), SearchFilter().settings());
        QTRY_COMPARE(page.table->rowsLeftToFilter(), qint64(0));
        for (int index = 0; index < page.table->topLevelItemCount(); ++index) {
            QVERIFY(!page.table->topLevelItem(index)->isHidden());
            QVERIFY(page.table->isShown(page.table->topLevelItem(index)));
        }
        QVERIFY(page.table->currentItem());

        // Records that come later are shown, and the box keeps its reason.
        page.table->append(longRecords(RecordTable::MaxRows, 3));
        for (int index = 0; index < page.table->topLevelItemCount(); ++index)
            QVERIFY(!page.table->topLevelItem(index)->isHidden());
        QCOMPARE(page.box->filter().error, SearchFilter::kUndecidedText);
    }

    // Records that come while a filter goes over the table are put to it as
    // well, whether they come in the turn of the change or in the turns after:
    // when it is through, nothing is shown or hidden wrongly, and the newest
    // record it took is current.
    void recordsAppendedDuringASweepAreFiltered()
    {
        PageFixture fixture;
        const RecordPage page = recordPage(fixture);
        page.table->append(longRecords(0, RecordTable::MaxRows));
        type(page.box, kSlowFilter);
        QVERIFY(page.table->rowsLeftToFilter() > 0);
        int next = RecordTable::MaxRows;
        page.table->append(longRecords(next, 7));
        next += 7;
        QTimer feeder;
        connect(&feeder, &QTimer::timeout, this, [&] {
            if (next >= 3 * RecordTable::MaxRows / 2)
                return;
            page.table->append(longRecords(next, 5));
            next += 5;
        });
        feeder.start(0);
        QTRY_VERIFY_WITH_TIMEOUT(next >= 3 * RecordTable::MaxRows / 2 && page.table->rowsLeftToFilter() == 0
                                     && wronglyShown(page.table).isEmpty(),
                                 60000);
        feeder.stop();
        QCOMPARE(page.table->topLevelItemCount(), RecordTable::MaxRows);
        QCOMPARE(numberOf(page.table->topLevelItem(RecordTable::MaxRows - 1)), next - 1);
        QCOMPARE(wronglyShown(page.table), QString());
        QVERIFY(!page.box->isSwitchedOff());
        const int newestTaken = (next - 1) / 3 * 3;
        QCOMPARE(numberOf(page.table->currentItem()), newestTaken);
    }
};

QTEST_MAIN(PageFilterTest)
#include "PageFilterTest.moc"
