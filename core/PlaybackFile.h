#pragma once

#include "core/RecordingFormat.h"
#include "platform/ReadOnlyFile.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vn {

// One part of a recording (its .rec) opened to be played back: its header,
// then its records read in order from any line, within the grammar's bounds,
// and the line at which a time begins, found by halving the file. Whoever
// hands it a path may have been handed a hostile file: a link at the path is
// never followed, only a regular file is read, and no line is taken whole
// beyond recording::MaxRecordLine, so that a file of any size or content
// costs a bounded buffer. Used on one thread at a time.
class PlaybackFile {
public:
    // What a read of the next line found.
    enum class Read {
        Record, // a record of the grammar
        Broken, // a line that breaks it (why), or a truncated last line
        End,    // the end of the file as it stands now
        Failed, // the system refused the read (why)
    };

    // The .rec of a part: the path itself, or for a .log the .rec beside it.
    static QString recOf(const QString& path);
    // The part's name without its folder and suffix ("Board A_2026-12-14").
    static QString stemOf(const QString& path);
    // Why `path` names no recording to play back, in the user's words with
    // the path; empty when it may: an empty or relative path, a name that is
    // no .rec or .log.
    static QString pathRefusal(const QString& path);
    // Why it cannot be played back now, as above, or at the .rec a file that
    // is missing, a link, not a regular file or not readable. Looked at
    // without opening anything (so without reading the header, which the
    // playback's own thread does).
    static QString fileRefusal(const QString& path);

    // The header of a part, read from its first line alone; none, with the
    // cause, for a file that is no recording of ours. `dataStart` gets the
    // offset of the first record.
    static std::optional<recording::Header> readHeader(const QString& recPath, QString* why,
                                                       qint64* dataStart = nullptr);

    // Opens a part and reads its header; false with the cause (which names
    // the file).
    bool open(const QString& recPath, QString* why);
    const QString& path() const { return m_path; }
    const recording::Header& header() const { return m_header; }
    qint64 dataStart() const { return m_dataStart; }
    qint64 size() const { return m_file.size(); }

    // Reads on from `offset`, which is a line's start (dataStart(), or what
    // offsetOfTime() or lineOffset() gave).
    void seek(qint64 offset);
    // The next line: a record into `into`, or a broken line (skipped, with
    // the cause in `why`), the end, or a failure.
    Read next(recording::Record& into, QString* why);
    // Where the line next() read last begins.
    qint64 lineOffset() const { return m_lineAt; }

    // The time of the first and the last record, -1 when it holds none.
    // Only a bounded stretch at either end is looked at.
    qint64 firstTime();
    qint64 lastTime();
    // The start of the first record at `utcMs` or later, found by halving the
    // file on its records' times (they are in time order); the file's size
    // when none is.
    qint64 offsetOfTime(qint64 utcMs);

private:
    // The next whole line into `line` (without its LF), from the buffer.
    Read nextLine(QByteArrayView& line, QString* why);
    // Reads on from any offset: what comes before the next line's start is
    // passed over unless `offset` is one.
    void syncTo(qint64 offset);
    // The next line that starts as a record does: its time, and its start in
    // `at`; -1 at the end (or after `limit` bytes of lines that do not).
    qint64 nextTime(qint64& at, qint64 limit);
    bool fill(QString* why, bool& atEnd);

    platform::ReadOnlyFile m_file;
    QString m_path;
    recording::Header m_header;
    qint64 m_dataStart = 0;
    // File bytes from m_bufferAt on; the next line starts at m_pos.
    QByteArray m_buffer;
    qint64 m_bufferAt = 0;
    qsizetype m_pos = 0;
    qint64 m_lineAt = 0;
    // How much a read asks for: much while playing, little while halving.
    qint64 m_chunk = 0;
    // Passing over a line longer than the bound, or the rest of one whose
    // start the read joined in the middle.
    bool m_overlong = false;
    bool m_midLine = false;
};

} // namespace vn
