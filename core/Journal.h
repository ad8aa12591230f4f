#pragma once

#include "core/ByteBlocks.h"
#include "core/NodePool.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <deque>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vn {

// The current time in UTC, ISO 8601 with milliseconds and "Z".
QString now();

// The one event log of all traffic of all channels. Readers keep their own
// cursor (the last "seq" they saw) and pull newer events with read(); the log
// is bounded in count and in compact-JSON bytes.
//
// An event is kept as its compact JSON (the bytes QJsonDocument writes for
// it) and the few numbers the bounds and channel reads need; it becomes an
// object only when read, so the heap behind the journal is about what it
// counts, where objects took four times that.
class Journal {
public:
    // Whether a read wants an event, told by its channel and protocol alone,
    // so that no event needs parsing to be passed over.
    using Filter = std::function<bool(const QString& channelId, const QString& protocol)>;

    static constexpr int MaxEvents = 20000;
    static constexpr qint64 MaxBytes = 8388608;

    // What one channel put into the journal and what the trim took of it, so
    // that a reader of that channel learns of its own losses only, and how
    // large they were.
    struct Tally {
        qint64 bytes = 0;         // payload bytes appended, ever
        qint64 lastSeq = 0;       // "seq" of the channel's newest event (0: none yet)
        qint64 droppedSeq = 0;    // "seq" of the newest event the trim removed (0: none yet)
        qint64 droppedBytes = 0;  // payload bytes the trim removed, ever
    };

    // What a read finds before any event is made an object: the positions of
    // its events (valid until the next append) and the result's numbers.
    struct Page {
        std::vector<std::size_t> positions;
        qint64 nextCursor = 0;
        qint64 latestCursor = 0;
        qint64 oldestCursor = 0;
        bool hasMore = false;
        bool gap = false;
        bool cursorResetRequired = false;
    };

    Journal() = default;
    // The tallies are referred to from within; a journal is one of a kind.
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // What tells this run's events from another's: a cursor of another
    // session is read from the start.
    const QString& sessionId() const { return m_sessionId; }
    void setSessionId(const QString& id) { m_sessionId = id; }
    // "seq" of the newest event, and the bytes of the events held.
    qint64 lastSeq() const { return m_lastSeq; }
    qint64 totalBytes() const { return m_totalBytes; }

    // Returns the new event's "seq".
    qint64 append(const QString& channelId, const QString& direction, const QByteArray& data,
                  const QString& peer, const QString& message, bool streamReset, const QString& protocol);

    // Readers that sleep while nothing arrives: after wakeOnAppend(), the
    // next append, whoever makes it, calls `onAppendAwaited` once, the event
    // stored. Appends nobody waits for cost a look at a flag.
    std::function<void()> onAppendAwaited;
    void wakeOnAppend() { m_appendAwaited = true; }

    // Throws through fail() on a cursor below 0 or a limit outside 1..1000.
    // Read for one channel, "gap" tells of dropped events of that channel
    // only; read for all, of any dropped event after the cursor.
    QJsonObject read(qint64 after, int limit, const QString& channelId = QString(),
                     const Filter& filter = Filter()) const;
    // The same read without making objects of the events.
    Page page(qint64 after, int limit, const QString& channelId = QString(), const Filter& filter = Filter()) const;
    // A page's members as read() gives them, with `events` as its "events".
    static QJsonObject result(const Page& page, const QString& sessionId, const QJsonArray& events);

    // The stored events, oldest first: the one at `position` has the "seq"
    // oldestSeq() + position.
    std::size_t eventCount() const { return m_events.size(); }
    // lastSeq + 1 while none is stored.
    qint64 oldestSeq() const { return m_lastSeq - qint64(m_events.size()) + 1; }
    QJsonObject object(std::size_t position) const;
    // Its compact JSON, as the bound counts it; shared, never copied.
    const QByteArray& json(std::size_t position) const { return m_events[position].json; }
    const QString& channelOf(std::size_t position) const { return m_events[position].owner->first; }
    const QString& protocolOf(std::size_t position) const { return *m_events[position].protocol; }
    qint64 payloadSize(std::size_t position) const { return m_events[position].payload; }
    // Its "text", without making the whole event an object.
    QString textOf(std::size_t position) const;
    // Its "time" as written, without parsing the event.
    QLatin1String timeOf(std::size_t position) const;

    Tally tally(const QString& channelId) const;
    // The cursor after which the channel's newest events still held carry at
    // least `bytes` payload bytes (fewer when it holds fewer).
    qint64 cursorForNewest(const QString& channelId, qint64 bytes) const;
    // What the stored events after `seq` take of the bounds, counted from the
    // newest until the bytes pass `enough` (then a little more than that).
    struct Held {
        qint64 bytes = 0;   // compact JSON, as the bound counts them
        qint64 events = 0;
    };
    Held heldAfter(qint64 seq, qint64 enough = MaxBytes) const;
    // The channel's payload bytes in events up to `seq`: exact while the
    // journal still holds every event of the channel after `seq`, otherwise
    // counting the dropped ones after it as if they were before.
    qint64 bytesThrough(const QString& channelId, qint64 seq) const;

    // Bytes of the event serialized as compact JSON.
    static qint64 compactSize(const QJsonObject& event);
    // The event's payload, from its "hex" ("48 69 0a").
    static QByteArray payload(const QJsonObject& event);

    // A fresh random session id: 32 lower-case hex digits.
    static QString newSessionId();

private:
    // A channel's id and tally: node-based, so that events may point at them.
    using Owner = std::pair<const QString, Tally>;
    struct Stored {
        QByteArray json;
        Owner* owner;
        const QString* protocol; // one of m_protocols
        qint64 payload;
    };

    const Owner* owner(const QString& channelId) const;

    QString m_sessionId;
    qint64 m_lastSeq = 0;
    qint64 m_totalBytes = 0;
    bool m_appendAwaited = false;

    // Declared first: it outlives the places it holds.
    NodePool m_placeMemory;
    std::pmr::deque<Stored> m_events{&m_placeMemory};
    std::unordered_map<QString, Tally> m_tallies;
    std::unordered_set<QString> m_protocols;
    // The events' JSON, one after another in large blocks: the journal turns
    // over for hours beside everything else.
    ByteBlocks m_json;
    Owner* m_lastOwner = nullptr;
    const QString* m_lastProtocol = nullptr;
};

} // namespace vn
