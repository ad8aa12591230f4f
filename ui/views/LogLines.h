#pragma once

#include "core/GuardedFilter.h"
#include "core/NodePool.h"
#include "core/RegionMemory.h"
#include "core/SearchFilter.h"
#include "ui/views/TrialText.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QHash>
#include <QString>

#include <deque>
#include <functional>
#include <memory_resource>
#include <vector>

namespace vn {

// How one run of a log line is drawn: the colours and weight it was written with.
struct LogFormat {
    QRgb foreground = 0;
    QRgb background = 0;
    bool hasBackground = false;
    bool bold = false;

    friend bool operator==(const LogFormat&, const LogFormat&) = default;
    friend size_t qHash(const LogFormat& format, size_t seed = 0)
    {
        return qHashMulti(seed, format.foreground, format.background, format.hasBackground, format.bold);
    }
};

// A run as a reader sees it: the formats are kept once per log (LogRuns).
struct LogRun {
    qsizetype length = 0;
    LogFormat format;
};

// A row's characters, kept in the storage of the log that holds the row.
// The row's block holds its runs, then its characters, with exactly the room
// they take; the log that holds the row owns the block.
class LogText {
public:
    const char16_t* data() const { return m_chars ? m_chars : u""; }
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    QStringView view() const { return QStringView(data(), size()); }
    operator QStringView() const { return view(); }
    bool contains(QStringView text, Qt::CaseSensitivity cs = Qt::CaseSensitive) const
    {
        return view().contains(text, cs);
    }
    QString toString() const { return view().toString(); }
    // The characters as a QString that borrows them: no copy, and valid only
    // while the row is unchanged.
    QString borrowed() const { return QString::fromRawData(reinterpret_cast<const QChar*>(data()), size()); }

private:
    // The log's storage half: only the log places and sizes a row's block.
    friend class LogLines;
    char16_t* m_chars = nullptr;
    quint32 m_size = 0;
    quint32 m_capacity = 0;     // bytes of the row's block, kept here where they pack
};

// One row of the log: a line as a stream wrote it, or one of the rows a line
// longer than the row bound goes on in. Rows of one line are linked, since
// other streams' rows may stand between them.
//
// A log holds thousands of rows for every page, so a row is kept small: the
// links are distances back and ahead (rows of one line are never further
// apart than the log is long), and the runs live in the row's block.
struct LogLine {
    LogLine() = default;
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    qint64 id = 0;
    LogText text;               // the prefix and what follows it

    QStringView content() const { return text.view().sliced(prefixLength); }
    // The row this one continues, and the row that continues this one, or -1.
    qint64 previous() const { return m_back ? id - m_back : -1; }
    qint64 next() const { return m_ahead ? id + m_ahead : -1; }
    bool mark() const { return m_mark; }    // a notice no filter hides

private:
    // The log's storage half: only the log links, marks and filters its rows.
    friend class LogLines;
    // What the filter made of the row, valid for one filter; an append forgets it.
    mutable quint32 evaluatedFor = 0;

public:
    quint16 prefixLength = 0;

private:
    quint16 m_prefixFormat = 0;
    quint16 m_runs = 0;             // the runs after the prefix's
    quint16 m_back = 0;
    quint16 m_ahead = 0;
    bool m_mark : 1 = false;
    mutable bool alone : 1 = false;         // the row's own text matches
    mutable bool withPrevious : 1 = false;  // the row matches together with the row it continues
    bool changed : 1 = false;               // listed in the changes not yet taken
    quint8 m_appends : 3 = 0;               // how often the row grew, up to 7
};

// A row's runs, prefix first, covering the whole text. They are read through
// the log's table of formats.
class LogRuns {
public:
    struct Packed {
        quint16 length;
        quint16 format;
    };

    class Iterator {
    public:
        using value_type = LogRun;
        using difference_type = std::ptrdiff_t;

        LogRun operator*() const
        {
            if (m_prefix)
                return LogRun{m_prefix, (*m_formats)[m_prefixFormat]};
            return LogRun{m_at->length, (*m_formats)[m_at->format]};
        }
        Iterator& operator++()
        {
            if (m_prefix)
                m_prefix = 0;
            else
                ++m_at;
            return *this;
        }
        bool operator==(const Iterator& other) const { return m_at == other.m_at && m_prefix == other.m_prefix; }

    private:
        // Made over a row's block by the runs and the log that packed it.
        friend class LogRuns;
        friend class LogLines;
        const Packed* m_at = nullptr;
        const std::vector<LogFormat>* m_formats = nullptr;
        quint16 m_prefix = 0;
        quint16 m_prefixFormat = 0;
    };

