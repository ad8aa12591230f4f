#include "core/RecordingReader.h"

#include "core/RecordingTimes.h"

#include <QJsonArray>

#include <algorithm>
#include <cstring>
#include <deque>

namespace vn {

namespace {

constexpr char kCursorPrefix[] = "rc1.";
// Below this span, halving gives way to reading the lines in order.
constexpr qint64 kSeekSpan = 64 * 1024;
// How far a probe in the middle of a file reads for a line that begins as
// an entry or record does; past it, the probe found none.
constexpr qint64 kProbeBytes = 1024 * 1024;
// What a probe reads at a time: a line or two of most files.
constexpr qsizetype kProbeBlock = 16 * 1024;
// Text an entry keeps; a .log line the writer made is far shorter.
constexpr qsizetype kMaxTextBytes = 16 * 1024;
// What a page of entries reads at a time.
constexpr qsizetype kPageBlock = 64 * 1024;
// How far back a page back looks for its entries at most.
constexpr qint64 kMaxBackWindow = 64 * 1024 * 1024;

// The next whole line of a page, or false with how the page ended there:
// at the file's end, on a refused read, or before a last line still being
// written, which is left for a later page.
bool nextOfPage(recording::LineScanner& lines, recording::LineScanner::Line& line, RecordingPageEnd& end)
{
    if (!lines.next(line)) {
        end.atEnd = !lines.failed();
        end.failed = lines.failed();
        return false;
    }
    if (line.unterminated) {
        end.unfinished = true;
        end.atEnd = true;
        return false;
    }
    return true;
}

// An entry's text, at most kMaxTextBytes of it: the entry is marked cut when
// it was longer.
void takeText(RecordingEntry& entry, QByteArrayView text)
{
    const QByteArrayView kept = text.first(std::min(text.size(), kMaxTextBytes));
    entry.cut = entry.cut || kept.size() < text.size();
    entry.text = QString::fromUtf8(kept);
}

// The first line that begins at or after `from` and before `end` and that
// `timeOf` gives a time: its offset and time, or false.
template <typename TimeOf>
bool probe(const platform::FolderFile& file, qint64 from, qint64 end, TimeOf&& timeOf, qint64& offset, qint64& ms)
{
    // From the byte before: a line that begins exactly at `from` counts.
    const qint64 start = std::max<qint64>(0, from - 1);
    recording::LineScanner lines(file, start, std::min(end, start + kProbeBytes), RecordingLogReader::MaxLineBytes,
                                 kProbeBlock);
    recording::LineScanner::Line line;
    bool first = from > 0;
    while (lines.next(line)) {
        if (first) {
            first = false;
            continue; // the rest of the line `from` is inside of
        }
        if (line.unterminated)
            return false;
        if (!line.cut && timeOf(line.bytes, ms)) {
            offset = line.offset;
            return true;
        }
    }
    return false;
}

// The first line at or after `utcMs` by its time, in a file whose lines are
// in time order; lines without a time belong to the line before. The file's
// end when there is none.
template <typename TimeOf>
qint64 seekBy(const platform::FolderFile& file, qint64 bodyStart, qint64 utcMs, TimeOf&& timeOf)
{
    const qint64 size = file.size();
    qint64 low = bodyStart; // a line's start; lines that begin before it are earlier
    qint64 high = size;     // lines with a time at or after it are not earlier
    while (high - low > kSeekSpan) {
        const qint64 middle = low + (high - low) / 2;
        qint64 offset = 0;
        qint64 ms = 0;
        if (!probe(file, middle, high, timeOf, offset, ms) || offset >= high)
            high = middle;
        else if (ms < utcMs)
            low = offset;
        else
            high = offset;
    }
    recording::LineScanner lines(file, low, size, RecordingLogReader::MaxLineBytes, kProbeBlock);
    recording::LineScanner::Line line;
    while (lines.next(line)) {
        qint64 ms = 0;
        if (line.unterminated)
            return line.offset;
        if (!line.cut && timeOf(line.bytes, ms) && ms >= utcMs)
            return line.offset;
    }
    return size;
}

bool startsLine(const platform::FolderFile& file, qint64 offset)
{
    if (offset == 0)
        return true;
    if (offset < 0 || offset > file.size())
        return false;
    const QByteArray before = file.readAt(offset - 1, 1);
    return before.size() == 1 && before.at(0) == '\n';
}

QString latin(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.data(), bytes.size());
}

} // namespace

