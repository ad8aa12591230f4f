/*
 * Maps selections over the terminal's document (history, then screen) to linear positions, row *
 * cols + column, and back, and reads their text. range turns the anchor and end points into a
 * half-open span, and text walks that span row by row through documentRowText. moveSelectionEnd
 * computes where a keyboard step takes a caret, using the character and word helpers in the
 * anonymous namespace. Every helper reads cells through documentCell, so a linear position holds
 * only for the screen's current column count and document length.
 */
#include "ui/views/TerminalSelection.h"

#include "ui/views/TerminalScreen.h"

#include <algorithm>

namespace vn {

namespace {

qint64 documentSize(const TerminalScreen& screen)
{
    // The count of cells in the document, which is also the largest position: the caret after the
    // last cell.
    return qint64(screen.cols()) * screen.documentRows();
}

TerminalCell cellAt(const TerminalScreen& screen, qint64 linear)
{
    const int cols = screen.cols();
    // Division and remainder split a linear position into row and column. With 80 columns,
    // position 170 is row 2, column 10.
    return screen.documentCell(static_cast<int>(linear / cols), static_cast<int>(linear % cols));
}

bool isBlank(const TerminalCell& cell)
{
    // The right half of a wide character is never blank, so trimming the end of a row keeps the
    // whole character.
    if (cell.continuation)
        return false;
    const char32_t u = cell.code;
    return (u >= 0x09 && u <= 0x0D) || QChar::isSpace(u);
}

// 0 blank, 1 word, 2 other.
int wordClass(const TerminalCell& cell)
{
    const char32_t ch = cell.code;
    // Empty cells (code 0) and continuation halves fall in the blank class, so word steps pass
    // over them as gaps.
    if (cell.continuation || ch == 0 || isBlank(cell))
        return 0;
    // Code points above 0xFFFF count as word characters without a Qt lookup.
    if (QChar::isLetterOrNumber(ch) || ch == U'_' || ch > 0xFFFF)
        return 1;
    return 2;
}

// The position after the last cell of a row that is not blank.
qint64 contentEnd(const TerminalScreen& screen, int row)
{
    const int cols = screen.cols();
    const qint64 start = qint64(row) * cols;
    // Scans from the right edge. A row of blanks only yields its own start.
    for (int c = cols - 1; c >= 0; --c) {
        if (!isBlank(screen.documentCell(row, c)))
            return start + c + 1;
    }
    return start;
}

qint64 documentContentEnd(const TerminalScreen& screen)
{
    for (int row = screen.documentRows() - 1; row >= 0; --row) {
        const qint64 end = contentEnd(screen, row);
        // A row whose end equals its start holds nothing, so the search goes on upward. A document
        // that is blank throughout gives 0.
        if (end > qint64(row) * screen.cols())
            return end;
    }
    return 0;
}

qint64 previousCharacter(const TerminalScreen& screen, qint64 p)
{
    auto back = [&](qint64 q) {
        --q;
        // Steps back over continuation cells so the caret lands on the first cell of a wide
        // character, never below 0.
        while (q > 0 && cellAt(screen, q).continuation)
            --q;
        return std::max<qint64>(q, 0);
    };
    if (p <= 0)
        return 0;
    return back(p);
}

qint64 nextCharacter(const TerminalScreen& screen, qint64 p, qint64 size)
{
    auto forward = [&](qint64 q) {
        ++q;
        // Skips continuation cells so the caret passes the whole wide character, never beyond
        // size.
        while (q < size && cellAt(screen, q).continuation)
            ++q;
        return std::min(q, size);
    };
    if (p >= size)
        return size;
    return forward(p);
}

} // namespace

qint64 linearPosition(const TerminalScreen& screen, QPoint position)
{
    // Does not clamp. With 80 columns, a caret at column 80 of row 2 gives 240, the same position
    // as column 0 of row 3.
    return qint64(position.y()) * screen.cols() + position.x();
}

QPoint positionAt(const TerminalScreen& screen, qint64 linear)
{
    const int cols = screen.cols();
    const qint64 size = documentSize(screen);
    linear = std::clamp<qint64>(linear, 0, size);
    // The document's end is given as column cols on the last row, so a caret there keeps a row
    // that exists.
    if (linear == size)
        return QPoint(cols, screen.documentRows() - 1);
    return QPoint(static_cast<int>(linear % cols), static_cast<int>(linear / cols));
}

qint64 cursorPosition(const TerminalScreen& screen)
{
    const QPoint c = screen.cursor();
    // While a wrap is pending, the next character goes past the cursor's cell, so the position is
    // one further. Column 79 of 80, screen row 5 and 100 history rows give 105 * 80 + 79 + 1 =
    // 8480.
    const qint64 p = qint64(screen.historyRows() + c.y()) * screen.cols() + c.x()
                     + (screen.pendingWrap() ? 1 : 0);
    return std::clamp<qint64>(p, 0, documentSize(screen));
}

std::pair<qint64, qint64> TerminalSelection::range(const TerminalScreen& screen) const
{
    const qint64 a = linearPosition(screen, anchor);
    const qint64 e = linearPosition(screen, end);
    const qint64 size = documentSize(screen);
    const qint64 lo = std::clamp<qint64>(std::min(a, e), 0, size);
    // A mouse end is a cell that is included, so hi is one past it. A keyboard end is already a
    // caret. A mouse anchor (3,0) with end (1,0) gives [1, 4).
    const qint64 hi = std::clamp<qint64>(std::max(a, e) + (keyboard ? 0 : 1), 0, size);
    return {lo, hi};
}

QString TerminalSelection::text(const TerminalScreen& screen) const
{
    if (!active())
        return QString();
    const auto [lo, hi] = range(screen);
    if (hi <= lo)
        return QString();
    const int cols = screen.cols();
    const int firstRow = static_cast<int>(lo / cols);
    // hi - 1 is the last selected cell, so a range that stops exactly at a row boundary adds no
    // empty row.
    const int lastRow = static_cast<int>((hi - 1) / cols);
    QStringList rows;
    for (int row = firstRow; row <= lastRow; ++row) {
        const int from = row == firstRow ? static_cast<int>(lo % cols) : 0;
        const int to = row == lastRow ? static_cast<int>((hi - 1) % cols) : cols - 1;
        // A keyboard selection's end is a caret: the blanks before it were chosen.
        rows.append(documentRowText(screen, row, from, to, !(keyboard && row == lastRow)));
    }
    return rows.join(u'\n');
}

QString documentRowText(const TerminalScreen& screen, int row, int from, int to, bool trimEnd)
{
    QString line;
    for (int c = from; c <= to; ++c) {
        const TerminalCell cell = screen.documentCell(row, c);
        // The continuation half adds nothing, because the wide character's first cell already
        // appended it.
        if (!cell.continuation)
            cell.appendTo(line);
    }
    if (trimEnd) {
        qsizetype n = line.size();
        // Only trailing U+0020 is trimmed from the text built so far.
        while (n > 0 && line.at(n - 1) == u' ')
            --n;
        line.truncate(n);
    }
    return line;
}

qint64 moveSelectionEnd(const TerminalScreen& screen, qint64 from, SelectionStep step, bool ctrl)
{
    const int cols = screen.cols();
    const qint64 size = documentSize(screen);
    const int lastRow = screen.documentRows() - 1;
    from = std::clamp<qint64>(from, 0, size);
    // The row is capped at the last row, so the caret at position size counts as being on that
    // row.
    const int row = std::min(static_cast<int>(from / cols), lastRow);

    // Keeps the column, capped to the last cell, and steps back off a continuation half. Rows
    // clamp to the document, so PageUp near the top lands on row 0.
    auto rowMove = [&](int delta) {
        const QPoint at = positionAt(screen, from);
        const int target = std::clamp(at.y() + delta, 0, lastRow);
        int col = std::min(at.x(), cols - 1);
        while (col > 0 && screen.documentCell(target, col).continuation)
            --col;
        return qint64(target) * cols + col;
    };

    switch (step) {
    case SelectionStep::Home:
        // Ctrl+Home goes to the document's start, and Home alone to the row's first cell.
        return ctrl ? 0 : qint64(row) * cols;
    case SelectionStep::End:
        return ctrl ? documentContentEnd(screen) : contentEnd(screen, row);
    case SelectionStep::Up:
        return rowMove(-1);
    case SelectionStep::Down:
        return rowMove(1);
    case SelectionStep::PageUp:
        return rowMove(-screen.rows());
    case SelectionStep::PageDown:
        return rowMove(screen.rows());
    case SelectionStep::Left: {
        if (!ctrl)
            return previousCharacter(screen, from);
        qint64 p = from;
        // Ctrl+Left first skips blanks, then every cell of the class it reached. With "ab  " and
        // the caret after the spaces, it lands before "a".
        while (p > 0 && wordClass(cellAt(screen, p - 1)) == 0)
            --p;
        if (p > 0) {
            const int c = wordClass(cellAt(screen, p - 1));
            while (p > 0 && wordClass(cellAt(screen, p - 1)) == c)
                --p;
        }
        return p;
    }
    case SelectionStep::Right: {
        if (!ctrl)
            return nextCharacter(screen, from, size);
        // Ctrl+Right never passes the last content in the document, so it does not walk through
        // the blank tail.
        const qint64 limit = documentContentEnd(screen);
        qint64 p = from;
        if (p >= limit)
            return p;
        // It leaves the run under the caret, then the blanks after it, and so lands at the next
        // word. In "ab  cd", starting from 0 it reaches 4.
        const int c = wordClass(cellAt(screen, p));
        if (c != 0) {
            while (p < limit && wordClass(cellAt(screen, p)) == c)
                ++p;
        }
        while (p < limit && wordClass(cellAt(screen, p)) == 0)
            ++p;
        return p;
    }
    }
    return from;
}

} // namespace vn
