#pragma once

#include <QChar>
#include <QColor>
#include <QList>
#include <QRgb>
#include <QString>

#include <type_traits>

namespace vn {

// One position of the grid: one Unicode code point (a character beyond the
// Basic Multilingual Plane is one cell's, not two surrogates'), with at most
// one combining mark or other zero-width character joined to it. A
// double-width character fills its own cell and marks the next one as its
// continuation, which holds a blank and is never drawn. A grid of 500 x 200
// holds many of these, so a colour is its 32-bit RGBA value and the whole
// cell is 16 bytes, every one of them defined (no padding), so cells copy,
// fill and compare as plain words.
// A colour of its own is opaque, as every SGR colour is: an RGBA value of 0
// (transparent) is the flag for "none of its own", which means the theme's
// text colour for the foreground and no background for the background.
class TerminalCell {
public:
    char32_t code = U' ';
    // A zero-width character drawn over the code point (an accent, a
    // variation selector); 0 when none. A further one is not kept.
    char16_t mark = 0;
    bool bold : 1 = false;
    bool continuation : 1 = false;
    // Reverse video: drawn with its colours swapped.
    bool inverse : 1 = false;

    // What the cell reads as: its code point and its mark.
    void appendTo(QString& text) const
    {
        if (code > 0xFFFF) {
            text += QChar(QChar::highSurrogate(code));
            text += QChar(QChar::lowSurrogate(code));
        } else {
            text += QChar(char16_t(code));
        }
        if (mark)
            text += QChar(mark);
    }
    QString text() const
    {
        QString s;
        appendTo(s);
        return s;
    }
    // One UTF-16 code unit says all the cell holds.
    bool isSingleUnit() const { return code <= 0xFFFF && mark == 0; }

    // Invalid: the theme's text colour.
    QColor foreground() const { return hasForeground() ? QColor::fromRgba(m_foreground) : QColor(); }
    // Invalid: no background of its own.
    QColor background() const { return hasBackground() ? QColor::fromRgba(m_background) : QColor(); }
    bool hasForeground() const { return m_foreground != kNone; }
    bool hasBackground() const { return m_background != kNone; }
    // An invalid colour takes the cell's own colour away; so does a fully
    // transparent one, which draws nothing of its own.
    void setForeground(const QColor& colour) { m_foreground = own(colour); }
    void setBackground(const QColor& colour) { m_background = own(colour); }
    // The same from RGBA words, as the interpreter keeps its pen: a word
    // whose alpha is 0 is none of its own.
    void setForegroundRgba(QRgb rgba) { m_foreground = own(rgba); }
    void setBackgroundRgba(QRgb rgba) { m_background = own(rgba); }

    // A blank draws nothing of its own: a space with no background and not a
    // continuation. Its foreground and weight do not show.
    bool isBlank() const { return code == U' ' && mark == 0 && !continuation && m_background == kNone; }
    // The look in two words, for loops that compare many cells.
    quint64 colours() const { return quint64(m_foreground) << 32 | m_background; }
    quint16 flags() const { return quint16(quint16(bold) | quint16(continuation) << 8 | quint16(inverse) << 9); }
    // The same look as another cell's: colours and weight.
    bool sameLook(const TerminalCell& other) const { return colours() == other.colours() && flags() == other.flags(); }
    QRgb backgroundRgba() const { return m_background; }

    friend bool operator==(const TerminalCell&, const TerminalCell&) = default;

private:
    static constexpr QRgb kNone = 0;
    quint8 m_spare : 5 = 0;
    quint8 m_unused = 0;
    static QRgb own(const QColor& colour) { return colour.isValid() && colour.alpha() != 0 ? colour.rgba() : kNone; }
    static QRgb own(QRgb rgba) { return qAlpha(rgba) != 0 ? rgba : kNone; }
    QRgb m_foreground = kNone;
    QRgb m_background = kNone;
};

static_assert(sizeof(TerminalCell) == 16, "a terminal cell takes 16 bytes, none of them padding");
static_assert(std::is_trivially_copyable_v<TerminalCell>);

// Lines are implicitly shared, so handing one to the alternate-screen save
// area shares its cells instead of copying them.
using TerminalLine = QList<TerminalCell>;

} // namespace vn
