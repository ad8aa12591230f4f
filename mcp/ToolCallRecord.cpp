#include "mcp/ToolCallRecord.h"

#include "core/Journal.h"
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
    return value.toVariant().toString();
}

} // namespace

QString ToolCallRecord::cut(const QString& text)
{
    if (text.size() <= MaxText)
        return text;
    return text.left(MaxText) + QStringLiteral("\n…（结果已截断）");
}

QString ToolCallRecord::summary(const QString& tool, const QJsonObject& arguments)
{
    const ToolDefinition* definition = findTool(tool);
    return definition && definition->summary ? definition->summary(arguments) : tool;
}

QJsonObject ToolCallRecord::recordedArguments(const QJsonObject& arguments)
{
    QJsonObject recorded;
    qsizetype used = 2;
    int left = 0;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        const QString key = it.key();
        QJsonValue value = it.value();
        if (key == QLatin1String("payload")) {
            value = QStringLiteral("%1 字符").arg(value.isString() ? value.toString().size() : 0);
        } else if (key == QLatin1String("code") || key == QLatin1String("sample_chunks")) {
            value = QStringLiteral("已省略正文");
        } else if (value.isString()) {
            value = cut(value.toString());
        } else if (value.isObject() || value.isArray()) {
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

QJsonObject ToolCallRecord::make(qint64 seq, const QString& tool, const QString& client,
                                 const QJsonObject& arguments, const QString& error,
                                 qint64 durationMs, const QString& resultText)
{
    QJsonObject record{
        {QStringLiteral("seq"), seq},
        {QStringLiteral("time"), now()},
        {QStringLiteral("tool"), cut(tool)},
        {QStringLiteral("client"), cut(client)},
        {QStringLiteral("summary"), cut(summary(tool, arguments))},
        {QStringLiteral("arguments"), recordedArguments(arguments)},
        {QStringLiteral("status"), error.isEmpty() ? QStringLiteral("ok") : QStringLiteral("error")},
        {QStringLiteral("error"), cut(error)},
        {QStringLiteral("duration_ms"), durationMs},
    };
    if (error.isEmpty())
        record.insert(QStringLiteral("result"), cut(resultText));
    return record;
}

} // namespace vn
