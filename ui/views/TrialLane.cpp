#include "ui/views/TrialLane.h"

#include "platform/ThreadClock.h"
#include "ui/views/LogView.h"

#include <QPromise>
#include <QThreadPool>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

namespace vn {

// What a trial's worker shares with the thread that asked for it.
struct TrialWork {
    std::atomic<bool> stop{false};
    // The worker's processor clock and its reading at the start: written
    // before startedNs, read only once startedNs is set.
    platform::ThreadClock clock;
    qint64 cpuStartNs = 0;
    // When the worker began, on the steady clock; -1 while it waits for a thread.
    std::atomic<qint64> startedNs{-1};
    // Set before the worker's thread may go on to other work, whose
    // processor time is no longer the trial's.
    std::atomic<bool> done{false};
    std::atomic<int> outcome{int(TrialText::Outcome::Stopped)};
};

namespace {

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// How often a trial whose worker waits for a thread looks again.
constexpr int kStartLookMs = 5;

} // namespace

FilterRows FilterRows::of(LogView* view)
{
    const QPointer<LogView> guard(view);
    FilterRows rows;
    // Row ids count up and are never used again, so the next id counts
    // every row ever opened.
    rows.taken = [guard]() -> qint64 { return guard ? guard->lines().endId() : 0; };
    rows.held = [guard]() -> qint64 { return guard ? guard->lines().size() : 0; };
    rows.copy = [guard](TrialText& text, qint64 from, qint64 until, const QDeadlineTimer& deadline) -> qint64 {
        return guard ? guard->lines().copyForTrial(text, from, until, deadline) : -1;
    };
    rows.onTaken = [guard](QObject* receiver, std::function<void()> slot) -> QMetaObject::Connection {
        return guard ? QObject::connect(guard.data(), &LogView::rowsTaken, receiver, std::move(slot))
                     : QMetaObject::Connection();
    };
    return rows;
}

FilterRows FilterRows::of(QTreeWidget* tree, std::function<QString(const QTreeWidgetItem*)> text)
{
    const QPointer<QTreeWidget> guard(tree);
    auto taken = std::make_shared<qint64>(tree->topLevelItemCount());
    QObject::connect(tree->model(), &QAbstractItemModel::rowsInserted, tree,
                     [taken](const QModelIndex& parent, int first, int last) {
                         if (!parent.isValid())
                             *taken += last - first + 1;
                     });
    FilterRows rows;
    rows.onTaken = [guard](QObject* receiver, std::function<void()> slot) -> QMetaObject::Connection {
        if (!guard)
            return {};
        return QObject::connect(guard->model(), &QAbstractItemModel::rowsInserted, receiver,
                                [slot = std::move(slot)](const QModelIndex& parent, int, int) {
                                    if (!parent.isValid())
                                        slot();
                                });
    };
    rows.taken = [taken]() -> qint64 { return *taken; };
    rows.held = [guard]() -> qint64 { return guard ? guard->topLevelItemCount() : 0; };
    // A table holds a few hundred rows: copied in one piece.
    rows.copy = [guard, text](TrialText& copied, qint64, qint64, const QDeadlineTimer&) -> qint64 {
        if (!guard)
            return -1;
        const int count = guard->topLevelItemCount();
        std::vector<QString> texts;
        texts.reserve(std::size_t(count));
        qsizetype chars = 0;
        for (int index = 0; index < count; ++index) {
            texts.push_back(text(guard->topLevelItem(index)));
            chars += texts.back().size();
        }
        copied.reserve(chars, count);
        for (const QString& row : texts)
            copied.add(row);
        return -1;
    };
    return rows;
}

TrialRun::TrialRun(TrialLane* lane, const SearchFilter& filter, TrialBudget budget, QObject* parent)
    : QObject(parent), m_lane(lane), m_filter(filter), m_budget(budget)
{
    m_clock.setSingleShot(true);
    m_clock.setTimerType(Qt::PreciseTimer);
    connect(&m_clock, &QTimer::timeout, this, &TrialRun::lookAtClock);
}

TrialRun::~TrialRun()
{
    if (m_lane)
        m_lane->withdraw(this);
}

void TrialRun::begin(std::shared_ptr<TrialWork> work)
{
    m_work = std::move(work);
    m_clock.start(kStartLookMs);
}

void TrialRun::lookAtClock()
{
    if (m_decided || !m_work)
        return;
    const qint64 started = m_work->startedNs.load();
    if (started < 0) {
        // Its worker waits for a thread: the budget counts from its start.
        m_clock.start(kStartLookMs);
        return;
    }
    const qint64 wall = steadyNs() - started;
    const std::optional<qint64> cpuNow = m_work->clock.nanos();
    // Read after the clock: once the worker is done, its thread's clock may
    // count other work, and the worker's own answer is on its way.
    if (m_work->done.load())
        return;
    const qint64 cpu = cpuNow ? *cpuNow - m_work->cpuStartNs : wall;
    if (!m_budget.spent(cpu, wall)) {
        // The worker's processor time grows no faster than the wall clock.
        const qint64 left = std::min(m_budget.cpuNanos - cpu, m_budget.wallNanos - wall);
        m_clock.start(int(left / 1'000'000) + 1);
        return;
    }
    // The worker may be deep in one row: the answer does not wait for it.
    m_work->stop = true;
    decide(false);
}

void TrialRun::decide(bool quick, bool undecidable)
{
    if (m_decided)
        return;
    m_decided = true;
    m_undecidable = undecidable;
    m_clock.stop();
    Q_EMIT decided(quick);
}

TrialLane::TrialLane(QObject* parent) : QObject(parent)
{
    connect(&m_worker, &QFutureWatcher<void>::finished, this, &TrialLane::workerEnded);
    // The next piece a millisecond on, after the timers that came due meanwhile.
    m_copySlice.setSingleShot(true);
    m_copySlice.setTimerType(Qt::PreciseTimer);
    m_copySlice.setInterval(1);
    connect(&m_copySlice, &QTimer::timeout, this, &TrialLane::copyMore);
}

TrialLane::~TrialLane()
{
    // The worker finishes its row and finds nobody; its copy goes with it.
    if (m_work)
        m_work->stop = true;
    m_worker.disconnect(this);
}

void TrialLane::setRows(FilterRows rows)
{
    m_rows = std::move(rows);
}

TrialRun* TrialLane::start(const SearchFilter& filter, qint64 budgetMillis, QObject* owner)
{
    std::erase_if(m_waiting, [](const QPointer<TrialRun>& run) { return !run; });
    if (int(m_waiting.size()) >= kMaxWaiting)
        return nullptr;
    auto* run = new TrialRun(this, filter, TrialBudget::ofMillis(budgetMillis), owner);
    m_waiting.push_back(run);
    next();
    return run;
}

void TrialLane::next()
{
    if (m_copying || m_work)
        return;
    std::erase_if(m_waiting, [](const QPointer<TrialRun>& run) { return !run; });
    if (m_waiting.empty())
        return;
    m_running = m_waiting.front();
    m_waiting.pop_front();
    Q_EMIT roomMade();
    // The rows as they are now, a piece a turn; the view goes on meanwhile.
    m_copying = true;
    m_text = std::make_shared<TrialText>();
    m_copyFrom = -1;
    m_copyUntil = m_rows ? m_rows.taken() : 0;
    copyMore();
}

void TrialLane::copyMore()
{
    if (!m_running) {
        // Withdrawn while its rows were copied.
        m_copying = false;
        m_text.reset();
        next();
        return;
    }
    if (m_rows) {
        QDeadlineTimer deadline;
        deadline.setPreciseRemainingTime(0, kCopySliceNanos, Qt::PreciseTimer);
        m_copyFrom = m_rows.copy(*m_text, m_copyFrom, m_copyUntil, deadline);
        if (m_copyFrom >= 0) {
            m_copySlice.start();
            return;
        }
    }
    m_copying = false;
    startWorker(m_running);
}

void TrialLane::startWorker(TrialRun* run)
{
    // The criteria travel as typed and are compiled on the worker, so that no
    // compiled expression is shared between threads.
    SearchFilter criteria;
    criteria.text = run->m_filter.text;
    criteria.case_sensitive = run->m_filter.case_sensitive;
    criteria.whole_word = run->m_filter.whole_word;
    criteria.regex = run->m_filter.regex;
    criteria.logical = run->m_filter.logical;
    const TrialBudget budget = run->m_budget;
    std::shared_ptr<const TrialText> text = std::move(m_text);
    auto work = std::make_shared<TrialWork>();
    auto promise = std::make_shared<QPromise<void>>();
    m_worker.setFuture(promise->future());
    m_work = work;
    run->begin(work);
    QThreadPool::globalInstance()->start([promise, work, text, criteria, budget]() mutable {
        promise->start();
        const TrialClocks clocks = TrialClocks::ofThisThread();
        work->clock = platform::ThreadClock::ofThisThread();
        work->cpuStartNs = work->clock.nanos().value_or(0);
        work->startedNs = steadyNs();
        criteria.compile();
        work->outcome = int(text->run(criteria, budget, clocks, work->stop));
        work->done = true;
        promise->finish();
    });
}

void TrialLane::workerEnded()
{
    if (!m_work)
        return;
    const auto outcome = TrialText::Outcome(m_work->outcome.load());
    m_work.reset();
    if (TrialRun* run = m_running.data()) {
        m_running = nullptr;
        run->decide(outcome == TrialText::Outcome::Passed, outcome == TrialText::Outcome::Undecided);
    }
    next();
}

void TrialLane::withdraw(TrialRun* run)
{
    if (std::erase_if(m_waiting, [run](const QPointer<TrialRun>& waiting) { return !waiting || waiting.data() == run; }))
        Q_EMIT roomMade();
    if (m_running.data() == run) {
        m_running = nullptr;
        if (m_work)
            m_work->stop = true;
    }
}

} // namespace vn
