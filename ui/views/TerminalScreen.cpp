#include "ui/views/TerminalScreen.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vn {

namespace {

int charWidth(QChar ch)
{
    // CJK, full-width forms and the surrogate code units take two cells.
    const char16_t u = ch.unicode();
    return (u >= 0x2E80 && u <= 0xFFEF) ? 2 : 1;
}

} // namespace

TerminalScreen::TerminalScreen(int cols, int rows)
    : m_cols(std::clamp(cols, kMinCols, kMaxCols)), m_rows(std::clamp(rows, kMinRows, kMaxRows))
{
    reset();
}

const TerminalCell& TerminalScreen::blankCell()
{
    static const TerminalCell cell;
    return cell;
}

TerminalLine TerminalScreen::blankLine(int cols)
{
    return TerminalLine(cols, blankCell());
}

int TerminalScreen::documentRows() const
{
    return historyRows() + m_rows;
}

TerminalLine TerminalScreen::documentLine(int row) const
{
    if (row < 0)
        return TerminalLine();
    const int h = historyRows();
    if (row < h)
        return m_history[static_cast<size_t>(row)].cells();
    row -= h;
    if (row < m_screen.size())
        return m_screen.at(row);
    return TerminalLine();
}

TerminalCell TerminalScreen::documentCell(int row, int col) const
{
    if (row < 0 || col < 0)
        return blankCell();
    const int h = historyRows();
    if (row < h)
        return m_history[static_cast<size_t>(row)].at(col);
    row -= h;
    if (row >= m_screen.size() || col >= m_screen.at(row).size())
        return blankCell();
    return m_screen.at(row).at(col);
}

void TerminalScreen::reset()
{
    m_pen = AnsiPen();
    m_history.clear();
    m_spare = TerminalLine();
    m_save = SaveArea();
    m_alternate = false;
    m_col = m_row = m_savedCol = m_savedRow = 0;
    m_pendingWrap = false;
    m_autowrap = true;
    m_cursorVisible = true;
    m_screen = QList<TerminalLine>(m_rows, blankLine(m_cols));
    m_looks.reset(m_rows, true);
}

bool TerminalScreen::resize(int cols, int rows)
{
    cols = std::clamp(cols, kMinCols, kMaxCols);
    rows = std::clamp(rows, kMinRows, kMaxRows);
    const bool changed = cols != m_cols || rows != m_rows;
    // Take lines from the top only as far as needed to keep the cursor's row.
    const int k = std::min(static_cast<int>(m_screen.size()) - rows, m_row - rows + 1);
    for (int i = 0; i < k; ++i) {
        TerminalLine top = m_screen.takeFirst();
        if (!m_alternate)
            appendHistory(std::move(top), nullptr);
        --m_row;
        m_savedRow = std::max(m_savedRow - 1, 0);
    }
    m_cols = cols;
    m_rows = rows;
    fitLines();
    if (changed || k > 0)
        m_looks.reset(m_rows, false);   // lines cut, widened or gone: compare their cells
    if (changed)
        m_pendingWrap = false;
    clampCursor();
    return changed;
}

void TerminalScreen::fitLines()
{
    if (m_screen.size() > m_rows)
        m_screen.resize(m_rows);
    while (m_screen.size() < m_rows)
        m_screen.append(blankLine(m_cols));
    for (TerminalLine& line : m_screen) {
        if (line.size() != m_cols)
            line.resize(m_cols, blankCell());
    }
}

void TerminalScreen::clampCursor()
{
    m_col = std::clamp(m_col, 0, m_cols - 1);
    m_row = std::clamp(m_row, 0, m_rows - 1);
}

void TerminalScreen::blank(int row, int from, int to)
{
    TerminalLine& line = m_screen[row];
    m_looks.blanked(row, from, to, static_cast<int>(line.size()));
    from = std::max(from, 0);
    to = std::min<int>(to, static_cast<int>(line.size()));
    for (int i = from; i < to; ++i)
        line[i] = blankCell();
}

void TerminalScreen::appendHistory(TerminalLine line, const TerminalRowLooks::Row* looks)
{
    // The history copies what the line holds up to its last cell that is not
    // blank, once, so its storage is free to become the next blank line.
    if (looks && looks->known)
        m_history.append(line, looks->end, looks->changes());
    else
        m_history.append(line);
    m_spare = std::move(line);
    if (m_history.size() > static_cast<size_t>(kHistoryLimit)) {
        m_history.dropOldest();
        if (m_observer)
            m_observer->historyLineDropped();
    }
}

TerminalLine TerminalScreen::freshLine()
{
    if (m_blanks.size() != m_cols)
        m_blanks = blankLine(m_cols);
    if (m_spare.size() == m_cols && m_spare.isDetached()) {
        // Cells are plain bytes: blanking a line is one copy.
        std::memcpy(static_cast<void*>(m_spare.data()), m_blanks.constData(), size_t(m_cols) * sizeof(TerminalCell));
        return std::exchange(m_spare, TerminalLine());
    }
    return m_blanks;   // shared: the first write to it copies the cells
}

