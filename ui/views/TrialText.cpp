#include "ui/views/TrialText.h"

#include "platform/ThreadClock.h"

#include <chrono>

namespace vn {

namespace {

qint64 steadyNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The processor clock is a system call, the steady clock is not: a thread
// uses no more processor time than passes on the wall, so the processor
// clock is read again only once this much has passed since it was last.
constexpr qint64 kCpuLookNanos = 1'000'000;

} // namespace

TrialClocks TrialClocks::ofThisThread()
{
    const platform::ThreadClock clock = platform::ThreadClock::ofThisThread();
    TrialClocks clocks;
    clocks.wall = steadyNanos;
    if (clock.nanos())
        clocks.cpu = [clock] { return clock.nanos().value_or(0); };
    else
        clocks.cpu = steadyNanos;
    return clocks;
}

void TrialText::reserve(qsizetype chars, qsizetype rows)
{
    m_chars.reserve(chars);
    m_spans.reserve(std::size_t(rows));
}

void TrialText::add(QStringView text)
{
    m_spans.push_back(Span{m_chars.size(), text.size(), false});
    m_chars.append(text);
    ++m_rows;
}

void TrialText::addJoined(QStringView text)
{
    m_spans.push_back(Span{m_chars.size(), text.size(), true});
    m_chars.append(text);
}

TrialText::Outcome TrialText::run(const SearchFilter& filter, const TrialBudget& budget, const TrialClocks& clocks,
                                  const std::atomic<bool>& stop) const
{
    const qint64 wallStart = clocks.wall();
    const qint64 cpuStart = clocks.cpu();
    qint64 cpuUsed = 0;
    qint64 cpuLookedAt = wallStart;
    bool matched = false;
    for (const Span& span : m_spans) {
        if (stop.load(std::memory_order_relaxed))
            return Outcome::Stopped;
        if (span.ifMissed && matched)
            continue;
        // Borrowed, not copied: the buffer outlives the match.
        const SearchFilter::Verdict verdict
            = filter.decide(QString::fromRawData(m_chars.constData() + span.start, span.length));
        if (verdict == SearchFilter::Verdict::Undecided)
            return Outcome::Undecided;
        matched = verdict == SearchFilter::Verdict::Matched;
        const qint64 wall = clocks.wall();
        if (wall - cpuLookedAt >= kCpuLookNanos) {
            cpuUsed = clocks.cpu() - cpuStart;
            cpuLookedAt = wall;
        }
        if (budget.spent(cpuUsed, wall - wallStart))
            return Outcome::Slow;
    }
    return Outcome::Passed;
}

} // namespace vn
