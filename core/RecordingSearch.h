#pragma once

#include "core/GuardedFilter.h"
#include "core/RecordingCatalog.h"
#include "core/RecordingReader.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace vn {

// A line of a recording's .log that a search matched.
struct RecordingHit {
    QString file;       // the part's .log
    RecordingEntry entry;

    RecordingCursor cursor() const { return {file, entry.offset}; }
    QJsonObject json() const;
};

// A search through the .log of a connection's parts between two moments,
// with the filter the live log uses and its rules for a line (GuardedFilter:
// a line the expression engine gives up on, or one that takes too long, ends
// the search with that reason, never as "no match"). It goes a bounded piece
// at a time (step), so whoever runs it says how far it got and may stop
// between pieces; a cursor says where it stands, and a later search with the
// same parts, filter and moments goes on from there. Each line is matched
// alone, its text as the .log writes it. Not for the window's thread: it
// reads the disk.
class RecordingSearch {
public:
    enum class Step { More, Done, Failed };

    // The parts in time order; `fromMs` and `toMs` bound the moments
    // (-1: open). The filter must have text and compile.
    RecordingSearch(QString folder, std::vector<RecordingPart> parts, const SearchFilter& filter, qint64 fromMs,
                    qint64 toMs);
    ~RecordingSearch();
    RecordingSearch(const RecordingSearch&) = delete;
    RecordingSearch& operator=(const RecordingSearch&) = delete;

    // Opens the folder and finds where the moments fall in the first and
    // last parts; `resume` (a cursor a search gave) goes on from there.
    // False with the reason in error().
    bool start(const std::optional<RecordingCursor>& resume = std::nullopt);
    // Goes over at least one line and about `budgetBytes` of them, adding
    // what matches to `hits` until it holds `maxHits`.
    Step step(qint64 budgetBytes, std::vector<RecordingHit>& hits, qsizetype maxHits);

    const QString& error() const { return m_error; }
    qint64 doneBytes() const { return m_doneBytes; }
    qint64 totalBytes() const { return m_totalBytes; }
    // Where the next line to look at is; none once the search is through.
    std::optional<RecordingCursor> position() const;
    // Lines longer than a reader takes, matched on their start alone.
    int cutLines() const { return m_cutLines; }
    // The parts it goes over.
    int parts() const;

private:
    struct Span;
    struct Scan;

    bool fail(const QString& why);
    bool open(std::size_t index);

    QString m_folderPath;
    std::vector<RecordingPart> m_parts;
    GuardedFilter m_filter;
    qint64 m_fromMs = -1;
    qint64 m_toMs = -1;
    std::unique_ptr<platform::ReadOnlyFolder> m_folder;
    std::vector<Span> m_spans;
    std::size_t m_current = 0;
    std::unique_ptr<Scan> m_scan;
    qint64 m_doneBytes = 0;
    qint64 m_totalBytes = 0;
    int m_cutLines = 0;
    QString m_error;
};

// What a running search hands the window: the hits since the last batch and
// how far it got; the last batch says whether it ended or failed.
struct RecordingSearchBatch {
    std::vector<RecordingHit> hits;
    qint64 doneBytes = 0;
    qint64 totalBytes = 0;
    bool finished = false;
    bool hitLimit = false; // it stopped at the most hits it lists
    QString error;         // why it failed
};

// A search as the window runs it: on a pool thread, piece after piece, its
// batches coming back to the window's thread as `progressed`. A new search,
// or stop(), cancels the one running; what the cancelled one still sends is
// let go.
class RecordingSearchRun : public QObject {
    Q_OBJECT
public:
    // The most hits one search lists.
    static constexpr qsizetype MaxHits = 10000;
    // What the worker goes over between two looks at whether it was cancelled.
    static constexpr qint64 PieceBytes = 4 * 1024 * 1024;

    explicit RecordingSearchRun(QObject* parent = nullptr);
    ~RecordingSearchRun() override;

    void start(const QString& folder, std::vector<RecordingPart> parts, const SearchFilter& filter, qint64 fromMs = -1,
               qint64 toMs = -1);
    void stop();
    bool running() const { return m_running; }

Q_SIGNALS:
    void progressed(const vn::RecordingSearchBatch& batch);

private:
    void take(int generation, int from, int to);

    QFutureWatcher<RecordingSearchBatch>* m_watcher = nullptr;
    QFuture<RecordingSearchBatch> m_future;
    int m_generation = 0;
    bool m_running = false;
};

} // namespace vn
