/*
 * Reads a recording's .rec for playback. It checks paths and the file kind without opening the
 * file, parses the header from the first line, and then serves lines from a buffer that slides
 * over a read-only file. seek() and syncTo() reset the state that nextLine() uses up and fill()
 * refills, and next() parses a record from each line. nextTime() builds on nextLine() to find
 * lines with a time. firstTime(), lastTime() and offsetOfTime() use it to probe the ends or halve
 * the file, and each finishes with a seek() that leaves a known read position.
 */
#include "core/PlaybackFile.h"

#include "platform/SystemErrorText.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace vn {

using recording::MaxHeaderLine;
using recording::MaxRecordLine;

namespace {

// A read while playing: a few hundred records of a busy line at once.
constexpr qint64 PlayingChunk = 256 * 1024;
// A read while halving, where a look at one line is all that is wanted.
constexpr qint64 ProbingChunk = 8 * 1024;
// Halving stops at this much, and reads the rest in order.
constexpr qint64 HalvingEnough = 16 * 1024;
// How far either end is looked at for the first or the last record.
constexpr qint64 EndStretch = 4 * 1024 * 1024;

bool endsWith(const QString& path, const char* suffix)
{
    return path.endsWith(QLatin1String(suffix));
}

QString systemCause(int code)
{
    return systemErrorText(code);
}

} // namespace

QString PlaybackFile::recOf(const QString& path)
{
    // sizeof on the suffix array counts its terminating NUL, hence the minus one. A path ending in
    // LogSuffix loses just that suffix and gains RecSuffix.
    if (endsWith(path, recording::LogSuffix))
        return path.chopped(qsizetype(sizeof(recording::LogSuffix)) - 1) + QLatin1String(recording::RecSuffix);
    return path;
}

QString PlaybackFile::stemOf(const QString& path)
{
    QString name = QFileInfo(path).fileName();
    // RecSuffix is tried first, and only the first suffix that matches is removed.
    for (const char* suffix : {recording::RecSuffix, recording::LogSuffix}) {
        if (endsWith(name, suffix))
            return name.chopped(qsizetype(qstrlen(suffix)));
    }
    return name;
}

QString PlaybackFile::pathRefusal(const QString& path)
{
    // A path of only whitespace is refused like an empty one.
    if (path.trimmed().isEmpty())
        return QStringLiteral("请选择要回放的记录文件（.rec，或同名的 .log）");
    if (!QFileInfo(path).isAbsolute())
        return QStringLiteral("回放的记录文件需要绝对路径，收到的是 %1").arg(path);
    // The suffix test is case-sensitive, as QString::endsWith is by default.
    if (!endsWith(path, recording::RecSuffix) && !endsWith(path, recording::LogSuffix))
        return QStringLiteral("%1 不是记录文件：回放需要 .rec 文件，或与它同名的 .log").arg(path);
    return {};
}

QString PlaybackFile::fileRefusal(const QString& path)
{
    if (QString refused = pathRefusal(path); !refused.isEmpty())
        return refused;
    // For a .log, it is the .rec beside it whose kind is looked at, so every message names the
    // .rec.
    const QString rec = recOf(path);
    const platform::FileLook look = platform::lookAtFile(rec);
    switch (look.kind) {
    case platform::FileKind::Regular:
        return {};
    case platform::FileKind::Missing:
        // The message names both files only when the given path was a .log whose .rec is missing.
        return rec == path ? QStringLiteral("记录文件不存在：%1").arg(rec)
                           : QStringLiteral("找不到 %1 对应的 .rec 文件：%2").arg(path, rec);
    case platform::FileKind::Link:
        return QStringLiteral("记录文件是符号链接，不会跟随：%1").arg(rec);
    case platform::FileKind::NotRegular:
        return QStringLiteral("记录文件不是普通文件：%1").arg(rec);
    // An unreadable file and a failed look share one message, carrying the system's text for
    // look.code.
    case platform::FileKind::Unreadable:
    case platform::FileKind::Failed:
        break;
    }
    return QStringLiteral("无法读取记录文件 %1：%2").arg(rec, systemCause(look.code));
}

