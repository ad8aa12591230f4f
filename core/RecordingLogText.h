#pragma once

#include "core/RecordingFormat.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace vn {

class StreamDecoder;

// Turns a channel's bytes into the entries of a recording's .log, on the
// writer's thread: one line of text an entry, decoded per peer and direction
// with the page's encoding, or HEX for a page that shows HEX and for a line
// that is no text. Received text waits for its line end; a line not ended
// after a flush or past MaxLineBytes is written with a single backslash at
// its end, and its rest follows in the next entry of the same direction and
// peer. Sent bytes are written at once, each send its own entries.
//
// Entries come out in time order: an entry's stamp is the time of its line's
// first byte, or the last stamp written when that is later.
class RecordingLogText {
public:
    // The longest line kept waiting for its end.
    static constexpr qsizetype MaxLineBytes = 4096;

    RecordingLogText();
    ~RecordingLogText();
    RecordingLogText(const RecordingLogText&) = delete;
    RecordingLogText& operator=(const RecordingLogText&) = delete;

    // The encoding (a codec's name) and whether the page shows HEX. Lines
    // still waiting are forgotten with their decoders: the caller ends them
    // first (endLines).
    void setLook(const QString& encoding, bool hex);

    // The entries these bytes complete, appended to `out`.
    void feed(QByteArray& out, recording::Direction direction, const QString& peer, QByteArrayView bytes,
              qint64 utcMs);
    // A marker's entry ("--" or "!!"), after the lines it may end.
    void marker(QByteArray& out, recording::Direction direction, const QString& peer, QStringView message,
                qint64 utcMs);

    // Every stream ends here (a close, a reconnect): lines waiting are
    // written as they are, and decoders start over.
    void endLines(QByteArray& out);
    // A flush: lines that already waited through the previous flush are
    // written, ending in a backslash; the others are marked to be.
    void flushAged(QByteArray& out);
    // Lines waiting, written with a backslash (before a part ends).
    void breakLines(QByteArray& out);
    bool hasWaiting() const;

    // The stamp of the last entry written; a new part starts from 0.
    qint64 lastStamp() const { return m_lastStamp; }
    void startPart() { m_lastStamp = 0; }

private:
    struct Line;
    Line& line(recording::Direction direction, const QString& peer);
    // One entry (or several HEX ones) for `text` and its line end.
    void emitLine(QByteArray& out, const Line& line, QByteArrayView text, QByteArrayView ending, qint64 utcMs,
                  bool continued);
    void emitHex(QByteArray& out, const Line& line, QByteArrayView first, QByteArrayView second, qint64 stamp);
    qint64 stampFor(qint64 utcMs);
    // Bytes as UTF-8 through the line's decoder (a codec other than UTF-8).
    QByteArrayView decoded(Line& line, QByteArrayView bytes);

    std::vector<std::unique_ptr<Line>> m_lines;
    recording::LogClock m_clock;
    QString m_encoding = QStringLiteral("utf-8");
    bool m_utf8 = true;
    bool m_hex = false;
    qint64 m_lastStamp = 0;
    QByteArray m_decoded; // reused for decoded text
};

} // namespace vn
