// Criteria an agent set on a filter box are held to the trial their search
// passed while the view's rows change; a filter that turns slow is switched
// off in the box and not saved.

#include "tests/ui/views/LogTestSupport.h"
#include "ui/views/FilterBox.h"
#include "ui/views/FilterTrial.h"
#include "ui/views/LogLines.h"
#include "ui/views/LogView.h"
#include "ui/views/TrialLane.h"
#include "ui/views/TrialText.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>

using namespace vn;

namespace {

// Slow on a line of letters without an end mark, tens of milliseconds a line
// of 500, yet decided within the engine's step limit: each letter looks ahead
// over the rest of the line for its like, again for every way back.
const QJsonObject Slow{{"text", R"((?:(\w)(?=\w*\1))+[!?])"}, {"regex", true}};
const QJsonObject Quick{{"text", "a+$"}, {"regex", true}};
// Backtracks without end on a line of x: the engine gives up on the first.
const QJsonObject Undecidable{{"text", R"((x+)+\d)"}, {"regex", true}};
const QString SlowLine(500, QLatin1Char('a'));
// A trial that has to go over these many slow rows runs far past its second.
constexpr int SlowRows = 200;
// Long enough for a trial of a second on a machine with every core busy.
constexpr int Patience = 60000;

QJsonObject line(const QString& text)
{
    return vn::test::journalEvent(QStringLiteral("rx"), text.toUtf8() + "\n");
}

// A log view with its filter box, wired as a page wires them.
struct Desk {
    LogView view;
    FilterBox box;

    Desk()
    {
        QObject::connect(&box, &FilterBox::criteriaChanged, &view, [this] { view.setFilter(box.filter()); });
        box.setRows(FilterRows::of(&view));
    }

    void receive(int count, const QString& text = SlowLine)
    {
        for (int index = 0; index < count; ++index)
            view.feed(line(text));
    }

    // What an agent's search does once its filter passed on the rows held.
    void setByAgent(const QJsonObject& criteria)
    {
        box.restore(criteria);
        box.holdToTrial();
    }

    int shown() const
    {
        int count = 0;
        for (int index = 0; index < view.lines().size(); ++index)
            count += view.lines().isShown(view.lines().at(index)) ? 1 : 0;
        return count;
    }
};

// Counts the looks an object was asked for from the event loop (posted
// calls) and the timer events it got.
class Wakes : public QObject {
public:
    explicit Wakes(QObject* watched) { watched->installEventFilter(this); }
    int looks = 0;
    int ticks = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        looks += event->type() == QEvent::MetaCall ? 1 : 0;
        ticks += event->type() == QEvent::Timer ? 1 : 0;
        return false;
    }
};

} // namespace

class FilterTrialTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The agent set it on an empty log; the rows that came later find it out.
    void slowFilterIsSwitchedOffAsRowsArrive()
    {
        Desk desk;
        desk.setByAgent(Slow);
        QVERIFY(desk.box.setByAgent());
        QCOMPARE(desk.box.savedSettings().value(FilterBox::kSetByAgent).toBool(), true);
        QSignalSpy off(&desk.box, &FilterBox::switchedOff);
        QSignalSpy changed(&desk.box, &FilterBox::criteriaChanged);

        // The window keeps turning while the trial runs: it goes a slice a turn.
        int turns = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&turns] { ++turns; });
        ticker.start(0);
        desk.receive(SlowRows);
        QVERIFY(QTest::qWaitFor([&off] { return off.count() > 0; }, Patience));
        QVERIFY2(turns > 20, qPrintable(QString::number(turns)));

        QCOMPARE(off.count(), 1);
        QCOMPARE(changed.count(), 1);
        QVERIFY(desk.box.isSwitchedOff());
        QVERIFY(!desk.box.setByAgent());
        QCOMPARE(desk.box.filter().error, FilterTrial::kSwitchedOffText);
        QVERIFY(desk.box.property("invalidFilter").toBool());
        QVERIFY(desk.box.toolTip().startsWith(FilterTrial::kSwitchedOffText));
        // The criteria stay in sight, every line is shown, and nothing is saved.
        QCOMPARE(desk.box.text(), Slow.value("text").toString());
        QCOMPARE(desk.shown(), SlowRows);
        QCOMPARE(desk.box.savedSettings(), SearchFilter().settings());

        // Editing the box makes the criteria the user's own again.
        desk.box.setText(QStringLiteral("b"));
        QVERIFY(!desk.box.isSwitchedOff());
        QVERIFY(desk.box.filter().error.isEmpty());
        QCOMPARE(desk.box.savedSettings().value("text").toString(), QStringLiteral("b"));
        QCOMPARE(desk.shown(), 0);
    }

    // An agent's criteria the expression engine gives up on are switched off
    // at the first row it meets, saying so, without waiting out the budget.
    void undecidableFilterIsSwitchedOffSayingSo()
    {
        Desk desk;
        desk.setByAgent(Undecidable);
        QSignalSpy off(&desk.box, &FilterBox::switchedOff);
        desk.receive(SlowRows, QString(100, QLatin1Char('x')));
        QVERIFY(QTest::qWaitFor([&off] { return off.count() > 0; }, Patience));
        QCOMPARE(desk.box.filter().error, SearchFilter::kUndecidedText);
        QVERIFY(desk.box.toolTip().startsWith(SearchFilter::kUndecidedText));
        QCOMPARE(desk.shown(), SlowRows);
        QCOMPARE(desk.box.savedSettings(), SearchFilter().settings());
    }

    // A filter that stays quick passes trial after trial and stays on.
    void quickFilterStaysAsRowsArrive()
    {
        Desk desk;
        desk.setByAgent(Quick);
        desk.receive(FilterTrial::kMinRows);
        QVERIFY(QTest::qWaitFor([&desk] { return desk.box.trial() && desk.box.trial()->trials() >= 1; }, Patience));
        desk.receive(2 * FilterTrial::kMinRows);
        QVERIFY(QTest::qWaitFor([&desk] { return desk.box.trial() && desk.box.trial()->trials() >= 2; }, Patience));
        QVERIFY(!desk.box.isSwitchedOff());
        QVERIFY(desk.box.setByAgent());
        QCOMPARE(desk.shown(), 3 * int(FilterTrial::kMinRows));
        QJsonObject saved = Quick;
        saved.insert("case_sensitive", false);
        saved.insert("whole_word", false);
        saved.insert("logical", false);
        saved.insert(FilterBox::kSetByAgent, true);
        QCOMPARE(desk.box.savedSettings(), saved);
    }

    // A trial sleeps while no rows come: it looks once the loop is through
    // with rows that came, however many came in that turn, and when a trial
    // of its own ends; nothing of it runs by the clock.
    void trialLooksWhenRowsComeAndNotOtherwise()
    {
        Desk desk;
        desk.setByAgent(Quick);
        auto* trial = const_cast<FilterTrial*>(desk.box.trial());
        QVERIFY(trial);
        Wakes wakes(trial);
        const auto asleep = [&] {
            QCoreApplication::sendPostedEvents();
            const QList<QTimer*> timers = trial->findChildren<QTimer*>();
            return !trial->running() && !desk.box.lane()->busy()
                && std::none_of(timers.begin(), timers.end(), [](const QTimer* timer) { return timer->isActive(); });
        };
        QVERIFY(asleep());
        QCOMPARE(wakes.looks, 0);

        // Fewer rows than a trial needs, in one turn: one look, no trial.
        desk.receive(int(FilterTrial::kMinRows) - 1, QStringLiteral("aaa"));
        QTRY_COMPARE(wakes.looks, 1);
        QVERIFY(asleep());
        QCOMPARE(trial->trials(), 0);

        // The row that makes them enough: a trial, and one look after it.
        desk.receive(1, QStringLiteral("aaa"));
        QTRY_COMPARE(trial->trials(), 1);
        QTRY_COMPARE(wakes.looks, 3);
        QVERIFY(asleep());
        QCOMPARE(wakes.looks, 3);
        QCOMPARE(wakes.ticks, 0);
        QCOMPARE(trial->trials(), 1);
        QVERIFY(!desk.box.isSwitchedOff());
    }

    // An agent that gives the same criteria again does not restart the count
    // of rows since the last trial: the rows before and after count together.
    void sameCriteriaAgainKeepTheirTrial()
    {
        Desk desk;
        desk.setByAgent(Slow);
        const FilterTrial* trial = desk.box.trial();
        const int half = int(FilterTrial::kMinRows) * 2 / 3;
        desk.receive(half);
        desk.setByAgent(Slow);
        QCOMPARE(desk.box.trial(), trial);
        QSignalSpy off(&desk.box, &FilterBox::switchedOff);
        desk.receive(half);
        QVERIFY(off.wait(Patience));
    }

    // Few new rows do not start a trial; a user's criteria are never tried.
    void whoseCriteriaAreTried()
    {
        Desk desk;
        desk.setByAgent(Quick);
        QVERIFY(desk.box.trial());
        desk.box.restore(Slow);
        QVERIFY(!desk.box.trial());
        QVERIFY(!desk.box.setByAgent());
        QCOMPARE(desk.box.savedSettings().contains(FilterBox::kSetByAgent), false);

        // Saved as an agent's, criteria come back on trial after a restart.
        Desk restarted;
        QJsonObject saved = Slow;
        saved.insert(FilterBox::kSetByAgent, true);
        restarted.box.restore(saved);
        QVERIFY(restarted.box.trial());
        QSignalSpy off(&restarted.box, &FilterBox::switchedOff);
        restarted.receive(SlowRows);
        QVERIFY(off.wait(Patience));
        QCOMPARE(restarted.box.savedSettings(), SearchFilter().settings());

        // Criteria that do not compile are not held to anything.
        Desk broken;
        broken.setByAgent(QJsonObject{{"text", "("}, {"regex", true}});
        QVERIFY(!broken.box.setByAgent());
        QVERIFY(!broken.box.trial());
    }

    // One view's rows are gone over by one worker at a time: trials wait
    // their turn, at most kMaxWaiting of them behind the one that runs, and
    // every trial taken is answered; one withdrawn while it waits is not
    // run, and a quick filter behind slow ones still passes.
    void trialsTakeTheirTurn()
    {
        Desk desk;
        desk.receive(SlowRows);
        TrialLane* lane = desk.box.lane();
        SearchFilter slow;
        slow.restore(Slow);
        SearchFilter quick;
        quick.restore(Quick);
        QObject owner;
        QList<bool> verdicts;
        const auto take = [&](TrialRun* run) {
            connect(run, &TrialRun::decided, &owner, [&verdicts](bool passed) { verdicts.append(passed); });
        };
        constexpr qint64 Budget = 100;
        for (int index = 0; index < TrialLane::kMaxWaiting; ++index) {
            TrialRun* run = lane->start(slow, Budget, &owner);
            QVERIFY(run);
            take(run);
        }
        TrialRun* withdrawn = lane->start(quick, Budget, &owner);
        QVERIFY(withdrawn);
        QVERIFY(!lane->start(slow, Budget, &owner));
        delete withdrawn;
        TrialRun* last = lane->start(quick, FilterTrial::kBudgetMillis, &owner);
        QVERIFY(last);
        take(last);
        QVERIFY(lane->busy());
        QVERIFY(QTest::qWaitFor([&verdicts] { return verdicts.size() == TrialLane::kMaxWaiting + 1; }, Patience));
        QCOMPARE(verdicts, QList<bool>({false, false, true}));
        QVERIFY(QTest::qWaitFor([lane] { return !lane->busy(); }, Patience));
    }

    // The text a trial goes over: every row, and a row that goes on from
    // another joined with it, as the view matches them; copied a piece at a
    // time, and only the rows taken in before the copy began.
    void trialTextHoldsTheRowsAsTheViewMatchesThem()
    {
        LogLines lines;
        const LogFormat plain{};
        const qint64 head = lines.open(QStringLiteral("RX  "), plain);
        lines.append(head, QStringLiteral("temp=2"), plain);
        const qint64 rest = lines.open(QStringLiteral("RX  "), plain, head);
        lines.append(rest, QStringLiteral("5 ok"), plain);
        const qint64 other = lines.open(QStringLiteral("TX  "), plain);
        lines.append(other, QStringLiteral("set"), plain);
        const qint64 until = lines.endId();
        lines.append(lines.open(QStringLiteral("RX  "), plain), QStringLiteral("later"), plain);

        // A deadline already past: a row a piece.
        TrialText text;
        int pieces = 0;
        qint64 from = -1;
        do {
            from = lines.copyForTrial(text, from, until, QDeadlineTimer(0));
            ++pieces;
        } while (from >= 0 && pieces < 10);
        QCOMPARE(pieces, 3);
        QCOMPARE(text.rows(), qsizetype(3));
        // "RX  temp=2", "RX  5 ok", "RX  temp=25 ok", "TX  set"
        QCOMPARE(text.chars(), qsizetype(10 + 8 + 14 + 7));

        std::atomic<bool> stop{false};
        SearchFilter across;
        across.text = QStringLiteral("temp=25");
        across.compile();
        const TrialBudget unbounded{std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max()};
        const TrialClocks clocks = TrialClocks::ofThisThread();
        QCOMPARE(text.run(across, unbounded, clocks, stop), TrialText::Outcome::Passed);
        stop = true;
        QCOMPARE(text.run(across, unbounded, clocks, stop), TrialText::Outcome::Stopped);

        // A row the engine gives up on ends the trial: no budget decides it.
        stop = false;
        TrialText runOfX;
        runOfX.add(QString(100, QLatin1Char('x')));
        runOfX.add(QStringLiteral("x1"));
        SearchFilter undecidable;
        undecidable.restore(Undecidable);
        QCOMPARE(runOfX.run(undecidable, unbounded, clocks, stop), TrialText::Outcome::Undecided);
    }

    // A trial is bounded by what the filter costs its thread, not by how long
    // the machine makes it wait: a quick filter with every core busy (its
    // thread gets a share of a processor) passes, a slow one fails however
    // idle the machine, and a thread that gets almost no processor at all is
    // stopped at the wall-clock ceiling. The clocks here advance by a given
    // step a row, so the verdict cannot depend on the machine.
    void budgetIsProcessorTime_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<qint64>("cpuMicrosPerRow");
        QTest::addColumn<qint64>("wallMicrosPerRow");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("rowsMatched");
        const int passed = int(TrialText::Outcome::Passed);
        const int slow = int(TrialText::Outcome::Slow);
        // A budget of a second: the wall-clock ceiling is five.
        QTest::newRow("quick, idle machine") << 100 << qint64(5000) << qint64(5000) << passed << 100;
        QTest::newRow("quick, every core busy") << 100 << qint64(5000) << qint64(40000) << passed << 100;
        QTest::newRow("just under the budget") << 100 << qint64(9990) << qint64(30000) << passed << 100;
        QTest::newRow("the budget spent at the last row") << 100 << qint64(10000) << qint64(10000) << slow << 100;
        QTest::newRow("slow, idle machine") << 100 << qint64(20000) << qint64(20000) << slow << 50;
        QTest::newRow("slow, every core busy") << 100 << qint64(20000) << qint64(45000) << slow << 50;
        QTest::newRow("starved past the ceiling") << 100 << qint64(100) << qint64(100000) << slow << 50;
    }

    void budgetIsProcessorTime()
    {
        QFETCH(int, rows);
        QFETCH(qint64, cpuMicrosPerRow);
        QFETCH(qint64, wallMicrosPerRow);
        QFETCH(int, outcome);
        QFETCH(int, rowsMatched);
        TrialText text;
        for (int index = 0; index < rows; ++index)
            text.add(QStringLiteral("row"));
        // Each row's match moves both clocks on by its step.
        struct Machine {
            qint64 cpu = 0;
            qint64 wall = 0;
            int matched = 0;
        };
        auto machine = std::make_shared<Machine>();
        SearchFilter counting;
        counting.text = QStringLiteral("row");
        counting.compile();
        TrialClocks clocks;
        clocks.cpu = [machine] { return machine->cpu; };
        clocks.wall = [machine, cpuMicrosPerRow, wallMicrosPerRow, rows] {
            // Read once before the rows and once after each.
            if (machine->matched < rows + 1) {
                if (machine->matched > 0) {
                    machine->cpu += cpuMicrosPerRow * 1000;
                    machine->wall += wallMicrosPerRow * 1000;
                }
                ++machine->matched;
            }
            return machine->wall;
        };
        const std::atomic<bool> stop{false};
        QCOMPARE(int(text.run(counting, TrialBudget::ofMillis(1000), clocks, stop)), outcome);
        QCOMPARE(machine->matched - 1, rowsMatched);
    }

    // The rows of a record table count as they are appended, and a slow
    // filter over them is found out the same way.
    void recordRows()
    {
        QTreeWidget tree;
        FilterBox box;
        box.setRows(FilterRows::of(&tree, [](const QTreeWidgetItem* item) { return item->text(0); }));
        box.restore(Slow);
        box.holdToTrial();
        QSignalSpy off(&box, &FilterBox::switchedOff);
        for (int index = 0; index < SlowRows; ++index)
            tree.addTopLevelItem(new QTreeWidgetItem(QStringList{SlowLine}));
        QVERIFY(off.wait(Patience));
        QVERIFY(box.isSwitchedOff());
    }
};

QTEST_MAIN(FilterTrialTest)
#include "FilterTrialTest.moc"
