/*
 * Searches a recording's .log parts for the entries a filter matches, line by line, in steps with
 * a byte budget so a caller can report progress and stop between them. `start` turns the parts
 * into spans of bytes, narrowed by the time range through `seek` or begun at a resume cursor.
 * `step` walks those spans with a LineScanner kept in a Scan, and remembers the last entry's stamp
 * so continuation lines get its time; `position` gives the cursor to go on from.
 * RecordingSearchRun runs one search on the global thread pool, adding one batch per step to a
 * QPromise, and a QFutureWatcher brings the batches to the window's thread, where a generation
 * counter drops those of a stopped or replaced search.
 */
#include "core/RecordingSearch.h"

#include "core/RecordingTimes.h"

#include <QPromise>
#include <QStringDecoder>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <cstring>

namespace vn {

namespace {

// Text a hit keeps, as a page of entries does.
constexpr qsizetype kMaxHitTextBytes = 16 * 1024;

} // namespace

QJsonObject RecordingHit::json() const
{
    // The hit's own fields come on top of the entry's JSON, so a hit reads like an entry plus its
    // file and a cursor to resume at.
    QJsonObject object = entry.json();
    object.insert(QStringLiteral("file"), file);
    object.insert(QStringLiteral("cursor"), cursor().text());
    return object;
}

// The part of one file a search goes over.
struct RecordingSearch::Span {
    QString file;
    // Byte offsets in the file, with begin never past end once `start` has clamped them.
    qint64 begin = 0;
    qint64 end = 0;
};

// The file a search is in and the entry its next lines continue.
struct RecordingSearch::Scan {
    platform::FolderFile file;
    std::unique_ptr<recording::LineScanner> lines;
    // False until the span gives a line that parses as an entry; continuation lines met before
    // then get their time from a read back.
    bool hasEntry = false;
    QDate date;
    int msOfDay = 0;
    // Raw copies of the entry's stamp and direction, because a scanned line's bytes are only valid
    // until the scanner's next call.
    std::array<char, recording::StampLength> stamp{};
    std::array<char, 2> direction{};
    QByteArray peer;
};

RecordingSearch::RecordingSearch(QString folder, std::vector<RecordingPart> parts, const SearchFilter& filter,
                                 qint64 fromMs, qint64 toMs)
    : m_folderPath(std::move(folder))
    , m_parts(std::move(parts))
    , m_fromMs(fromMs)
    , m_toMs(toMs)
{
    m_filter.set(filter);
}

RecordingSearch::~RecordingSearch() = default;

bool RecordingSearch::fail(const QString& why)
{
    // Once the error is set, every later `step` returns Failed at once; returning false lets
    // callers write `return fail(...)`.
    m_error = why;
    m_scan.reset();
    return false;
}

bool RecordingSearch::start(const std::optional<RecordingCursor>& resume)
{
    const SearchFilter& filter = m_filter.filter();
    if (filter.text.isEmpty())
        return fail(QStringLiteral("搜索内容不能为空"));
    if (!filter.error.isEmpty())
        return fail(filter.error);
    m_folder = std::make_unique<platform::ReadOnlyFolder>();
    QString why;
    if (m_folder->open(m_folderPath, &why) != platform::ReadOnlyFolder::Outcome::Opened)
        return fail(why);

    // With no cursor, every part is eligible from the first; with one, parts are passed over until
    // the cursor's file is met.
    bool resumed = !resume;
    for (const RecordingPart& part : m_parts) {
        if (part.logFile.isEmpty())
            continue;
        const bool here = resume && resume->file == part.logFile;
        if (!resumed && !here)
            continue;
        resumed = true;
        // The part holding the cursor is kept even when its times fall outside the range, since
        // the cursor already chose it.
        if ((m_fromMs >= 0 || m_toMs >= 0) && !part.overlaps(m_fromMs, m_toMs) && !here)
            continue;
        const RecordingLogReader reader(m_folder->openFile(part.logFile, &why));
        if (!reader.isOpen())
            return fail(why);
        Span span{part.logFile, 0, reader.size()};
        // A part still being written may have grown past what the listing saw.
        if (m_toMs >= 0)
            span.end = reader.seek(m_toMs);
        if (here) {
            // The cursor must point at a line start no further than the span's end; an offset past
            // the end, or one inside a line, fails the whole start.
            if (resume->offset > span.end || !reader.isLineStart(resume->offset))
                return fail(QStringLiteral("游标无效：%1 中没有从该位置开始的一行").arg(part.logFile));
            span.begin = resume->offset;
        } else if (m_fromMs >= 0 && part.firstMs < m_fromMs) {
            span.begin = reader.seek(m_fromMs);
        }
        // If the seek for fromMs lands beyond the seek for toMs, the span becomes empty and adds
        // nothing to the total.
        span.begin = std::min(span.begin, span.end);
        // The sum of all spans is the denominator of progress, which `m_doneBytes` counts up to.
        m_totalBytes += span.end - span.begin;
        m_spans.push_back(span);
    }
    // Only reached with a cursor whose file matched no listed part, so `resume` holds a value
    // here.
    if (!resumed)
        return fail(QStringLiteral("游标无效：%1 不在要搜索的记录中").arg(resume->file));
    m_current = 0;
    return true;
}

bool RecordingSearch::open(std::size_t index)
{
    const Span& span = m_spans[index];
    auto scan = std::make_unique<Scan>();
    QString why;
    scan->file = m_folder->openFile(span.file, &why);
    if (!scan->file.isOpen())
        return fail(why);
    // The scanner keeps a reference to `scan->file`; Scan declares the file before the scanner so
    // the file is destroyed after it, and the unique_ptr keeps its address fixed.
    scan->lines = std::make_unique<recording::LineScanner>(scan->file, span.begin, span.end,
                                                           RecordingLogReader::MaxLineBytes);
    m_scan = std::move(scan);
    return true;
}

int RecordingSearch::parts() const
{
    return int(m_spans.size());
}

std::optional<RecordingCursor> RecordingSearch::position() const
{
    if (m_current >= m_spans.size())
        return std::nullopt;
    const Span& span = m_spans[m_current];
    // Without an open scan (before the first step, or between spans) the span's begin is where
    // reading will start.
    return RecordingCursor{span.file, m_scan ? m_scan->lines->position() : span.begin};
}

RecordingSearch::Step RecordingSearch::step(qint64 budgetBytes, std::vector<RecordingHit>& hits, qsizetype maxHits)
{
    if (!m_error.isEmpty())
        return Step::Failed;
    // Reused for every line: a search through gigabytes allocates per hit,
    // not per line.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text;
    recording::StampClock clock;
    qint64 spent = 0;
    while (m_current < m_spans.size()) {
        if (!m_scan && !open(m_current))
            return Step::Failed;
        Scan& scan = *m_scan;
        recording::LineScanner::Line line;
        // `spent == 0` lets each step read at least one line even when the budget is zero, so
        // repeated calls always advance.
        while (qsizetype(hits.size()) < maxHits && (spent == 0 || spent < budgetBytes)) {
            if (!scan.lines->next(line)) {
                if (scan.lines->failed()) {
                    fail(QStringLiteral("读取 %1 失败").arg(m_spans[m_current].file));
                    return Step::Failed;
                }
                break;
            }
            // Counts every byte of the line, including the line feed and the unkept rest of a cut
            // line, so progress reaches the span's size.
            spent += line.next - line.offset;
            m_doneBytes += line.next - line.offset;
            if (line.bytes.isEmpty() || line.bytes.front() == '#')
                continue;
            if (line.cut)
                ++m_cutLines;
            recording::LogEntry parsed;
            QByteArrayView matched;
            const bool entry = recording::parseLogEntry(line.bytes, parsed);
            if (entry) {
                scan.hasEntry = true;
                scan.date = parsed.date;
                scan.msOfDay = parsed.msOfDay;
                std::memcpy(scan.stamp.data(), line.bytes.data(), scan.stamp.size());
                std::memcpy(scan.direction.data(), parsed.direction.data(), scan.direction.size());
                scan.peer.resize(parsed.peer.size());
                if (!parsed.peer.isEmpty())
                    std::memcpy(scan.peer.data(), parsed.peer.data(), size_t(parsed.peer.size()));
                matched = parsed.text;
            } else {
                matched = line.bytes;
            }
            // UTF-8 never decodes to more UTF-16 units than it has bytes, so a buffer of
            // `matched.size()` characters holds any line.
            if (text.size() < matched.size())
                text.resize(matched.size());
            const QChar* end = decoder.appendToBuffer(text.data(), matched);
            const SearchFilter::Verdict verdict = m_filter.decide(QStringView(text.constData(), end - text.constData()));
            // A filter that gave up or could not decide stops the whole search instead of skipping
            // the line, so no line is left unjudged.
            if (m_filter.gaveUp() != GuardedFilter::GaveUp::No || verdict == SearchFilter::Verdict::Undecided) {
                const GuardedFilter::GaveUp why = m_filter.gaveUp();
                fail(GuardedFilter::reason(why == GuardedFilter::GaveUp::No ? GuardedFilter::GaveUp::Undecided : why));
                return Step::Failed;
            }
            if (verdict != SearchFilter::Verdict::Matched)
                continue;

            RecordingHit hit;
            hit.file = m_spans[m_current].file;
            RecordingEntry& found = hit.entry;
            found.offset = line.offset;
            found.next = line.next;
            const QByteArrayView kept = matched.first(std::min(matched.size(), kMaxHitTextBytes));
            found.cut = line.cut || kept.size() < matched.size();
            found.text = QString::fromUtf8(kept);
            if (scan.hasEntry) {
                recording::LogEntry at;
                at.date = scan.date;
                at.msOfDay = scan.msOfDay;
                found.utcMs = clock.utcMs(at);
                found.time = QString::fromLatin1(scan.stamp.data(), qsizetype(scan.stamp.size()));
                // Direction and peer are given only to a line that is itself an entry; a
                // continuation keeps them empty, which its JSON shows as continued.
                if (entry) {
                    found.direction = QString::fromLatin1(scan.direction.data(), qsizetype(scan.direction.size()));
                    found.peer = QString::fromUtf8(scan.peer);
                }
            } else {
                // A line that continues an entry before where the search
                // began: the time is that entry's.
                QString why;
                // Reached only when the span began inside an entry's continuation lines; one entry
                // is read back from the line to get that entry's time.
                const RecordingLogReader reader(m_folder->openFile(hit.file, &why));
                const RecordingLogReader::Read before = reader.readBefore(line.offset, 1);
                if (!before.entries.empty()) {
                    found.utcMs = before.entries.back().utcMs;
                    found.time = before.entries.back().time;
                }
            }
            hits.push_back(std::move(hit));
        }
        // More is returned while the span still has bytes and the step ran out of budget, or when
        // the hit limit was reached; otherwise the span is finished and the next is opened.
        if (qsizetype(hits.size()) >= maxHits || (spent >= budgetBytes && scan.lines->position() < m_spans[m_current].end))
            return Step::More;
        m_scan.reset();
        ++m_current;
        // With budget left, the loop goes straight on to the next span in the same step.
        if (spent >= budgetBytes && m_current < m_spans.size())
            return Step::More;
    }
    return Step::Done;
}

// ---- Run on a pool thread for the window.

RecordingSearchRun::RecordingSearchRun(QObject* parent)
    : QObject(parent)
{
}

RecordingSearchRun::~RecordingSearchRun()
{
    stop();
}

void RecordingSearchRun::start(const QString& folder, std::vector<RecordingPart> parts, const SearchFilter& filter,
                               qint64 fromMs, qint64 toMs)
{
    // Stopping first bumps the generation, so results still coming from an earlier search are
    // dropped by `take`.
    stop();
    const int generation = ++m_generation;
    m_running = true;
    auto promise = std::make_shared<QPromise<RecordingSearchBatch>>();
    m_future = promise->future();
    m_watcher = new QFutureWatcher<RecordingSearchBatch>(this);
    connect(m_watcher, &QFutureWatcherBase::resultsReadyAt, this,
            [this, generation](int from, int to) { take(generation, from, to); });
    m_watcher->setFuture(m_future);
    // The lambda owns copies of everything it needs and shares the promise, so the worker does not
    // touch this object after it is destroyed.
    QThreadPool::globalInstance()->start([promise, folder, parts = std::move(parts), filter, fromMs, toMs]() mutable {
        promise->start();
        RecordingSearch search(folder, std::move(parts), filter, fromMs, toMs);
        if (!search.start()) {
            RecordingSearchBatch failed;
            failed.finished = true;
            failed.error = search.error();
            promise->addResult(std::move(failed));
            promise->finish();
            return;
        }
        qsizetype listed = 0;
        for (;;) {
            // `stop` cancels the future; the worker notices only here, between steps, so at most
            // one more step runs after a stop.
            if (promise->isCanceled())
                break;
            RecordingSearchBatch batch;
            // The hit limit passed to each step is what is left of MaxHits, so the batches
            // together never list more than MaxHits hits.
            const RecordingSearch::Step step = search.step(PieceBytes, batch.hits, MaxHits - listed);
            listed += qsizetype(batch.hits.size());
            batch.doneBytes = search.doneBytes();
            batch.totalBytes = search.totalBytes();
            if (step == RecordingSearch::Step::Failed) {
                batch.error = search.error();
                batch.finished = true;
            } else if (step == RecordingSearch::Step::Done) {
                batch.finished = true;
            } else if (listed >= MaxHits) {
                batch.finished = true;
                batch.hitLimit = true;
            }
            const bool finished = batch.finished;
            promise->addResult(std::move(batch));
            if (finished)
                break;
        }
        promise->finish();
    });
}

void RecordingSearchRun::stop()
{
    ++m_generation;
    m_running = false;
    if (m_watcher) {
        // Disconnecting keeps results already queued from the old watcher from reaching `take`,
        // and deleteLater lets a signal being delivered finish first.
        m_watcher->disconnect(this);
        m_watcher->deleteLater();
        m_watcher = nullptr;
    }
    if (m_future.isValid() && !m_future.isFinished())
        m_future.cancel();
    m_future = {};
}

void RecordingSearchRun::take(int generation, int from, int to)
{
    if (generation != m_generation)
        return;
    // The generation is checked again each time, because a slot on `progressed` may call `stop` or
    // `start`, after which `m_future` is no longer this search's.
    for (int i = from; i < to && generation == m_generation; ++i) {
        const RecordingSearchBatch batch = m_future.resultAt(i);
        if (batch.finished)
            m_running = false;
        Q_EMIT progressed(batch);
    }
}

} // namespace vn
