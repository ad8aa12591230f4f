/*
 * Measures tick durations and writes one summary line per period to the file named by
 * VARNELLE_TICK_LOG; with no path, every step does nothing. Scope times a block from its
 * construction to its destruction and hands the milliseconds to record(). record() collects them
 * and, once a period has passed, appends a line with the loop probe's figures, then clears the
 * list. line() builds that text from the given durations and loop figures.
 */
#include "ui/window/TickMeter.h"

#include "ui/window/LoopProbe.h"

#include <QFile>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace vn {

TickMeter::TickMeter()
    : TickMeter(qEnvironmentVariable("VARNELLE_TICK_LOG"), DefaultPeriodMs)
{
}

TickMeter::TickMeter(const QString& path, qint64 periodMs)
    : m_path(path)
    , m_periodMs(periodMs)
{
    // With no path no probe is made; Scope and record() check the path first, so the missing probe
    // is never reached.
    if (m_path.isEmpty())
        return;
    // 25 ticks a second for a minute, with room for a busy one.
    m_durations.reserve(2048);
    m_period.start();
    m_loop = std::make_unique<LoopProbe>();
    m_loop->noteGapsFrom(NotedTurnMs);
    // From the loop's first turn on: the window is built before the loop
    // runs, and that build is no turn of it.
    QTimer::singleShot(0, m_loop.get(), [probe = m_loop.get()] { probe->start(); });
}

TickMeter::~TickMeter() = default;

TickMeter::Scope::Scope(TickMeter& meter)
    : m_meter(meter)
{
    if (!m_meter.m_path.isEmpty())
        m_clock.start();
}

TickMeter::Scope::~Scope()
{
    if (m_clock.isValid())
        m_meter.record(double(m_clock.nsecsElapsed()) / 1e6);
}

void TickMeter::record(double milliseconds)
{
    if (m_path.isEmpty())
        return;
    m_durations.push_back(milliseconds);
    if (m_period.elapsed() < m_periodMs)
        return;
    // Restarted before the write, so a slow or failed write does not lengthen the next period.
    m_period.start();
    QFile file(m_path);
    // A log that cannot be written loses this period's line; the program runs on.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        const Loop loop{m_loop->takeLongestEndedMs(), m_loop->takeNotedGaps(), m_loop->takeMissedGaps(),
                        std::chrono::duration<double>(now).count()};
        file.write(line(m_durations, loop).toUtf8() + '\n');
    }
    m_durations.clear();
}

// Takes the durations by value, since nth_element reorders them.
QString TickMeter::line(std::vector<double> milliseconds, const Loop& loop)
{
    double median = 0.0;
    double longest = 0.0;
    const std::size_t count = milliseconds.size();
    if (count > 0) {
        longest = *std::max_element(milliseconds.begin(), milliseconds.end());
        // Example: for 4, 1, 3, 2 the middle is index 2. nth_element puts 3 there with 1 and 2
        // before it; the largest of those is 2, so the median is 2.5. An odd count uses the middle
        // value alone.
        const auto middle = milliseconds.begin() + std::ptrdiff_t(count / 2);
        std::nth_element(milliseconds.begin(), middle, milliseconds.end());
        median = *middle;
        if (count % 2 == 0)
            median = (median + *std::max_element(milliseconds.begin(), middle)) / 2.0;
    }
    QString text = QStringLiteral("ticks=%1 median_ms=%2 longest_ms=%3 loop_longest_ms=%4")
                       .arg(count)
                       .arg(median, 0, 'f', 2)
                       .arg(longest, 0, 'f', 2)
                       .arg(loop.longestMs, 0, 'f', 2);
    QStringList turns;
    for (const LoopProbe::Gap& turn : loop.longTurns)
        turns.append(QStringLiteral("%1@%2").arg(turn.ms, 0, 'f', 2).arg(turn.endSeconds, 0, 'f', 3));
    // loop_long appears only when the probe noted long turns, and the unlisted fields only when
    // some turns went unlisted.
    if (!turns.isEmpty())
        text += QStringLiteral(" loop_long=") + turns.join(QLatin1Char(','));
    if (loop.unlisted.count > 0)
        text += QStringLiteral(" loop_unlisted=%1 loop_unlisted_longest_ms=%2")
                    .arg(loop.unlisted.count)
                    .arg(loop.unlisted.longestMs, 0, 'f', 2);
    if (loop.writtenSeconds >= 0.0)
        text += QStringLiteral(" mono=%1").arg(loop.writtenSeconds, 0, 'f', 3);
    return text;
}

} // namespace vn
