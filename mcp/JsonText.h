#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QString>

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
// Escapes all of it, in one pass into room made first: JSON is dense with
// quotes, and a copy of each run between two of them cost more than the
// escaping.
void appendCompactEscaped(QByteArray& out, const char* data, qsizetype size);

// Appends a string as Qt's JSON writer writes it, quotes included.
void appendJsonString(QByteArray& out, const QString& text);

// Writes an object's members straight as compact JSON, in the form
// QJsonDocument writes them, where building the object and its writer were
// most of the cost. Qt writes an object's members in the order of their
// keys; the caller gives them in that order (checked in debug builds).
class CompactObject {
public:
    explicit CompactObject(QByteArray& out);
    // A member whose value is compact JSON already.
    CompactObject& raw(const char* key, QByteArrayView json);
    CompactObject& string(const char* key, const QString& text);
    CompactObject& integer(const char* key, qint64 value);
    CompactObject& boolean(const char* key, bool value);
    // Writes the closing brace.
    void close();

private:
    void key(const char* key);

    QByteArray& m_out;
    const char* m_lastKey = nullptr;
};

} // namespace vn
