#pragma once

#include "mcp/ToolArguments.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vn {

// One argument of a tool, written once as a row: the tool's input schema
// (tools/list), the server's check of its type and the handler's default and
// range all read it, so a new argument is a new row and the handler's use of
// it. A tool lists its rows in ToolDefinition::arguments, in the order its
// schema requires them.
struct ArgumentRow {
    struct Range {
        qint64 min = 0;
        qint64 max = 0;
    };

    const char* name = "";
    args::Type type = args::Type::String;
    // Integers only: what the handler holds it in, which its refusal names
    // ("整数（32 位）").
    int bits = 64;
    // What a call that leaves it out gets; in the schema when given.
    QJsonValue fallback = QJsonValue(QJsonValue::Undefined);
    // Integers only: the values the handler takes (checkRanges, whole). The
    // schema leaves it out, as it always has.
    std::optional<Range> range = std::nullopt;
    // Texts only: the values the schema offers ("enum"), when not empty. The
    // handler refuses another in words of its own.
    QStringList choices = {};
    // Texts only: the fewest characters the schema asks for, when above 0.
    int minLength = 0;
    // Arrays only: the type of each item and the most items, in the schema.
    std::optional<args::Type> items = std::nullopt;
    int maxItems = 0;
    // In the schema when not empty.
    QString description = {};
    bool required = false;
    // An object argument's members, each a row checked as "name.member"; the
    // schema then allows no other member, unless `otherMembers` says the
    // handler takes (and names) others.
    std::vector<ArgumentRow> members = {};
    bool otherMembers = false;

    // Its property in the input schema.
    QJsonObject schema() const;
    // What a call gives it once checked; the fallback when absent.
    QJsonValue valueIn(const QJsonObject& arguments) const;
    // The whole number a call gives it as the handler reads it once checked:
    // the fallback when absent or not a whole number.
    double integerIn(const QJsonObject& arguments) const;

    // The handler's reads of a call's argument: the fallback when absent, a
    // number or switch written as a string as its value, any other type
    // refused (args::refuse) with its name, "within.name" for a member of
    // the object argument `within`. A whole number outside the row's range is
    // refused with the range and the number.
    QString text(const QJsonObject& arguments, const QString& within = QString()) const;
    bool flag(const QJsonObject& arguments, const QString& within = QString()) const;
    qint64 whole(const QJsonObject& arguments, const QString& within = QString()) const;
    QJsonObject object(const QJsonObject& arguments, const QString& within = QString()) const;
    // The value in the row's type, whatever it is (args::typed); absent when
    // the call leaves it out.
    QJsonValue typed(const QJsonObject& arguments, const QString& within = QString()) const;
    // Whether the call gives it at all, and what it gives, undefined when not.
    bool givenIn(const QJsonObject& arguments) const;
    QJsonValue given(const QJsonObject& arguments) const;
    // The member row named `name`, as rowNamed.
    const ArgumentRow& member(QLatin1StringView name) const;
    // The names of the members, in row order.
    QStringList memberNames() const;
};

// The rows' properties, added to `properties`.
void addSchemas(QJsonObject& properties, const std::vector<ArgumentRow>& rows);
// The names of the rows a call must give, in row order.
QStringList requiredNames(const std::vector<ArgumentRow>& rows);
// The row named `name`; the rows are the program's own, so one missing is a
// mistake in it (a failed assertion, the first row in a release build).
const ArgumentRow& rowNamed(const std::vector<ArgumentRow>& rows, QLatin1StringView name);

// The arguments in the types their rows give them, checked in row order: a
// text stays as it came, a whole number too (so the handler's range check
// names the value sent); a number or switch written as a string becomes its
// value; anything else of the wrong type, a JSON null included, is refused
// here with the argument's name and the value (args::refuse).
QJsonObject checkedArguments(QJsonObject arguments, const std::vector<ArgumentRow>& rows);

// Refuses the first whole number outside its row's range, the message naming
// every ranged row's range and the value that came: "offset 范围 0..4000，
// limit 范围 1..200，收到的是 offset 5000".
void checkRanges(const QJsonObject& arguments, const std::vector<ArgumentRow>& rows);

} // namespace vn