std::optional<recording::Header> PlaybackFile::readHeader(const QString& recPath, QString* why, qint64* dataStart)
{
    platform::ReadOnlyFile file;
    int code = 0;
    if (!file.open(recPath, &code)) {
        if (why)
            *why = code == ELOOP    ? QStringLiteral("记录文件是符号链接，不会跟随：%1").arg(recPath)
                   : code == ENODEV ? QStringLiteral("记录文件不是普通文件：%1").arg(recPath)
                                    : QStringLiteral("无法打开记录文件 %1：%2").arg(recPath, systemCause(code));
        return std::nullopt;
    }
    // Most headers are a kilobyte or two: a first look, then the rest of the
    // bound only when the line goes on.
    QByteArray head;
    // The header is read from the file's start in growing steps: 4096 bytes, then 16384, then
    // 65536, and so on. Each step is capped at MaxHeaderLine + 1, so a line one byte over the
    // bound can still be seen.
    qint64 wanted = 4096;
    qsizetype lineEnd = -1;
    while (lineEnd < 0) {
        const qsizetype had = head.size();
        head.resize(qsizetype(wanted));
        // The bytes already read stay in place, and the next read continues at file offset `had`,
        // since head always starts at offset 0.
        const qint64 got = file.readAt(had, head.data() + had, wanted - had, &code);
        if (got < 0) {
            if (why)
                *why = QStringLiteral("无法读取记录文件 %1：%2").arg(recPath, systemCause(code));
            return std::nullopt;
        }
        // A short read keeps only the bytes that arrived.
        head.truncate(had + qsizetype(got));
        lineEnd = head.indexOf('\n');
        // The loop stops at the first LF, at the end of the file (zero bytes read), or once more
        // than MaxHeaderLine bytes have come without an LF.
        if (lineEnd >= 0 || got == 0 || head.size() > MaxHeaderLine)
            break;
        wanted = std::min<qint64>(wanted * 4, MaxHeaderLine + 1);
    }
    if (head.isEmpty()) {
        if (why)
            *why = QStringLiteral("记录文件是空的：%1").arg(recPath);
        return std::nullopt;
    }
    // With no LF, the cause is told apart: bytes that do not start as a recording, a header over
    // the bound, or a file that ends inside its header.
    if (lineEnd < 0) {
        if (why)
            *why = !recording::startsAsRecording(head)
                       ? QStringLiteral("不是 Varnelle 记录文件（缺少 VNREC 文件头）：%1").arg(recPath)
                   : head.size() > MaxHeaderLine
                       ? QStringLiteral("记录文件头超过 %1 字节：%2").arg(MaxHeaderLine).arg(recPath)
                       : QStringLiteral("记录文件头不完整：%1").arg(recPath);
        return std::nullopt;
    }
    QString cause;
    // The header line is parsed without its LF.
    std::optional<recording::Header> header = recording::parseHeaderLine(QByteArrayView(head).first(lineEnd), &cause);
    if (!header) {
        if (why)
            *why = cause + QStringLiteral("：") + recPath;
        return std::nullopt;
    }
    if (dataStart)
        *dataStart = lineEnd + 1;
    return header;
}

bool PlaybackFile::open(const QString& recPath, QString* why)
{
    // Any earlier file is closed first. readHeader() opens and reads its own handle, and m_file is
    // opened only after the header has parsed.
    m_file.close();
    std::optional<recording::Header> header = readHeader(recPath, why, &m_dataStart);
    int code = 0;
    if (!header)
        return false;
    if (!m_file.open(recPath, &code)) {
        if (why)
            *why = QStringLiteral("无法打开记录文件 %1：%2").arg(recPath, systemCause(code));
        return false;
    }
    m_path = recPath;
    m_header = std::move(*header);
    // Playing starts at the first record.
    seek(m_dataStart);
    return true;
}

void PlaybackFile::seek(qint64 offset)
{
    // Every line state is reset here, and the read size goes back to PlayingChunk; offsetOfTime()
    // lowers it after its own syncTo().
    m_buffer.clear();
    m_bufferAt = offset;
    m_pos = 0;
    m_lineAt = offset;
    m_overlong = false;
    m_midLine = false;
    m_chunk = PlayingChunk;
}

