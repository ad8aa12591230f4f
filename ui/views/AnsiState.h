#pragma once

#include <QColor>
#include <QList>
#include <QRgb>

#include <span>

namespace vn {

struct Theme;

// The colour of an ANSI colour index: 0..15 a fixed palette that does not
// follow the light or dark theme, 16..231 the 6x6x6 cube, 232.. the greys.
QColor ansiColor(int index);
// The same colour as an opaque RGB word.
QRgb ansiRgb(int index);

// The drawing attributes as the terminal keeps them: colours as RGB words,
// which a cell stores as they are. A word of 0 (transparent) means "the
// default"; every colour of its own is opaque.
struct AnsiPen {
    QRgb foreground = 0;
    QRgb background = 0;
    bool bold = false;
    bool inverse = false;   // reverse video (SGR 7)

    // Applies one Select Graphic Rendition parameter list; an empty list
    // counts as one 0.
    void sgr(std::span<const int> parameters);

    friend bool operator==(const AnsiPen&, const AnsiPen&) = default;
};

// The drawing attributes of an ANSI text stream; every printed character takes
// all three. Invalid colours mean "the default".
struct AnsiState {
    QColor foreground;
    QColor background;
    bool bold = false;

    // Applies one Select Graphic Rendition parameter list. The colours come
    // from ansiColor alone, so the theme does not change the result.
    void sgr(const QList<int>& parameters, const Theme& theme);
    void sgr(const QList<int>& parameters);

    friend bool operator==(const AnsiState&, const AnsiState&) = default;
};

} // namespace vn