void TerminalScreen::newline()
{
    ++m_row;
    if (m_row >= m_rows)
        scrollUp();
}

void TerminalScreen::scrollUp()
{
    TerminalLine top = m_screen.takeFirst();
    if (!m_alternate)
        appendHistory(std::move(top), &m_looks.at(0));
    m_looks.scrollUp();
    m_screen.append(freshLine());
    m_row = std::min(m_row, m_rows - 1);
}

void TerminalScreen::print(QChar ch)
{
    printRun(QStringView(&ch, 1));
}

void TerminalScreen::printRun(QStringView run)
{
    TerminalCell cell;
    cell.setForegroundRgba(m_pen.foreground);
    cell.setBackgroundRgba(m_pen.background);
    cell.bold = m_pen.bold;
    const qsizetype n = run.size();
    qsizetype i = 0;
    // A piece at a time: what fits on the row before the next wrap.
    while (i < n) {
        TerminalCell* cells = m_screen[m_row].data();
        const int from = m_col;
        int reach = from;
        for (; i < n; ++i) {
            const QChar ch = run[i];
            const int width = charWidth(ch);
            if (m_autowrap && (m_pendingWrap || (width == 2 && m_col + 1 == m_cols)))
                break;
            cell.character = ch;
            cells[m_col] = cell;
            reach = m_col + 1;
            if (width == 2 && m_col + 1 < m_cols) {
                TerminalCell& next = cells[m_col + 1];
                next = blankCell();
                next.continuation = true;
                reach = m_col + 2;
            }
            m_pendingWrap = false;
            if (m_col + width < m_cols) {
                m_col += width;
            } else {
                m_col = m_cols - 1;
                m_pendingWrap = m_autowrap;
            }
        }
        m_looks.printed(m_row, from, reach, cell);
        if (i < n) {
            m_col = 0;
            m_pendingWrap = false;
            newline();
        }
    }
}

void TerminalScreen::carriageReturn()
{
    m_col = 0;
    m_pendingWrap = false;
}

void TerminalScreen::lineFeed()
{
    m_pendingWrap = false;
    newline();
}

void TerminalScreen::backspace()
{
    m_col = std::max(m_col - 1, 0);
    m_pendingWrap = false;
}

void TerminalScreen::tab()
{
    m_pendingWrap = false;
    m_col = std::min(m_col / 8 * 8 + 8, m_cols - 1);
}

void TerminalScreen::escape(QChar final)
{
    switch (final.unicode()) {
    case u'7':
        m_savedCol = m_col;
        m_savedRow = m_row;
        break;
    case u'8':
        m_col = std::clamp(m_savedCol, 0, m_cols - 1);
        m_row = std::clamp(m_savedRow, 0, m_rows - 1);
        break;
    case u'D':
        m_pendingWrap = false;
        newline();
        break;
    case u'E':
        m_pendingWrap = false;
        m_col = 0;
        newline();
        break;
    case u'M':
        m_pendingWrap = false;
        if (m_row == 0) {
            m_screen.removeLast();
            m_screen.prepend(blankLine(m_cols));
            m_looks.insertBlank(0);
        } else {
            --m_row;
        }
        break;
    default:
        break;
    }
}

void TerminalScreen::setAlternateScreen(bool on)
{
    if (on == m_alternate)
        return;
    if (m_observer)
        m_observer->alternateScreenSwitching(on, false);
    if (on) {
        m_save.lines = std::move(m_screen);
        m_save.col = m_col;
        m_save.row = m_row;
        m_save.savedCol = m_savedCol;
        m_save.savedRow = m_savedRow;
        m_save.pendingWrap = m_pendingWrap;
        m_screen = QList<TerminalLine>(m_rows, blankLine(m_cols));
        m_looks.reset(m_rows, true);
        m_col = m_row = 0;
        m_pendingWrap = false;
        m_alternate = true;
    } else {
        m_alternate = false;
        m_screen = std::move(m_save.lines);
        m_col = m_save.col;
        m_row = m_save.row;
        m_savedCol = m_save.savedCol;
        m_savedRow = m_save.savedRow;
        m_pendingWrap = m_save.pendingWrap;
        m_save = SaveArea();
        // The grid may have been resized meanwhile: fit the restored lines.
        const bool wrap = m_pendingWrap;
        resize(m_cols, m_rows);
        m_looks.reset(m_rows, false);   // what printed them is not known
        m_pendingWrap = wrap;
    }
    if (m_observer)
        m_observer->alternateScreenSwitching(on, true);
}

