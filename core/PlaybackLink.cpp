/*
 * Plays a recording back through a Channel as if it were a live link. A PlaybackReader on its own
 * thread reads the parts and posts wakes to this link. The first wake after loading calls
 * started(), and playDue() then hands queued items to the channel as the pace clock reaches their
 * times. Records go to receive() or replaySent(), while markers restart streams or begin and end
 * transfers. Other items report a part change, skipped lines, the end or a failure. open(),
 * release() and seek() bump m_turn, and playDue() checks it after each call out, so a seek or
 * release made during a handover ends the loop.
 */
#include "core/PlaybackLink.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "core/Fail.h"
#include "core/PlaybackFile.h"

#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace vn {

using recording::Event;

namespace {

QString localTime(qint64 utcMs)
{
    // The clock text is cut to recording::StampLength characters.
    return recording::LogClock::startedText(utcMs).left(recording::StampLength);
}

} // namespace

PlaybackLink::PlaybackLink(Channel& channel, ChannelLinkSide& side)
    : ChannelLink(channel, side)
{
    // m_elapsed is the clock used when none was set through setClock().
    m_elapsed.start();
    m_due.setSingleShot(true);
    // A precise timer keeps the waits between close records at millisecond accuracy.
    m_due.setTimerType(Qt::PreciseTimer);
    connect(&m_due, &QTimer::timeout, this, &PlaybackLink::playDue);
    // The shared TCP pace frees room for all links; this link plays on only if it was the one that
    // stopped for room.
    connect(&channel.engine()->tcpPace(), &TcpPace::resumed, this, [this] {
        if (!m_waitingForRoom)
            return;
        m_waitingForRoom = false;
        playDue();
    });
}

PlaybackLink::~PlaybackLink()
{
    // The reader's thread ends before anything it may post to is gone.
    m_reader.reset();
}

qint64 PlaybackLink::now() const
{
    return m_clock ? m_clock() : m_elapsed.elapsed();
}

void PlaybackLink::setClock(std::function<qint64()> clock)
{
    const qint64 before = now();
    m_clock = std::move(clock);
    // The position stays where it was on the clock it was read from.
    m_pace.start(m_pace.position(before), now());
}

void PlaybackLink::open(bool)
{
    // Any earlier reader is stopped and its queued items are dropped before the new file is looked
    // at.
    release();
    ++m_turn;
    const QString given = m_channel.config().recording_file;
    // What a look at the path tells is said at once; what only the file's
    // content tells, once the reader has read it.
    if (const QString refused = PlaybackFile::fileRefusal(given); !refused.isEmpty()) {
        m_phase = Phase::Failed;
        fail(refused);
    }
    m_file = PlaybackFile::recOf(given);
    m_parts.clear();
    m_part = 0;
    m_startMs = m_endMs = -1;
    m_skipped = 0;
    m_behind = false;
    m_phase = Phase::Loading;
    m_side.status(ConnectionState::Connecting, QStringLiteral("正在读取记录文件 %1").arg(m_file));
    // The reader posts its news to this link's thread; it is stopped before
    // the link goes (release, the destructor), so this is alive for each.
    m_reader = std::make_unique<PlaybackReader>(m_file, [this] {
        QMetaObject::invokeMethod(this, &PlaybackLink::readerWoke, Qt::QueuedConnection);
    });
    Q_EMIT changed();
}

void PlaybackLink::release()
{
    // Bumping the turn makes a playDue() loop that called out into this stop when control returns
    // to it.
    ++m_turn;
    m_due.stop();
    m_waitingForRoom = false;
    m_reader.reset();
    m_items.clear();
    endTransfer(QStringLiteral("回放已停止"));
    // A failure stays the phase, so the failure is still what is shown.
    if (m_phase != Phase::Failed)
        m_phase = Phase::Stopped;
}

qint64 PlaybackLink::write(const QByteArray&, const QString&)
{
    fail(QStringLiteral("回放记录为只读数据源，不能发送"));
}

void PlaybackLink::readerWoke()
{
    // A wake queued before the reader was reset finds no reader and is ignored.
    if (!m_reader)
        return;
    if (m_phase == Phase::Loading) {
        // Wakes before loading has finished are ignored.
        if (!m_reader->ready())
            return;
        const QString failure = m_reader->failure();
        if (!failure.isEmpty()) {
            m_reader.reset();
            m_phase = Phase::Failed;
            m_side.status(ConnectionState::Error, failure);
            Q_EMIT changed();
            return;
        }
        started();
    }
    if (m_phase == Phase::Playing)
        playDue();
}

