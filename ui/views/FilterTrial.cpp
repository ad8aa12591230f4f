#include "ui/views/FilterTrial.h"

#include <algorithm>

namespace vn {

FilterTrial::FilterTrial(const SearchFilter& filter, TrialLane* lane, QObject* parent)
    : QObject(parent)
    , m_filter(filter)
    , m_lane(lane)
{
    if (!m_lane || !m_lane->rows())
        return;
    m_takenAtTrial = m_lane->rows().taken();
    m_heldAtTrial = m_lane->rows().held();
    m_lane->rows().onTaken(this, [this] { lookSoon(); });
    // A lane that had no room for a trial tells when it has.
    connect(m_lane, &TrialLane::roomMade, this, [this] {
        if (m_waitingForRoom)
            lookSoon();
    });
}

void FilterTrial::lookSoon()
{
    // A view takes rows one at a time, thousands in a turn when they flood:
    // one look after them sees them all for the price of two numbers.
    if (m_lookDue || m_run || m_ended)
        return;
    m_lookDue = true;
    QMetaObject::invokeMethod(this, &FilterTrial::look, Qt::QueuedConnection);
}

void FilterTrial::look()
{
    m_lookDue = false;
    if (m_run || m_ended || !m_lane || !m_lane->rows())
        return;
    const FilterRows& rows = m_lane->rows();
    const qint64 taken = rows.taken();
    if (taken - m_takenAtTrial < std::max(kMinRows, m_heldAtTrial / 2))
        return;
    // A lane with trials waiting already takes this one when it has room.
    TrialRun* run = m_lane->start(m_filter, kBudgetMillis, this);
    m_waitingForRoom = !run;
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
    if (quick) {
        // Rows that came while it ran may be enough for the next.
        lookSoon();
        return;
    }
    m_ended = true;
    Q_EMIT failed(undecidable ? SearchFilter::kUndecidedText : kSwitchedOffText);
}

} // namespace vn
