#pragma once

#include "core/Hex.h"

#include <QString>

#include <charconv>

namespace vn::json {

// Bytes Qt's JSON writer produces for a string, quotes included: UTF-8, with
// \" \\ \b \f \n \r \t and \u00XX for the other control characters, and a
// surrogate without its pair as \uXXXX. Used to keep byte budgets without
// serializing (tests hold the two equal).
inline qint64 stringSize(const QString& text)
{
    qint64 size = 2;
    const QChar* p = text.constData();
    const QChar* end = p + text.size();
    for (; p < end; ++p) {
        const char16_t c = p->unicode();
        if (c < 0x80) {
            if (c == u'"' || c == u'\\' || c == u'\b' || c == u'\f' || c == u'\n' || c == u'\r' || c == u'\t')
                size += 2;
            else if (c < 0x20)
                size += 6;
            else
                size += 1;
        } else if (c < 0x800) {
            size += 2;
        } else if (QChar::isHighSurrogate(c) && p + 1 < end && QChar::isLowSurrogate(p[1].unicode())) {
            size += 4;
            ++p;
        } else if (QChar::isSurrogate(c)) {
            size += 6;
        } else {
            size += 3;
        }
    }
    return size;
}

inline qint64 integerSize(qint64 value)
{
    char buffer[24];
    return std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer;
}

// Writes a string as Qt's JSON writer does, quotes included, and returns the
// end of what it wrote: exactly stringSize(text) bytes.
inline char* writeString(char* out, const QString& text)
{
    const auto unicodeEscape = [&out](char16_t c) {
        *out++ = '\\';
        *out++ = 'u';
        *out++ = kHexDigits[c >> 12];
        *out++ = kHexDigits[(c >> 8) & 15];
        *out++ = kHexDigits[(c >> 4) & 15];
        *out++ = kHexDigits[c & 15];
    };
    *out++ = '"';
    const QChar* p = text.constData();
    const QChar* end = p + text.size();
    for (; p < end; ++p) {
        const char16_t c = p->unicode();
        if (c < 0x80) {
            if (c >= 0x20 && c != u'"' && c != u'\\') {
                *out++ = char(c);
                continue;
            }
            switch (c) {
            case u'"': *out++ = '\\'; *out++ = '"'; break;
            case u'\\': *out++ = '\\'; *out++ = '\\'; break;
            case u'\b': *out++ = '\\'; *out++ = 'b'; break;
            case u'\f': *out++ = '\\'; *out++ = 'f'; break;
            case u'\n': *out++ = '\\'; *out++ = 'n'; break;
            case u'\r': *out++ = '\\'; *out++ = 'r'; break;
            case u'\t': *out++ = '\\'; *out++ = 't'; break;
            default: unicodeEscape(c); break;
            }
        } else if (c < 0x800) {
            *out++ = char(0xc0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3f));
        } else if (QChar::isHighSurrogate(c) && p + 1 < end && QChar::isLowSurrogate(p[1].unicode())) {
            const char32_t u = QChar::surrogateToUcs4(c, p[1].unicode());
            ++p;
            *out++ = char(0xf0 | (u >> 18));
            *out++ = char(0x80 | ((u >> 12) & 0x3f));
            *out++ = char(0x80 | ((u >> 6) & 0x3f));
            *out++ = char(0x80 | (u & 0x3f));
        } else if (QChar::isSurrogate(c)) {
            unicodeEscape(c);
        } else {
            *out++ = char(0xe0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3f));
            *out++ = char(0x80 | (c & 0x3f));
        }
    }
    *out++ = '"';
    return out;
}

// Exactly integerSize(value) bytes.
inline char* writeInteger(char* out, qint64 value)
{
    return std::to_chars(out, out + 24, value).ptr;
}

} // namespace vn::json