void PlaybackLink::started()
{
    m_parts = m_reader->parts();
    // The start is the earliest firstMs among parts that hold records, and the end is the largest
    // lastMs. Both stay -1 when no part holds any.
    for (const PlaybackPart& part : m_parts) {
        if (part.firstMs >= 0 && (m_startMs < 0 || part.firstMs < m_startMs))
            m_startMs = part.firstMs;
        m_endMs = std::max(m_endMs, part.lastMs);
    }
    // The factor is set before the start, so the pace begins at the chosen speed.
    m_pace.setFactor(speedRow(m_speed).factor, now());
    m_pace.start(std::max<qint64>(0, m_startMs), now());
    // A pause asked for while loading is kept: the pace is already paused, so playback begins as
    // Paused.
    m_phase = m_pace.paused() ? Phase::Paused : Phase::Playing;
    const QString span = m_startMs < 0 ? QStringLiteral("记录中没有数据")
                                       : QStringLiteral("%1 至 %2").arg(localTime(m_startMs), localTime(m_endMs));
    const QString parts = m_parts.size() > 1 ? QStringLiteral("，共 %1 个部分").arg(m_parts.size()) : QString();
    m_side.status(ConnectionState::Connected,
                     QStringLiteral("回放 %1：%2%3").arg(QFileInfo(m_file).fileName(), span, parts));
    Q_EMIT changed();
}

QString PlaybackLink::partName(int index) const
{
    return index >= 0 && std::size_t(index) < m_parts.size() ? QFileInfo(m_parts[std::size_t(index)].path).fileName()
                                                            : QString();
}

void PlaybackLink::notice(const QString& message)
{
    m_side.notice(message);
}

void PlaybackLink::endTransfer(const QString& how)
{
    if (!m_transfer)
        return;
    m_transfer = false;
    m_channel.endTransfer(this, how);
}

bool PlaybackLink::moreOfTheRead(const recording::Record& record) const
{
    // A read the channel journaled in pieces was recorded piece by piece, at
    // one time: the decoders take them as one again.
    if (m_items.size() < 2)
        return false;
    // Only the item right after the front is looked at. A received record of the same time and
    // peer, following one of exactly Channel::MaxPiece bytes, is taken as more of the same read.
    const PlaybackItem& next = m_items[1];
    return next.kind == PlaybackItem::Kind::Record && next.record.type == 'r' && next.record.utcMs == record.utcMs
        && next.record.peer == record.peer && record.bytes.size() == Channel::MaxPiece;
}

void PlaybackLink::playDue()
{
    if (!m_reader || m_phase != Phase::Playing)
        return;
    m_due.stop();
    // The turn is saved so that a seek, release or open made while handing over can be noticed.
    const quint64 turn = m_turn;
    QElapsedTimer spent;
    spent.start();
    qint64 bytes = 0;
    int records = 0;
    for (;;) {
        if (m_items.empty()) {
            // An empty take leaves nothing to wait on but the reader's next wake.
            m_reader->take(m_items);
            // The reader wakes the link when more comes.
            if (m_items.empty())
                return;
        }
        if (m_items.front().kind != PlaybackItem::Kind::Record) {
            const PlaybackItem item = std::move(m_items.front());
            m_items.pop_front();
            finish(item);
            if (turn != m_turn || m_phase != Phase::Playing)
                return;
            continue;
        }

        const recording::Record& next = m_items.front().record;
        const qint64 clock = now();
        // A record not yet due arms the single-shot timer for the wait, clamped to int's range for
        // QTimer.
        const qint64 wait = m_pace.wait(next.utcMs, clock);
        if (wait > 0) {
            m_due.start(int(std::min<qint64>(wait, std::numeric_limits<int>::max())));
            return;
        }
        // The turn bounds are checked only after one record has been handed over, so every turn
        // makes progress.
        if (records > 0 && (bytes >= TurnBytes || records >= TurnRecords || spent.nsecsElapsed() >= TurnNanos)) {
            // The rest in the next turn, after whatever else waits; every
            // turn hands over one record at least, however slow the machine.
            m_due.start(0);
            return;
        }
        // With a positive factor, a gap between the pace position and the record time larger than
        // BehindMs moves the pace to the record instead of bursting through the backlog.
        if (m_pace.factor() > 0 && m_pace.position(clock) - next.utcMs > BehindMs) {
            // Too far behind to catch up without a burst: the pace goes on
            // from here, and the page says so once.
            m_pace.start(next.utcMs, clock);
            if (!m_behind) {
                m_behind = true;
                notice(QStringLiteral("回放跟不上 %1 的速度，按能处理的最快速度继续")
                           .arg(QString::fromUtf8(speedRow(m_speed).label)));
                Q_EMIT changed();
                if (turn != m_turn)
                    return;
            }
        }
        // Markers cost no TCP room. Other records take their byte count from the shared pace, and
        // with no room left, playback waits for its resumed() signal.
        if (next.type != 'm') {
            TcpPace& pace = m_channel.engine()->tcpPace();
            if (pace.room() <= 0) {
                m_waitingForRoom = true;
                return;
            }
            pace.take(next.bytes.size());
        }

        // This is decided before the pop, because it looks at the item after the front.
        const bool more = moreOfTheRead(next);
        const PlaybackItem item = std::move(m_items.front());
        m_items.pop_front();
        // The pace learns that this record's time was reached.
        m_pace.reached(item.record.utcMs);
        bytes += item.record.bytes.size();
        ++records;
        handOver(item, more);
        if (turn != m_turn)
            return;
        // delivered() carries the record's time and where the pace clock stands.
        Q_EMIT delivered(item.record.utcMs, m_pace.position(clock));
        if (turn != m_turn || m_phase != Phase::Playing)
            return;
    }
}

