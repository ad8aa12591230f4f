#pragma once

#include "ui/window/LoopProbe.h"

#include <QElapsedTimer>
#include <QString>

#include <memory>
#include <vector>

namespace vn {

// Times the window's tick for long runs: when VARNELLE_TICK_LOG names a file,
// it appends one line per period (a minute) with the number of ticks, their
// median and their longest duration in milliseconds, and the longest whole
// turn of the event loop that ended in that period (a loop probe's longest
// gap), which also counts what runs outside the tick. Every long turn is
// listed with when it ended, and the line says when it was written, so that a
// machine that stalled the whole process can be told from the window's own
// work turn by turn. The turn the line is written in ends after it: it is
// counted, whole, in the next line. Only the durations of the current period
// are kept. Without the variable it records and probes nothing at all.
class TickMeter {
public:
    static constexpr qint64 DefaultPeriodMs = 60000;

    TickMeter();
    TickMeter(const QString& path, qint64 periodMs);
    ~TickMeter();
    TickMeter(const TickMeter&) = delete;
    TickMeter& operator=(const TickMeter&) = delete;

    // Times one tick from its construction to its destruction.
    class Scope {
    public:
        explicit Scope(TickMeter& meter);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        TickMeter& m_meter;
        QElapsedTimer m_clock;
    };

    void record(double milliseconds);

    // A turn of the loop this long or longer is listed with when it ended.
    static constexpr double NotedTurnMs = 45.0;

    // What a period's line says of the event loop.
    struct Loop {
        double longestMs = 0.0;                 // the longest turn that ended in the period
        std::vector<LoopProbe::Gap> longTurns;  // its turns of NotedTurnMs or more, oldest first
        LoopProbe::Missed unlisted;             // long turns the list's bound left out
        double writtenSeconds = -1.0;           // the monotonic clock at the line; < 0: not said
    };

    // "ticks=<n> median_ms=<x> longest_ms=<y> loop_longest_ms=<z>" for the
    // given tick durations and the loop's longest turn; when turns of
    // NotedTurnMs or more came " loop_long=<ms>@<s>,..." with the monotonic
    // clock's seconds at each one's end; when the list's bound left some out
    // " loop_unlisted=<n> loop_unlisted_longest_ms=<ms>"; and " mono=<s>",
    // the monotonic clock's seconds when the line was written.
    static QString line(std::vector<double> milliseconds, const Loop& loop);

private:
    QString m_path;
    std::unique_ptr<LoopProbe> m_loop;
    qint64 m_periodMs = DefaultPeriodMs;
    QElapsedTimer m_period;
    std::vector<double> m_durations;
};

} // namespace vn
