#pragma once

// A recording part written line by line by a test, through the same format
// module the recorder writes with: the times, peers and markers a test
// chooses, and lines that break the grammar where it wants them.

#include "core/Config.h"
#include "core/RecordingFormat.h"
#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QString>

namespace vn::test {

class HandMadeRecording {
public:
    // A part of a loopback serial recording; `previous` names the part before.
    explicit HandMadeRecording(int part = 1, const QString& previous = QString(),
                               const QString& key = QStringLiteral("serial:loop://"),
                               const QString& encoding = QStringLiteral("utf-8"), bool hex = false)
    {
        recording::Header header;
        header.program = QStringLiteral("Varnelle 0.0.0");
        header.page = QStringLiteral("Board A");
        header.kind = QStringLiteral("serial");
        header.connection = QStringLiteral("loop://");
        header.key = key;
        header.config = Config().json();
        header.encoding = encoding;
        header.display = hex ? QStringLiteral("hex") : QStringLiteral("text");
        header.started = QStringLiteral("2026-12-14T16:20:01.123+08:00");
        header.part = part;
        header.previous = previous;
        recording::appendHeaderLine(text, header);
    }

    HandMadeRecording& received(qint64 ms, const QByteArray& bytes, const QString& peer = QString())
    {
        recording::appendBytesLine(text, ms, 'r', peer, bytes);
        return *this;
    }
    HandMadeRecording& sent(qint64 ms, const QByteArray& bytes, const QString& peer = QString())
    {
        recording::appendBytesLine(text, ms, 't', peer, bytes);
        return *this;
    }
    HandMadeRecording& marker(qint64 ms, recording::Event event, const QString& message,
                              const QString& peer = QString())
    {
        recording::appendMarkerLine(text, ms, peer, event, message);
        return *this;
    }
    // A line as it stands, LF added.
    HandMadeRecording& line(const QByteArray& raw)
    {
        text.append(raw).append('\n');
        return *this;
    }

    bool save(const QString& path) const { return writeBytes(path, text); }

    QByteArray text;
};

} // namespace vn::test
