#pragma once

#include <QtGlobal>

#include <algorithm>

namespace vn {

// Where a playback stands in the recording's time, read from a clock of
// milliseconds: it moves `factor` recorded milliseconds a millisecond of the
// clock from where it was last set (an anchor), and stands still while
// paused. At factor 0 (as fast as it goes) it stands at the last record
// handed over. A plain value: the playback asks it when a record is due and
// how long to sleep until then, so the pace is judged on the recorded times
// alone, whatever the clock.
class PlaybackPace {
public:
    // From `recordedMs` on, at the clock's `clockMs`.
    void start(qint64 recordedMs, qint64 clockMs)
    {
        m_recorded = recordedMs;
        m_clock = clockMs;
    }

    qint64 position(qint64 clockMs) const
    {
        if (m_paused || m_factor <= 0)
            return m_recorded;
        return m_recorded + std::max<qint64>(0, clockMs - m_clock) * m_factor;
    }

    int factor() const { return m_factor; }
    void setFactor(int factor, qint64 clockMs)
    {
        start(position(clockMs), clockMs);
        m_factor = factor;
    }

    bool paused() const { return m_paused; }
    void pause(qint64 clockMs)
    {
        if (!m_paused)
            start(position(clockMs), clockMs);
        m_paused = true;
    }
    void resume(qint64 clockMs)
    {
        m_clock = clockMs;
        m_paused = false;
    }

    // Milliseconds of the clock until a record of `recordedMs` is due: 0 when
    // it is, -1 while paused.
    qint64 wait(qint64 recordedMs, qint64 clockMs) const
    {
        if (m_paused)
            return -1;
        if (m_factor <= 0)
            return 0;
        const qint64 ahead = recordedMs - position(clockMs);
        return ahead <= 0 ? 0 : (ahead + m_factor - 1) / m_factor;
    }

    // A record of `recordedMs` was handed over: as fast as it goes, the
    // position is there.
    void reached(qint64 recordedMs)
    {
        if (m_factor <= 0)
            m_recorded = std::max(m_recorded, recordedMs);
    }

private:
    qint64 m_recorded = 0;
    qint64 m_clock = 0;
    int m_factor = 1;
    bool m_paused = false;
};

} // namespace vn
