// The user's own filter on a page full of rows: criteria the expression
// engine cannot decide are an error in the box, never "no line matches", and
// a slow filter goes over the rows a piece a turn, saying how far it got.

#include "PageFixture.h"

#include "ui/kit/IconButton.h"
#include "ui/pages/SessionToolbar.h"
#include "ui/views/FilterBox.h"
#include "ui/views/FilterTrial.h"
#include "ui/views/LogLines.h"
#include "ui/views/LogView.h"

#include <QSignalSpy>
#include <QToolButton>

using namespace vn;
using namespace vn::test;

namespace {

// The page holds `count` rows of `row`, all laid out.
void fill(PageFixture& fixture, SessionPage* page, Channel* channel, int count, const QString& row)
{
    for (int index = 0; index < count; ++index)
        fixture.engine.journal.append(channel->id(), QStringLiteral("rx"), row.toUtf8() + '\n', QString(), QString(),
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
    if (!box->regexButton->isChecked())
        QTest::mouseClick(box->regexButton, Qt::LeftButton);
    QTest::keyClicks(box, text);
}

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
        QCOMPARE(box->filter.error, SearchFilter::kUndecidedText);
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
        QVERIFY(box->filter.error.isEmpty());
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
        QVERIFY(box->filter.error.isEmpty());
        QCOMPARE(shownRows(view), 0);
    }
};

QTEST_MAIN(PageFilterTest)
#include "PageFilterTest.moc"
