#pragma once

#include "core/RecordingFormat.h"
#include "platform/ReadOnlyFolder.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace vn {

// Where a reader stands in a recording: a part's file and the start of a line
// in it. Agents hold it as an opaque string and hand it back to go on.
struct RecordingCursor {
    QString file;      // a part's .log (its text) or .rec (its exact bytes)
    qint64 offset = 0; // a line's first byte

    QString text() const;
    // None for a text no cursor gives.
    static std::optional<RecordingCursor> parse(const QString& text);
    bool operator==(const RecordingCursor&) const = default;
};

// One entry of a part's .log, as written: its local time, direction, peer
// and text, escapes kept.
struct RecordingEntry {
    qint64 offset = 0;  // where its line starts
    qint64 next = 0;    // where the line after it starts
    qint64 utcMs = -1;  // its moment; a line that continues an entry has that entry's
    QString time;       // "YYYY-MM-DD HH:MM:SS.mmm", local, as written
    QString direction;  // "RX", "TX", "--" or "!!"; empty for a line that continues the entry before
    QString peer;
    QString text;
    bool cut = false;   // the line was longer than a reader takes; its rest is left out

    QJsonObject json() const;
};

// One record of a part's .rec: exact bytes, or a marker.
struct RecordingRecord {
    qint64 offset = 0;
    qint64 next = 0;
    recording::Record record;

    QJsonObject json() const;
};

namespace recording {

// Lines of a file read forward in blocks, each line whole up to `maxLine`
// bytes: the rest of a longer one is passed over, read but not kept, so a
// line of any length costs a bounded buffer. Reads between `from` (a line's
// start) and `end`; a last line without its line feed comes marked
// `unterminated` (a write under way, or a crash).
class LineScanner {
public:
    struct Line {
        QByteArrayView bytes; // valid until the next call
        qint64 offset = 0;
        qint64 next = 0;
        bool cut = false;
        bool unterminated = false;
    };
    // What a scan reads at a time, unless told otherwise.
    static constexpr qsizetype BlockBytes = 1024 * 1024;

    LineScanner(const platform::FolderFile& file, qint64 from, qint64 end, qsizetype maxLine,
                qsizetype block = BlockBytes);
    bool next(Line& line);
    // The system refused a read.
    bool failed() const { return m_failed; }
    // Where the next line starts.
    qint64 position() const { return m_bufferStart + m_at; }

private:
    bool fill();

    const platform::FolderFile& m_file;
    qint64 m_end = 0;
    qsizetype m_maxLine = 0;
    qsizetype m_block = 0;
    QByteArray m_buffer;
    QByteArray m_long;   // the kept start of a line longer than the buffer holds
    qint64 m_bufferStart = 0; // the file offset of m_buffer[0]
    qsizetype m_at = 0;
    qsizetype m_filled = 0;
    qint64 m_readTo = 0; // the file offset read up to
    bool m_failed = false;
};

} // namespace recording

// Where a page read from a part's file stopped, and why: what a page of
// entries and a page of records have alike.
struct RecordingPageEnd {
    qint64 next = 0;           // where to go on
    bool atEnd = false;        // the file's end (or the moment asked for) was reached
    bool untilReached = false; // it was the moment asked for
    bool unfinished = false;   // the file ends in a line without its line feed, left for later
    bool failed = false;       // the system refused a read
};

// A part's .log read without loading it: entries from a line's start, the
// entries before one (to page back), and the first entry at or after a
// moment, found by halving on the entries' stamps, so a part of gigabytes
// costs some dozens of small reads to enter anywhere.
class RecordingLogReader {
public:
    // What a reader takes of one line; a longer one is cut (`RecordingEntry::cut`).
    static constexpr qsizetype MaxLineBytes = 64 * 1024;

    explicit RecordingLogReader(platform::FolderFile file);
    bool isOpen() const { return m_file.isOpen(); }
    qint64 size() const { return m_file.size(); }
    const platform::FolderFile& file() const { return m_file; }

    struct Read : RecordingPageEnd {
        std::vector<RecordingEntry> entries;
    };
    // The first entry at or after `utcMs`; the file's end when there is none.
    qint64 seek(qint64 utcMs) const;
    // Up to `limit` entries from `offset`, before the first at or after
    // `untilMs` (-1: to the end), and within about `maxBytes` of text.
    Read read(qint64 offset, int limit, qint64 untilMs = -1, qsizetype maxBytes = 1024 * 1024) const;
    // Up to `limit` entries that end where `offset` begins.
    Read readBefore(qint64 offset, int limit) const;
    // Whether `offset` is where a line starts.
    bool isLineStart(qint64 offset) const;

private:
    platform::FolderFile m_file;
};

// A part's .rec read the same way, record by record; a line that breaks the
// grammar is passed over and counted.
class RecordingRecReader {
public:
    explicit RecordingRecReader(platform::FolderFile file);
    bool isOpen() const { return m_file.isOpen(); }
    qint64 size() const { return m_file.size(); }

    struct Read : RecordingPageEnd {
        std::vector<RecordingRecord> records;
        int skipped = 0;        // lines that broke the grammar
        QString firstSkipped;   // why the first of them did
    };
    // Where the records begin, past the header line.
    qint64 bodyStart() const;
    qint64 seek(qint64 utcMs) const;
    // Up to `limit` records from `offset`, before `untilMs`, within about
    // `maxBytes` of recorded bytes.
    Read read(qint64 offset, int limit, qint64 untilMs = -1, qsizetype maxBytes = 1024 * 1024) const;
    bool isLineStart(qint64 offset) const;

private:
    platform::FolderFile m_file;
};

} // namespace vn
