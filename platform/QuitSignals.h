#pragma once

#include <QObject>

#include <memory>

namespace vn {

// The system's requests to stop (SIGTERM at logout and shutdown, SIGINT from
// a terminal's Ctrl+C, SIGHUP when the terminal goes away) brought to the
// event loop, so the program can end as when its user closes it: what is
// pending is written and every port let go. A signal handler can do almost
// nothing itself; it writes the signal's number into a pipe the loop watches.
//
// The first request is told once, through `requested`. A second one ends the
// process at once, from the handler, with exit code 128 + its number: an exit
// that has stopped moving must not hold a logout, and a user pressing Ctrl+C
// twice means it. A signal the process was started with ignored (nohup) stays
// ignored; one it was started with blocked (a mask a parent left on through
// exec) is let through, so that it is heard at all.
//
// One object at a time owns the signals; its destruction gives the earlier
// handling back. Keep it for the whole run, teardown included, so a second
// request during a slow exit still ends it.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // False when the signals could not be taken (another object holds them,
    // or no pipe could be made): the system's default handling then stays.
    bool isActive() const;
    // The first stop request's signal number once one has come, else 0: for
    // work that runs without the event loop (the head-less modes) and looks
    // between its steps.
    int pending() const;

Q_SIGNALS:
    // The first stop request, with its signal number; emitted once, from the
    // event loop.
    void requested(int signalNumber);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace vn
