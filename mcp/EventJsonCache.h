#pragma once

#include "core/Journal.h"
#include "mcp/AnswerStream.h"

#include <QByteArray>
#include <QJsonObject>

#include <utility>
#include <vector>

namespace vn {

// Appends UTF-8 text escaped as the inside of a JSON string: quotes and
// backslashes behind a backslash, control bytes as \u00XX, the rest as is.
void appendJsonEscaped(QByteArray& out, const char* data, qsizetype size);

// Compact JSON holds no control bytes (its writer escapes them within
// strings and writes no blanks between tokens), so as the inside of a JSON
// string it only takes a backslash before each quote and backslash.
qsizetype escapedCompactSize(const char* data, qsizetype size);
// Escapes compact JSON until `out` holds at least `limit` bytes (it may pass
// it by one) or the input ends; returns how much of the input it took.
qsizetype appendCompactEscaped(QByteArray& out, const char* data, qsizetype size, qsizetype limit);

// Journal reads as the reading tools answer them: the result as compact JSON
// (the structured content) and the same text as a JSON string (the text
// content), written out over several turns by AnswerStream.
//
// It keeps nothing. An event's compact text is the journal's own bytes,
// shared and never copied; its escaped text is made a slice at a time as the
// answer leaves. Keeping an escaped copy of every event read would cost the
// heap a little more than the journal itself (8 MiB or more), where escaping
// on the way out costs a few milliseconds of a 16 MB answer, spread over the
// turns that write it. So no text of an event outlives the journal's except
// within answers on their way to an agent.
class EventJsonCache {
public:
    // A result as compact JSON (the bytes QJsonDocument writes for it) and
    // the same text escaped as the inside of a JSON string.
    struct Text {
        QByteArray compact;
        QByteArray escaped;
    };

    // A read result ready to be written: its members' text, each event's
    // compact JSON, and the sizes of both forms.
    struct Prepared {
        // Per member: its key and value as compact JSON ("events" has none).
        std::vector<std::pair<QByteArray, QByteArray>> members;
        std::vector<QByteArray> events;
        std::vector<qsizetype> escapedSizes; // of each event
        qsizetype compactSize = 0;
        qsizetype escapedSize = 0;
    };

    // The result of a read of `page`: `result` holds its other members and an
    // "events" member where the page's events go.
    static Prepared prepare(const Journal& journal, const Journal::Page& page, const QJsonObject& result);
    static void appendCompact(QByteArray& out, const Prepared& prepared);
    static void appendEscaped(QByteArray& out, const Prepared& prepared);
    // The same text as pieces that share the journal's bytes, in order, for
    // an answer written out over several turns.
    static void appendPieces(std::vector<AnswerPiece>& out, const Prepared& prepared, bool escaped);

    // Both forms of a read result in one go.
    static Text encode(const Journal& journal, const Journal::Page& page, const QJsonObject& result);

private:
    // Hands `whole` each piece of the compact text in order, with its escaped
    // size where it is known (an event's), -1 where not.
    template <typename Sink>
    static void write(const Prepared& prepared, Sink&& whole);
};

} // namespace vn
