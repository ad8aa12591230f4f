/*
 * Draws a TerminalView's rows from the scroll position down, each in two passes: first the cell
 * backgrounds and the selection, then the characters, so no background painted later covers a
 * glyph already drawn. foregroundOf and backgroundOf hold the colour rules for a cell, reverse
 * video and bright bold among them. The cursor and the preedit text are drawn only while the view
 * shows the live screen.
 */
#include "ui/views/TerminalPainter.h"

#include "ui/views/AnsiState.h"
#include "ui/views/TerminalView.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace vn {

void TerminalView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    TerminalPainter::paint(*this, painter);
}

namespace {

// Bold with one of the eight first palette colours draws its bright twin,
// as xterm does: full-screen programs draw their light lines and frames so.
QColor brightened(const TerminalCell& cell)
{
    const QRgb rgb = cell.foreground().rgb();
    if (cell.bold) {
        // Matched by RGB value against entries 0 to 7, so a direct colour equal to one of them
        // brightens too; entry i becomes i + 8.
        for (int i = 0; i < 8; ++i) {
            if (ansiRgb(i) == rgb)
                return ansiColor(i + 8);
        }
    }
    return cell.foreground();
}

} // namespace

QColor TerminalPainter::foregroundOf(const TerminalCell& cell, const Theme& theme, bool reverse)
{
    // The cell's inverse and the screen's reverse cancel: either alone swaps the colours, both
    // together do not.
    if (cell.inverse != reverse)
        return cell.hasBackground() ? cell.background() : theme.panel;
    return cell.hasForeground() ? brightened(cell) : theme.text;
}

QColor TerminalPainter::backgroundOf(const TerminalCell& cell, const Theme& theme, bool reverse)
{
    // Unswapped, a cell without a background gives an invalid colour, which paint takes as nothing
    // to fill.
    if (cell.inverse != reverse)
        return cell.hasForeground() ? brightened(cell) : theme.text;
    return cell.hasBackground() ? cell.background() : QColor();
}

void TerminalPainter::paint(const TerminalView& view, QPainter& painter)
{
    const TerminalScreen& screen = view.m_screen;
    const Theme& theme = view.theme;
    const QFont base = view.font();
    const QFontMetricsF metrics(base);
    const qreal cw = metrics.horizontalAdvance(QLatin1Char('M'));
    const qreal lh = metrics.lineSpacing() * 1.15;
    const qreal ascent = metrics.ascent();
    constexpr qreal x0 = 16;
    constexpr qreal y0 = 12;

    if (!view.transparentBackground)
        painter.fillRect(view.rect(), theme.panel);

    const int v = view.m_scroll->value();
    // The bottom of the scroll bar, where its value equals the history's row count, is the live
    // screen; only there is the cursor drawn.
    const bool live = screen.alternateScreen() || v == screen.historyRows();
    const bool reverse = screen.reverseScreen();
    const int cols = screen.cols();
    const bool selecting = view.hasSelection();
    // Plain variables, not a structured binding: the lambda below captures them,
    // which clang before 16 refuses for bindings.
    const std::pair<qint64, qint64> range = view.selectionRange();
    const qint64 lo = range.first;
    const qint64 hi = range.second;

    QFont regular = base;
    QFont bold = base;
    regular.setWeight(base.weight() > 500 ? QFont::Bold : QFont::Normal);
    bold.setWeight(QFont::Bold);

    for (int i = 0; i < screen.rows(); ++i) {
        const int row = v + i;
        if (row >= screen.documentRows())
            break;
        const qreal y = y0 + i * lh;
        // A history line is stored up to its last cell that is not blank;
        // the cells after it are blank and draw nothing unless selected.
        const TerminalLine line = screen.documentLine(row);
        const int width = std::min<int>(cols, static_cast<int>(line.size()));
        // Selection positions count cells across the whole document: with 80 columns row 3 starts
        // at 240, and a cell is selected when lo <= position < hi.
        const qint64 rowStart = qint64(row) * cols;
        auto selected = [&](int j) {
            const qint64 p = rowStart + j;
            return selecting && p >= lo && p < hi;
        };
        for (int j = 0; j < cols; ++j) {
            const bool inside = j < width;
            const QColor fill = inside ? backgroundOf(line.at(j), theme, reverse)
                                       : reverse ? backgroundOf(TerminalCell(), theme, true) : QColor();
            if (!fill.isValid() && !selected(j))
                continue;
            // A double-width character's background covers its second cell.
            const bool wide = inside && j + 1 < width && line.at(j + 1).continuation;
            if (fill.isValid())
                painter.fillRect(QRectF(x0 + j * cw, y, wide ? 2 * cw : cw, lh), fill);
            if (selected(j))
                painter.fillRect(QRectF(x0 + j * cw, y, cw, lh), theme.accent);
        }
        bool boldActive = false;
        painter.setFont(regular);
        for (int j = 0; j < width; ++j) {
            const TerminalCell& cell = line.at(j);
            // Continuation cells and spaces with no mark draw no glyph.
            if (cell.continuation || (cell.code == U' ' && cell.mark == 0))
                continue;
            const bool wantBold = cell.bold || base.weight() > 500;
            if (wantBold != boldActive) {
                painter.setFont(wantBold ? bold : regular);
                boldActive = wantBold;
            }
            painter.setPen(selected(j) ? theme.onaccent : foregroundOf(cell, theme, reverse));
            painter.drawText(QPointF(x0 + j * cw, y + ascent), cell.text());
        }
    }

    if (!live)
        return;
    const QPoint cursor = screen.cursor();
    // A cursor at or past the last column is drawn on the last cell.
    const qreal cx = x0 + std::min(cursor.x(), cols - 1) * cw;
    const qreal cy = y0 + cursor.y() * lh;
    if (view.m_blinkOn && screen.cursorVisible() && view.hasFocus() && view.interactive) {
        QColor colour = theme.accent;
        colour.setAlpha(150);
        painter.fillRect(QRectF(cx, cy, view.blockCursor ? cw : 2, lh), colour);
    }
    if (!view.m_preedit.isEmpty()) {
        painter.setFont(base);
        painter.setPen(theme.accent);
        painter.drawText(QPointF(cx, cy + ascent), view.m_preedit);
        // The preedit is underlined one pixel high, the font's height below the row's top.
        painter.fillRect(QRectF(cx, cy + metrics.height(), metrics.horizontalAdvance(view.m_preedit), 1),
                         theme.accent);
    }
}

} // namespace vn
