/*
 * Writes one connection's traffic into a private folder as pairs of files, a .rec and a .log under
 * one name, split into numbered parts. Callers feed bytes(), marker(), lost(), describe() and
 * end(); each clamps its time so stamps never go backward, opens a part lazily through ensurePart
 * and openPart, lets makeRoom rotate first, then appends to two in-memory buffers that writeOut
 * writes to the files. An open or write failure goes to pause(), which drops the buffers and
 * counts what is missed; goOn retries after RetryEvery and tryResume then writes pause, loss and
 * resume markers. enforceCap deletes the oldest unlocked parts once the folder's recordings pass
 * the total cap.
 */
#include "core/RecordingStream.h"

#include "core/RecordingName.h"
#include "core/Version.h"
#include "platform/SystemErrorText.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace vn {

using recording::Direction;
using recording::Event;

namespace {

// How many numbered names past the highest one found are tried before the
// folder is taken for unusable.
constexpr int NameTries = 1000;

// A number of 1 or less gives the bare stem, so names run stem, stem-2, stem-3; there is no
// "stem-1".
QString numbered(const QString& stem, int number)
{
    return number <= 1 ? stem : stem + QLatin1Char('-') + QString::number(number);
}

// Which number `name` is of `stem` (1 for the stem itself, 2 for "stem-2", …),
// 0 when it is none of them.
int numberOf(const QString& name, const QString& stem, QLatin1String suffix)
{
    // Accepts only the forms numbered() makes: nothing between stem and suffix (1), or '-' and one
    // to six digits with no leading zero. With stem "a" and ".rec": "a.rec" gives 1, "a-12.rec"
    // 12, "a-012.rec" and "a-1.rec" give 0. Six digits at most keep number * 10 well inside int.
    if (!name.startsWith(stem) || !name.endsWith(suffix) || name.size() < stem.size() + suffix.size())
        return 0;
    const QStringView middle = QStringView(name).mid(stem.size(), name.size() - stem.size() - suffix.size());
    if (middle.isEmpty())
        return 1;
    if (middle.size() < 2 || middle.size() > 7 || middle.at(0) != QLatin1Char('-') || middle.at(1) == QLatin1Char('0'))
        return 0;
    int number = 0;
    for (const QChar c : middle.mid(1)) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        number = number * 10 + (c.unicode() - u'0');
    }
    return number >= 2 ? number : 0;
}

qint64 nextLocalMidnight(qint64 utcMs)
{
    // Rounds toward minus infinity before the epoch: -1 ms gives second -1, not 0, so localtime_r
    // sees the right second.
    const time_t now = time_t(utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000);
    struct tm parts {};
    if (!::localtime_r(&now, &parts))
        return utcMs + 86400000;
    // mktime carries a day past month end into the next month, and tm_isdst -1 lets it pick the
    // offset in force at that midnight, so a day with a clock change still ends at local midnight.
    // If localtime_r or mktime fails, the part ends a plain 24 hours later.
    parts.tm_mday += 1;
    parts.tm_hour = 0;
    parts.tm_min = 0;
    parts.tm_sec = 0;
    parts.tm_isdst = -1;
    const time_t next = ::mktime(&parts);
    return next == time_t(-1) ? utcMs + 86400000 : qint64(next) * 1000;
}

// What a piece may take in each file at most: base64 makes 4 of 3, and HEX
// about four characters of each byte with the entries' stamps.
qint64 recNeed(qint64 bytes)
{
    // Rounds up to whole base64 groups; 100 bytes give (102 / 3) * 4 + 128 = 136 + 128 = 264.
    return (bytes + 2) / 3 * 4 + 128;
}

qint64 logNeed(qint64 bytes)
{
    // 100 bytes give 756, leaving headroom for the HEX view and stamps when makeRoom tests the
    // part's size.
    return bytes * 5 + 256;
}

// Keeps the stamp from its twelfth character on, the part shown as a time of day in pause and loss
// messages.
QString timeOfDay(qint64 utcMs)
{
    QByteArray stamp;
    recording::LogClock clock;
    clock.appendStamp(stamp, utcMs);
    return QString::fromLatin1(stamp.mid(11));
}

} // namespace

// What tryName hands openPart: both files of one name, the stem actually used (with its number),
// whether an existing pair was appended to, and a folder error that stops the name search, with
// its path.
struct RecordingStream::Opened {
    platform::HeldFile rec;
    platform::HeldFile log;
    QString stem;
    bool appended = false;
    int failure = 0;       // an error that is no taken name
    QString failedPath;
};

