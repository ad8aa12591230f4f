/*
 * Writes one tool call's activity record as compact JSON, with each text bounded. The arguments
 * are copied with their bodies replaced by short notes, long members cut, and members dropped once
 * a size budget is spent. The result is written from whichever form setResult left: plain text,
 * the compact JSON, or that JSON already escaped. appendJson writes the keys in alphabetical
 * order, and json() parses those same bytes back.
 */
#include "mcp/ToolCallRecord.h"

#include "mcp/JsonText.h"
#include "mcp/ToolTable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>

namespace vn {

namespace {

QString compact(const QJsonValue& value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    // Strings come out unquoted here, so the size estimate below adds their quotes itself.
    return value.toVariant().toString();
}

const QString Truncated = QStringLiteral("\n…（结果已截断）");

} // namespace

QString ToolCallRecord::cut(const QString& text)
{
    if (text.size() <= MaxText)
        return text;
    return text.left(MaxText) + Truncated;
}

QString ToolCallRecord::summary(const QString& tool, const QJsonObject& arguments)
{
    const ToolDefinition* definition = findTool(tool);
    return definition && definition->summary ? definition->summary(ToolCall{*definition, arguments}) : tool;
}

QJsonObject ToolCallRecord::recordedArguments(const QJsonObject& arguments)
{
    QJsonObject recorded;
    // The 2 counts the braces; each member adds its key and value plus 6 for the quotes, colon and
    // comma. Escapes are not counted.
    qsizetype used = 2;
    int left = 0;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        const QString key = it.key();
        QJsonValue value = it.value();
        // QJsonObject iterates in key order, and once one member does not fit, every later one is
        // only counted. The record keeps a prefix of the keys, not a best fit.
        if (key == QLatin1String("payload")) {
            value = QStringLiteral("%1 字符").arg(value.isString() ? value.toString().size() : 0);
        } else if (key == QLatin1String("code") || key == QLatin1String("sample_chunks")) {
            value = QStringLiteral("已省略正文");
        } else if (value.isString()) {
            value = cut(value.toString());
        } else if (value.isObject() || value.isArray()) {
            // An object or array stays structured JSON unless its compact text passes MaxText; it
            // is then stored as that cut text.
            const QString text = compact(value);
            if (text.size() > MaxText)
                value = cut(text);
        }
        const QString shownKey = cut(key);
        const qsizetype size = shownKey.size() + compact(value).size() + 6;
        if (left > 0 || used + size > MaxArguments) {
            ++left;
            continue;
        }
        used += size;
        recorded.insert(shownKey, value);
    }
    if (left > 0)
        recorded.insert(QStringLiteral("…"), QStringLiteral("另有 %1 个参数未记录").arg(left));
    return recorded;
}

QString ToolCallRecord::resultText(const QByteArray& compactJson)
{
    // Decoding only the first bytes leaves the rest of a large result alone.
    if (compactJson.size() <= ResultBytes)
        return cut(QString::fromUtf8(compactJson));
    // Past ResultBytes bytes the text surely has more than MaxText code units, so the marker is
    // always right. For example, 30000 bytes decode only their first 24580, and 8192 units of
    // those are kept.
    return QString::fromUtf8(compactJson.left(ResultBytes)).left(MaxText) + Truncated;
}

QByteArray ToolCallRecord::escapedResultText(const QByteArray& compactJson)
{
    QByteArray out;
    // At most MaxText bytes means at most MaxText code units, so cut() would leave the text
    // unchanged.
    if (compactJson.size() <= MaxText) {
        // Kept whole (it has no more code units than bytes). Compact JSON is
        // valid UTF-8 without control bytes, so as a string it only takes a
        // backslash before each quote and backslash.
        appendCompactEscaped(out, compactJson.constData(), compactJson.size());
        return out;
    }
    appendJsonString(out, resultText(compactJson));
    // Drops the quote characters that appendJsonString put around the text.
    return out.mid(1, out.size() - 2);
}

void ToolCallRecord::setResult(const QByteArray& compactJson, const QByteArray& escapedText)
{
    // A large result's record keeps only what its text comes from.
    m_resultJson = compactJson.size() <= ResultBytes + 1 ? compactJson : compactJson.left(ResultBytes + 1);
    m_resultEscaped = escapedText;
    m_resultText.clear();
    m_plainResult = false;
}

void ToolCallRecord::setResult(const QString& text)
{
    m_resultJson.clear();
    m_resultEscaped.clear();
    m_resultText = text;
    m_plainResult = true;
}

void ToolCallRecord::appendResult(QByteArray& out) const
{
    if (m_plainResult) {
        appendJsonString(out, cut(m_resultText));
        return;
    }
    // A null m_resultEscaped is the default argument of setResult, so no escaped text was given
    // and the JSON is turned into text here.
    if (m_resultEscaped.isNull() && m_resultJson.size() > MaxText) {
        appendJsonString(out, resultText(m_resultJson));
        return;
    }
    out += '"';
    if (m_resultEscaped.isNull())
        appendCompactEscaped(out, m_resultJson.constData(), m_resultJson.size());
    else
        out += m_resultEscaped;
    out += '"';
}

void ToolCallRecord::appendJson(QByteArray& out) const
{
    const QJsonObject recorded = recordedArguments(arguments);
    CompactObject record(out);
    if (recorded.isEmpty())
        record.raw("arguments", "{}");
    else
        record.raw("arguments", QJsonDocument(recorded).toJson(QJsonDocument::Compact));
    record.string("client", cut(client)).integer("duration_ms", durationMs).string("error", cut(error));
    if (error.isEmpty()) {
        // The key, then its value written here.
        record.raw("result", QByteArrayView());
        appendResult(out);
    }
    record.integer("seq", seq)
        .string("status", error.isEmpty() ? QStringLiteral("ok") : QStringLiteral("error"))
        .string("summary", cut(summary(tool, arguments)))
        .string("time", time)
        .string("tool", cut(tool));
    record.close();
}

QJsonObject ToolCallRecord::json() const
{
    QByteArray bytes;
    appendJson(bytes);
    // Parsing the bytes that appendJson wrote keeps json() and the call log in agreement.
    return QJsonDocument::fromJson(bytes).object();
}

} // namespace vn
