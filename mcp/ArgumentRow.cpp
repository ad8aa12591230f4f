/*
 * Builds each tool argument row's JSON Schema property and checks or reads a call's arguments
 * against the rows. checkedArguments walks the rows in order through check, which converts values
 * in place and recurses into object members with a dotted label. Handlers then read single values
 * through text, flag, whole, object or typed; text, flag and whole use the row's fallback when the
 * argument is absent. Range checks come after type checks: whole and checkRanges read integers
 * that checkedArguments left as they came, so a range refusal shows the number the caller sent.
 */
#include "mcp/ArgumentRow.h"

#include <QJsonArray>

#include <cmath>

namespace vn {

namespace {

// Every listed type has its own case, so the empty string comes only from a value outside the
// enum.
QString schemaType(args::Type type)
{
    switch (type) {
    case args::Type::String: return QStringLiteral("string");
    case args::Type::Integer: return QStringLiteral("integer");
    case args::Type::Number: return QStringLiteral("number");
    case args::Type::Boolean: return QStringLiteral("boolean");
    case args::Type::Object: return QStringLiteral("object");
    case args::Type::Array: return QStringLiteral("array");
    }
    return QString();
}

// A whole number a JSON number already spells, whatever its size: kept as it
// came, so that a range check names what was sent.
bool isWholeNumber(const QJsonValue& value)
{
    // Only a JSON number qualifies, so the string "5" is not whole here; 3.0 and 1e300 are whole,
    // and 3.5 is not.
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && std::trunc(number) == number;
}

QString labelOf(const ArgumentRow& row, const QString& within)
{
    // With within "filter" and the name "limit", the label is "filter.limit"; with an empty within
    // it is just "limit".
    return within.isEmpty() ? QString::fromLatin1(row.name) : within + QLatin1Char('.') + QLatin1String(row.name);
}

QString rangeText(const ArgumentRow& row)
{
    return QStringLiteral("%1 范围 %2..%3").arg(QLatin1String(row.name)).arg(row.range->min).arg(row.range->max);
}

void check(QJsonObject& arguments, const ArgumentRow& row, const QString& prefix)
{
    const QLatin1StringView key(row.name);
    const QJsonValue value = arguments.value(key);
    // An absent argument is left untouched so that the handler's read can supply the fallback.
    if (args::absent(value))
        return;
    // The label is passed as a callable, so the prefix and key are joined only when it is called.
    const auto label = [&] { return prefix + key; };
    switch (row.type) {
    case args::Type::String:
        args::string(value, QString(), label);
        return;
    case args::Type::Integer:
        // A 32-bit row is always rewritten as its int value. A 64-bit row is rewritten only when
        // it is not already a whole number, so the string "7" becomes 7.0, while 5000 stays as
        // sent for the range check.
        if (row.bits == 32)
            arguments.insert(key, args::integer(value, 0, label));
        else if (!isWholeNumber(value))
            arguments.insert(key, double(args::integer64(value, 0, label)));
        return;
    case args::Type::Boolean:
        arguments.insert(key, args::boolean(value, false, label));
        return;
    case args::Type::Object: {
        QJsonObject object = args::object(value, label);
        // Members are checked inside a copy of the object, and the copy is written back so the
        // handler sees the converted members; their labels read "outer.member".
        for (const ArgumentRow& member : row.members)
            check(object, member, label() + QLatin1Char('.'));
        arguments.insert(key, object);
        return;
    }
    case args::Type::Number:
    case args::Type::Array:
        arguments.insert(key, args::typed(value, row.type, label));
        return;
    }
}

} // namespace

QJsonObject ArgumentRow::schema() const
{
    QJsonObject property{{QStringLiteral("type"), schemaType(type)}};
    // An undefined fallback advertises no default.
    if (!fallback.isUndefined())
        property.insert(QStringLiteral("default"), fallback);
    if (!choices.isEmpty())
        property.insert(QStringLiteral("enum"), QJsonArray::fromStringList(choices));
    if (minLength > 0)
        property.insert(QStringLiteral("minLength"), minLength);
    if (items)
        property.insert(QStringLiteral("items"), QJsonObject{{QStringLiteral("type"), schemaType(*items)}});
    if (maxItems > 0)
        property.insert(QStringLiteral("maxItems"), maxItems);
    if (!description.isEmpty())
        property.insert(QStringLiteral("description"), description);
    if (!members.empty()) {
        QJsonObject properties;
        // addSchemas calls schema on each member, so nested objects become nested properties to
        // any depth.
        addSchemas(properties, members);
        if (!otherMembers)
            property.insert(QStringLiteral("additionalProperties"), false);
        property.insert(QStringLiteral("properties"), properties);
    }
    return property;
}

QJsonValue ArgumentRow::valueIn(const QJsonObject& arguments) const
{
    const QJsonValue value = given(arguments);
    return value.isUndefined() ? fallback : value;
}

double ArgumentRow::integerIn(const QJsonObject& arguments) const
{
    const QJsonValue value = given(arguments);
    return isWholeNumber(value) ? value.toDouble() : fallback.toDouble();
}

QString ArgumentRow::text(const QJsonObject& arguments, const QString& within) const
{
    return args::string(given(arguments), fallback.toString(), [&] { return labelOf(*this, within); });
}

bool ArgumentRow::flag(const QJsonObject& arguments, const QString& within) const
{
    return args::boolean(given(arguments), fallback.toBool(), [&] { return labelOf(*this, within); });
}

qint64 ArgumentRow::whole(const QJsonObject& arguments, const QString& within) const
{
    const QJsonValue value = given(arguments);
    const auto label = [&] { return labelOf(*this, within); };
    // The range is checked on the value read, so an out-of-range fallback is refused too. For a
    // row named offset with range 0..4000, reading 5000 gives "offset 范围 0..4000，收到的是 5000".
    const qint64 read = bits == 32 ? args::integer(value, int(fallback.toInteger()), label)
                                   : args::integer64(value, fallback.toInteger(), label);
    if (range && (read < range->min || read > range->max))
        fail(rangeText(*this) + QStringLiteral("，收到的是 %1").arg(read));
    return read;
}

QJsonObject ArgumentRow::object(const QJsonObject& arguments, const QString& within) const
{
    return args::object(given(arguments), [&] { return labelOf(*this, within); });
}

QJsonValue ArgumentRow::typed(const QJsonObject& arguments, const QString& within) const
{
    // A given integer goes through whole so that its range is enforced; an absent one falls
    // through to args::typed.
    if (type == args::Type::Integer && givenIn(arguments)) {
        const qint64 value = whole(arguments, within);
        return bits == 32 ? QJsonValue(int(value)) : QJsonValue(value);
    }
    return args::typed(given(arguments), type, [&] { return labelOf(*this, within); });
}

QJsonValue ArgumentRow::given(const QJsonObject& arguments) const
{
    return arguments.value(QLatin1StringView(name));
}

bool ArgumentRow::givenIn(const QJsonObject& arguments) const
{
    return arguments.contains(QLatin1StringView(name));
}

const ArgumentRow& ArgumentRow::member(QLatin1StringView memberName) const
{
    return rowNamed(members, memberName);
}

QStringList ArgumentRow::memberNames() const
{
    QStringList names;
    for (const ArgumentRow& each : members)
        names.append(QLatin1String(each.name));
    return names;
}

void addSchemas(QJsonObject& properties, const std::vector<ArgumentRow>& rows)
{
    for (const ArgumentRow& row : rows)
        properties.insert(QLatin1String(row.name), row.schema());
}

QStringList requiredNames(const std::vector<ArgumentRow>& rows)
{
    QStringList names;
    for (const ArgumentRow& row : rows) {
        if (row.required)
            names.append(QLatin1String(row.name));
    }
    return names;
}

const ArgumentRow& rowNamed(const std::vector<ArgumentRow>& rows, QLatin1StringView name)
{
    // The search is linear by name, and the first match wins if names repeat.
    for (const ArgumentRow& row : rows) {
        if (name == QLatin1StringView(row.name))
            return row;
    }
    Q_ASSERT_X(false, "rowNamed", "no such argument");
    return rows.front();
}

QJsonObject checkedArguments(QJsonObject arguments, const std::vector<ArgumentRow>& rows)
{
    // Each top-level row starts with an empty prefix, so its label is just its name.
    for (const ArgumentRow& row : rows)
        check(arguments, row, QString());
    return arguments;
}

void checkRanges(const QJsonObject& arguments, const std::vector<ArgumentRow>& rows)
{
    QStringList ranges;
    const ArgumentRow* outside = nullptr;
    // Every ranged row's text is collected even after an offender is found, so the message lists
    // all the ranges but names only the first value outside.
    for (const ArgumentRow& row : rows) {
        if (!row.range)
            continue;
        ranges.append(rangeText(row));
        // A value that is not a whole number counts as the fallback here, so only whole values
        // that checkedArguments kept can fall outside a range.
        const double value = row.integerIn(arguments);
        if (!outside && (value < double(row.range->min) || value > double(row.range->max)))
            outside = &row;
    }
    if (!outside)
        return;
    const QString key = QLatin1String(outside->name);
    // The message shows the argument as it was written, not the double that was compared.
    fail(ranges.join(QStringLiteral("，")) + QStringLiteral("，收到的是 %1 %2")
             .arg(key, shownValue(args::written(arguments.value(key)), ShownAs::Json)));
}

} // namespace vn