RecordingStream::RecordingStream(std::shared_ptr<const RecordingDescription> description, Reporter reporter)
    : m_description(std::move(description))
    , m_reporter(std::move(reporter))
{
    // The formatter takes the page's look before any part opens; pause() later resets it to the
    // description's look the same way.
    m_text.setLook(m_description->encoding, m_description->hex);
    // Room for a full buffer plus one longest line lets the usual append after a nearly full
    // buffer go without reallocation.
    m_recOut.reserve(BufferBytes + recording::MaxRecordLine);
    m_logOut.reserve(BufferBytes + recording::MaxRecordLine);
}

RecordingStream::~RecordingStream() = default;

void RecordingStream::report(RecordingReport::Kind kind, const QString& path, const QString& text, qint64 bytes,
                             const QStringList& names)
{
    if (m_reporter)
        m_reporter(RecordingReport{kind, path, text, bytes, names});
}

// Example: calls at 1000 then 900 both give 1000, so entries within a stream never go back in
// time.
qint64 RecordingStream::clamped(qint64 utcMs)
{
    m_lastMs = std::max(m_lastMs, utcMs);
    return m_lastMs;
}

QString RecordingStream::partLogPath() const
{
    return m_folder.pathOf(m_stem + QLatin1String(recording::LogSuffix));
}

void RecordingStream::begin(qint64 utcMs)
{
    ensurePart(clamped(utcMs));
}

// Nothing opens while paused (retries go through goOn) or while a part is open. m_part 0 means no
// part ever opened, the only case where openPart may append to an existing file; otherwise the
// number a rotation held is used, and the first part is 1.
void RecordingStream::ensurePart(qint64 utcMs)
{
    if (m_paused || m_rec.isOpen())
        return;
    openPart(utcMs, m_part == 0, m_previous, std::max(1, m_part));
}

// Append mode takes the named pair only if its .rec starts as a recording and is still under the
// part size; its .log is appended to, or made when missing. Create mode needs both names to be
// new. Returns false whenever the name cannot be used, so openPart moves on to the next number.
bool RecordingStream::tryName(const QString& stem, int number, bool append, Opened& into)
{
    const QString name = numbered(stem, number);
    const QString recName = name + QLatin1String(recording::RecSuffix);
    const QString logName = name + QLatin1String(recording::LogSuffix);
    // ELOOP is reported as a link; the other cause passed here, EPERM, as a file that is not this
    // user's regular file.
    const auto skipped = [&](const QString& file, int cause) {
        const QString why = cause == ELOOP ? QStringLiteral("是链接") : QStringLiteral("不是本用户的普通文件");
        report(RecordingReport::Kind::Skipped, m_folder.pathOf(file),
               QStringLiteral("记录文件 %1 %2，未使用，改用其他文件名").arg(m_folder.pathOf(file), why));
    };
    int error = 0;
    if (append) {
        platform::HeldFile rec = m_folder.append(recName, &error);
        if (!rec.isOpen()) {
            // Other errors on append are not reported; the caller simply goes on to fresh numbered
            // names.
            if (error == ELOOP || error == EPERM)
                skipped(recName, error);
            return false;
        }
        // Only a recording of ours that still has room is written on.
        if (!recording::startsAsRecording(rec.readAt(0, qsizetype(sizeof(recording::Magic)) + 1))
            || rec.size() >= m_description->settings.fileBytes())
            return false;
        platform::HeldFile log = m_folder.append(logName, &error);
        if (!log.isOpen() && error == ENOENT)
            log = m_folder.create(logName, &error);
        if (!log.isOpen()) {
            if (error == ELOOP || error == EPERM)
                skipped(logName, error);
            return false;
        }
        into.rec = std::move(rec);
        into.log = std::move(log);
        into.stem = name;
        into.appended = true;
        return true;
    }
    // A name taken (or held by another writer) sends the caller on to the
    // next; any other failure is the folder's, and said.
    const auto create = [&](const QString& file) {
        platform::HeldFile made = m_folder.create(file, &error);
        if (!made.isOpen()) {
            // A name taken by a link is reported as skipped, but still counts as taken so the
            // search goes on.
            if (error == EEXIST && m_folder.isLink(file))
                skipped(file, ELOOP);
            if (error != EEXIST && error != EWOULDBLOCK) {
                into.failure = error;
                into.failedPath = m_folder.pathOf(file);
            }
        }
        return made;
    };
    platform::HeldFile rec = create(recName);
    if (!rec.isOpen())
        return false;
    platform::HeldFile log = create(logName);
    if (!log.isOpen()) {
        // A fresh .rec whose .log could not be made is removed, so no half pair stays behind under
        // that name.
        rec.close();
        m_folder.remove(recName);
        return false;
    }
    into.rec = std::move(rec);
    into.log = std::move(log);
    into.stem = name;
    return true;
}

