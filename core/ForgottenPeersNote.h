#pragma once

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <cstddef>
#include <functional>

namespace vn {

// What a channel says of the peers it forgot to make room for newer ones. On
// a UDP channel that more senders pass through than it keeps, nearly every
// datagram forgets one: the first is said at once, and those forgotten within
// a second of it are said together when that second is over, counted and the
// last of them named. So the page and the history agents read get one line a
// second at most however many senders take turns, while the channel's own
// count (`forgotten_peers`) misses none. No timer runs while nothing waits to
// be said.
class ForgottenPeersNote {
public:
    // The least time between two lines.
    static constexpr int EveryMs = 1000;
    // A line about many peers names the last this many of them.
    static constexpr qsizetype NamedAtMost = 3;

    // `say` gets each line; `limit` is the number of peers a channel keeps.
    // Tests give another `everyMs`.
    ForgottenPeersNote(std::size_t limit, std::function<void(const QString&)> say, int everyMs = EveryMs);
    ForgottenPeersNote(const ForgottenPeersNote&) = delete;
    ForgottenPeersNote& operator=(const ForgottenPeersNote&) = delete;

    // The peer of `address` went to make room.
    void forgot(const QString& address);
    // Says now what waits (the channel closes).
    void flush();
    // Peers forgotten and not said yet.
    qint64 waiting() const { return m_waiting; }
    // Whether a single-shot waits to say them; never while nothing does.
    bool scheduled() const { return m_later.isActive(); }

    // The line for `count` peers, of which `last` are the last forgotten, the
    // newest last.
    static QString line(std::size_t limit, qint64 count, const QStringList& last);

private:
    void sayWaiting();

    const std::size_t m_limit;
    const std::function<void(const QString&)> m_say;
    const int m_everyMs;
    qint64 m_waiting = 0;
    QStringList m_last;
    QElapsedTimer m_said;
    QTimer m_later;
};

} // namespace vn
