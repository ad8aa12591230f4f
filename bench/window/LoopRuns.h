#pragma once

// Running the window's event loop from a benchmark's main line: until
// something holds, or for a time.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <functional>

namespace vn::bench {

// Runs the event loop until `done` holds (true) or `ms` have passed (false),
// looking every `everyMs`.
inline bool runUntil(const std::function<bool()>& done, int ms, int everyMs = 5)
{
    if (done())
        return true;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    bool reached = false;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            reached = true;
            loop.quit();
        } else if (clock.elapsed() >= ms) {
            loop.quit();
        }
    });
    check.start(everyMs);
    loop.exec();
    return reached;
}

// Runs the event loop for `ms`, adding no wake-up of its own on the way.
inline void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace vn::bench
