#pragma once

#include "core/SearchFilter.h"
#include "ui/views/TrialText.h"

#include <QDeadlineTimer>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

class QTreeWidget;
class QTreeWidgetItem;

namespace vn {

class LogView;
class TrialLane;
struct TrialWork;

// The rows a filter box filters, as the trial of a filter sees them.
struct FilterRows {
    // How many rows the view has taken in since it was made; only grows.
    std::function<qint64()> taken;
    // How many rows it holds now.
    std::function<qint64()> held;
    // Copies the text of the rows, as the view matches them, into a trial's
    // text a piece at a time: `from` is where the last piece ended (-1 at
    // first), `until` the count of rows taken when the copy began, so a flood
    // of new rows does not keep it going. Returns where to go on, or -1 once
    // every row is in; stops at the deadline.
    std::function<qint64(TrialText& text, qint64 from, qint64 until, const QDeadlineTimer& deadline)> copy;
    // Calls `slot` whenever the view has taken in rows, while `receiver`
    // lives: who waits for rows sleeps until they come.
    std::function<QMetaObject::Connection(QObject* receiver, std::function<void()> slot)> onTaken;

    explicit operator bool() const { return bool(taken) && bool(held) && bool(copy) && bool(onTaken); }

    // The rows of a log view.
    static FilterRows of(LogView* view);
    // The top-level rows of a tree, each matched by the text `text` gives.
    static FilterRows of(QTreeWidget* tree, std::function<QString(const QTreeWidgetItem*)> text);
};

// One trial of a filter on a view's rows: whether it matches all of them
// within its budget (see TrialBudget: the worker's processor time, with a
// wall-clock ceiling some times larger). It runs on a worker thread over a
// copy of the rows made when its turn on the lane comes (a few milliseconds
// of copying a turn), so the window goes on meanwhile however slow the
// filter is. `decided` comes once, on the thread that asked; when the budget
// is up the answer is "slow" at once, and the worker, which cannot be
// interrupted within a row, finishes that row and is let go. Deleting a run
// before its answer withdraws it.
class TrialRun : public QObject {
    Q_OBJECT
public:
    ~TrialRun() override;

    bool isDecided() const { return m_decided; }
    // Not quick because the expression engine gave up on a row: the filter
    // cannot decide it, however long it is given.
    bool undecidable() const { return m_undecidable; }

Q_SIGNALS:
    void decided(bool quick);

private:
    // A run is one entry of its lane's queue: only the lane makes, starts and
    // decides it.
    friend class TrialLane;
    TrialRun(TrialLane* lane, const SearchFilter& filter, TrialBudget budget, QObject* parent);
    void begin(std::shared_ptr<TrialWork> work);
    void lookAtClock();
    void decide(bool quick, bool undecidable = false);

    QPointer<TrialLane> m_lane;
    SearchFilter m_filter;
    TrialBudget m_budget;
    std::shared_ptr<TrialWork> m_work;
    QTimer m_clock;
    bool m_decided = false;
    bool m_undecidable = false;
};

// The trials of one view's filters, taken one at a time: at most one worker
// thread goes over the view's rows at any time, a worker let go at the end
// of its budget included, and at most kMaxWaiting trials wait their turn.
// However many searches agents send, a view never has more than one thread
// matching its rows, and every trial ends within its budget and a row.
class TrialLane : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxWaiting = 2;
    // How long a turn of the window's loop copies rows for a trial: a log
    // full of the longest rows is some 33 MB of text.
    static constexpr qint64 kCopySliceNanos = 3'000'000;

    explicit TrialLane(QObject* parent = nullptr);
    ~TrialLane() override;

    void setRows(FilterRows rows);
    const FilterRows& rows() const { return m_rows; }

    // A trial of the filter on the rows as they are when its turn comes, a
    // child of `owner`, with `budgetMillis` of the worker's processor time.
    // Null when kMaxWaiting trials wait already.
    TrialRun* start(const SearchFilter& filter, qint64 budgetMillis, QObject* owner);
    // A trial's rows are being copied or a worker goes over them, or a
    // trial waits for its turn.
    bool busy() const { return m_copying || bool(m_work) || !m_waiting.empty(); }

Q_SIGNALS:
    // A waiting trial has taken its turn or was withdrawn: one that found
    // no room (start gave null) may ask again.
    void roomMade();

private:
    // The queue's other half: a run hands its turn back and withdraws itself.
    friend class TrialRun;
    void next();
    void copyMore();
    void startWorker(TrialRun* run);
    void workerEnded();
    void withdraw(TrialRun* run);

    FilterRows m_rows;
    std::deque<QPointer<TrialRun>> m_waiting;
    QPointer<TrialRun> m_running;
    // The copy of the rows for the trial whose turn it is, while it is made.
    bool m_copying = false;
    std::shared_ptr<TrialText> m_text;
    qint64 m_copyFrom = -1;
    qint64 m_copyUntil = 0;
    QTimer m_copySlice;
    std::shared_ptr<TrialWork> m_work;
    QFutureWatcher<void> m_worker;
};

} // namespace vn
