#include "platform/ThreadClock.h"

#include <pthread.h>

namespace vn::platform {

ThreadClock ThreadClock::ofThisThread()
{
    // The thread's own clock by its id, not CLOCK_THREAD_CPUTIME_ID, which
    // would read the clock of whichever thread asks.
    ThreadClock clock;
    clock.m_valid = ::pthread_getcpuclockid(::pthread_self(), &clock.m_id) == 0;
    return clock;
}

std::optional<qint64> ThreadClock::nanos() const
{
    timespec now{};
    if (!m_valid || ::clock_gettime(m_id, &now) != 0)
        return std::nullopt;
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace vn::platform