void PlaybackLink::handOver(const PlaybackItem& item, bool moreOfTheRead)
{
    const recording::Record& record = item.record;
    switch (record.type) {
    case 'r':
        // Received bytes go to the decoders, and a piece with more to follow is marked so they
        // take the read as one.
        m_channel.receive(record.bytes, record.peer, moreOfTheRead);
        break;
    case 't':
        m_channel.replaySent(record.bytes, record.peer);
        break;
    default:
        marker(record);
        break;
    }
}

void PlaybackLink::marker(const recording::Record& record)
{
    const QString event = record.event();
    QString message = record.message();
    if (message.isEmpty())
        message = QStringLiteral("记录标记：") + event;
    if (!record.peer.isEmpty())
        message += QStringLiteral("（%1）").arg(record.peer);
    // An event name that eventOf() does not know is treated as a Notice.
    const std::optional<Event> known = recording::eventOf(event);
    switch (known.value_or(Event::Notice)) {
    case Event::Open:
    case Event::Reconnect:
        // The stream started afresh when it was recorded: what the decoders
        // hold half-read is forgotten now too.
        m_channel.restartStreams(message);
        return;
    case Event::TransferStart:
        // The bytes of a transfer skip the decoders, as they did.
        if (!m_transfer) {
            m_transfer = true;
            m_channel.beginTransfer(this);
        }
        break;
    case Event::TransferEnd:
        endTransfer(message);
        break;
    default:
        break;
    }
    notice(message);
}

void PlaybackLink::finish(const PlaybackItem& item)
{
    switch (item.kind) {
    case PlaybackItem::Kind::Record:
        break;
    case PlaybackItem::Kind::Part:
        m_part = item.part;
        notice(QStringLiteral("回放继续下一部分：%1（第 %2 部分，共 %3 个）")
                   .arg(partName(item.part))
                   .arg(item.part + 1)
                   .arg(m_parts.size()));
        Q_EMIT changed();
        break;
    case PlaybackItem::Kind::Skipped:
        // A single skipped line is reported with its part, byte offset and cause; a summary item
        // gives only the count.
        if (item.count == 1) {
            ++m_skipped;
            notice(QStringLiteral("回放跳过了 %1 中无法读取的一行（第 %2 字节处）：%3")
                       .arg(partName(item.part))
                       .arg(item.offset)
                       .arg(item.message));
        } else {
            m_skipped += item.count - 1;
            notice(QStringLiteral("回放共跳过了 %1 中 %2 行无法读取的记录").arg(partName(item.part)).arg(item.count));
        }
        Q_EMIT changed();
        break;
    case PlaybackItem::Kind::End: {
        // An open transfer is ended before the phase becomes Ended.
        endTransfer(QStringLiteral("记录到此结束"));
        m_phase = Phase::Ended;
        m_due.stop();
        const QString skipped =
            m_skipped > 0 ? QStringLiteral("，共跳过 %1 行无法读取的记录").arg(m_skipped) : QString();
        notice(QStringLiteral("回放结束：已放到记录的末尾（%1）%2")
                   .arg(m_endMs < 0 ? QStringLiteral("没有数据") : localTime(m_endMs), skipped));
        Q_EMIT changed();
        break;
    }
    case PlaybackItem::Kind::Failed:
        endTransfer(QStringLiteral("记录无法读取"));
        m_phase = Phase::Failed;
        m_due.stop();
        // The reader is dropped, and readerWoke() ignores any wakes still queued.
        m_reader.reset();
        m_side.status(ConnectionState::Error, QStringLiteral("回放中断：") + item.message);
        Q_EMIT changed();
        break;
    }
}

