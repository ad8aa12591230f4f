#include "ui/window/LoopProbe.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace vn {

LoopProbe::LoopProbe(QObject* parent, int periodMs)
    : QObject(parent)
{
    // A coarse timer may fire up to 5 % late by design; the gap must show the
    // loop, not the timer's slack.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(periodMs);
    connect(&m_timer, &QTimer::timeout, this, &LoopProbe::timedOut);
}

void LoopProbe::start()
{
    m_clock.start();
    m_lastNs = 0;
    m_longestNs = 0;
    m_longestEndedNs = 0;
    m_noted.clear();
    m_missed = {};
    m_timer.start();
}

void LoopProbe::stop()
{
    m_timer.stop();
    m_lastNs = -1;
}

void LoopProbe::timedOut()
{
    const qint64 now = m_clock.nsecsElapsed();
    if (m_lastNs >= 0) {
        const qint64 gap = now - m_lastNs;
        m_longestNs = std::max(m_longestNs, gap);
        m_longestEndedNs = std::max(m_longestEndedNs, gap);
        if (m_noteFromNs > 0 && gap >= m_noteFromNs)
            note(gap);
    }
    m_lastNs = now;
}

void LoopProbe::note(qint64 gapNs)
{
    // libstdc++'s steady clock is the kernel's monotonic one, which other
    // processes on the machine read as well.
    const auto end = std::chrono::steady_clock::now().time_since_epoch();
    Gap gap{double(gapNs) / 1e6, std::chrono::duration<double>(end).count()};
    if (m_noted.size() < std::size_t(kMaxNotedGaps)) {
        m_noted.push_back(gap);
        return;
    }
    // Full: the longest are kept, so that what is left out is the least of it.
    auto shortest = std::min_element(m_noted.begin(), m_noted.end(),
                                     [](const Gap& a, const Gap& b) { return a.ms < b.ms; });
    if (shortest->ms < gap.ms)
        std::swap(*shortest, gap);
    ++m_missed.count;
    m_missed.longestMs = std::max(m_missed.longestMs, gap.ms);
}

std::vector<LoopProbe::Gap> LoopProbe::takeNotedGaps()
{
    std::vector<Gap> noted = std::exchange(m_noted, {});
    std::sort(noted.begin(), noted.end(), [](const Gap& a, const Gap& b) { return a.endSeconds < b.endSeconds; });
    return noted;
}

LoopProbe::Missed LoopProbe::takeMissedGaps()
{
    return std::exchange(m_missed, {});
}

double LoopProbe::takeLongestEndedMs()
{
    return double(std::exchange(m_longestEndedNs, 0)) / 1e6;
}

double LoopProbe::longestMs() const
{
    qint64 longest = m_longestNs;
    if (m_lastNs >= 0 && m_clock.isValid())
        longest = std::max(longest, m_clock.nsecsElapsed() - m_lastNs);
    return double(longest) / 1e6;
}

double LoopProbe::takeLongestMs()
{
    const double longest = longestMs();
    m_longestNs = 0;
    if (m_lastNs >= 0)
        m_lastNs = m_clock.nsecsElapsed();
    return longest;
}

} // namespace vn
