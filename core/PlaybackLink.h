#pragma once

#include "core/ChannelDescription.h"
#include "core/ChannelLink.h"
#include "core/PlaybackPace.h"
#include "core/PlaybackReader.h"
#include "core/PlaybackSpeed.h"

#include <QElapsedTimer>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace vn {

// A playback channel's source: a recording's parts, read ahead on the
// reader's thread (PlaybackReader) and handed to the channel as they first
// came, at their recorded pace or faster: bytes received to Channel::receive
// with their peers, bytes sent journaled as sent (Channel::replaySent, never
// written anywhere), markers as the channel's notices, a reconnect as a
// stream that starts afresh. Nothing can be sent to it.
//
// One turn of the loop hands over a bounded amount (TurnBytes, TurnRecords,
// TurnNanos), and all playbacks together journal no faster than TCP may
// (the engine's TcpPace), so that even as fast as it goes the window's turns
// stay short and the pages read everything. A playback that cannot keep its
// pace says so and goes on from where it is. Paused or at its end, no timer
// of it runs.
class PlaybackLink : public ChannelLink {
    Q_OBJECT
public:
    static constexpr qint64 TurnBytes = 256 * 1024;
    static constexpr int TurnRecords = 512;
    static constexpr qint64 TurnNanos = 4'000'000;
    // Behind the pace by this much of the recording's time, the pace starts
    // again from the record at hand.
    static constexpr qint64 BehindMs = 2000;

    enum class Phase {
        Stopped, // not open
        Loading, // the reader looks for the parts
        Playing,
        Paused,
        Ended,   // past the last record
        Failed,  // a part could not be read
    };

    explicit PlaybackLink(Channel& channel);
    ~PlaybackLink() override;

    void open(bool wasReconnecting) override;
    void release() override;
    // A recording is read-only: any send is refused.
    qint64 write(const QByteArray& data, const QString& peer) override;

    Phase phase() const { return m_phase; }
    PlaybackSpeed speed() const { return m_speed; }
    void setSpeed(PlaybackSpeed speed);
    // Paused, the position stands; resumed at the end, it plays again from
    // the start.
    void setPaused(bool paused);
    // Goes on from the first record at `utcMs` or later (within the
    // recording's span); the views are told of the jump.
    void seek(qint64 utcMs);

    // The .rec given (a .log's .rec), the parts found, the one played now.
    const QString& file() const { return m_file; }
    const std::vector<PlaybackPart>& parts() const { return m_parts; }
    int part() const { return m_part; }
    // The recording's span and where the playback stands in it (UTC ms);
    // -1 before the parts are known.
    qint64 startMs() const { return m_startMs; }
    qint64 endMs() const { return m_endMs; }
    qint64 positionMs() const;
    qint64 skippedLines() const { return m_skipped; }
    // Records and news read ahead and not handed over yet.
    qsizetype readAhead() const { return qsizetype(m_items.size()) + (m_reader ? m_reader->waiting() : 0); }
    // It could not keep the chosen pace since it was set.
    bool behind() const { return m_behind; }
    // The kind of connection the recording was made of; empty before the
    // parts are known.
    QString recordedKind() const;
    PlaybackDescription description() const;

    // What the pace is read from: milliseconds of a monotonic clock. Tests
    // give one they move themselves.
    void setClock(std::function<qint64()> clock);
    // Hands over what is due by the clock now; the link's timer calls it,
    // and a test that moved the clock may.
    void playDue();

Q_SIGNALS:
    // The phase, speed, part or span changed, or the position jumped.
    void changed();
    // A record was handed to the channel: its recorded time, and where the
    // playback stood in the recording's time when it was.
    void delivered(qint64 recordedMs, qint64 positionMs);

private:
    void readerWoke();
    void started();
    void handOver(const PlaybackItem& item, bool moreFollows);
    void marker(const recording::Record& record);
    void finish(const PlaybackItem& item);
    void notice(const QString& message);
    void endTransfer(const QString& how);
    qint64 now() const;
    QString partName(int index) const;
    bool moreOfTheRead(const recording::Record& record) const;

    QString m_file;
    std::unique_ptr<PlaybackReader> m_reader;
    std::vector<PlaybackPart> m_parts;
    std::deque<PlaybackItem> m_items;
    Phase m_phase = Phase::Stopped;
    PlaybackSpeed m_speed = PlaybackSpeed::Original;
    PlaybackPace m_pace;
    int m_part = 0;
    qint64 m_startMs = -1;
    qint64 m_endMs = -1;
    qint64 m_skipped = 0;
    bool m_behind = false;
    bool m_waitingForRoom = false;
    bool m_transfer = false;
    // Counts opens, releases and jumps: a hand-over that a slot answered
    // with one of them stops there.
    quint64 m_turn = 0;
    QTimer m_due;
    QElapsedTimer m_elapsed;
    std::function<qint64()> m_clock;
};

} // namespace vn