void PlaybackFile::syncTo(qint64 offset)
{
    // An offset at or before the data's start is always a line start, so no skipping is needed
    // there.
    seek(std::max(offset, m_dataStart));
    // A line starts at the data's start, or right after a line feed.
    m_midLine = offset > m_dataStart;
    if (m_midLine) {
        char before = 0;
        // Looks at the one byte before `offset`. For offset 100 whose byte 99 is an LF, a line
        // starts at 100. A failed read counts as mid-line, so a line that may be partial is passed
        // over rather than taken.
        m_midLine = m_file.readAt(offset - 1, &before, 1, nullptr) != 1 || before != '\n';
    }
}

bool PlaybackFile::fill(QString* why, bool& atEnd)
{
    // What the buffer still holds moves to its front; a line that outgrew
    // the bound is let go as it comes.
    if (m_pos > 0) {
        m_buffer.remove(0, m_pos);
        m_bufferAt += m_pos;
        m_pos = 0;
    }
    // After compaction, more than MaxRecordLine bytes with no LF means the current line is over
    // the bound. Its bytes are dropped, and m_bufferAt moves past them so that offsets stay true.
    if (m_buffer.size() > MaxRecordLine) {
        m_overlong = true;
        m_bufferAt += m_buffer.size();
        m_buffer.clear();
    }
    const qsizetype had = m_buffer.size();
    // The buffer grows by m_chunk, and the read lands right after what it already holds, at file
    // offset m_bufferAt + had.
    m_buffer.resize(had + qsizetype(m_chunk));
    int code = 0;
    const qint64 got = m_file.readAt(m_bufferAt + had, m_buffer.data() + had, m_chunk, &code);
    if (got < 0) {
        m_buffer.truncate(had);
        if (why)
            *why = QStringLiteral("无法读取记录文件 %1：%2").arg(m_path, systemCause(code));
        return false;
    }
    m_buffer.truncate(had + qsizetype(got));
    // Only a read that returns zero bytes counts as the end; a short read does not.
    atEnd = got == 0;
    return true;
}

PlaybackFile::Read PlaybackFile::nextLine(QByteArrayView& line, QString* why)
{
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n', m_pos);
        if (end >= 0) {
            // The flags are saved before being cleared, because they describe the line this LF
            // ends.
            const bool overlong = m_overlong;
            const bool partial = m_midLine;
            // An overlong line's start was already recorded before its bytes were dropped; writing
            // it now would point at the line's tail.
            if (!overlong)
                m_lineAt = m_bufferAt + m_pos;
            line = QByteArrayView(m_buffer).sliced(m_pos, end - m_pos);
            m_pos = end + 1;
            m_overlong = false;
            m_midLine = false;
            // The rest of a line joined in the middle is dropped without a report, and the search
            // goes on to the next line.
            if (partial)
                continue;
            if (overlong) {
                if (why)
                    *why = QStringLiteral("记录行超过 %1 字节").arg(MaxRecordLine);
                return Read::Broken;
            }
            return Read::Record;
        }
        // Before fill() drops the bytes of a line that has just grown past the bound, its start is
        // recorded so the Broken report can point at it.
        if (!m_overlong && !m_midLine && m_buffer.size() - m_pos > MaxRecordLine)
            m_lineAt = m_bufferAt + m_pos;
        bool atEnd = false;
        if (!fill(why, atEnd))
            return Read::Failed;
        if (!atEnd)
            continue;
        // The end as the file stands: a last line without its line feed is
        // what a crash leaves, or what a writer has not finished yet.
        const bool rest = m_buffer.size() > m_pos || m_overlong;
        const bool partial = m_midLine;
        if (!m_overlong && !m_midLine)
            m_lineAt = m_bufferAt + m_pos;
        // Everything is consumed, so a later call reads on at the current end of the file and
        // picks up any lines appended since.
        m_bufferAt += m_buffer.size();
        m_buffer.clear();
        m_pos = 0;
        m_overlong = false;
        m_midLine = false;
        // The tail of a line joined in the middle is not reported; the end is simply End.
        if (rest && !partial) {
            if (why)
                *why = QStringLiteral("最后一行不完整（记录中断时留下的）");
            return Read::Broken;
        }
        return Read::End;
    }
}

