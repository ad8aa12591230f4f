#pragma once

#include "core/Journal.h"

#include <QString>

#include <limits>

class QByteArray;
class QJsonObject;

namespace vn {

class LogView;

// The one road from the journal to a colour log: one channel's events read
// by a cursor of the reader's own, each read bounded by its budget. A session
// page's receive area and a control panel's serial monitor window both read
// so; nothing pushes into them.
//
// What the log could not show is said in it as a row no filter hides, and
// counted: events of the channel the history dropped before they were read
// ("部分旧数据已被历史缓冲区覆盖"), and a backlog larger than the log keeps,
// skipped for the newest data ("积压超过视图能保留的数据，已跳到最新数据").
// Each row carries the size of what went when the journal can tell it
// ("N 字节未显示").
class LogReader {
public:
    // Events of the channel looked at in one read.
    static constexpr int kEventsPerRead = 500;
    // What one read may spend handing events to a log that is seen, and to
    // one that is not (it only takes its rows in, which costs less).
    static constexpr qint64 kShownNanos = 10'000'000;
    static constexpr qint64 kHiddenNanos = 3'000'000;
    // Handed to the log in a read whatever the time, so that a quiet link
    // never waits for the next read: this many bytes, or events when they
    // are small (many small datagrams cost by the event, not by the byte).
    static constexpr qint64 kFloorBytes = 64 * 1024;
    static constexpr int kFloorEvents = 64;
    // Bytes of the channel waiting beyond this are more than the views keep:
    // the reader goes on with the newest `kKeptBytes`.
    static constexpr qint64 kMaxBacklogBytes = 2 * 1024 * 1024;
    static constexpr qint64 kKeptBytes = 512 * 1024;
    // The shared history drops its oldest events once newer ones pass its
    // bounds. A reader that has fallen behind while events keep coming, so
    // far that as much again before its next read would take the history
    // past this share of its bounds, goes on from its newest events (no more
    // than three eighths of the history) before the trim reaches what it has
    // not read: a skip it says, instead of a loss.
    static constexpr qint64 kNearTrimBytes = Journal::MaxBytes / 8 * 7;
    static constexpr qint64 kNearTrimEvents = Journal::MaxEvents / 8 * 7;
    static constexpr qint64 kKeptHeldBytes = Journal::MaxBytes / 8 * 3;
    static constexpr qint64 kKeptHeldEvents = Journal::MaxEvents / 8 * 3;

    // "1,234 字节未显示".
    static QString missingText(qint64 bytes);
    // The reasons the reader gives.
    static QString overwrittenText();
    static QString jumpedText();

    // What one read may spend: events go to the log until `nanos` are spent,
    // but `floorBytes` or `floorEvents` of them whatever the time.
    struct Budget {
        qint64 nanos = kShownNanos;
        qint64 floorBytes = kFloorBytes;
        int floorEvents = kFloorEvents;
    };

    // Another view fed from the same events in step with the log (a session
    // page's terminal), told of each event and of what lies between them.
    class Beside {
    public:
        // `bytes` of the channel's events were lost before the next event
        // (the history's trim); what the view holds stays, its streams start
        // afresh.
        virtual void lost(qint64 bytes, const QString& reason) = 0;
        // The reader skipped `bytes` of the channel to go on with newer
        // events: what the view still holds of before is older than the skip.
        virtual void skipped(qint64 bytes, const QString& reason) = 0;
        virtual void take(const QJsonObject& event, const QByteArray& payload) = 0;

    protected:
        ~Beside() = default;
    };

    // How one read goes.
    struct Read {
        Budget budget{};
        // False for a connection whose output only a terminal shows: the
        // log takes nothing, and the read is bounded by the view beside.
        bool toLog = true;
        // Every event of the read goes to the log whatever the time (a
        // search that must see the newest events, a replay already bounded);
        // the backlog's bound still holds it to a few megabytes.
        bool whole = false;
        // No event after this one is read (a paused window's replay).
        qint64 upTo = std::numeric_limits<qint64>::max();
        Beside* beside = nullptr;
    };

    explicit LogReader(LogView& log);

    const QString& channelId() const { return m_channelId; }
    // The journal sequence number after which the next read starts, and the
    // one of the last clear, from which a rewind starts.
    qint64 cursor() const { return m_cursor; }
    qint64 base() const { return m_base; }
    // The channel's payload bytes up to the cursor, as the journal counts them.
    qint64 bytesRead() const { return m_bytes; }
    // Bytes the log did not show since the last clear or rewind, and why.
    qint64 logMissing() const { return m_logMissing; }
    const QString& logReason() const { return m_logReason; }

    // Reads `channelId` from now on. Another channel than before keeps the
    // cursor, and what was read is counted anew for that channel; returns
    // whether it was another one.
    bool follow(const Journal& journal, const QString& channelId);
    // Starts on `channelId` from the history's oldest event, nothing read yet.
    void restart(const Journal& journal, const QString& channelId);
    // No channel: nothing is read until the next restart or follow.
    void forget();
    // Whether events of the channel wait after the cursor.
    bool hasNew(const Journal& journal) const;
    // Nothing of the channel is new: the cursor passes the others' events.
    void passQuiet(const Journal& journal);
    // Reads the channel's events after the cursor into the log; returns how
    // many were taken.
    int read(const Journal& journal, const Read& how);

    // The journal's end is the new start; nothing counts as missing.
    void clear(const Journal& journal, const QString& channelId);
    // Back to the last clear, to read everything since again.
    void rewind();
    // Back to the newest `events` of the channel since the last clear, no
    // later than `upTo`, going on past `bytes` with the event that passes
    // them and no further: a replay that shows only the end.
    void rewindToNewest(const Journal& journal, int events, qint64 bytes, qint64 upTo);
    // Nothing counts as missing any more.
    void forgetMissing();

private:
    void note(qint64 bytes, const QString& reason);
    void jumpToNewest(const Journal& journal, Beside* beside);
    bool nearTheTrim(const Journal& journal) const;

    LogView& m_log;
    QString m_channelId;
    qint64 m_cursor = 0;
    qint64 m_base = 0;
    qint64 m_bytes = 0;
    qint64 m_baseBytes = 0;
    qint64 m_lastSeen = 0; // the journal's newest event at the last read
    qint64 m_logMissing = 0;
    QString m_logReason;
};

} // namespace vn
