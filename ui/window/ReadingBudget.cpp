#include "ui/window/ReadingBudget.h"

#include "ui/pages/Pane.h"

#include <algorithm>

namespace vn {

bool ReadingBudget::read(const QList<Pane*>& pages, qint64 newestEvent)
{
    // The pages in front first; then the others, within the budget. Thirty
    // idle pages behind others each looking at their channel 25 times a
    // second were most of an idle window's processor time.
    m_quietTicks = newestEvent == m_newestEvent ? m_quietTicks + 1 : 0;
    m_newestEvent = newestEvent;
    const bool lookBehind = m_quietTicks % kQuietBehindEvery == 0;
    bool frontWaiting = false;
    m_behind.clear();
    for (Pane* page : pages) {
        if (page->isVisible()) {
            frontWaiting = page->tick({}) || frontWaiting;
        } else if (lookBehind) {
            m_behind.append(page);
        }
    }
    if (lookBehind)
        m_behindWaiting = readBehind(m_behind);
    return frontWaiting || m_behindWaiting || m_quietTicks < kQuietBehindEvery;
}

bool ReadingBudget::readBehind(const QList<Pane*>& pages)
{
    m_waiting.clear();
    for (Pane* page : pages) {
        if (page->tick({.share = kOwnShare}))
            m_waiting.append(page);
    }
    if (m_waiting.isEmpty())
        return false;
    // A page that a busy tick left without time reads first in a later one.
    m_first %= m_waiting.size();
    std::rotate(m_waiting.begin(), m_waiting.begin() + m_first, m_waiting.end());
    ++m_first;
    m_clock.start();
    bool more = false;
    for (qsizetype index = 0; index < m_waiting.size(); ++index) {
        const qint64 left = kBacklogNanos - m_clock.nsecsElapsed();
        if (left <= 0)
            return true;
        // What is left, split evenly among the pages still to read: one that
        // needs less leaves the rest to those after it.
        const qint64 slice = left / (m_waiting.size() - index);
        more = m_waiting[index]->tick({.share = ReadShare{slice, 0, 0, slice}, .readOnly = true}) || more;
    }
    return more;
}

} // namespace vn