void PlaybackLink::setSpeed(PlaybackSpeed speed)
{
    if (speed == m_speed)
        return;
    m_speed = speed;
    // The factor changes at now(), so the position goes on from where it stands.
    m_pace.setFactor(speedRow(speed).factor, now());
    // After a speed change, the behind notice may be given once more.
    m_behind = false;
    Q_EMIT changed();
    if (m_phase == Phase::Playing)
        playDue();
}

void PlaybackLink::setPaused(bool paused)
{
    if (paused) {
        // The pace is paused in any phase, so a pause during Loading carries into started().
        m_pace.pause(now());
        if (m_phase == Phase::Playing) {
            m_phase = Phase::Paused;
            m_due.stop();
            m_waitingForRoom = false;
            Q_EMIT changed();
        }
        return;
    }
    m_pace.resume(now());
    // Resuming after the end plays again from the recording's start.
    if (m_phase == Phase::Ended) {
        seek(m_startMs);
        return;
    }
    if (m_phase != Phase::Paused)
        return;
    m_phase = Phase::Playing;
    Q_EMIT changed();
    playDue();
}

void PlaybackLink::seek(qint64 utcMs)
{
    // Seeking needs a reader and a recording with data, and works only while playing, paused or
    // ended.
    if (!m_reader || m_startMs < 0 || (m_phase != Phase::Playing && m_phase != Phase::Paused && m_phase != Phase::Ended))
        return;
    // The target is clamped to the recorded span: with start 1000 and end 5000, a seek to 9000
    // goes to 5000.
    const qint64 to = std::clamp(utcMs, m_startMs, std::max(m_startMs, m_endMs));
    ++m_turn;
    m_due.stop();
    m_waitingForRoom = false;
    m_items.clear();
    m_reader->seek(to);
    endTransfer(QStringLiteral("回放跳转"));
    // The current part becomes the last part whose first record is at or before the target.
    for (std::size_t k = 0; k < m_parts.size(); ++k) {
        if (m_parts[k].firstMs >= 0 && m_parts[k].firstMs <= to)
            m_part = int(k);
    }
    m_pace.start(to, now());
    m_behind = false;
    // A seek after the end plays again, or waits paused if the pace is paused.
    if (m_phase == Phase::Ended)
        m_phase = m_pace.paused() ? Phase::Paused : Phase::Playing;
    m_channel.restartStreams(QStringLiteral("回放跳到 %1").arg(localTime(to)));
    Q_EMIT changed();
}

qint64 PlaybackLink::positionMs() const
{
    if (m_startMs < 0)
        return -1;
    // After the end, the position is reported as the end time, whatever the clock says.
    if (m_phase == Phase::Ended)
        return m_endMs;
    return std::clamp(m_pace.position(now()), m_startMs, std::max(m_startMs, m_endMs));
}

QString PlaybackLink::recordedKind() const
{
    return m_parts.empty() ? QString() : m_parts.front().header.kind;
}

PlaybackDescription PlaybackLink::description() const
{
    // The names are indexed by the Phase value, so their order must match the enum's.
    static constexpr const char* phases[] = {"stopped", "loading", "playing", "paused", "ended", "failed"};
    PlaybackDescription d;
    // Names the part now playing, or the file given when no parts have loaded.
    d.file = m_parts.empty() ? m_file : m_parts[std::size_t(m_part)].path;
    d.part = m_parts.empty() ? 0 : m_part + 1;
    d.parts = int(m_parts.size());
    d.state = QString::fromLatin1(phases[int(m_phase)]);
    d.speed = QString::fromLatin1(speedRow(m_speed).key);
    d.startMs = m_startMs;
    d.endMs = m_endMs;
    d.positionMs = positionMs();
    d.skippedLines = m_skipped;
    d.behind = m_behind;
    return d;
}

} // namespace vn