void TerminalScreen::csi(QChar final, std::span<const int> parameters, bool privateModes)
{
    const char16_t f = final.unicode();
    if (privateModes && (f == u'h' || f == u'l')) {
        setPrivateModes(f == u'h', parameters);
        return;
    }
    if (f == u'm') {
        m_pen.sgr(parameters);
        return;
    }
    m_pendingWrap = false;
    const int first = parameters.empty() ? 0 : parameters[0];
    const int n = first == 0 ? 1 : first;
    if (!moveCursor(f, n, parameters) && !editCharacters(f, n) && !erase(f, first))
        shiftLines(f, n);
}

void TerminalScreen::setPrivateModes(bool set, std::span<const int> modes)
{
    for (int mode : modes) {
        if (mode == 1049 || mode == 1047 || mode == 47)
            setAlternateScreen(set);
        else if (mode == 7)
            m_autowrap = set;
        else if (mode == 25)
            m_cursorVisible = set;
    }
}

bool TerminalScreen::moveCursor(char16_t final, int count, std::span<const int> parameters)
{
    switch (final) {
    case u'A':
        m_row = std::max(m_row - count, 0);
        return true;
    case u'B':
        m_row = std::min(m_row + count, m_rows - 1);
        return true;
    case u'C':
        m_col = std::min(m_col + count, m_cols - 1);
        return true;
    case u'D':
        m_col = std::max(m_col - count, 0);
        return true;
    case u'E':
        m_col = 0;
        m_row = std::clamp(m_row + count, 0, m_rows - 1);
        return true;
    case u'F':
        m_col = 0;
        m_row = std::clamp(m_row - count, 0, m_rows - 1);
        return true;
    case u'G':
        m_col = std::clamp(count - 1, 0, m_cols - 1);
        return true;
    case u'H':
    case u'f':
        m_row = std::clamp(count - 1, 0, m_rows - 1);
        m_col = parameters.size() > 1 ? std::min(std::max(parameters[1], 1) - 1, m_cols - 1) : 0;
        return true;
    case u'd':
        m_row = std::clamp(count - 1, 0, m_rows - 1);
        return true;
    case u's':
        m_savedCol = m_col;
        m_savedRow = m_row;
        return true;
    case u'u':
        m_col = std::clamp(m_savedCol, 0, m_cols - 1);
        m_row = std::clamp(m_savedRow, 0, m_rows - 1);
        return true;
    default:
        return false;
    }
}

bool TerminalScreen::editCharacters(char16_t final, int count)
{
    TerminalLine& line = m_screen[m_row];
    const int k = std::min(count, m_cols - m_col);
    switch (final) {
    case u'@':
        m_looks.forget(m_row);
        for (int i = m_cols - 1; i >= m_col + k; --i)
            line[i] = line[i - k];
        blank(m_row, m_col, m_col + k);
        return true;
    case u'P':
        m_looks.forget(m_row);
        for (int i = m_col; i + k < m_cols; ++i)
            line[i] = line[i + k];
        blank(m_row, m_cols - k, m_cols);
        return true;
    case u'X':
        blank(m_row, m_col, m_col + k);
        return true;
    default:
        return false;
    }
}

bool TerminalScreen::erase(char16_t final, int selector)
{
    if (final == u'J') {
        if (selector == 0) {
            blank(m_row, m_col, m_cols);
            for (int r = m_row + 1; r < m_rows; ++r)
                blank(r, 0, m_cols);
        } else if (selector == 1) {
            for (int r = 0; r < m_row; ++r)
                blank(r, 0, m_cols);
            blank(m_row, 0, m_col + 1);
        } else if (selector == 2) {
            for (int r = 0; r < m_rows; ++r)
                blank(r, 0, m_cols);
        } else if (selector == 3) {
            const qint64 released = m_history.bytes();
            m_history.clear();
            if (m_observer)
                m_observer->historyCleared(released);
        }
        return true;
    }
    if (final == u'K') {
        if (selector == 0)
            blank(m_row, m_col, m_cols);
        else if (selector == 1)
            blank(m_row, 0, m_col + 1);
        else if (selector == 2)
            blank(m_row, 0, m_cols);
        return true;
    }
    return false;
}

void TerminalScreen::shiftLines(char16_t final, int count)
{
    switch (final) {
    case u'L':
        for (int i = 0, k = std::min(count, m_rows - m_row); i < k; ++i) {
            m_screen.removeLast();
            m_screen.insert(m_row, blankLine(m_cols));
            m_looks.insertBlank(m_row);
        }
        break;
    case u'M':
        for (int i = 0, k = std::min(count, m_rows - m_row); i < k; ++i) {
            m_screen.removeAt(m_row);
            m_screen.append(blankLine(m_cols));
            m_looks.removeRow(m_row);
        }
        break;
    case u'S':
        for (int i = 0, k = std::min(count, m_rows); i < k; ++i)
            scrollUp();
        break;
    case u'T':
        for (int i = 0, k = std::min(count, m_rows); i < k; ++i) {
            m_screen.removeLast();
            m_screen.prepend(blankLine(m_cols));
            m_looks.insertBlank(0);
        }
        break;
    default:
        break;
    }
}

} // namespace vn