bool RecordingStream::openPart(qint64 utcMs, bool first, const QString& previous, int partNumber)
{
    const RecordingSettings& settings = m_description->settings;
    const QString folder = settings.resolvedFolder();
    // The folder stays open across parts and is reopened only when the resolved path changes, as
    // after describe() with a new folder.
    if (!m_folder.isOpen() || m_folder.path() != folder) {
        platform::PrivateFolder next;
        QString error;
        if (!next.open(folder, &error)) {
            // Cause 0 with a text: pause() shows this text instead of a system error text.
            m_failure = {0, error, folder};
            pause(utcMs);
            return false;
        }
        m_folder = std::move(next);
    }
    // A template that refusal() rejects falls back to the default template rather than stopping
    // the recording.
    const QString nameTemplate = RecordingName::refusal(settings.nameTemplate).isEmpty()
                                     ? settings.nameTemplate
                                     : QString::fromLatin1(RecordingSettings::DefaultNameTemplate);
    const Config& config = m_description->config;
    const RecordingNameParts parts{m_description->page, RecordingName::portOf(config),
                                   QDateTime::fromMSecsSinceEpoch(utcMs)};
    const QString stem = RecordingName::stem(nameTemplate, parts, config.kind);

    // Numbered tries start past the highest number already used by any .rec or .log of this stem.
    // Example: with x.rec and x-3.log present, highest is 3; under Append x-3 is tried first, and
    // if it cannot be appended to, fresh names go from x-4 on.
    int highest = 0;
    for (const platform::FolderEntry& entry : m_folder.list()) {
        highest = std::max(highest, numberOf(entry.name, stem, QLatin1String(recording::RecSuffix)));
        highest = std::max(highest, numberOf(entry.name, stem, QLatin1String(recording::LogSuffix)));
    }
    Opened opened;
    // Only a stream's first part may append, and only under Append; rotated parts always take a
    // fresh number.
    bool found = first && settings.existing == ExistingRecording::Append && highest > 0
                 && tryName(stem, highest, true, opened);
    for (int number = highest + 1; !found && number <= highest + NameTries; ++number) {
        found = tryName(stem, number, false, opened);
        // A folder error, not a taken name, ends the search at once instead of trying all
        // NameTries names.
        if (opened.failure)
            break;
    }
    if (!found) {
        // Either the folder error with its cause and path, or a text naming the stem and NameTries
        // when every name was taken; both pause the stream.
        m_failure = opened.failure
                        ? Failure{opened.failure, QString(), opened.failedPath}
                        : Failure{0, QStringLiteral("记录目录里同名文件过多（%1 的 %2 个编号都已占用）").arg(stem).arg(NameTries),
                                  folder};
        pause(utcMs);
        return false;
    }
    m_rec = std::move(opened.rec);
    m_log = std::move(opened.log);
    m_stem = opened.stem;
    // Number and predecessor come from the caller; after a rotate these are the values it held for
    // the next part.
    m_part = partNumber;
    m_previous = previous;
    // Besides its size, a part ends at the next local midnight after it opens; makeRoom checks
    // this.
    m_partEndsMs = nextLocalMidnight(utcMs);
    m_partHolds = 0;
    m_logPath = partLogPath();
    writeHeader(utcMs, opened.appended);
    // The cap is enforced only when the header got written; a paused stream leaves it for later.
    if (!m_paused)
        enforceCap();
    return m_rec.isOpen();
}

