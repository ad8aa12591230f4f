/*
 * Holds the JSON text helpers the reading tools write with. They cover the compact rendering of a
 * single value, escapers that turn text into the inside of a JSON string, and CompactObject, which
 * appends an object's members straight to a buffer. The escapers for compact JSON add only a
 * backslash before quotes and backslashes, and they size their output with escapedCompactSize.
 * CompactObject writes the opening brace when it is constructed, each member's name through key,
 * and the closing brace only when close is called.
 */
#include "mcp/JsonText.h"

#include "core/JsonSize.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vn {

namespace {

// Where the next quote or backslash at or after `from` is (`end` if none):
// each is found with memchr, so a long run between them costs what a copy does.
class SpecialBytes {
public:
    SpecialBytes(const char* data, const char* end) : m_end(end) { find(data); }
    const char* next(const char* from)
    {
        if (from > std::min(m_quote, m_backslash))
            find(from);
        return std::min(m_quote, m_backslash);
    }

private:
    void find(const char* from)
    {
        if (m_quote < from)
            m_quote = search(from, '"');
        if (m_backslash < from)
            m_backslash = search(from, '\\');
    }
    const char* search(const char* from, char c) const
    {
        const void* found = std::memchr(from, c, std::size_t(m_end - from));
        return found ? static_cast<const char*>(found) : m_end;
    }

    const char* m_end;
    const char* m_quote = nullptr;
    const char* m_backslash = nullptr;
};

} // namespace

QByteArray compactValue(const QJsonValue& value)
{
    // An undefined value becomes null before wrapping, so the result is never empty; the brackets
    // of the one-element array are then stripped.
    const QByteArray array = QJsonDocument(QJsonArray{value.isUndefined() ? QJsonValue() : value})
                                 .toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

void appendJsonEscaped(QByteArray& out, const char* data, qsizetype size)
{
    static const char digits[] = "0123456789abcdef";
    qsizetype run = 0; // start of the bytes that need no escape
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte != '"' && byte != '\\' && byte >= 0x20)
            continue;
        out.append(data + run, i - run);
        run = i + 1;
        if (byte >= 0x20) {
            out += '\\';
            out += static_cast<char>(byte);
        } else {
            const char escape[] = {'\\', 'u', '0', '0', digits[byte >> 4], digits[byte & 15]};
            out.append(escape, 6);
        }
    }
    out.append(data + run, size - run);
}

qsizetype escapedCompactSize(const char* data, qsizetype size)
{
    qsizetype escaped = size;
    for (const char c : {'"', '\\'}) {
        const char* end = data + size;
        for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, c, std::size_t(end - p)))); ++p)
            ++escaped;
    }
    return escaped;
}

qsizetype appendCompactEscaped(QByteArray& out, const char* data, qsizetype size, qsizetype limit)
{
    const char* p = data;
    const char* const end = data + size;
    SpecialBytes specials(data, end);
    while (p < end && out.size() < limit) {
        const char* special = specials.next(p);
        const qsizetype run = std::min<qsizetype>(special - p, limit - out.size());
        out.append(p, run);
        p += run;
        if (p == special && p < end && out.size() < limit) {
            const char escape[] = {'\\', *p};
            out.append(escape, 2);
            ++p;
        }
    }
    return p - data;
}

void appendCompactEscaped(QByteArray& out, const char* data, qsizetype size)
{
    const qsizetype at = out.size();
    // Room for the whole escaped text is made first and then filled through a raw pointer. This
    // stays within that room because the loop adds a backslash for exactly the bytes
    // escapedCompactSize counted.
    out.resize(at + escapedCompactSize(data, size));
    char* to = out.data() + at;
    for (const char* p = data; p < data + size; ++p) {
        if (*p == '"' || *p == '\\')
            *to++ = '\\';
        *to++ = *p;
    }
}

void appendJsonString(QByteArray& out, const QString& text)
{
    const qsizetype at = out.size();
    // json::stringSize must give exactly the number of bytes json::writeString writes, because the
    // room is made before writing.
    out.resize(at + qsizetype(json::stringSize(text)));
    json::writeString(out.data() + at, text);
}

CompactObject::CompactObject(QByteArray& out) : m_out(out)
{
    m_out += '{';
}

void CompactObject::key(const char* key)
{
    // Debug builds check that each key sorts strictly after the last one, which also catches a
    // repeated key.
    Q_ASSERT(!m_lastKey || std::strcmp(m_lastKey, key) < 0);
    if (m_lastKey)
        m_out += ',';
    m_lastKey = key;
    // The key is written between quotes without escaping, so only names that need no escape may be
    // passed.
    m_out += '"';
    m_out += key;
    m_out += "\":";
}

CompactObject& CompactObject::raw(const char* name, QByteArrayView json)
{
    key(name);
    m_out += json;
    return *this;
}

CompactObject& CompactObject::string(const char* name, const QString& text)
{
    key(name);
    appendJsonString(m_out, text);
    return *this;
}

CompactObject& CompactObject::integer(const char* name, qint64 value)
{
    key(name);
    // 24 bytes hold any qint64, whose longest form, its minimum, is 20 characters with the sign.
    char digits[24];
    m_out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
    return *this;
}

CompactObject& CompactObject::boolean(const char* name, bool value)
{
    key(name);
    m_out += value ? "true" : "false";
    return *this;
}

void CompactObject::close()
{
    m_out += '}';
}

} // namespace vn
