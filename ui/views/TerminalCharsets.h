#pragma once

#include <QtGlobal>

#include <array>

namespace vn {

// The character sets of a VT100: four slots G0..G3, each designated one of
// the sets below (ESC ( ) * + and the final that names the set), and the one
// invoked into the printable range (SI: G0, SO: G1). Full-screen programs
// draw their boxes with the DEC special graphics set: its lower-case letters
// and a few signs become the line-drawing and symbol characters.
class TerminalCharsets {
public:
    enum class Set : quint8 { Ascii, DecGraphics, British };

    // Designates slot 0..3 the set a final names ("B" ASCII, "0" DEC special
    // graphics, "A" British); any other final designates ASCII.
    void designate(int slot, char16_t final);
    void invoke(int slot) { m_invoked = quint8(slot & 1); }

    // Printing maps nothing: every printable ASCII character is itself.
    bool plain() const { return m_slots[m_invoked] == Set::Ascii; }
    // The character a printable code point stands for in the invoked set.
    char32_t map(char32_t code) const;

    Set slot(int index) const { return m_slots[size_t(index & 3)]; }
    int invoked() const { return m_invoked; }

    friend bool operator==(const TerminalCharsets&, const TerminalCharsets&) = default;

private:
    std::array<Set, 4> m_slots{};
    quint8 m_invoked = 0;
};

} // namespace vn
