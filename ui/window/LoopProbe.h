#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <vector>

namespace vn {

// Measures whole turns of the thread's event loop, whatever runs in them: a
// short repeating timer whose longest gap between two timeouts is the longest
// time the loop was kept from coming back (the window's tick, a queued layout,
// a socket read, an agent's request alike). An idle loop shows the period.
class LoopProbe : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultPeriodMs = 10;

    explicit LoopProbe(QObject* parent = nullptr, int periodMs = DefaultPeriodMs);

    void start();
    void stop();
    bool running() const { return m_timer.isActive(); }

    // The longest gap since start or the last take, in milliseconds; a gap
    // still open (the loop is in a turn now) counts as far as it has got.
    double longestMs() const;
    // The same, and a new measure starts.
    double takeLongestMs();
    // The longest gap that ended since the last call, in milliseconds. A gap
    // still open is left whole for the call after it ends: a turn that runs
    // across two periods is counted once, at its full length, in the second.
    double takeLongestEndedMs();

    // A gap noted as long, and when it ended on the system's monotonic clock,
    // so that it can be laid beside what else ran on the machine then.
    struct Gap {
        double ms = 0.0;
        double endSeconds = 0.0;
    };
    static constexpr int kMaxNotedGaps = 64;
    // Gaps of at least `ms` are noted from now on, the longest kMaxNotedGaps
    // of a measure; 0 notes none.
    void noteGapsFrom(double ms) { m_noteFromNs = qint64(ms * 1e6); }
    // The gaps noted since the last take, oldest first.
    std::vector<Gap> takeNotedGaps();
    // Gaps long enough to be noted that the bound left out since the last
    // take: how many, and the longest of them (never longer than a kept one).
    struct Missed {
        int count = 0;
        double longestMs = 0.0;
    };
    Missed takeMissedGaps();

private:
    void timedOut();
    void note(qint64 gapNs);

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = -1;
    qint64 m_longestNs = 0;
    qint64 m_longestEndedNs = 0;
    qint64 m_noteFromNs = 0;
    std::vector<Gap> m_noted;
    Missed m_missed;
};

} // namespace vn
