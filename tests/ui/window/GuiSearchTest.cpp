// A search reads a page as of now, whether it is in front or not, and brings
// up to date only the view it reads: a page behind others keeps its frame
// script's results for its own tick. Its filter goes over the rows a bounded
// piece a turn.

#include "tests/ui/pages/PageFixture.h"

#include "tests/support/TurnWork.h"
#include "ui/pages/ScriptResultsPanel.h"
#include "ui/views/FontWarmup.h"
#include "ui/views/LogView.h"
#include "ui/window/GuiSearch.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QLabel>
#include <QTimer>

#include <ctime>
#include <QTreeWidget>

using namespace vn;
using namespace vn::test;

namespace {

// One frame of the page's example script: 温度 25, 电压 3.3.
const QByteArray Frame = QByteArray::fromHex("AA55C409E40CBC0D");

qint64 recordsHeld(const Channel* channel)
{
    qint64 count = 0;
    for (const auto& [peer, source] : channel->peers())
        count += source ? source->script().seq() : 0;
    return count;
}

QList<qint64> rowSeqs(const QTreeWidget* tree)
{
    QList<qint64> seqs;
    for (int row = 0; row < tree->topLevelItemCount(); ++row)
        seqs.append(tree->topLevelItem(row)->data(0, Qt::UserRole).toJsonObject().value("seq").toInteger());
    return seqs;
}

qint64 threadNanos()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Waits in the window's own loop, which sleeps between events: a test's
// polling wait spins through the loop and would count as the window's work.
bool waitFor(const QFuture<QJsonObject>& answer)
{
    QFutureWatcher<QJsonObject> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<QJsonObject>::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    watcher.setFuture(answer);
    if (!answer.isFinished())
        loop.exec();
    return answer.isFinished();
}

} // namespace

class GuiSearchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hiddenScriptedPageIsSearchedAndCatchesUpOnItsTick()
    {
        PageFixture fixture;
        Window* window = fixture.window.get();
        window->findChild<QTimer*>(QStringLiteral("tickTimer"))->stop();
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        page->applyScript({page->script().code, page->script().testHex, true});
        page->tick({});
        window->showPane(window->newConnection());
        QVERIFY(!page->isVisible());

        constexpr int Frames = 40;
        for (int index = 0; index < Frames; ++index) {
            channel->receive(Frame, QString());
            channel->receive(QStringLiteral("reading %1\r\n").arg(index).toUtf8(), QString());
        }
        QTRY_COMPARE(recordsHeld(channel), Frames);

        // A new filter is tried on the view's rows before the answer comes.
        const QFuture<QJsonObject> later = searchGui(window, channel,
                                                     {{"action", "search_logs"}, {"view_id", page->id()},
                                                      {"filter", QJsonObject{{"text", "reading"}}}});
        QTRY_VERIFY(later.isFinished());
        const QJsonObject answer = later.result();
        QCOMPARE(answer.value("total_matches").toInt(), Frames);
        const QJsonArray rows = answer.value("rows").toArray();
        QCOMPARE(rows.size(), Frames);
        for (int index = 0; index < Frames; ++index)
            QVERIFY2(rows.at(index).toObject().value("text").toString().endsWith(QStringLiteral("reading %1").arg(index)),
                     qPrintable(rows.at(index).toObject().value("text").toString()));
        // The search left the results panel to the page's own tick.
        ScriptResultsPanel* panel = page->scriptResults();
        QCOMPARE(panel->findChild<QTreeWidget*>("scriptResults")->topLevelItemCount(), 0);

        // In front, the page's tick shows every result, in order, at once.
        window->showPane(page);
        page->tick({});
        const QList<qint64> seqs = rowSeqs(panel->findChild<QTreeWidget*>("scriptResults"));
        QCOMPARE(seqs.size(), Frames);
        for (int index = 0; index < Frames; ++index)
            QCOMPARE(seqs.at(index), index + 1);
        QCOMPARE(panel->statusText(), QStringLiteral("%1 条结果").arg(Frames));
        // The newest row is in view, and the fields column shows its text whole.
        QTreeWidgetItem* newest = panel->findChild<QTreeWidget*>("scriptResults")->topLevelItem(Frames - 1);
        const QRect shown = panel->findChild<QTreeWidget*>("scriptResults")->visualItemRect(newest);
        QVERIFY(shown.top() >= 0 && shown.bottom() < panel->findChild<QTreeWidget*>("scriptResults")->viewport()->height());
        QVERIFY(panel->findChild<QTreeWidget*>("scriptResults")->columnWidth(1) > panel->findChild<QTreeWidget*>("scriptResults")->fontMetrics().horizontalAdvance(newest->text(1)));
    }

    // An agent's filter that passed its trial still costs the window its
    // time on every row; on a hidden page of thousands it goes over them a
    // bounded piece a turn before the answer, as in a view that is seen,
    // rather than all in the turn the trial ended in. The same holds for a
    // search that pages with the filter the view holds.
    void filterOnAHiddenPageIsDecidedOverTurns()
    {
        PageFixture fixture;
        Window* window = fixture.window.get();
        window->findChild<QTimer*>(QStringLiteral("tickTimer"))->stop();
        Channel* channel = nullptr;
        SessionPage* page = fixture.open(loopback(), &channel);
        window->showPane(window->newConnection());
        QVERIFY(!page->isVisible());

        // Quadratic in the row for the expression engine: every start tries
        // every split; one row in ten matches.
        constexpr int Rows = 1500;
        const QString missed = QString(200, u'x') + QStringLiteral("q");
        const QString taken = QString(200, u'x') + QStringLiteral("yq");
        QByteArray lines;
        for (int index = 0; index < Rows; ++index)
            lines += ((index % 10 == 0 ? taken : missed) + QStringLiteral("\r\n")).toUtf8();
        channel->receive(lines, QString());
        for (int tick = 0; tick < 20 && page->logView()->lines().size() <= Rows; ++tick)
            page->tick({.whole = true});
        QVERIFY(page->logView()->lines().size() > Rows);

        // The fonts the window warms after it first shows take their own
        // turns; they are not this search's.
        QTRY_VERIFY_WITH_TIMEOUT(FontWarmup::isIdle(), 60000);
        const QJsonObject settings{{"text", ".*x.*yq"}, {"regex", true}};
        // What going over all rows in one turn costs this machine.
        SearchFilter filter;
        filter.restore(settings);
        filter.compile();
        QVERIFY(filter.error.isEmpty());
        const qint64 start = threadNanos();
        int matched = 0;
        for (int index = 0; index < Rows; ++index)
            matched += filter.matches(index % 10 == 0 ? taken : missed) ? 1 : 0;
        const double allAtOnceMs = double(threadNanos() - start) / 1e6;
        QCOMPARE(matched, Rows / 10);
        if (allAtOnceMs < 40)
            QSKIP("the filter is too quick here for one turn of it to stand out");

        // A first search with a quick filter, so that what any search shows
        // the first time (its fonts among them) is not counted below.
        const QFuture<QJsonObject> first = searchGui(window, channel, {{"view_id", page->id()}, {"filter", QJsonObject{{"text", "yq"}}}});
        QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), 60000);
        QCOMPARE(first.result().value("total_matches").toInt(), Rows / 10);

        {
            TurnWork turns;
            const QFuture<QJsonObject> later = searchGui(window, channel,
                                                         {{"view_id", page->id()}, {"filter", settings}, {"limit", 5}});
            QVERIFY(waitFor(later));
            QCOMPARE(later.result().value("total_matches").toInt(), Rows / 10);
            QCOMPARE(later.result().value("rows").toArray().size(), 5);
            const double longest = turns.longestMs();
            QVERIFY2(longest < allAtOnceMs / 2, qPrintable(QStringLiteral("%1 ms against %2").arg(longest).arg(allAtOnceMs)));
        }

        // New rows, with the filter the view holds: paging decides them as
        // it goes too, and reads them.
        channel->receive(lines, QString());
        for (int tick = 0; tick < 20 && page->logView()->lines().size() <= 2 * Rows; ++tick)
            page->tick({.whole = true});
        TurnWork turns;
        const QFuture<QJsonObject> paged = searchGui(window, channel, {{"view_id", page->id()}, {"limit", 5}});
        QVERIFY(waitFor(paged));
        QCOMPARE(paged.result().value("total_matches").toInt(), 2 * Rows / 10);
        const double longest = turns.longestMs();
        QVERIFY2(longest < allAtOnceMs / 2, qPrintable(QStringLiteral("%1 ms against %2").arg(longest).arg(allAtOnceMs)));
    }
};

QTEST_MAIN(GuiSearchTest)
#include "GuiSearchTest.moc"