void RecordingStream::writeHeader(qint64 utcMs, bool appended)
{
    const RecordingDescription& d = *m_description;
    recording::Header header;
    header.program = QStringLiteral("Varnelle ") + QLatin1String(Version);
    header.page = d.page;
    header.kind = d.config.kind;
    header.connection = d.config.callName();
    header.key = d.config.key();
    header.config = d.config.json();
    header.encoding = d.encoding;
    header.display = d.hex ? QStringLiteral("hex") : QStringLiteral("text");
    header.started = recording::LogClock::isoText(utcMs);
    header.part = m_part;
    header.previous = m_previous;
    m_text.startPart();
    if (appended) {
        // A line a crash left unfinished stays apart from what follows.
        if (m_rec.size() > 0 && m_rec.readAt(m_rec.size() - 1, 1) != "\n")
            m_recOut.append('\n');
        if (m_log.size() > 0 && m_log.readAt(m_log.size() - 1, 1) != "\n")
            m_logOut.append('\n');
        const QJsonObject object = header.json();
        // An appended file keeps the header it started with; the new session's header goes in as
        // JSON on a session marker instead.
        recording::appendMarkerLine(m_recOut, utcMs, {}, Event::Session, QStringLiteral("接着写入新的记录"), -1,
                                    &object);
        recording::appendLogHeader(m_logOut, header, recording::connectionText(d.config), utcMs);
        m_text.marker(m_logOut, Direction::Marker, {}, QStringLiteral("新的记录接着写在这里"), utcMs);
    } else {
        recording::appendHeaderLine(m_recOut, header);
        recording::appendLogHeader(m_logOut, header, recording::connectionText(d.config), utcMs);
    }
    if (!writeOut()) {
        pause(utcMs);
        return;
    }
    // Reached only when the header was written: Rotated for part 2 on, Started for the first.
    report(m_part > 1 ? RecordingReport::Kind::Rotated : RecordingReport::Kind::Started, m_logPath);
}

void RecordingStream::closePart()
{
    m_rec.close();
    m_log.close();
}

// The closing marker goes into the old part before it closes; the next part's header then names
// the old .rec as its previous. If that marker cannot be written, the stream pauses with the old
// part still open and its number unchanged.
void RecordingStream::rotate(qint64 utcMs, const QString& why)
{
    // Ends any unfinished text line so the marker does not land inside it in the .log.
    m_text.breakLines(m_logOut);
    const QString message = why + QStringLiteral("，接下来写入下一部分");
    recording::appendMarkerLine(m_recOut, utcMs, {}, Event::Rotate, message);
    m_text.marker(m_logOut, Direction::Marker, {}, message, utcMs);
    if (!writeOut()) {
        pause(utcMs);
        return;
    }
    // The next part's number and predecessor hold even when it cannot be
    // made now: the part made once writing works again takes them.
    m_previous = m_stem + QLatin1String(recording::RecSuffix);
    ++m_part;
    closePart();
    openPart(utcMs, false, m_previous, m_part);
}

void RecordingStream::makeRoom(qint64 utcMs, qint64 needRec, qint64 needLog)
{
    if (!m_rec.isOpen())
        return;
    // A date change rotates even a part that holds nothing yet; the size limit does not.
    if (utcMs >= m_partEndsMs) {
        rotate(utcMs, QStringLiteral("日期已变更"));
        return;
    }
    const qint64 limit = m_description->settings.fileBytes();
    // Example: limit 64 MiB, .rec at 64 MiB less 100 KiB, 50 KiB buffered, a piece needing 60 KiB:
    // 110 KiB over the 100 KiB left, so the part rotates.
    const bool full = m_rec.size() + m_recOut.size() + needRec > limit || m_log.size() + m_logOut.size() + needLog > limit;
    // A part that holds nothing past its header takes the piece whatever its size.
    if (full && m_partHolds > 0)
        rotate(utcMs, QStringLiteral("已达到文件大小上限 %1 MiB").arg(m_description->settings.fileMiB));
}

// The .rec goes first; if it fails the .log buffer is not written either. m_bufferedBytes counts
// payload waiting in the .rec buffer and is cleared only once that buffer reaches the file, so
// pause() can count it as lost.
bool RecordingStream::writeOut()
{
    if (!m_recOut.isEmpty()) {
        if (const int cause = m_rec.write(m_recOut)) {
            m_failure = {cause, QString(), m_folder.pathOf(m_stem + QLatin1String(recording::RecSuffix))};
            return false;
        }
        m_recOut.truncate(0);
        m_bufferedBytes = 0;
    }
    if (!m_logOut.isEmpty()) {
        if (const int cause = m_log.write(m_logOut)) {
            m_failure = {cause, QString(), m_logPath};
            return false;
        }
        m_logOut.truncate(0);
    }
    return true;
}

