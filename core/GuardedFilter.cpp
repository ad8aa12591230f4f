#include "core/GuardedFilter.h"

#include "platform/ThreadClock.h"

namespace vn {

void GuardedFilter::set(const SearchFilter& filter)
{
    m_filter = filter;
    m_gaveUp = GaveUp::No;
}

void GuardedFilter::giveUp(GaveUp why) const
{
    if (m_gaveUp != GaveUp::No)
        return;
    m_gaveUp = why;
    if (m_onGaveUp)
        m_onGaveUp();
}

// Only an expression the user wrote can be slow on a row; its cost is the
// thread's processor time, which a busy machine does not stretch.
SearchFilter::Verdict GuardedFilter::decide(QStringView text) const
{
    if (!m_filter.regex)
        return m_filter.decide(text);
    const platform::ThreadClock clock = platform::ThreadClock::ofThisThread();
    const qint64 before = clock.nanos().value_or(0);
    const SearchFilter::Verdict verdict = m_filter.decide(text);
    if (verdict == SearchFilter::Verdict::Undecided)
        giveUp(GaveUp::Undecided);
    else if (clock.nanos().value_or(0) - before > kMaxRowNanos)
        giveUp(GaveUp::Slow);
    return verdict;
}

QString GuardedFilter::reason(GaveUp why)
{
    return why == GaveUp::Undecided ? SearchFilter::kUndecidedText : kSlowText;
}

} // namespace vn