    Iterator begin() const { return m_begin; }
    Iterator end() const
    {
        Iterator end = m_begin;
        end.m_prefix = 0;
        end.m_at += m_count;
        return end;
    }

private:
    // The log's storage half: only the log reads runs out of a row's block.
    friend class LogLines;
    Iterator m_begin;
    int m_count = 0;
};

// The lines a log view holds, apart from any document: the newest
// `kMaxLines` rows with their formats, and which of them the line filter lets
// through. A view lays out a rendering of them only while it is seen, and the
// search reads them whether it is seen or not.
//
// Rows get ids that count up and are never used again, not even after a
// clear, so an id that is gone stays gone.
//
// The rows' characters and runs come from storage of the log's own, in large
// pieces: a log is fed over hours beside the shared history and every other
// page, and rows taken from the common heap would leave live pieces all over
// it, which keep the memory of a closed page from going back to the system.
// The pieces come from regions apart from the heap (RegionMemory), so a
// closed page gives its rows back whole. A row that leaves makes room for a
// later one; a clear gives all of it back.
class LogLines {
public:
    static constexpr int kMaxLines = 4000;
    static constexpr qsizetype kMaxRowLength = 0xFFFF;

    LogLines();
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    ~LogLines();

    qint64 firstId() const { return m_first; }
    qint64 endId() const { return m_first + qint64(m_lines.size()); }
    int size() const { return int(m_lines.size()); }
    bool isEmpty() const { return m_lines.empty(); }
    bool contains(qint64 id) const { return id >= m_first && id < endId(); }
    const LogLine& at(int index) const { return m_lines[std::size_t(index)]; }
    const LogLine* find(qint64 id) const { return contains(id) ? &m_lines[std::size_t(id - m_first)] : nullptr; }

    // Opens a row at the end with its prefix; the oldest row goes beyond the
    // bound. `continues` is the id of the row this one goes on from, or -1.
    qint64 open(const QString& prefix, const LogFormat& prefixFormat, qint64 continues = -1, bool mark = false);
    // Appends text to a row that is still held, up to `kMaxRowLength`
    // characters in all; the streams cut their rows long before that.
    void append(qint64 id, QStringView text, const LogFormat& format);
    LogRuns runs(const LogLine& line) const;
    void clear();
    // Counts clears, so that a rendering knows when to start over.
    quint64 clears() const { return m_clears; }

    void setFilter(const SearchFilter& filter);
    const SearchFilter& filter() const { return m_filter.filter(); }
    bool filtering() const { return m_filter.filtering(); }
    // Why the current filter was given up on, which then lets every row
    // through until it is replaced (see GuardedFilter). Rows are looked at a
    // bounded piece a turn.
    using GaveUp = GuardedFilter::GaveUp;
    GaveUp filterGaveUp() const { return m_filter.gaveUp(); }
    // `handler` is told once a filter, at the moment it gives up (during a
    // look at a row: it must not change the rows).
    void onFilterGaveUp(std::function<void()> handler) { m_filter.onGaveUp(std::move(handler)); }
    // Whether the filter lets the row through: its own text matches, or a
    // match lies across its boundary with the row before or after it (then
    // both are shown). Worked out when asked and kept until the row or the
    // filter changes.
    bool isShown(const LogLine& line) const;
    // Works out what the filter makes of the rows before the id `until` not
    // yet looked at, oldest first, until `budgetNanos` of the thread's time
    // is spent (one row at least); whether all of them are decided now. A
    // search that reads all rows goes over them this way a turn at a time,
    // and then finds each answer kept; rows that came meanwhile are few.
    bool decideWithin(qint64 budgetNanos, qint64 until) const;
    // The text of the rows as `isShown` matches them, copied for the trial of
    // another filter away from this thread: each row, and a row that goes on
    // from another joined with it. Copies the rows from the id `from` on (the
    // oldest held, when that is gone) and before the id `until`, until the
    // deadline passes; where to go on, or -1 once they are all in. Started
    // with `from` -1, it first makes room for every row held.
    qint64 copyForTrial(TrialText& text, qint64 from, qint64 until, const QDeadlineTimer& deadline) const;

    // Rows whose text or visibility may have changed since the last call,
    // oldest first (rows opened since are not listed: they are new).
    std::vector<qint64> takeChanges();
    bool hasChanges() const { return !m_changes.empty(); }

private:
    LogLine* edit(qint64 id) { return contains(id) ? &m_lines[std::size_t(id - m_first)] : nullptr; }
    void noteChange(LogLine& line);
    void evaluate(const LogLine& line) const;
    bool spans(const LogLine& line) const;
    static LogRuns::Packed* packed(const LogLine& line);
    void resize(LogLine& line, qsizetype chars, int runs);
    void release(LogLine& line);
    quint16 formatIndex(const LogFormat& format);
    void compactFormats();

    // Declared first: the regions the pools below cut their chunks from,
    // apart from the heap, given back whole when the log goes.
    RegionMemory m_regions;
    // It outlives the rows, whose blocks it holds.
    std::pmr::unsynchronized_pool_resource m_memory;
    // The rows' places, apart from their blocks: clearing the log releases
    // the blocks, and the row list keeps some of its places.
    NodePool m_placeMemory{&m_regions};
    std::pmr::deque<LogLine> m_lines{&m_placeMemory};
    // Every format the rows are drawn with, once: a log uses a handful.
    std::vector<LogFormat> m_formats;
    QHash<LogFormat, quint16> m_formatIndex;
    quint16 m_lastFormat = 0;
    qint64 m_first = 0;
    quint64 m_clears = 0;
    GuardedFilter m_filter;
    quint32 m_generation = 1;
    std::vector<qint64> m_changes;
};

} // namespace vn
