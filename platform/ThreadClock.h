#pragma once

#include <QtGlobal>

#include <ctime>
#include <optional>

namespace vn::platform {

// The processor time one thread has used, readable from any thread while
// that thread lives: what a piece of work itself costs, whatever else the
// machine runs meanwhile (a wall clock counts the time the thread waited
// for a processor as well).
class ThreadClock {
public:
    // The clock of the thread that calls this.
    static ThreadClock ofThisThread();

    // Nanoseconds of processor time, or nothing when the clock cannot be read.
    std::optional<qint64> nanos() const;

private:
    clockid_t m_id = CLOCK_THREAD_CPUTIME_ID;
    bool m_valid = false;
};

} // namespace vn::platform