PlaybackFile::Read PlaybackFile::next(recording::Record& into, QString* why)
{
    QByteArrayView line;
    const Read read = nextLine(line, why);
    if (read != Read::Record)
        return read;
    // An empty line, two LFs in a row, counts as a broken record.
    if (line.isEmpty()) {
        if (why)
            *why = QStringLiteral("空行");
        return Read::Broken;
    }
    return recording::parseRecord(line, into, why) ? Read::Record : Read::Broken;
}

qint64 PlaybackFile::nextTime(qint64& at, qint64 limit)
{
    // The limit is measured from this position to the start of each line found, so broken lines
    // count toward it too.
    const qint64 from = m_bufferAt + m_pos;
    for (;;) {
        QByteArrayView line;
        const Read read = nextLine(line, nullptr);
        if (read == Read::End || read == Read::Failed)
            return -1;
        if (m_lineAt - from > limit)
            return -1;
        // Broken lines are skipped, and only the time of a record line is parsed.
        if (read != Read::Record)
            continue;
        if (qint64 time = -1; recording::recordTime(line, time)) {
            at = m_lineAt;
            return time;
        }
    }
}

qint64 PlaybackFile::firstTime()
{
    seek(m_dataStart);
    qint64 at = 0;
    const qint64 time = nextTime(at, EndStretch);
    seek(m_dataStart);
    return time;
}

qint64 PlaybackFile::lastTime()
{
    const qint64 size = m_file.size();
    qint64 found = -1;
    // The stretch read from the end grows from 256 KiB to 1 MiB, then 4 MiB. For a 10 MiB file
    // with no timed record in its last 4 MiB, the loop stops after those three tries with -1.
    for (qint64 stretch = 256 * 1024; found < 0; stretch *= 4) {
        const qint64 from = std::max(m_dataStart, size - stretch);
        // The join usually falls mid-line; syncTo() passes over that partial line.
        syncTo(from);
        qint64 at = 0;
        // Each time found replaces the one before, so the last record's time is the one kept.
        for (qint64 time = nextTime(at, size); time >= 0; time = nextTime(at, size))
            found = time;
        if (from == m_dataStart || stretch >= EndStretch)
            break;
    }
    seek(m_dataStart);
    return found;
}

qint64 PlaybackFile::offsetOfTime(qint64 utcMs)
{
    // Every record that starts before `low` is earlier than the time, and
    // every one that starts at `high` or later is not.
    qint64 low = m_dataStart;
    qint64 high = m_file.size();
    // Halving stops once the window is 16 KiB or less. For low 100 and high 1,000,100, the first
    // probe is at 500,100.
    while (high - low > HalvingEnough) {
        const qint64 middle = low + (high - low) / 2;
        syncTo(middle);
        // Set after syncTo(), because syncTo() resets the chunk to PlayingChunk.
        m_chunk = ProbingChunk;
        qint64 at = 0;
        const qint64 time = nextTime(at, high - middle);
        // A probe that finds no time, finds one only at or past `high`, or finds one not earlier
        // than utcMs shows the target is at the middle or before it.
        if (time < 0 || at >= high || time >= utcMs) {
            // No record starts between the middle and `high` before the
            // time's first one: it is at the middle or before.
            high = middle;
        } else {
            // The new low is the position right after the probed record, whose time is earlier
            // than utcMs.
            low = m_bufferAt + m_pos;
        }
    }
    // The final window is scanned in order from `low` for the first record at utcMs or later.
    syncTo(low);
    qint64 at = m_file.size();
    for (;;) {
        const qint64 time = nextTime(at, std::numeric_limits<qint64>::max() / 2);
        // With no such record, the answer is the file's size.
        if (time < 0) {
            at = m_file.size();
            break;
        }
        if (time >= utcMs)
            break;
    }
    // The read position is left at the found record, so the next next() returns it.
    seek(at);
    return at;
}

} // namespace vn
