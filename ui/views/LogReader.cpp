#include "ui/views/LogReader.h"

#include "ui/views/LogView.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>

namespace vn {

namespace {

// The notice row, with the size of what is missing when the journal could tell it.
QString noticeText(const QString& what, qint64 bytes)
{
    return bytes > 0 ? what + QStringLiteral(" · ") + LogReader::missingText(bytes) : what;
}

// Log rows an event of the channel makes at least: one in hex display, else
// one a line end (a line broken only by CR counts as well).
struct RowCount {
    qint64 lf = 0;
    qint64 cr = 0;
    void add(const Journal& journal, std::size_t position, bool hex)
    {
        if (hex) {
            ++lf;
            return;
        }
        // Line ends are single characters in the decoded text, whatever
        // else the bytes are.
        const QString text = journal.textOf(position);
        lf += text.count(u'\n');
        cr += text.count(u'\r');
    }
    qint64 rows() const { return lf > 0 ? lf : cr; }
};

} // namespace

QString LogReader::missingText(qint64 bytes)
{
    return QLocale(QLocale::Chinese, QLocale::China).toString(bytes) + QStringLiteral(" 字节未显示");
}

QString LogReader::overwrittenText()
{
    return QStringLiteral("部分旧数据已被历史缓冲区覆盖");
}

QString LogReader::jumpedText()
{
    return QStringLiteral("积压超过视图能保留的数据，已跳到最新数据");
}

LogReader::LogReader(LogView& log) : m_log(log) {}

bool LogReader::follow(const Journal& journal, const QString& channelId)
{
    if (channelId == m_channelId)
        return false;
    m_channelId = channelId;
    m_bytes = journal.bytesThrough(channelId, m_cursor);
    // What came before the first read came all at once, as far as the
    // reader can tell: it reads it from the start.
    m_lastSeen = journal.lastSeq();
    return true;
}

void LogReader::restart(const Journal& journal, const QString& channelId)
{
    m_channelId = channelId;
    m_cursor = 0;
    m_base = 0;
    m_bytes = 0;
    m_baseBytes = 0;
    m_lastSeen = journal.lastSeq();
    forgetMissing();
}

void LogReader::forget()
{
    m_channelId.clear();
    m_cursor = 0;
    m_base = 0;
    m_bytes = 0;
    m_baseBytes = 0;
    forgetMissing();
}

bool LogReader::hasNew(const Journal& journal) const
{
    return !m_channelId.isEmpty() && journal.tally(m_channelId).lastSeq > m_cursor;
}

void LogReader::passQuiet(const Journal& journal)
{
    m_cursor = std::max(m_cursor, journal.lastSeq());
    m_lastSeen = journal.lastSeq();
}

void LogReader::note(qint64 bytes, const QString& reason)
{
    if (bytes <= 0)
        return;
    m_logMissing += bytes;
    m_logReason = reason;
}

int LogReader::read(const Journal& journal, const Read& how)
{
    const bool bounded = !how.whole;
    // A read up to a given event (a replay) is bounded where it starts.
    const bool open = how.upTo == std::numeric_limits<qint64>::max();
    if (open && journal.tally(m_channelId).bytes - m_bytes > kMaxBacklogBytes)
        jumpToNewest(journal, how.beside);

    // Events are made objects one by one as the log takes them: what waits
    // for the next read costs nothing now.
    const Journal::Page page = journal.page(m_cursor, kEventsPerRead, m_channelId);
    const bool gap = page.gap;
    if (gap) {
        // Events of this channel were dropped before they were read. Every
        // decoding stream starts again after the notice, so no half line or
        // half character is joined across the gap.
        const qint64 dropped = journal.tally(m_channelId).droppedBytes;
        const qint64 lost = std::max<qint64>(0, dropped - m_bytes);
        m_bytes = std::max(m_bytes, dropped);
        m_log.markGap(noticeText(overwrittenText(), lost));
        if (how.toLog)
            note(lost, overwrittenText());
        if (how.beside)
            how.beside->lost(lost, overwrittenText());
    }

    QElapsedTimer clock;
    clock.start();
    const Budget& budget = how.budget;
    const qint64 oldest = journal.oldestSeq();
    qint64 fed = 0;
    int taken = 0;
    bool all = true;
    for (const std::size_t position : page.positions) {
        // The log takes what the budget allows; the rest waits for the next
        // read, the cursor on the last event taken.
        if (bounded && how.toLog && (fed >= budget.floorBytes || taken >= budget.floorEvents)
            && clock.nsecsElapsed() >= budget.nanos) {
            all = false;
            break;
        }
        if (oldest + qint64(position) > how.upTo)
            break;
        const QJsonObject event = journal.object(position);
        const QByteArray payload = Journal::payload(event);
        if (how.toLog)
            m_log.feed(event, payload);
        if (how.beside)
            how.beside->take(event, payload);
        const qint64 size = event.value(QLatin1String("size")).toInteger();
        m_bytes += size;
        fed += size;
        m_cursor = event.value(QLatin1String("seq")).toInteger();
        ++taken;
    }
    if (all)
        m_cursor = std::min(page.nextCursor, how.upTo);
    // What was read first is shown first, the start of a stream included;
    // then the reader makes room for what comes before its next read. Right
    // after a gap it reads on from the oldest event held, as it would had the
    // events all come at once.
    if (bounded && !gap && nearTheTrim(journal))
        jumpToNewest(journal, how.beside);
    m_lastSeen = journal.lastSeq();
    return taken;
}

void LogReader::jumpToNewest(const Journal& journal, Beside* beside)
{
    // The channel's newest kKeptBytes, and never so much of the history that
    // what comes before the next read would take it past its bounds: one walk
    // from the newest event back over what is kept, and no further.
    qint64 held = 0;
    qint64 heldEvents = 0;
    qint64 kept = 0;
    RowCount rows;
    qint64 cursor = journal.oldestSeq() - 1;
    qint64 seq = journal.lastSeq();
    for (std::size_t position = journal.eventCount(); position-- > 0; --seq) {
        const qint64 size = journal.json(position).size();
        if (held + size > kKeptHeldBytes || heldEvents + 1 > kKeptHeldEvents) {
            cursor = seq;
            break;
        }
        held += size;
        ++heldEvents;
        if (journal.channelOf(position) != m_channelId)
            continue;
        kept += journal.payloadSize(position);
        if (rows.rows() < LogView::kMaxLines)
            rows.add(journal, position, m_log.hexMode());
        if (kept >= kKeptBytes) {
            cursor = seq - 1;
            break;
        }
    }
    if (cursor <= m_cursor)
        return;
    const qint64 bytes = journal.tally(m_channelId).bytes - kept;
    const qint64 skipped = std::max<qint64>(0, bytes - m_bytes);
    m_cursor = cursor;
    m_bytes = std::max(m_bytes, bytes);
    // When what is kept fills the log by itself, what was skipped would have
    // left it anyway: the log has lost nothing to say. Its streams start afresh
    // either way, so that no line is joined across the skip.
    if (rows.rows() >= LogView::kMaxLines) {
        m_log.restartStreams();
    } else {
        m_log.markGap(noticeText(jumpedText(), skipped));
        note(skipped, jumpedText());
    }
    if (beside)
        beside->skipped(skipped, jumpedText());
}

bool LogReader::nearTheTrim(const Journal& journal) const
{
    // As much again as came since the last read, on top of what the reader
    // has not read yet.
    if (journal.lastSeq() <= m_lastSeen || m_cursor >= journal.lastSeq())
        return false;
    const Journal::Held unread = journal.heldAfter(m_cursor, kNearTrimBytes);
    const Journal::Held arrived = journal.heldAfter(m_lastSeen, kNearTrimBytes);
    return unread.bytes + arrived.bytes > kNearTrimBytes || unread.events + arrived.events > kNearTrimEvents;
}

void LogReader::clear(const Journal& journal, const QString& channelId)
{
    m_cursor = journal.lastSeq();
    m_base = journal.lastSeq();
    m_channelId = channelId;
    m_bytes = journal.tally(channelId).bytes;
    m_baseBytes = m_bytes;
    forgetMissing();
}

void LogReader::rewind()
{
    m_cursor = m_base;
    m_bytes = m_baseBytes;
    forgetMissing();
}

void LogReader::rewindToNewest(const Journal& journal, int events, qint64 bytes, qint64 upTo)
{
    forgetMissing();
    // From the newest event back: sequence numbers fall on the way, so the
    // walk ends at the last clear.
    qint64 start = std::min(upTo, journal.lastSeq());
    int taken = 0;
    qint64 sum = 0;
    const qint64 oldest = journal.oldestSeq();
    for (std::size_t position = journal.eventCount(); position-- > 0;) {
        const qint64 seq = oldest + qint64(position);
        if (seq <= m_base)
            break;
        if (seq > upTo || journal.channelOf(position) != m_channelId)
            continue;
        if (taken >= events || sum > bytes)
            break;
        start = seq - 1;
        ++taken;
        sum += journal.payloadSize(position);
    }
    m_cursor = start;
    m_bytes = journal.bytesThrough(m_channelId, start);
}

void LogReader::forgetMissing()
{
    m_logMissing = 0;
    m_logReason.clear();
}

} // namespace vn
