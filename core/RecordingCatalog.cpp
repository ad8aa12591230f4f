/*
 * Lists a folder's recordings: each .rec file is paired with the .log that shares its stem.
 * readPart reads a part's header and the times of its first record, found near the start, and of
 * its last, found from the end. listFolder gathers these, reports unreadable or unpaired files and
 * sorts the parts. RecordingCatalog runs listFolder on Qt's pool and takes the listing on its own
 * thread, keeping only the newest look's result.
 */
#include "core/RecordingCatalog.h"

#include "core/PoolResult.h"
#include "core/RecordingTimes.h"
#include "platform/ReadOnlyFolder.h"

#include <QHash>
#include <QThreadPool>

#include <algorithm>
#include <memory>

namespace vn {

namespace {

// How far past the header a part's first record is looked for, and how far
// back from its end its last one: a record line is at most
// recording::MaxRecordLine, so a part whose lines keep to the grammar shows
// one within either; one that does not is garbage there.
constexpr qsizetype kFirstWindow = 4 * recording::MaxRecordLine;
// The first window read back from the end, doubled each round until it reaches the body or
// kTailWindow.
constexpr qsizetype kTailStep = 64 * 1024;
constexpr qsizetype kTailWindow = 4 * recording::MaxRecordLine;

bool endsWith(const QString& name, const char* suffix)
{
    // A name that is only the suffix does not count.
    return name.endsWith(QLatin1String(suffix)) && name.size() > qsizetype(qstrlen(suffix));
}

QString stemOf(const QString& name)
{
    return name.left(name.size() - 4);
}

// The last whole record line's time, looking back from the end in growing
// windows.
void readTail(const platform::FolderFile& file, qint64 size, qint64 bodyStart, RecordingPart& part)
{
    if (size <= bodyStart)
        return;
    for (qsizetype window = kTailStep; ; window *= 2) {
        const qint64 start = std::max(bodyStart, size - window);
        const QByteArray bytes = file.readAt(start, qsizetype(size - start));
        if (bytes.isEmpty())
            return;
        // Set on each round from the file's last byte, so every window agrees; a file that does
        // not end in a line feed has a last line still unfinished.
        part.cutShort = !bytes.endsWith('\n');
        // `end`: the line feed that ends the last whole line. Whole lines
        // only: the one the window begins inside of is not one, unless the
        // window begins at the body.
        qsizetype end = part.cutShort ? bytes.lastIndexOf('\n') : bytes.size() - 1;
        while (end >= 0) {
            const qsizetype newline = end > 0 ? bytes.lastIndexOf('\n', end - 1) : -1;
            // A line with no feed before it inside the window may have begun before the window,
            // unless the window starts at the body; the window is grown instead.
            if (newline < 0 && start != bodyStart)
                break;
            qint64 ms = 0;
            if (recording::recordTime(QByteArrayView(bytes).sliced(newline + 1, end - newline - 1), ms)) {
                part.lastMs = ms;
                return;
            }
            // A line that is not a record is passed over, and the one before it is tried.
            end = newline;
        }
        // Ends when the whole body was looked at or the window reached kTailWindow; a part with no
        // record there keeps lastMs -1.
        if (start == bodyStart || window >= kTailWindow)
            return;
    }
}

} // namespace

bool RecordingPart::overlaps(qint64 fromMs, qint64 toMs) const
{
    if (!hasTimes())
        return false;
    // lastMs may be below firstMs, so the later of the two ends the span.
    const qint64 last = std::max(firstMs, lastMs);
    // A negative bound is open, and the end `toMs` is exclusive. Example: a part spanning 100..200
    // overlaps 150..-1 but not -1..100.
    return (fromMs < 0 || last >= fromMs) && (toMs < 0 || firstMs < toMs);
}

QJsonObject RecordingPart::json() const
{
    // "file" names the .log when there is one, else the .rec.
    QJsonObject object{
        {QStringLiteral("file"), logFile.isEmpty() ? recFile : logFile},
        {QStringLiteral("rec_file"), recFile},
        {QStringLiteral("part"), header.part},
        {QStringLiteral("previous"), header.previous},
        {QStringLiteral("page"), header.page},
        {QStringLiteral("connection"), header.connection},
        {QStringLiteral("kind"), header.kind},
        {QStringLiteral("key"), header.key},
        {QStringLiteral("size"), bytes()},
        {QStringLiteral("log_size"), logBytes},
        {QStringLiteral("rec_size"), recBytes},
    };
    if (hasTimes()) {
        object.insert(QStringLiteral("first_time"), recording::momentText(firstMs));
        object.insert(QStringLiteral("last_time"), recording::momentText(std::max(firstMs, lastMs)));
    } else {
        object.insert(QStringLiteral("first_time"), QJsonValue::Null);
        object.insert(QStringLiteral("last_time"), QJsonValue::Null);
    }
    if (cutShort)
        object.insert(QStringLiteral("cut_short"), true);
    if (!note.isEmpty())
        object.insert(QStringLiteral("note"), note);
    return object;
}

std::vector<RecordingPart> RecordingListing::partsOf(const QString& key) const
{
    std::vector<RecordingPart> found;
    for (const RecordingPart& part : parts) {
        if (part.header.key == key)
            found.push_back(part);
    }
    return found;
}

const RecordingPart* RecordingListing::find(const QString& name) const
{
    for (const RecordingPart& part : parts) {
        // The first part whose .rec name, stem or .log name equals `name`.
        if (name == part.recFile || name == part.stem || (!part.logFile.isEmpty() && name == part.logFile))
            return &part;
    }
    return nullptr;
}

namespace recording {

bool readPart(const platform::ReadOnlyFolder& folder, const QString& recFile, RecordingPart& into, QString* why)
{
    QString error;
    const platform::FolderFile file = folder.openFile(recFile, &error);
    if (!file.isOpen()) {
        if (why)
            *why = error;
        return false;
    }
    const qint64 size = file.size();
    into.recBytes = size;
    // The header line, its line feed and kFirstWindow bytes, in which the first record is looked
    // for.
    const QByteArray head = file.readAt(0, qsizetype(std::min<qint64>(size, MaxHeaderLine + 1 + kFirstWindow)));
    const qsizetype newline = head.indexOf('\n');
    if (newline < 0 || newline > MaxHeaderLine) {
        if (why) {
            // The message chosen says whether the file does not begin as a recording, ends before
            // its header does, or has a header that is too long.
            if (!startsAsRecording(QByteArrayView(head).first(std::min<qsizetype>(head.size(), 8))))
                *why = QStringLiteral("不是 Varnelle 记录文件（缺少 VNREC 文件头）");
            else if (newline < 0 && size <= MaxHeaderLine)
                *why = QStringLiteral("文件头不完整");
            else
                *why = QStringLiteral("记录文件头超过 %1 字节").arg(MaxHeaderLine);
        }
        return false;
    }
    const std::optional<Header> header = parseHeaderLine(QByteArrayView(head).first(newline), why);
    if (!header)
        return false;
    into.header = *header;

    // The first record: the first line after the header that begins as one.
    qsizetype at = newline + 1;
    while (at < head.size()) {
        const qsizetype end = head.indexOf('\n', at);
        // A last line without a line feed inside the head is not read: it may be cut off by the
        // window.
        if (end < 0)
            break;
        qint64 ms = 0;
        if (recording::recordTime(QByteArrayView(head).sliced(at, end - at), ms)) {
            into.firstMs = ms;
            break;
        }
        at = end + 1;
    }
    readTail(file, size, newline + 1, into);
    // When only one end was found, that time serves as both the first and the last.
    if (into.firstMs < 0 && into.lastMs >= 0)
        into.firstMs = into.lastMs;
    if (into.lastMs < 0)
        into.lastMs = into.firstMs;
    if (into.firstMs < 0 && size > newline + 1)
        into.note = QStringLiteral("开头 %1 KiB 内没有可读的记录").arg(kFirstWindow / 1024);
    else if (into.firstMs < 0)
        into.note = QStringLiteral("还没有记录");
    // Set last, so it replaces any other note.
    if (into.cutShort)
        into.note = QStringLiteral("最后一行不完整（程序中断或正在写入）");
    return true;
}

RecordingListing listFolder(const QString& folder)
{
    RecordingListing listing;
    listing.folder = folder;
    platform::ReadOnlyFolder dir;
    QString error;
    switch (dir.open(folder, &error)) {
    case platform::ReadOnlyFolder::Outcome::Opened:
        break;
    case platform::ReadOnlyFolder::Outcome::Missing:
        listing.missing = true;
        return listing;
    case platform::ReadOnlyFolder::Outcome::Refused:
    case platform::ReadOnlyFolder::Outcome::Failed:
        listing.error = error;
        return listing;
    }
    const std::vector<platform::FolderEntry> entries = dir.list(RecordingListing::MaxFiles, &listing.cut);
    QHash<QString, const platform::FolderEntry*> logs;
    for (const platform::FolderEntry& entry : entries) {
        if (endsWith(entry.name, LogSuffix))
            logs.insert(stemOf(entry.name), &entry);
    }
    for (const platform::FolderEntry& entry : entries) {
        if (!endsWith(entry.name, RecSuffix))
            continue;
        RecordingPart part;
        part.stem = stemOf(entry.name);
        part.recFile = entry.name;
        part.modifiedMs = entry.modifiedMs;
        QString why;
        if (!readPart(dir, entry.name, part, &why)) {
            listing.skipped.append(QStringLiteral("%1：%2").arg(entry.name, why));
            continue;
        }
        // take removes the pair, so a log is matched once.
        if (const platform::FolderEntry* log = logs.take(part.stem)) {
            part.logFile = log->name;
            part.logBytes = log->size;
            part.modifiedMs = std::max(part.modifiedMs, log->modifiedMs);
        } else if (part.note.isEmpty()) {
            part.note = QStringLiteral("缺少 %1%2，只能读取原始字节").arg(part.stem, QLatin1String(LogSuffix));
        }
        listing.parts.push_back(std::move(part));
    }
    for (auto it = logs.cbegin(); it != logs.cend(); ++it)
        listing.skipped.append(QStringLiteral("%1：没有同名的 %2 文件").arg(it.value()->name, QLatin1String(RecSuffix)));
    listing.skipped.sort();
    std::stable_sort(listing.parts.begin(), listing.parts.end(), [](const RecordingPart& a, const RecordingPart& b) {
        // A part without times sorts by its file's modification time, in the same order as record
        // times; ties go by part number, then stem.
        const qint64 left = a.hasTimes() ? a.firstMs : a.modifiedMs;
        const qint64 right = b.hasTimes() ? b.firstMs : b.modifiedMs;
        if (left != right)
            return left < right;
        if (a.header.part != b.header.part)
            return a.header.part < b.header.part;
        return a.stem < b.stem;
    });
    return listing;
}

} // namespace recording

RecordingCatalog::RecordingCatalog(QObject* parent)
    : QObject(parent)
{
}

void RecordingCatalog::look(const QString& folder)
{
    // A newer look supersedes this one: finish drops any result whose generation is not the
    // latest. Example: looks 1 and 2 both run, and 1 ends last; its listing is dropped, and
    // m_looking stays true until 2 ends.
    const int generation = ++m_generation;
    m_looking = true;
    auto promise = resultOnOwnerThread<RecordingListing>(
        this, [this, generation](RecordingListing listing) { finish(generation, std::move(listing)); });
    QThreadPool::globalInstance()->start([promise, folder] {
        promise->start();
        promise->addResult(recording::listFolder(folder));
        promise->finish();
    });
}

void RecordingCatalog::finish(int generation, RecordingListing listing)
{
    if (generation != m_generation)
        return;
    m_looking = false;
    ++m_looks;
    m_listing = std::move(listing);
    Q_EMIT listed();
}

} // namespace vn
