#pragma once

#include <QByteArray>
#include <QJsonValue>

namespace vn {

// Compact JSON of any value, scalars included; an undefined value is null.
QByteArray compactValue(const QJsonValue& value);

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

} // namespace vn
