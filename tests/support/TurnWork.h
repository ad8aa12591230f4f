#pragma once

// The processor time the GUI thread spent in its longest turn of the loop: a
// 10 ms timer, as LoopProbe's, counting only the time the thread ran between
// two of its timeouts, so that a machine busy with other programs does not
// lengthen a turn and can be told from the window's own work. Header only,
// so that the benchmarks measure the same way.

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <ctime>

namespace vn::test {

class TurnWork : public QObject {
public:
    TurnWork()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = threadNanos();
            if (m_last >= 0)
                m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_timer.start(10);
    }

    double longestMs() const { return double(m_longest) / 1e6; }
    // The longest since the last take, and a new measure begins.
    double takeLongestMs()
    {
        const double ms = longestMs();
        m_longest = 0;
        return ms;
    }

private:
    static qint64 threadNanos()
    {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    QTimer m_timer;
    qint64 m_last = -1;
    qint64 m_longest = 0;
};

} // namespace vn::test
