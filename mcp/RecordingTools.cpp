/*
 * The recording tools, list_recordings, read_recording and search_recordings, run in two halves.
 * The server's methods run on the window's thread: they check arguments and gates and pack what a
 * call may reach into a RecordingScope. RecordingWork::start then hands the disk work a copy of
 * that scope on a pool thread and answers the call with a future. On that thread the folder is
 * listed, narrowed to the scope's parts and open kinds by scopedParts, and then read or searched.
 * Each read or search answers with a cursor that a later call gives back to go on.
 */
#include "mcp/McpServer.h"

#include "core/Channel.h"
#include "core/Choices.h"
#include "core/Config.h"
#include "core/Engine.h"
#include "core/Fail.h"
#include "core/RecordingCatalog.h"
#include "core/RecordingReader.h"
#include "core/RecordingSearch.h"
#include "core/RecordingTimes.h"
#include "mcp/RecordingSearchBudget.h"
#include "mcp/ToolArguments.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QPromise>
#include <QSet>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>

namespace vn {

// The recording a call reaches, read on the window's thread where the
// channels and the switches live; the files are read elsewhere.
struct RecordingScope {
    // The folder from the engine's recording settings, resolved at the moment of the call.
    QString folder;
    QString channelId;
    QString key;  // a connection's recordings
    QString file; // or one part's
    // When neither key nor file is set, the cursor's file chooses the connection (see
    // scopedParts); with either one, it must point inside that scope.
    std::optional<RecordingCursor> cursor;
    // A copy of the kinds whose switch was on when the call came; the pool thread checks parts
    // against this set and never reads the switches.
    QSet<QString> openKinds;
};

namespace {

// The refusal for a named file, or a cursor's file, whose connection kind is not in the scope's
// open kinds.
const char ClosedProtocol[] = "该协议的 MCP 访问已关闭，请在设置 → AI / MCP 中开启";
// What one answer carries of a recording's text or bytes at most.
constexpr qsizetype kAnswerBytes = 1024 * 1024;
// What a search goes over between two looks at its time.
constexpr qint64 kSearchPiece = 4 * 1024 * 1024;
// Files that are no whole recording, named in a listing at most.
constexpr qsizetype kSkippedNamed = 50;

// Work on the disk, on a pool thread; its refusal is the answer's error.
struct RecordingWork {
    // Runs the work on the global thread pool and returns at once with its future.
    static QFuture<QJsonObject> start(std::function<QJsonObject()> work);
};

QFuture<QJsonObject> RecordingWork::start(std::function<QJsonObject()> work)
{
    // The promise is shared so that the pool's lambda keeps it alive after start returns; the
    // caller holds only the future.
    auto promise = std::make_shared<QPromise<QJsonObject>>();
    QFuture<QJsonObject> future = promise->future();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() {
        // The order is start, then one result or an exception, then finish; without finish the
        // future never completes and the waiting call is never answered.
        promise->start();
        try {
            promise->addResult(work());
        } catch (...) {
            // Any exception the work throws, fail()'s refusals included, is stored here, and
            // reading the future's result rethrows it.
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

// Returns -1 for an absent argument, so every caller tests ">= 0". Otherwise it returns the parsed
// moment, and text that recording::parseMoment rejects is refused under the argument's key.
qint64 moment(const ToolCall& call, const char* key)
{
    const ArgumentRow& row = call.tool.argument(key);
    const QJsonObject& arguments = call.arguments;
    if (!row.givenIn(arguments))
        return -1;
    const std::optional<qint64> read = recording::parseMoment(row.text(arguments));
    if (!read)
        args::refuse(QLatin1String(key), row.given(arguments), args::Type::String,
                     QStringLiteral("时间，例如 2026-12-14 16:20:01 或 2026-12-14T16:20:01+08:00"));
    return *read;
}

// Checked only when both ends are given; equal moments are refused too, since they bound no time
// at all.
void requireOrder(qint64 from, qint64 to)
{
    if (from >= 0 && to >= 0 && from >= to)
        fail(QStringLiteral("from 必须早于 to，收到的是 from %1，to %2")
                 .arg(recording::momentText(from), recording::momentText(to)));
}

// A part holds a file if it is the part's .rec or its .log; an empty logFile is skipped so it
// cannot match an empty name.
bool holds(const RecordingPart& part, const QString& file)
{
    return file == part.recFile || (!part.logFile.isEmpty() && file == part.logFile);
}

// The parts a call reads, in time order, refused as the connection they
// recorded would be.
std::vector<RecordingPart> scopedParts(const RecordingListing& listing, const RecordingScope& scope)
{
    // A listing that failed is refused before any part is looked at.
    if (!listing.error.isEmpty())
        fail(listing.error);
    const auto open = [&scope](const RecordingPart& part) { return scope.openKinds.contains(part.header.kind); };
    std::vector<RecordingPart> parts;
    // A named file gives exactly one part, refused if it is not listed or its kind is closed.
    if (!scope.file.isEmpty()) {
        const RecordingPart* part = listing.find(scope.file);
        if (!part)
            fail(QStringLiteral("没有名为 %1 的记录文件；先调用 list_recordings 查看有哪些记录")
                     .arg(shownValue(scope.file, ShownAs::Text)));
        if (!open(*part))
            fail(QString::fromUtf8(ClosedProtocol));
        parts.push_back(*part);
    } else {
        // An empty key means only a cursor was given (recordingScope requires at least one of the
        // three), so the cursor's part names the connection.
        QString key = scope.key;
        if (key.isEmpty()) {
            const RecordingPart* part = listing.find(scope.cursor->file);
            if (!part)
                fail(QStringLiteral("游标所在的记录文件 %1 已不存在").arg(shownValue(scope.cursor->file, ShownAs::Text)));
            if (!open(*part))
                fail(QString::fromUtf8(ClosedProtocol));
            key = part->header.key;
        }
        // Parts of closed kinds are dropped silently here, while a named file of a closed kind is
        // refused.
        for (const RecordingPart& part : listing.partsOf(key)) {
            if (open(part))
                parts.push_back(part);
        }
    }
    // The cursor must fall in a kept part; read relies on this when it scans for the cursor's part
    // without a bound.
    if (scope.cursor
        && std::none_of(parts.begin(), parts.end(), [&](const RecordingPart& part) { return holds(part, scope.cursor->file); }))
        fail(QStringLiteral("游标不属于所选的记录（它指向 %1）；继续读取时请给出同一个 channel_id 或 file")
                 .arg(shownValue(scope.cursor->file, ShownAs::Text)));
    return parts;
}

// Refused with the platform's reason unless the folder opens.
platform::ReadOnlyFolder openFolder(const QString& path)
{
    platform::ReadOnlyFolder folder;
    QString why;
    if (folder.open(path, &why) != platform::ReadOnlyFolder::Outcome::Opened)
        fail(why);
    return folder;
}

// A null next_cursor means there is nothing further to read or search.
QJsonValue cursorValue(const std::optional<RecordingCursor>& cursor)
{
    return cursor ? QJsonValue(cursor->text()) : QJsonValue(QJsonValue::Null);
}

// What the listing says besides its parts.
void addListingNotes(QJsonObject& result, const RecordingListing& listing)
{
    result.insert(QStringLiteral("folder"), listing.folder);
    if (listing.missing)
        result.insert(QStringLiteral("note"), QStringLiteral("记录目录还不存在：还没有页面记录过数据"));
    // At most kSkippedNamed names are listed, and the count is the full one: 120 skipped files
    // show 50 names and skipped_count 120.
    if (!listing.skipped.isEmpty()) {
        result.insert(QStringLiteral("skipped_files"),
                      QJsonArray::fromStringList(listing.skipped.mid(0, kSkippedNamed)));
        result.insert(QStringLiteral("skipped_count"), listing.skipped.size());
    }
    if (listing.cut)
        result.insert(QStringLiteral("cut"), true);
}

// With a key, every part of that connection is listed; that channel was reached through
// accessibleChannel. Without one, parts are grouped by connection and limited to open kinds.
QJsonObject listed(const RecordingScope& scope, const QHash<QString, QStringList>& channelsByKey)
{
    const RecordingListing listing = recording::listFolder(scope.folder);
    if (!listing.error.isEmpty())
        fail(listing.error);
    QJsonObject result;
    addListingNotes(result, listing);
    if (!scope.key.isEmpty()) {
        QJsonArray parts;
        for (const RecordingPart& part : listing.partsOf(scope.key))
            parts.append(part.json());
        result.insert(QStringLiteral("channel_id"), scope.channelId);
        result.insert(QStringLiteral("key"), scope.key);
        result.insert(QStringLiteral("parts"), parts);
        return result;
    }
    // One entry a connection, in the order each first recorded.
    QStringList keys;
    // Pointers into listing.parts stay valid because the listing lives until this function
    // returns.
    QHash<QString, QJsonArray> partsByKey;
    QHash<QString, const RecordingPart*> latest;
    for (const RecordingPart& part : listing.parts) {
        if (!scope.openKinds.contains(part.header.kind))
            continue;
        if (!partsByKey.contains(part.header.key))
            keys.append(part.header.key);
        partsByKey[part.header.key].append(part.json());
        // Each key's last part in the listing supplies the header fields shown for that
        // connection.
        latest[part.header.key] = &part;
    }
    QJsonArray connections;
    for (const QString& key : keys) {
        // channel_ids is an empty array for a recorded connection that no open live channel
        // shares.
        const RecordingPart& part = *latest.value(key);
        connections.append(QJsonObject{
            {QStringLiteral("key"), key},
            {QStringLiteral("kind"), part.header.kind},
            {QStringLiteral("connection"), part.header.connection},
            {QStringLiteral("page"), part.header.page},
            {QStringLiteral("channel_ids"), QJsonArray::fromStringList(channelsByKey.value(key))},
            {QStringLiteral("parts"), partsByKey.value(key)},
        });
    }
    result.insert(QStringLiteral("connections"), connections);
    return result;
}

// Walks the scope's parts in time order, reading .rec records for bytes or .log entries for text.
// It stops at the limit, at the answer's byte budget, at `to`, or at a part it did not finish.
// next_cursor marks where the following call resumes.
QJsonObject read(const RecordingScope& scope, bool bytes, qint64 from, qint64 to, int limit)
{
    const RecordingListing listing = recording::listFolder(scope.folder);
    const std::vector<RecordingPart> parts = scopedParts(listing, scope);
    const platform::ReadOnlyFolder folder = openFolder(scope.folder);

    std::size_t index = 0;
    qint64 resumeAt = -1;
    if (scope.cursor) {
        // A cursor's suffix fixes its form, so the form asked for must match it.
        const bool rec = scope.cursor->file.endsWith(QLatin1String(recording::RecSuffix));
        if (rec != bytes)
            fail(rec ? QStringLiteral("这个游标属于 .rec 文件（原始字节），请同时给出 form=bytes")
                     : QStringLiteral("这个游标属于 .log 文件（文本），请使用 form=text"));
        // Stops at the cursor's part; scopedParts has already refused a cursor that lies in no
        // kept part.
        while (!holds(parts[index], scope.cursor->file))
            ++index;
        resumeAt = scope.cursor->offset;
    }

    QJsonArray entries;
    qsizetype used = 0;
    int skipped = 0;
    QString firstSkipped;
    bool unfinished = false;
    bool more = false;
    std::optional<RecordingCursor> next;
    for (; index < parts.size(); ++index) {
        const RecordingPart& part = parts[index];
        const QString name = bytes ? part.recFile : part.logFile;
        if (name.isEmpty())
            continue;
        // The time range skips parts only when not resuming from a cursor. Because parts are in
        // time order, the first part starting at or after `to` ends the walk.
        if (resumeAt < 0 && (from >= 0 || to >= 0) && part.hasTimes() && !part.overlaps(from, to)) {
            if (to >= 0 && part.firstMs >= to)
                break;
            continue;
        }
        // The budget is checked before a part is opened, so the cursor points to the start of that
        // part: with limit 100 filled by earlier parts, has_more is true and the next call begins
        // here.
        if (entries.size() >= limit || used >= kAnswerBytes) {
            // Whatever is left begins here.
            more = true;
            next = RecordingCursor{name, 0};
            break;
        }
        QString why;
        platform::FolderFile file = folder.openFile(name, &why);
        if (!file.isOpen())
            fail(why);
        // A resume offset must lie within the file and at a line start; taking the max with the
        // body start skips a .rec file's head. Otherwise the reader seeks to `from` only if the
        // part has no times or begins before it: firstMs 1000 with from 1500 seeks, while from 500
        // starts at the body.
        const auto start = [&](const auto& reader, qint64 body) {
            if (resumeAt >= 0) {
                if (resumeAt > reader.size() || !reader.isLineStart(resumeAt))
                    fail(QStringLiteral("游标无效：%1 中没有从该位置开始的一行").arg(name));
                return std::max(resumeAt, body);
            }
            if (from >= 0 && (!part.hasTimes() || part.firstMs < from))
                return reader.seek(from);
            return body;
        };
        bool atEnd = false;
        bool untilReached = false;
        if (bytes) {
            const RecordingRecReader reader(std::move(file));
            const RecordingRecReader::Read got = reader.read(start(reader, reader.bodyStart()), limit - int(entries.size()),
                                                             to, kAnswerBytes - used);
            for (const RecordingRecord& record : got.records) {
                QJsonObject object = record.json();
                object.insert(QStringLiteral("file"), name);
                entries.append(object);
                // Each record counts three times its byte size plus 64 against kAnswerBytes, so a
                // 100-byte record counts 364.
                used += record.record.bytes.size() * 3 + 64;
            }
            if (got.failed)
                fail(QStringLiteral("读取 %1 失败").arg(name));
            skipped += got.skipped;
            if (firstSkipped.isEmpty())
                firstSkipped = got.firstSkipped;
            unfinished = got.unfinished;
            atEnd = got.atEnd;
            untilReached = got.untilReached;
            // next always records where this reader stopped, whether or not the walk goes on.
            next = RecordingCursor{name, got.next};
        } else {
            const RecordingLogReader reader(std::move(file));
            const RecordingLogReader::Read got = reader.read(start(reader, 0), limit - int(entries.size()), to,
                                                             kAnswerBytes - used);
            for (const RecordingEntry& entry : got.entries) {
                QJsonObject object = entry.json();
                object.insert(QStringLiteral("file"), name);
                entries.append(object);
                // A text entry counts its length plus 64 against the byte budget.
                used += entry.text.size() + 64;
            }
            if (got.failed)
                fail(QStringLiteral("读取 %1 失败").arg(name));
            unfinished = got.unfinished;
            atEnd = got.atEnd;
            untilReached = got.untilReached;
            next = RecordingCursor{name, got.next};
        }
        // Only the first part read resumes at the cursor; later parts start from the time range or
        // their body.
        resumeAt = -1;
        if (untilReached)
            break;
        // Not at the end means a budget cut this part short, so more remains at `next`.
        if (!atEnd) {
            more = true;
            break;
        }
    }

    QJsonObject result{
        {QStringLiteral("scope"), scope.file.isEmpty() ? QStringLiteral("connection") : QStringLiteral("file")},
        {QStringLiteral("form"), bytes ? QStringLiteral("bytes") : QStringLiteral("text")},
        {bytes ? QStringLiteral("records") : QStringLiteral("entries"), entries},
        {QStringLiteral("next_cursor"), cursorValue(next)},
        {QStringLiteral("has_more"), more},
    };
    if (!scope.channelId.isEmpty())
        result.insert(QStringLiteral("channel_id"), scope.channelId);
    // key comes from the first part, which every part in a connection scope shares.
    if (!parts.empty())
        result.insert(QStringLiteral("key"), parts.front().header.key);
    if (skipped > 0) {
        result.insert(QStringLiteral("skipped_lines"), skipped);
        result.insert(QStringLiteral("skipped_reason"), firstSkipped);
    }
    if (unfinished)
        result.insert(QStringLiteral("unfinished_line"), true);
    return result;
}

// Searches .log text only, so a cursor into a .rec file is refused. The search advances
// kSearchPiece bytes per step and ends on Done, on reaching the limit, or on the
// RecordingSearchBudget time; done is true exactly when no position remains.
QJsonObject searched(const RecordingScope& scope, const SearchFilter& filter, qint64 from, qint64 to, int limit)
{
    const RecordingListing listing = recording::listFolder(scope.folder);
    const std::vector<RecordingPart> parts = scopedParts(listing, scope);
    if (scope.cursor && scope.cursor->file.endsWith(QLatin1String(recording::RecSuffix)))
        fail(QStringLiteral("搜索在 .log 文件中进行：这个游标属于 .rec 文件，请使用 search_recordings 或文本读取给出的游标"));
    RecordingSearch search(scope.folder, parts, filter, from, to);
    if (!search.start(scope.cursor))
        fail(search.error());
    std::vector<RecordingHit> hits;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const RecordingSearch::Step step = search.step(kSearchPiece, hits, limit);
        if (step == RecordingSearch::Step::Failed)
            fail(search.error());
        // Time is looked at only between steps, so a call can run past the budget by up to one
        // step's work.
        if (step == RecordingSearch::Step::Done || qsizetype(hits.size()) >= limit
            || clock.elapsed() >= RecordingSearchBudget::Millis)
            break;
    }
    QJsonArray found;
    for (const RecordingHit& hit : hits)
        found.append(hit.json());
    const std::optional<RecordingCursor> position = search.position();
    QJsonObject result{
        {QStringLiteral("scope"), scope.file.isEmpty() ? QStringLiteral("connection") : QStringLiteral("file")},
        {QStringLiteral("hits"), found},
        {QStringLiteral("next_cursor"), cursorValue(position)},
        {QStringLiteral("done"), !position},
        {QStringLiteral("scanned_bytes"), search.doneBytes()},
        {QStringLiteral("total_bytes"), search.totalBytes()},
        {QStringLiteral("parts"), search.parts()},
    };
    if (!scope.channelId.isEmpty())
        result.insert(QStringLiteral("channel_id"), scope.channelId);
    if (search.cutLines() > 0)
        result.insert(QStringLiteral("cut_lines"), search.cutLines());
    return result;
}

// The filter of search_recordings, in the shape search_logs takes it.
SearchFilter filterArgument(const ToolCall& call)
{
    const ArgumentRow& row = call.tool.argument("filter");
    if (!row.givenIn(call.arguments))
        fail(QStringLiteral("需要 filter，例如 {\"text\": \"watchdog\"}"));
    const QJsonObject given = row.object(call.arguments);
    // The row is search_logs's filter: the same keys here.
    const QStringList names = row.memberNames();
    for (auto it = given.begin(); it != given.end(); ++it) {
        if (!names.contains(it.key()))
            fail(choiceRefusal(QStringLiteral("未知的 filter 键"), it.key(), names));
    }
    const QString within = QStringLiteral("filter");
    SearchFilter filter;
    filter.text = row.member(QLatin1StringView("text")).text(given, within);
    filter.case_sensitive = row.member(QLatin1StringView("case_sensitive")).flag(given, within);
    filter.whole_word = row.member(QLatin1StringView("whole_word")).flag(given, within);
    filter.regex = row.member(QLatin1StringView("regex")).flag(given, within);
    filter.logical = row.member(QLatin1StringView("logical")).flag(given, within);
    if (filter.text.isEmpty())
        fail(QStringLiteral("filter.text 不能为空"));
    if (filter.text.size() > 2048)
        fail(QStringLiteral("filter.text 最多 2048 个字符，收到的是 %1 个").arg(filter.text.size()));
    filter.compile();
    if (!filter.error.isEmpty())
        fail(filter.error);
    return filter;
}

} // namespace

// The configured kinds whose switch is on, taken as a set for the pool thread to check.
QSet<QString> McpServer::openKinds() const
{
    QSet<QString> kinds;
    for (const QString& kind : Config::kinds()) {
        if (protocolEnabled(kind))
            kinds.insert(kind);
    }
    return kinds;
}

// channel_id is optional here; without it every open connection in the folder is listed.
ToolResult McpServer::listRecordings(const ToolCall& call)
{
    RecordingScope scope;
    scope.folder = engine->recordingSettings().resolvedFolder();
    scope.openKinds = openKinds();
    if (const ArgumentRow& named = call.tool.argument("channel_id"); named.givenIn(call.arguments)) {
        const Channel* channel = accessibleChannel(named.text(call.arguments));
        scope.channelId = channel->id();
        scope.key = channel->config().key();
    }
    // Maps each recording key to the ids of the live channels, of enabled kinds, that record under
    // it.
    QHash<QString, QStringList> channelsByKey;
    for (const auto& [id, channel] : engine->channels()) {
        if (protocolEnabled(channel->kind()))
            channelsByKey[channel->config().key()].append(id);
    }
    // The lambda captures copies, so the pool thread reads no engine state.
    return RecordingWork::start([scope, channelsByKey] { return listed(scope, channelsByKey); });
}

ToolResult McpServer::readRecording(const ToolCall& call)
{
    RecordingScope scope = recordingScope(call);
    const ArgumentRow& forms = call.tool.argument("form");
    const QString form = forms.text(call.arguments);
    // Every argument is checked on this thread, so its refusal is thrown at once rather than
    // through the future.
    if (!forms.choices.contains(form))
        fail(choiceRefusal(QStringLiteral("未知的读取形式 form"), form, forms.choices));
    const qint64 from = moment(call, "from");
    const qint64 to = moment(call, "to");
    requireOrder(from, to);
    const int limit = int(call.tool.argument("limit").whole(call.arguments));
    const bool bytes = form == QLatin1String("bytes");
    return RecordingWork::start([scope, bytes, from, to, limit] { return read(scope, bytes, from, to, limit); });
}

ToolResult McpServer::searchRecordings(const ToolCall& call)
{
    RecordingScope scope = recordingScope(call);
    const SearchFilter filter = filterArgument(call);
    const qint64 from = moment(call, "from");
    const qint64 to = moment(call, "to");
    requireOrder(from, to);
    const int limit = int(call.tool.argument("limit").whole(call.arguments));
    return RecordingWork::start([scope, filter, from, to, limit] { return searched(scope, filter, from, to, limit); });
}

// channel_id and file exclude each other, a cursor may go with either, and at least one of the
// three is required. A file must be a name that ReadOnlyFolder::isPlainName accepts, and a cursor
// must be text that RecordingCursor::parse reads.
RecordingScope McpServer::recordingScope(const ToolCall& call) const
{
    const QJsonObject& arguments = call.arguments;
    const ArgumentRow& channelRow = call.tool.argument("channel_id");
    const ArgumentRow& fileRow = call.tool.argument("file");
    const ArgumentRow& cursorRow = call.tool.argument("cursor");
    RecordingScope scope;
    scope.folder = engine->recordingSettings().resolvedFolder();
    scope.openKinds = openKinds();
    const bool channelGiven = channelRow.givenIn(arguments);
    const bool fileGiven = fileRow.givenIn(arguments);
    if (channelGiven && fileGiven)
        fail(QStringLiteral("channel_id 和 file 只能给出一个：channel_id 指一个连接的全部记录，file 指其中一个记录文件"));
    if (channelGiven) {
        const Channel* channel = accessibleChannel(channelRow.text(arguments));
        scope.channelId = channel->id();
        scope.key = channel->config().key();
    }
    if (fileGiven) {
        scope.file = fileRow.text(arguments);
        if (!platform::ReadOnlyFolder::isPlainName(scope.file))
            fail(QStringLiteral("file 需要 list_recordings 列出的文件名，收到的是 %1")
                     .arg(shownValue(scope.file, ShownAs::Text)));
    }
    if (cursorRow.givenIn(arguments)) {
        const QString text = cursorRow.text(arguments);
        scope.cursor = RecordingCursor::parse(text);
        if (!scope.cursor)
            fail(QStringLiteral("cursor 无效：请使用 read_recording 或 search_recordings 给出的游标，收到的是 %1")
                     .arg(shownValue(text, ShownAs::Text)));
    }
    if (!channelGiven && !fileGiven && !scope.cursor)
        fail(QStringLiteral("需要 channel_id、file 或 cursor 之一；先调用 list_recordings 查看有哪些记录"));
    return scope;
}

} // namespace vn
