#pragma once

#include "core/Choices.h"
#include "core/Fail.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cmath>
#include <limits>
#include <optional>

namespace vn::args {

// Tool arguments: a missing argument takes the default. An agent that writes
// a number or a switch as a string ("417", "true") means that value, and gets
// it: read as the default, old events would pass for new ones and a HEX
// payload would go out as text. Anything else of the wrong type, a JSON null
// included (no tool's schema allows one), is refused with the argument's
// name, the type it needs and the value that came, never read as the
// default. The name is the key, or "config.baudrate" for a member of an
// object argument.

enum class Type { String, Integer, Number, Boolean, Object, Array };

inline QString typeName(Type type)
{
    switch (type) {
    case Type::String: return QStringLiteral("字符串");
    case Type::Integer: return QStringLiteral("整数");
    case Type::Number: return QStringLiteral("数值");
    case Type::Boolean: return QStringLiteral("布尔值 true 或 false");
    case Type::Object: return QStringLiteral("JSON 对象");
    case Type::Array: return QStringLiteral("JSON 数组");
    }
    return QString();
}

// The value as JSON writes it, for shownValue(…, ShownAs::Json): the agent's
// own notation, so that "yes" and true read apart in a refusal.
inline QString written(const QJsonValue& value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

[[noreturn]] inline void refuse(const QString& label, const QJsonValue& value, Type type,
                                const QString& range = QString())
{
    const QString needed = range.isEmpty() ? typeName(type) : range;
    // A blank between Chinese and Latin text, as everywhere else.
    const QString gap = needed.front().unicode() < 0x80 ? QStringLiteral(" ") : QString();
    fail(QStringLiteral("参数 %1 需要%2%3，收到的是 %4").arg(label, gap, needed, shownValue(written(value), ShownAs::Json)));
}

// A whole number from a JSON number or from a string that spells exactly one
// (an optional minus sign and decimal digits, nothing around them); nothing
// for any other value.
inline std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    if (value.isDouble()) {
        // toInteger() refuses fractions and values beyond 64 bits by returning
        // its default; two different defaults tell a refusal from a real value.
        const qint64 first = value.toInteger(0);
        if (first != value.toInteger(1))
            return std::nullopt;
        return first;
    }
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    const qsizetype digits = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (text.size() <= digits || text.size() > digits + 19)
        return std::nullopt;
    for (qsizetype i = digits; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

// A switch from a JSON boolean or from the string "true" or "false".
inline std::optional<bool> switchValue(const QJsonValue& value)
{
    if (value.isBool())
        return value.toBool();
    if (value == QJsonValue(QStringLiteral("true")))
        return true;
    if (value == QJsonValue(QStringLiteral("false")))
        return false;
    return std::nullopt;
}

// A finite number from a JSON number or from a string that spells one.
inline std::optional<double> numberValue(const QJsonValue& value)
{
    if (value.isDouble())
        return value.toDouble();
    if (!value.isString())
        return std::nullopt;
    bool ok = false;
    const double number = value.toString().toDouble(&ok);
    if (!ok || !std::isfinite(number) || value.toString().trimmed() != value.toString())
        return std::nullopt;
    return number;
}

inline bool absent(const QJsonValue& value)
{
    return value.isUndefined();
}

// The readers below take the value a call gave, undefined when it left it
// out, and `label`, a callable that names the argument in a refusal: asked
// only then, so that a call read right makes no text for it.

template <typename Label>
QString string(const QJsonValue& value, const QString& fallback, const Label& label)
{
    if (absent(value))
        return fallback;
    if (!value.isString())
        refuse(label(), value, Type::String);
    return value.toString();
}

template <typename Label>
bool boolean(const QJsonValue& value, bool fallback, const Label& label)
{
    if (absent(value))
        return fallback;
    const std::optional<bool> read = switchValue(value);
    if (!read)
        refuse(label(), value, Type::Boolean);
    return *read;
}

template <typename Label>
QJsonObject object(const QJsonValue& value, const Label& label)
{
    if (absent(value))
        return QJsonObject();
    if (!value.isObject())
        refuse(label(), value, Type::Object);
    return value.toObject();
}

template <typename Label>
qint64 integer64(const QJsonValue& value, qint64 fallback, const Label& label)
{
    if (absent(value))
        return fallback;
    const std::optional<qint64> read = wholeNumber(value);
    if (!read)
        refuse(label(), value, Type::Integer, QStringLiteral("整数（64 位）"));
    return *read;
}

template <typename Label>
int integer(const QJsonValue& value, int fallback, const Label& label)
{
    if (absent(value))
        return fallback;
    const std::optional<qint64> read = wholeNumber(value);
    if (!read || *read < std::numeric_limits<int>::min() || *read > std::numeric_limits<int>::max())
        refuse(label(), value, Type::Integer, QStringLiteral("整数（32 位）"));
    return static_cast<int>(*read);
}

// The value in the JSON type it is meant to have, read as above.
template <typename Label>
QJsonValue typed(const QJsonValue& value, Type type, const Label& label)
{
    if (absent(value))
        return value;
    switch (type) {
    case Type::String:
        return string(value, QString(), label);
    case Type::Integer:
        return integer(value, 0, label);
    case Type::Number:
        if (const std::optional<double> number = numberValue(value))
            return *number;
        refuse(label(), value, type);
    case Type::Boolean:
        return boolean(value, false, label);
    case Type::Object:
        return object(value, label);
    case Type::Array:
        if (!value.isArray())
            refuse(label(), value, type);
        return value;
    }
    return value;
}

} // namespace vn::args