// Called again while already paused, it only adds the dropped bytes; reason, path and start time
// stay those of the first failure.
void RecordingStream::pause(qint64 utcMs)
{
    // What was not written is not kept: its bytes count as lost.
    const qint64 unwritten = m_bufferedBytes;
    m_recOut.truncate(0);
    m_logOut.truncate(0);
    m_bufferedBytes = 0;
    m_text.setLook(m_description->encoding, m_description->hex);
    m_lastTry = SteadyClock::now();
    if (m_paused) {
        m_pausedBytes += unwritten;
        return;
    }
    m_paused = true;
    // Folder errors carry their own text; write errors carry only a cause, turned into system
    // error text here.
    m_pauseReason = m_failure.text.isEmpty() ? systemErrorText(m_failure.cause) : m_failure.text;
    m_pausePath = m_failure.path;
    m_pausedMs = utcMs;
    m_pausedBytes = unwritten;
    m_pausedMarkers = 0;
    report(RecordingReport::Kind::Paused, m_pausePath, m_pauseReason);
}

bool RecordingStream::goOn(qint64 utcMs)
{
    if (!m_paused)
        return true;
    // Until RetryEvery has passed since the last try, input is only counted as lost, without
    // touching the disk.
    if (SteadyClock::now() - m_lastTry < RetryEvery)
        return false;
    return tryResume(utcMs);
}

bool RecordingStream::tryResume(qint64 utcMs)
{
    m_lastTry = SteadyClock::now();
    // A closed or never-opened part must open first; if that fails, openPart has already paused
    // again.
    if (!m_rec.isOpen()) {
        openPart(utcMs, m_part == 0, m_previous, std::max(1, m_part));
        if (!m_rec.isOpen())
            return false;
    }
    const QString pauseText = QStringLiteral("记录暂停：%1（%2）").arg(m_pauseReason, m_pausePath);
    QString lostText = QStringLiteral("暂停期间 %1 字节未记录（%2 至 %3）")
                           .arg(m_pausedBytes)
                           .arg(timeOfDay(m_pausedMs), timeOfDay(utcMs));
    if (m_pausedMarkers > 0)
        lostText += QStringLiteral("，另有 %1 条标记未记录").arg(m_pausedMarkers);
    const QString resumeText = QStringLiteral("记录恢复");
    // The pause marker carries the time the pause began and the loss and resume markers the
    // present, so the .rec shows both ends of the gap.
    recording::appendMarkerLine(m_recOut, m_pausedMs, {}, Event::Pause, pauseText);
    recording::appendMarkerLine(m_recOut, utcMs, {}, Event::Lost, lostText, m_pausedBytes);
    recording::appendMarkerLine(m_recOut, utcMs, {}, Event::Resume, resumeText);
    m_text.marker(m_logOut, Direction::Loss, {}, pauseText, m_pausedMs);
    m_text.marker(m_logOut, Direction::Loss, {}, lostText, utcMs);
    m_text.marker(m_logOut, Direction::Marker, {}, resumeText, utcMs);
    if (!writeOut()) {
        pause(utcMs);
        return false;
    }
    m_paused = false;
    // The resume markers count as content, so a full part may now rotate.
    ++m_partHolds;
    report(RecordingReport::Kind::Resumed, m_logPath, lostText, m_pausedBytes);
    m_pausedBytes = 0;
    m_pausedMarkers = 0;
    return true;
}

void RecordingStream::bytes(char type, const QString& peer, const QByteArray& data, qint64 utcMs)
{
    // Data goes out in pieces of at most MaxPieceBytes, each its own line, with room checked
    // before each, so a rotation can fall between pieces of one call.
    const qint64 at = clamped(utcMs);
    if (!goOn(at)) {
        m_pausedBytes += data.size();
        return;
    }
    ensurePart(at);
    const Direction direction = type == 't' ? Direction::Sent : Direction::Received;
    for (qsizetype start = 0; start < data.size(); start += recording::MaxPieceBytes) {
        const QByteArrayView chunk = QByteArrayView(data).sliced(start, std::min(recording::MaxPieceBytes, data.size() - start));
        if (!m_paused)
            makeRoom(at, recNeed(chunk.size()), logNeed(chunk.size()));
        if (m_paused) {
            // Only what was not yet appended counts as lost: data.size() - start.
            m_pausedBytes += data.size() - start;
            return;
        }
        recording::appendBytesLine(m_recOut, at, type, peer, chunk);
        m_bufferedBytes += chunk.size();
        m_text.feed(m_logOut, direction, peer, chunk, at);
        ++m_partHolds;
        m_sinceCapCheck += chunk.size();
        // Buffers are written once either reaches BufferBytes; smaller amounts wait for flush() or
        // the next marker.
        if ((m_recOut.size() >= BufferBytes || m_logOut.size() >= BufferBytes) && !writeOut())
            pause(at);
    }
    const qint64 cap = m_description->settings.totalBytes();
    // The cap is checked after about a 32nd of it has been written, kept between 1 MiB and 64 MiB:
    // a 2048 MiB cap checks every 64 MiB, a 16 MiB cap every 1 MiB.
    if (!m_paused && m_sinceCapCheck >= std::clamp(cap / 32, qint64(1) << 20, qint64(64) << 20))
        enforceCap();
}

