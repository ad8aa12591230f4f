#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace vn {

// The value of a hex digit (0-9, a-f, A-F); -1 for any other character.
constexpr int hexDigitValue(char32_t c)
{
    if (c >= u'0' && c <= u'9')
        return int(c - u'0');
    if (c >= u'a' && c <= u'f')
        return int(c - u'a') + 10;
    if (c >= u'A' && c <= u'F')
        return int(c - u'A') + 10;
    return -1;
}

// The digits a byte is written with, lower case.
inline constexpr char kHexDigits[] = "0123456789abcdef";

// HEX as a user or an agent types it: digits two to a byte, with ASCII white
// space (blank, tab, line feed, vertical tab, form feed, carriage return)
// anywhere between them. Each caller says in its own words what is wrong.
struct HexText {
    QByteArray bytes;   // the whole bytes, when ok()
    qsizetype digits = 0;
    QString bad;        // the first character that is neither a digit nor white space (a surrogate pair whole)

    bool ok() const { return bad.isEmpty() && digits % 2 == 0; }
};

HexText parseHex(QStringView text);

} // namespace vn