// ---- The cursor.

QString RecordingCursor::text() const
{
    const QByteArray inside = file.toUtf8() + '\n' + QByteArray::number(offset);
    return QLatin1String(kCursorPrefix)
        + QString::fromLatin1(inside.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<RecordingCursor> RecordingCursor::parse(const QString& text)
{
    if (!text.startsWith(QLatin1String(kCursorPrefix)) || text.size() > 4096)
        return std::nullopt;
    const auto result = QByteArray::fromBase64Encoding(text.mid(qsizetype(sizeof(kCursorPrefix)) - 1).toLatin1(),
                                                       QByteArray::Base64UrlEncoding
                                                           | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    const QByteArray& decoded = *result;
    const qsizetype newline = decoded.lastIndexOf('\n');
    if (newline <= 0)
        return std::nullopt;
    bool ok = false;
    const qint64 offset = decoded.mid(newline + 1).toLongLong(&ok);
    if (!ok || offset < 0)
        return std::nullopt;
    RecordingCursor cursor{QString::fromUtf8(decoded.left(newline)), offset};
    if (!platform::ReadOnlyFolder::isPlainName(cursor.file))
        return std::nullopt;
    return cursor;
}

// ---- What a reader gives.

QJsonObject RecordingEntry::json() const
{
    QJsonObject object{
        {QStringLiteral("time"), time},
        {QStringLiteral("utc_ms"), utcMs},
        {QStringLiteral("direction"), direction},
        {QStringLiteral("text"), text},
    };
    if (direction.isEmpty())
        object.insert(QStringLiteral("continued"), true);
    if (!peer.isEmpty())
        object.insert(QStringLiteral("peer"), peer);
    if (cut)
        object.insert(QStringLiteral("cut"), true);
    return object;
}

QJsonObject RecordingRecord::json() const
{
    QJsonObject object{
        {QStringLiteral("time"), recording::momentText(record.utcMs)},
        {QStringLiteral("utc_ms"), record.utcMs},
    };
    if (!record.peer.isEmpty())
        object.insert(QStringLiteral("peer"), record.peer);
    if (record.type == 'm') {
        object.insert(QStringLiteral("type"), QStringLiteral("marker"));
        for (auto it = record.marker.begin(); it != record.marker.end(); ++it) {
            if (it.key() != QLatin1String("header"))
                object.insert(it.key(), it.value());
        }
    } else {
        object.insert(QStringLiteral("type"), record.type == 'r' ? QStringLiteral("rx") : QStringLiteral("tx"));
        object.insert(QStringLiteral("size"), record.bytes.size());
        object.insert(QStringLiteral("hex"), QString::fromLatin1(record.bytes.toHex(' ').toUpper()));
    }
    return object;
}

// ---- Lines.

namespace recording {

LineScanner::LineScanner(const platform::FolderFile& file, qint64 from, qint64 end, qsizetype maxLine,
                         qsizetype block)
    : m_file(file)
    , m_end(end)
    , m_maxLine(maxLine)
    , m_block(block)
    , m_bufferStart(from)
    , m_readTo(from)
{
}

// Keeps what is not taken yet at the buffer's front and reads on behind it;
// false when nothing more came.
bool LineScanner::fill()
{
    if (m_readTo >= m_end)
        return false;
    const qsizetype left = m_filled - m_at;
    if (m_at > 0 && left > 0)
        std::memmove(m_buffer.data(), m_buffer.constData() + m_at, size_t(left));
    m_bufferStart += m_at;
    m_at = 0;
    m_filled = left;
    const qsizetype room = m_block;
    if (m_buffer.size() < left + room)
        m_buffer.resize(left + room);
    const qsizetype want = qsizetype(std::min<qint64>(room, m_end - m_readTo));
    const qsizetype got = m_file.readAt(m_readTo, m_buffer.data() + m_filled, want);
    if (got < 0) {
        m_failed = true;
        return false;
    }
    if (got == 0) {
        m_end = m_readTo; // the file is shorter than it was
        return false;
    }
    m_filled += got;
    m_readTo += got;
    return true;
}

bool LineScanner::next(Line& line)
{
    for (;;) {
        const char* from = m_buffer.constData() + m_at;
        const qsizetype left = m_filled - m_at;
        const void* found = left > 0 ? std::memchr(from, '\n', size_t(left)) : nullptr;
        if (found) {
            const qsizetype length = static_cast<const char*>(found) - from;
            line.offset = m_bufferStart + m_at;
            line.next = line.offset + length + 1;
            line.cut = length > m_maxLine;
            line.unterminated = false;
            line.bytes = QByteArrayView(from, std::min(length, m_maxLine));
            m_at += length + 1;
            return true;
        }
        if (left > m_maxLine) {
            // A line longer than a reader takes: its start is kept, the
            // rest read and let go up to its line feed.
            m_long = QByteArray(from, m_maxLine);
            line.offset = m_bufferStart + m_at;
            m_at = m_filled;
            bool ended = false;
            while (!ended && fill()) {
                const void* end = std::memchr(m_buffer.constData(), '\n', size_t(m_filled));
                if (end) {
                    m_at = static_cast<const char*>(end) - m_buffer.constData() + 1;
                    ended = true;
                } else {
                    m_at = m_filled;
                }
            }
            line.next = m_bufferStart + m_at;
            line.cut = true;
            line.unterminated = !ended;
            line.bytes = QByteArrayView(m_long);
            return true;
        }
        if (!fill()) {
            if (m_failed || m_filled - m_at == 0)
                return false;
            // The last line, without its line feed.
            line.offset = m_bufferStart + m_at;
            line.next = line.offset + (m_filled - m_at);
            line.cut = false;
            line.unterminated = true;
            line.bytes = QByteArrayView(m_buffer.constData() + m_at, m_filled - m_at);
            m_at = m_filled;
            return true;
        }
    }
}

} // namespace recording

// ---- The .log.

RecordingLogReader::RecordingLogReader(platform::FolderFile file)
    : m_file(std::move(file))
{
}

qint64 RecordingLogReader::seek(qint64 utcMs) const
{
    recording::StampClock clock;
    return seekBy(m_file, 0, utcMs, [&clock](QByteArrayView line, qint64& ms) {
        recording::LogEntry entry;
        if (!recording::parseLogEntry(line, entry))
            return false;
        ms = clock.utcMs(entry);
        return ms >= 0;
    });
}

bool RecordingLogReader::isLineStart(qint64 offset) const
{
    return startsLine(m_file, offset);
}

RecordingLogReader::Read RecordingLogReader::read(qint64 offset, int limit, qint64 untilMs, qsizetype maxBytes) const
{
    Read result;
    result.next = offset;
    recording::LineScanner lines(m_file, offset, m_file.size(), MaxLineBytes, kPageBlock);
    recording::LineScanner::Line line;
    recording::StampClock clock;
    qint64 lastMs = -1;
    QString lastTime;
    qsizetype taken = 0;
    // A line that continues an entry is read with it: the first one met
    // before any entry takes its time from the entry before the offset.
    bool orphan = true;
    while (int(result.entries.size()) < limit && taken < maxBytes) {
        if (!nextOfPage(lines, line, result))
            return result;
        recording::LogEntry parsed;
        RecordingEntry entry;
        entry.offset = line.offset;
        entry.next = line.next;
        entry.cut = line.cut;
        if (!line.bytes.isEmpty() && line.bytes.front() == '#') {
            result.next = line.next;
            continue;
        }
        if (recording::parseLogEntry(line.bytes, parsed)) {
            orphan = false;
            const qint64 ms = clock.utcMs(parsed);
            if (untilMs >= 0 && ms >= untilMs) {
                result.atEnd = true;
                result.untilReached = true;
                return result;
            }
            lastMs = ms;
            lastTime = latin(line.bytes.first(recording::StampLength));
            entry.utcMs = ms;
            entry.time = lastTime;
            entry.direction = latin(parsed.direction);
            entry.peer = QString::fromUtf8(parsed.peer);
            takeText(entry, parsed.text);
        } else {
            if (line.bytes.isEmpty()) {
                result.next = line.next;
                continue;
            }
            if (orphan) {
                // Its entry lies before the offset: its time is that entry's.
                const Read before = readBefore(line.offset, 1);
                if (!before.entries.empty()) {
                    lastMs = before.entries.back().utcMs;
                    lastTime = before.entries.back().time;
                }
                orphan = false;
            }
            takeText(entry, line.bytes);
            entry.utcMs = lastMs;
            entry.time = lastTime;
        }
        taken += line.bytes.size();
        result.next = line.next;
        result.entries.push_back(std::move(entry));
    }
    return result;
}

RecordingLogReader::Read RecordingLogReader::readBefore(qint64 offset, int limit) const
{
    Read result;
    result.next = offset;
    offset = std::min(offset, m_file.size());
    // Windows that double until they hold `limit` entries or reach the start.
    for (qint64 window = std::max<qint64>(64 * 1024, qint64(limit) * 256);; window *= 2) {
        const qint64 start = std::max<qint64>(0, offset - window);
        // Only the last `limit` are kept, however many lines the window holds.
        std::deque<RecordingEntry> entries;
        qsizetype seen = 0;
        recording::LineScanner lines(m_file, start, offset, MaxLineBytes);
        recording::LineScanner::Line line;
        recording::StampClock clock;
        bool first = start > 0 && !startsLine(m_file, start);
        qint64 lastMs = -1;
        QString lastTime;
        while (lines.next(line)) {
            if (first) {
                first = false;
                continue;
            }
            if (line.unterminated)
                break;
            if (line.bytes.isEmpty() || line.bytes.front() == '#')
                continue;
            recording::LogEntry parsed;
            RecordingEntry entry;
            entry.offset = line.offset;
            entry.next = line.next;
            entry.cut = line.cut;
            if (recording::parseLogEntry(line.bytes, parsed)) {
                lastMs = clock.utcMs(parsed);
                lastTime = latin(line.bytes.first(recording::StampLength));
                entry.direction = latin(parsed.direction);
                entry.peer = QString::fromUtf8(parsed.peer);
                takeText(entry, parsed.text);
            } else {
                takeText(entry, line.bytes);
            }
            entry.utcMs = lastMs;
            entry.time = lastTime;
            entries.push_back(std::move(entry));
            ++seen;
            if (qsizetype(entries.size()) > limit)
                entries.pop_front();
        }
        if (lines.failed()) {
            result.failed = true;
            return result;
        }
        if (seen >= limit || start == 0 || window >= kMaxBackWindow) {
            result.entries.assign(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
            result.atEnd = start == 0 && seen <= limit;
            return result;
        }
    }
}

// ---- The .rec.

RecordingRecReader::RecordingRecReader(platform::FolderFile file)
    : m_file(std::move(file))
{
}

qint64 RecordingRecReader::bodyStart() const
{
    const QByteArray head = m_file.readAt(0, recording::MaxHeaderLine + 1);
    const qsizetype newline = head.indexOf('\n');
    return newline < 0 ? std::min<qint64>(m_file.size(), head.size()) : newline + 1;
}

qint64 RecordingRecReader::seek(qint64 utcMs) const
{
    return seekBy(m_file, bodyStart(), utcMs, recording::recordTime);
}

bool RecordingRecReader::isLineStart(qint64 offset) const
{
    return startsLine(m_file, offset);
}

RecordingRecReader::Read RecordingRecReader::read(qint64 offset, int limit, qint64 untilMs, qsizetype maxBytes) const
{
    Read result;
    offset = std::max(offset, bodyStart());
    result.next = offset;
    recording::LineScanner lines(m_file, offset, m_file.size(), recording::MaxRecordLine, kPageBlock);
    recording::LineScanner::Line line;
    qsizetype taken = 0;
    while (int(result.records.size()) < limit && taken < maxBytes) {
        if (!nextOfPage(lines, line, result))
            return result;
        RecordingRecord record;
        record.offset = line.offset;
        record.next = line.next;
        QString why;
        if (line.cut || !recording::parseRecord(line.bytes, record.record, &why)) {
            if (result.skipped++ == 0)
                result.firstSkipped = line.cut ? QStringLiteral("记录行超过 %1 字节").arg(recording::MaxRecordLine) : why;
            result.next = line.next;
            continue;
        }
        if (untilMs >= 0 && record.record.utcMs >= untilMs) {
            result.atEnd = true;
            result.untilReached = true;
            return result;
        }
        taken += record.record.bytes.size() + 64;
        result.next = line.next;
        result.records.push_back(std::move(record));
    }
    return result;
}

} // namespace vn