void RecordingStream::marker(Event event, const QString& peer, const QString& message, qint64 utcMs)
{
    const qint64 at = clamped(utcMs);
    if (!goOn(at)) {
        ++m_pausedMarkers;
        return;
    }
    ensurePart(at);
    // Room estimate: three bytes for each UTF-16 unit plus 512, so 100 characters need 812 bytes
    // in each file.
    const qint64 size = qint64(message.size()) * 3 + 512;
    if (!m_paused)
        makeRoom(at, size, size);
    if (m_paused) {
        ++m_pausedMarkers;
        return;
    }
    // A stream that ends or starts again leaves no line waiting.
    if (event == Event::Open || event == Event::Close || event == Event::Reconnect)
        m_text.endLines(m_logOut);
    recording::appendMarkerLine(m_recOut, at, peer, event, message);
    const bool loss = event == Event::Lost || event == Event::Pause;
    m_text.marker(m_logOut, loss ? Direction::Loss : Direction::Marker, peer, message, at);
    ++m_partHolds;
    // Markers are written out at once, unlike byte pieces.
    if (!writeOut())
        pause(at);
}

// Reports bytes lost before they reached the stream, from sinceMs to now, as one loss marker;
// while paused the count just joins the paused bytes.
void RecordingStream::lost(qint64 count, qint64 sinceMs, qint64 utcMs)
{
    const qint64 at = clamped(utcMs);
    if (!goOn(at)) {
        m_pausedBytes += count;
        return;
    }
    ensurePart(at);
    if (!m_paused)
        makeRoom(at, 1024, 1024);
    if (m_paused) {
        m_pausedBytes += count;
        return;
    }
    const QString text = QStringLiteral("记录写入跟不上数据：%1 字节未记录（%2 至 %3）")
                             .arg(count)
                             .arg(timeOfDay(sinceMs), timeOfDay(at));
    recording::appendMarkerLine(m_recOut, at, {}, Event::Lost, text, count);
    m_text.marker(m_logOut, Direction::Loss, {}, text, at);
    ++m_partHolds;
    if (!writeOut())
        pause(at);
}

// The old description is kept long enough to compare looks and folders.
void RecordingStream::describe(std::shared_ptr<const RecordingDescription> description, qint64 utcMs)
{
    const qint64 at = clamped(utcMs);
    const std::shared_ptr<const RecordingDescription> before = std::move(m_description);
    m_description = std::move(description);
    const RecordingDescription& now = *m_description;
    // Open lines end in the old look, the look changes, then marker() writes the notice under the
    // new description; with no writing part only the look changes.
    if (now.encoding != before->encoding || now.hex != before->hex) {
        if (m_rec.isOpen() && !m_paused) {
            m_text.endLines(m_logOut);
            m_text.setLook(now.encoding, now.hex);
            marker(Event::Notice, {},
                   QStringLiteral("记录的显示方式改为：%1%2")
                       .arg(now.encoding, now.hex ? QStringLiteral("（HEX 显示）") : QString()),
                   at);
        } else {
            m_text.setLook(now.encoding, now.hex);
        }
    }
    // A new folder with a writing part rotates, and openPart reopens because the path differs.
    if (now.settings.resolvedFolder() != before->settings.resolvedFolder() && m_rec.isOpen()) {
        // A paused part stays where it failed; the next try opens one in the
        // new folder.
        if (m_paused)
            closePart();
        else
            rotate(at, QStringLiteral("记录目录改为 %1").arg(now.settings.resolvedFolder()));
    }
}

