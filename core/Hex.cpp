/*
 * Parses HEX as typed: ASCII white space is skipped and digits pair into bytes, high digit first.
 * It stops at the first character that is not allowed.
 */
#include "core/Hex.h"

namespace vn {

namespace {

bool asciiSpace(char16_t c)
{
    // Tab through carriage return covers tab, line feed, vertical tab, form feed and carriage
    // return.
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

} // namespace

HexText parseHex(QStringView text)
{
    HexText parsed;
    parsed.bytes.reserve(text.size() / 2);
    int high = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (asciiSpace(c))
            continue;
        const int value = hexDigitValue(c);
        // Any bytes already made are dropped, so `bytes` is empty whenever `bad` is set.
        if (value < 0) {
            const bool pair = QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate();
            parsed.bad = text.mid(i, pair ? 2 : 1).toString();
            parsed.bytes.clear();
            return parsed;
        }
        ++parsed.digits;
        // An odd trailing digit is counted but never stored. For example, "0 1 A" gives 3 digits
        // and the single byte 0x01.
        if (high < 0) {
            high = value;
        } else {
            parsed.bytes.append(char(high << 4 | value));
            high = -1;
        }
    }
    return parsed;
}

} // namespace vn
