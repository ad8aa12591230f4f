/*
 * Maps printable code points through the character set of the invoked slot. designate stores a set
 * per slot, and map translates 0x5F..0x7E through the graphics table, or '#' to a pound sign for
 * British; every other code passes through unchanged.
 */
#include "ui/views/TerminalCharsets.h"

namespace vn {

namespace {

// 0x5F..0x7E of the DEC special graphics set. 0x5F is a blank.
constexpr char16_t kDecGraphics[32] = {
    u' ',      u'\u25c6', u'\u2592', u'\u2409', u'\u240c', u'\u240d', u'\u240a', u'\u00b0',
    u'\u00b1', u'\u2424', u'\u240b', u'\u2518', u'\u2510', u'\u250c', u'\u2514', u'\u253c',
    u'\u23ba', u'\u23bb', u'\u2500', u'\u23bc', u'\u23bd', u'\u251c', u'\u2524', u'\u2534',
    u'\u252c', u'\u2502', u'\u2264', u'\u2265', u'\u03c0', u'\u2260', u'\u00a3', u'\u00b7',
};

} // namespace

void TerminalCharsets::designate(int slot, char16_t final)
{
    Set set = Set::Ascii;
    if (final == u'0')
        set = Set::DecGraphics;
    else if (final == u'A')
        set = Set::British;
    // The mask keeps any slot number within the four slots, so slot 5 designates G1.
    m_slots[size_t(slot & 3)] = set;
}

char32_t TerminalCharsets::map(char32_t code) const
{
    switch (m_slots[m_invoked]) {
    case Set::Ascii:
        break;
    case Set::DecGraphics:
        // For example, 'q' (0x71) reads entry 0x71 - 0x5F = 18.
        if (code >= 0x5F && code <= 0x7E)
            return kDecGraphics[code - 0x5F];
        break;
    case Set::British:
        if (code == U'#')
            return U'\u00a3';
        break;
    }
    return code;
}

} // namespace vn
