#pragma once

// Recording parts made line by line through the grammar every writer and
// reader of the files uses, for the tests of what finds, reads and searches
// recordings: each entry at the moment the test names.

#include "core/RecordingFormat.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace vn::test {

class RecordingMaker {
public:
    RecordingMaker(const QString& page, const QString& key, qint64 startedMs, int part = 1,
                   const QString& previous = QString(), const QString& kind = QStringLiteral("serial"))
    {
        recording::Header header;
        header.program = QStringLiteral("Varnelle test");
        header.page = page;
        header.kind = kind;
        header.connection = page;
        header.key = key;
        header.encoding = QStringLiteral("utf-8");
        header.display = QStringLiteral("text");
        header.started = recording::LogClock::isoText(startedMs);
        header.part = part;
        header.previous = previous;
        recording::appendHeaderLine(rec, header);
        recording::appendLogHeader(log, header, QStringLiteral("串口 /dev/ttyUSB0 115200 8N1"), startedMs);
    }

    // A received line (its line feed is added to the bytes).
    RecordingMaker& rx(qint64 ms, const QByteArray& text, const QString& peer = QString())
    {
        recording::appendBytesLine(rec, ms, 'r', peer, text + '\n');
        entry(ms, recording::Direction::Received, peer, text);
        return *this;
    }
    RecordingMaker& tx(qint64 ms, const QByteArray& text)
    {
        recording::appendBytesLine(rec, ms, 't', {}, text + "\r\n");
        entry(ms, recording::Direction::Sent, {}, text);
        return *this;
    }
    RecordingMaker& marker(qint64 ms, recording::Event event, const QString& message)
    {
        recording::appendMarkerLine(rec, ms, {}, event, message);
        entry(ms, recording::Direction::Marker, {}, message.toUtf8());
        return *this;
    }
    // A line of the .log alone, as it is (a continuation, garbage).
    RecordingMaker& logLine(const QByteArray& line)
    {
        log += line + '\n';
        return *this;
    }

    // Writes "<stem>.rec" and "<stem>.log" into `folder`.
    bool write(const QString& folder, const QString& stem) const
    {
        return writeFile(folder + QLatin1Char('/') + stem + QLatin1String(recording::RecSuffix), rec)
            && writeFile(folder + QLatin1Char('/') + stem + QLatin1String(recording::LogSuffix), log);
    }

    static bool writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

    QByteArray rec;
    QByteArray log;

private:
    void entry(qint64 ms, recording::Direction direction, const QString& peer, const QByteArray& text)
    {
        recording::appendEntryStart(log, m_clock, ms, direction, peer);
        recording::appendEscapedUtf8(log, text);
        log += '\n';
    }

    recording::LogClock m_clock;
};

} // namespace vn::test