void RecordingStream::end(qint64 utcMs)
{
    const qint64 at = clamped(utcMs);
    // A last resume try ignores RetryEvery, so a loss can still be recorded before the closing
    // notice.
    if (m_paused)
        tryResume(at);
    if (m_rec.isOpen() && !m_paused) {
        m_text.endLines(m_logOut);
        const QString text = QStringLiteral("停止记录");
        recording::appendMarkerLine(m_recOut, at, {}, Event::Notice, text);
        m_text.marker(m_logOut, Direction::Marker, {}, text, at);
        // The result is not checked; the part closes whatever happens.
        writeOut();
    }
    closePart();
}

// Does nothing while paused; otherwise lets the formatter add its aged waiting text and writes
// both buffers, pausing on failure.
void RecordingStream::flush()
{
    if (m_paused)
        return;
    m_text.flushAged(m_logOut);
    if (!writeOut())
        pause(m_lastMs);
}

// Also true while the formatter holds waiting text, so the caller knows a later flush() still has
// work.
bool RecordingStream::unflushed() const
{
    return !m_recOut.isEmpty() || !m_logOut.isEmpty() || m_text.hasWaiting();
}

// A part's size is its .rec plus its .log, the .log counted only if it starts as one of ours; a
// .rec that does not start as a recording is ignored and never removed. Parts sort oldest
// modification first, name breaking ties, and go until the total fits, skipping our own part and
// any removeUnheld refuses.
void RecordingStream::enforceCap()
{
    m_sinceCapCheck = 0;
    if (!m_folder.isOpen())
        return;
    struct Part {
        QString rec;
        QString log;
        qint64 size = 0;
        qint64 modifiedMs = 0;
    };
    const std::vector<platform::FolderEntry> entries = m_folder.list();
    QHash<QString, qint64> logs;
    for (const platform::FolderEntry& entry : entries) {
        if (entry.name.endsWith(QLatin1String(recording::LogSuffix)))
            logs.insert(entry.name, entry.size);
    }
    std::vector<Part> parts;
    qint64 total = 0;
    for (const platform::FolderEntry& entry : entries) {
        if (!entry.name.endsWith(QLatin1String(recording::RecSuffix)))
            continue;
        if (!recording::startsAsRecording(m_folder.head(entry.name, qsizetype(sizeof(recording::Magic)) + 1)))
            continue;
        Part part{entry.name, {}, entry.size, entry.modifiedMs};
        const QString log = entry.name.chopped(4) + QLatin1String(recording::LogSuffix);
        if (logs.contains(log) && m_folder.head(log, 10).startsWith("# Varnelle")) {
            part.log = log;
            part.size += logs.value(log);
        }
        total += part.size;
        parts.push_back(part);
    }
    const qint64 cap = m_description->settings.totalBytes();
    // Example: cap 2048 MiB, total 2100 MiB, oldest parts 40 and 30 MiB: both go, 70 MiB freed,
    // total 2030 MiB.
    if (total <= cap)
        return;
    std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) {
        return a.modifiedMs != b.modifiedMs ? a.modifiedMs < b.modifiedMs : a.rec < b.rec;
    });
    QStringList removed;
    qint64 freed = 0;
    const QString own = m_stem + QLatin1String(recording::RecSuffix);
    for (const Part& part : parts) {
        if (total <= cap)
            break;
        // Parts being written (ours or another's) hold their lock and stay.
        if (part.rec == own || !m_folder.removeUnheld(part.rec, part.log))
            continue;
        total -= part.size;
        freed += part.size;
        removed.append(part.rec);
    }
    if (removed.isEmpty())
        return;
    const QString text = QStringLiteral("记录总量超过上限 %1 MiB：已删除最早的 %2 个记录（%3）")
                             .arg(m_description->settings.totalMiB)
                             .arg(removed.size())
                             .arg(removed.join(QStringLiteral("、")));
    // The notice goes into our own recording only while it is writing; the report is sent either
    // way.
    if (m_rec.isOpen() && !m_paused) {
        recording::appendMarkerLine(m_recOut, m_lastMs, {}, Event::Notice, text);
        m_text.marker(m_logOut, Direction::Marker, {}, text, m_lastMs);
        if (!writeOut())
            pause(m_lastMs);
    }
    report(RecordingReport::Kind::Removed, m_folder.path(), text, freed, removed);
}

} // namespace vn
