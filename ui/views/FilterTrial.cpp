#include "ui/views/FilterTrial.h"

#include <algorithm>

namespace vn {

FilterTrial::FilterTrial(const SearchFilter& filter, TrialLane* lane, QObject* parent)
    : QObject(parent)
    , m_filter(filter)
    , m_lane(lane)
{
    if (m_lane && m_lane->rows()) {
        m_takenAtTrial = m_lane->rows().taken();
        m_heldAtTrial = m_lane->rows().held();
    }
    // Looking costs two numbers; a coarse timer shares its wake-ups.
    m_watch.setInterval(kWatchMillis);
    m_watch.setTimerType(Qt::CoarseTimer);
    connect(&m_watch, &QTimer::timeout, this, &FilterTrial::watch);
    m_watch.start();
}

void FilterTrial::watch()
{
    if (m_run || m_ended || !m_lane || !m_lane->rows())
        return;
    const FilterRows& rows = m_lane->rows();
    const qint64 taken = rows.taken();
    if (taken - m_takenAtTrial < std::max(kMinRows, m_heldAtTrial / 2))
        return;
    // A lane with trials waiting already takes this one at a later look.
    TrialRun* run = m_lane->start(m_filter, kBudgetMillis, this);
    if (!run)
        return;
    m_takenAtTrial = taken;
    m_heldAtTrial = rows.held();
    m_run = run;
    connect(run, &TrialRun::decided, this, &FilterTrial::verdict);
}

void FilterTrial::verdict(bool quick)
{
    const bool undecidable = m_run && m_run->undecidable();
    if (m_run)
        m_run->deleteLater();
    m_run = nullptr;
    ++m_trials;
    if (quick)
        return;
    m_ended = true;
    m_watch.stop();
    Q_EMIT failed(undecidable ? SearchFilter::kUndecidedText : kSwitchedOffText);
}

} // namespace vn
