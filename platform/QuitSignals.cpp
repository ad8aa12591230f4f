#include "platform/QuitSignals.h"

#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vn {

namespace {

constexpr std::array<int, 3> StopSignals{SIGTERM, SIGINT, SIGHUP};

// A signal handler reaches nothing but what is static: the pipe's write end
// and the first signal seen. Lock-free atomics are safe in a handler, and two
// signals on two threads at once still agree on which came first.
std::atomic<int> pipeWriteEnd{-1};
std::atomic<int> firstSignal{0};
std::atomic<bool> owned{false};

static_assert(std::atomic<int>::is_always_lock_free);

void onStopSignal(int number)
{
    int expected = 0;
    if (!firstSignal.compare_exchange_strong(expected, number))
        ::_exit(128 + number);
    const int saved = errno;
    const char byte = char(number);
    // The pipe is empty (this is the first byte) and does not block: the write
    // cannot fail in a way worth handling here.
    [[maybe_unused]] const ssize_t written = ::write(pipeWriteEnd.load(), &byte, 1);
    errno = saved;
}

} // namespace

struct QuitSignals::Impl {
    int readEnd = -1;
    int writeEnd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    std::array<struct sigaction, StopSignals.size()> earlier{};
    std::array<bool, StopSignals.size()> taken{};
    bool told = false;
};

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Impl>())
{
    bool expected = false;
    if (!owned.compare_exchange_strong(expected, true))
        return;
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        owned = false;
        return;
    }
    d->readEnd = ends[0];
    d->writeEnd = ends[1];
    firstSignal = 0;
    pipeWriteEnd = d->writeEnd;

    d->notifier = std::make_unique<QSocketNotifier>(d->readEnd, QSocketNotifier::Read);
    connect(d->notifier.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        ssize_t got = 0;
        int number = 0;
        while ((got = ::read(d->readEnd, bytes, sizeof bytes)) > 0) {
            if (number == 0)
                number = bytes[0];
        }
        if (number == 0 || d->told)
            return;
        d->told = true;
        Q_EMIT requested(number);
    });

    sigset_t blocked;
    sigemptyset(&blocked);
    for (size_t i = 0; i < StopSignals.size(); ++i) {
        struct sigaction earlier {};
        if (::sigaction(StopSignals[i], nullptr, &earlier) != 0)
            continue;
        // Started with the signal ignored (nohup, a service manager): whoever
        // started us wants it so.
        if (!(earlier.sa_flags & SA_SIGINFO) && earlier.sa_handler == SIG_IGN)
            continue;
        struct sigaction handling {};
        handling.sa_handler = onStopSignal;
        sigemptyset(&handling.sa_mask);
        // Calls the signal interrupts go on; the loop sees the pipe.
        handling.sa_flags = SA_RESTART;
        if (::sigaction(StopSignals[i], &handling, nullptr) == 0) {
            d->earlier[i] = earlier;
            d->taken[i] = true;
            sigaddset(&blocked, StopSignals[i]);
        }
    }
    // One that came while it was blocked arrives here, and is the first.
    ::pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (d->readEnd < 0)
        return;
    for (size_t i = 0; i < StopSignals.size(); ++i) {
        if (d->taken[i])
            ::sigaction(StopSignals[i], &d->earlier[i], nullptr);
    }
    d->notifier.reset();
    pipeWriteEnd = -1;
    ::close(d->readEnd);
    ::close(d->writeEnd);
    owned = false;
}

bool QuitSignals::isActive() const
{
    return d->readEnd >= 0;
}

int QuitSignals::pending() const
{
    return isActive() ? firstSignal.load() : 0;
}

} // namespace vn
