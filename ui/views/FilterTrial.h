#pragma once

#include "core/GuardedFilter.h"
#include "core/SearchFilter.h"
#include "ui/views/TrialLane.h"

#include <QObject>
#include <QPointer>

namespace vn {

// Holds a filter an agent set to the trial its search passed: matching every
// row the view holds within a second. The agent may have set it on a view
// with few rows or none, so the trial is run again whenever the rows have
// changed a lot since the last one: by half of the rows that one went over,
// and by at least kMinRows. Each trial goes over a copy of the rows on the
// view's trial lane, away from the window's thread, so the window keeps
// answering while a slow filter is found out. A filter that runs past the
// second has failed, as has one the expression engine gives up on: `failed`
// is emitted once, with the reason the filter box shows, and the trial ends.
class FilterTrial : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kBudgetMillis = 1000;
    static constexpr qint64 kMinRows = 32;
    // What the filter box says of criteria that failed.
    static constexpr const QString& kSwitchedOffText = GuardedFilter::kSlowText;

    // The filter has just passed a trial over the rows the lane's view holds now.
    FilterTrial(const SearchFilter& filter, TrialLane* lane, QObject* parent = nullptr);

    const SearchFilter& filter() const { return m_filter; }
    bool running() const { return bool(m_run); }
    bool ended() const { return m_ended; }
    // Trials run to their end, passed or failed.
    int trials() const { return m_trials; }

Q_SIGNALS:
    void failed(const QString& reason);

private:
    // Looks once the loop is through with what the turn brought.
    void lookSoon();
    void look();
    void verdict(bool quick);

    SearchFilter m_filter;
    QPointer<TrialLane> m_lane;
    QPointer<TrialRun> m_run;
    bool m_lookDue = false;
    bool m_waitingForRoom = false; // the lane had none for the last trial
    qint64 m_takenAtTrial = 0;
    qint64 m_heldAtTrial = 0;
    int m_trials = 0;
    bool m_ended = false;
};

} // namespace vn
