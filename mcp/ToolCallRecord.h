#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <QString>

namespace vn {

// The activity record of one MCP tool call ("seq", "time", "tool", "client",
// "summary", "arguments", "status", "error", "duration_ms" and, on success,
// "result"), as the main window shows it. Every text in it is bounded, so a
// thousand records stay small whatever the agents send or read.
//
// A record is kept as the pieces its call left: the arguments as the agent
// sent them, the result's compact JSON as its answer wrote it (shared, not
// copied; for a kept status its escaped text too), and made JSON only when
// something reads it. Agents call thousands of times a second; decoding every
// result to text, building an object of it and writing that out again cost
// about a tenth of a status call.
class ToolCallRecord {
public:
    static constexpr qsizetype MaxText = 8192;
    // Budget of the recorded arguments as compact JSON text.
    static constexpr qsizetype MaxArguments = 16384;
    // The first MaxText UTF-16 code units of a text come from at most this
    // many bytes of its UTF-8: a result's record needs no more of its JSON
    // than these and one byte to tell that more followed.
    static constexpr qsizetype ResultBytes = 3 * MaxText + 4;

    // The first 8192 UTF-16 code units and a marker, or the text unchanged.
    static QString cut(const QString& text);

    // The short human-readable line of a call, as the tool's row in the
    // table makes it; the tool's name for a tool without one, or no tool.
    static QString summary(const QString& tool, const QJsonObject& arguments);

    // A copy of the arguments with the bodies left out ("payload", "code",
    // "sample_chunks") and every long member cut.
    static QJsonObject recordedArguments(const QJsonObject& arguments);

    // The record's text of a result from its compact JSON, of which the
    // first ResultBytes + 1 bytes suffice.
    static QString resultText(const QByteArray& compactJson);
    // The same text as the inside of a JSON string, quotes left out; for a
    // result short enough to be kept whole, its compact JSON escaped.
    static QByteArray escapedResultText(const QByteArray& compactJson);

    qint64 seq = 0;
    QString time;
    QString tool;
    QString client;
    // As the agent sent them; bounded when the record is written.
    QJsonObject arguments;
    // Empty when the call succeeded.
    QString error;
    qint64 durationMs = 0;

    // The result of a call that succeeded: its compact JSON (no more than
    // ResultBytes + 1 bytes of it are kept) and, when its tool had it ready, the
    // record's text of it escaped as escapedResultText() makes it.
    void setResult(const QByteArray& compactJson, const QByteArray& escapedText = QByteArray());
    // A result that is no object or array, as its text.
    void setResult(const QString& text);

    // The record as the window, the call log and the tests read it.
    QJsonObject json() const;
    // Its compact JSON, as json() would be written, appended to `out`.
    void appendJson(QByteArray& out) const;

private:
    void appendResult(QByteArray& out) const;

    QByteArray m_resultJson;
    QByteArray m_resultEscaped;
    QString m_resultText;
    bool m_plainResult = false;
};

} // namespace vn

Q_DECLARE_METATYPE(vn::ToolCallRecord)
