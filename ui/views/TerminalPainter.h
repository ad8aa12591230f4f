#pragma once

#include <QColor>

class QPainter;

namespace vn {

class TerminalCell;
class TerminalView;
struct Theme;

// Paints a TerminalView: background, cell backgrounds and selection,
// characters, and on the live screen the cursor and the preedit text.
class TerminalPainter {
public:
    static void paint(const TerminalView& view, QPainter& painter);
    // What a cell is drawn in: reverse video swaps its colours (the theme's
    // where it has none of its own), and bold with one of the eight first
    // palette colours draws the bright one. Invalid: no background.
    // `reverse`: the whole screen is in reverse video.
    static QColor foregroundOf(const TerminalCell& cell, const Theme& theme, bool reverse = false);
    static QColor backgroundOf(const TerminalCell& cell, const Theme& theme, bool reverse = false);
};

} // namespace vn
