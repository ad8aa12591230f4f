/*
 * Keeps a terminal's grid of lines and applies printed text, control characters, escapes and
 * control sequences to it, moving lines that scroll off the top into `m_history`. The lines live
 * in slots (`m_slots`); screen rows reach them through `m_order`, read from `m_first`, so
 * scrolling turns that ring instead of moving lines, and a slot that leaves is blanked and reused.
 * Printing runs printRun, then printText, then writeAscii or the per-code-point path, and reports
 * each printed piece to `m_looks`, so takeIntoHistory can hand a known row's changes of look to
 * the history. The alternate screen parks the main lines and cursor in `m_save` and fits them to
 * the current size when it is left. `m_observer`, when set, hears of dropped and cleared history,
 * answers to reports and alternate-screen switches.
 */
#include "ui/views/TerminalScreen.h"

#include "ui/views/TerminalWidths.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vn {

namespace {

// Cells are plain words: a line is filled with one 16-byte store a cell, four
// to a turn of the loop.
void fillCells(TerminalCell* out, qsizetype n, const TerminalCell& cell)
{
#if defined(__SSE2__)
    // The cell is loaded once, and loads and stores are unaligned, so neither `cell` nor `out`
    // needs 16-byte alignment; this rests on a cell being exactly 16 bytes, which writeAscii
    // asserts.
    const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&cell));
    auto* at = reinterpret_cast<__m128i*>(out);
    qsizetype i = 0;
    // For n = 10: two turns write eight cells, then the loop below writes the last two one at a
    // time.
    for (; i + 4 <= n; i += 4) {
        _mm_storeu_si128(at + i, word);
        _mm_storeu_si128(at + i + 1, word);
        _mm_storeu_si128(at + i + 2, word);
        _mm_storeu_si128(at + i + 3, word);
    }
    for (; i < n; ++i)
        _mm_storeu_si128(at + i, word);
#else
    // Without SSE2 the cells are copied one by one.
    std::fill(out, out + n, cell);
#endif
}

} // namespace

// Sizes outside the limits are clamped, not refused; reset then builds blank lines whose looks are
// known.
TerminalScreen::TerminalScreen(int cols, int rows)
    : m_cols(std::clamp(cols, kMinCols, kMaxCols)), m_rows(std::clamp(rows, kMinRows, kMaxRows))
{
    reset();
}

const TerminalCell& TerminalScreen::blankCell()
{
    // One default cell, built once and shared by every caller.
    static const TerminalCell cell;
    return cell;
}

TerminalLine TerminalScreen::blankLine(int cols)
{
    return TerminalLine(cols, blankCell());
}

QList<TerminalLine> TerminalScreen::lines() const
{
    // Copies in screen order, top row first, whatever the ring's turn.
    QList<TerminalLine> out;
    out.reserve(m_rows);
    for (int r = 0; r < m_rows; ++r)
        out.append(line(r));
    return out;
}

int TerminalScreen::documentRows() const
{
    // The document is the history followed by the screen: document row historyRows() is the
    // screen's top row.
    return historyRows() + m_rows;
}

TerminalLine TerminalScreen::documentLine(int row) const
{
    if (row < 0)
        return TerminalLine();
    const int h = historyRows();
    if (row < h) {
        // History lines may be kept shorter than the screen; one marked as filling to the edge is
        // padded with its fill, so 5 kept cells on an 80-column screen get 75 fill cells.
        const TerminalHistoryLine kept = m_history[static_cast<size_t>(row)];
        TerminalLine cells = kept.cells();
        if (kept.fillsToEdge() && cells.size() < m_cols)
            cells.resize(m_cols, kept.fill());
        return cells;
    }
    // Rows past the screen's bottom give an empty line, as negative ones do.
    row -= h;
    if (row < m_rows)
        return line(row);
    return TerminalLine();
}

TerminalCell TerminalScreen::documentCell(int row, int col) const
{
    // Out-of-range positions answer a blank cell rather than failing.
    if (row < 0 || col < 0)
        return blankCell();
    const int h = historyRows();
    if (row < h)
        return m_history[static_cast<size_t>(row)].at(col);
    row -= h;
    // A column past the screen line's end is blank too.
    if (row >= m_rows || col >= line(row).size())
        return blankCell();
    return line(row).at(col);
}

// ---- the grid's life ------------------------------------------------------------

void TerminalScreen::resetModes()
{
    // Resets the pen, character sets, saved cursor and modes, but not the cursor, the lines or the
    // history; the scroll region becomes the whole screen.
    m_pen = AnsiPen();
    m_charsets = TerminalCharsets();
    m_saved = SavedCursor();
    m_pendingWrap = false;
    m_autowrap = true;
    m_cursorVisible = true;
    m_insert = false;
    m_origin = false;
    m_applicationCursor = false;
    m_top = 0;
    m_bottom = m_rows - 1;
    // No last character, so a repeat request prints nothing.
    m_last = 0;
    m_highSurrogate = 0;
    resetTabStops(0);
}

void TerminalScreen::reset()
{
    // Starts from nothing: no history, no parked main screen, blank lines whose looks are known.
    m_reverseScreen = false;
    m_history.clear();
    m_save = SaveArea();
    m_alternate = false;
    m_col = m_row = 0;
    resetModes();
    setLines(QList<TerminalLine>(m_rows, blankLine(m_cols)), true);
}

void TerminalScreen::resetTabStops(int from)
{
    // Stops fall on columns 8, 16, 24 and so on, never on column 0; `from` lets resize set only
    // the new columns, keeping stops already set or cleared.
    for (int c = std::max(from, 0); c < kMaxCols; ++c)
        m_tabs[size_t(c)] = c % 8 == 0 && c > 0;
}

void TerminalScreen::setLines(QList<TerminalLine> lines, bool looksKnown)
{
    // Screen row r starts as slot r; the looks are known only when the caller knows every line is
    // blank.
    m_slots.assign(std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    m_order.resize(m_slots.size());
    for (size_t i = 0; i < m_order.size(); ++i)
        m_order[i] = int(i);
    m_first = 0;
    m_looks.reset(int(m_slots.size()), looksKnown);
}

void TerminalScreen::fitLines(QList<TerminalLine>& lines) const
{
    // Extra rows go from the bottom, missing ones are added blank there, and each line is cut or
    // padded to the width.
    if (lines.size() > m_rows)
        lines.resize(m_rows);
    while (lines.size() < m_rows)
        lines.append(blankLine(m_cols));
    for (TerminalLine& line : lines) {
        if (line.size() != m_cols)
            line.resize(m_cols, blankCell());
    }
}

bool TerminalScreen::resize(int cols, int rows)
{
    cols = std::clamp(cols, kMinCols, kMaxCols);
    rows = std::clamp(rows, kMinRows, kMaxRows);
    const bool changed = cols != m_cols || rows != m_rows;
    // Take lines from the top only as far as needed to keep the cursor's row.
    const int k = std::min(m_rows - rows, m_row - rows + 1);
    // Same size and no line to take: only the cursor is kept inside.
    if (!changed && k <= 0) {
        clampCursor();
        return false;
    }
    QList<TerminalLine> ordered = lines();
    for (int i = 0; i < k; ++i) {
        // On the alternate screen the lines taken off the top are dropped, never kept.
        if (!m_alternate)
            appendHistory(ordered.first());
        ordered.removeFirst();
        --m_row;
        // The saved cursor moves up with the lines, stopping at row 0.
        m_saved.row = std::max(m_saved.row - 1, 0);
    }
    // Only the new columns get default stops.
    if (cols > m_cols)
        resetTabStops(m_cols);
    m_cols = cols;
    m_rows = rows;
    fitLines(ordered);
    // Lines cut, widened or gone: the history compares their cells.
    setLines(std::move(ordered), false);
    // The scroll region goes back to the whole screen on any resize.
    m_top = 0;
    m_bottom = m_rows - 1;
    // A pending wrap outlives a resize only when the size stayed the same.
    if (changed)
        m_pendingWrap = false;
    clampCursor();
    return changed;
}

void TerminalScreen::clampCursor()
{
    m_col = std::clamp(m_col, 0, m_cols - 1);
    m_row = std::clamp(m_row, 0, m_rows - 1);
}

// What xterm-256color promises (bce): erasing fills with the pen's
// background, which full-screen programs paint their backgrounds with.
TerminalCell TerminalScreen::eraseCell() const
{
    // A default cell with the pen's background; hasBackground tells a coloured erase from a plain
    // one.
    TerminalCell cell;
    cell.setBackgroundRgba(m_pen.background);
    return cell;
}

void TerminalScreen::blank(int row, int from, int to)
{
    from = std::max(from, 0);
    to = std::min(to, m_cols);
    if (from >= to)
        return;
    // A coloured erase puts cells unlike the row's fill amid it, so its looks are forgotten; a
    // plain one may keep the row known when only its tail is blanked.
    const int slot = slotOf(row);
    const TerminalCell cell = eraseCell();
    if (cell.hasBackground())
        m_looks.forget(slot);
    else
        m_looks.blanked(slot, from, to, m_cols);
    TerminalCell* cells = rowCells(row);
    fillCells(cells + from, to - from, cell);
}

void TerminalScreen::blankSlot(int slot, int from)
{
    // A line of another width is brought to the screen's width before it is filled.
    TerminalLine& line = m_slots[size_t(slot)];
    if (line.size() != m_cols)
        line.resize(m_cols);
    from = std::clamp(from, 0, m_cols);
    const TerminalCell cell = eraseCell();
    // A coloured erase fills from `from` to the edge, and the row becomes known as a line of that
    // cell.
    if (cell.hasBackground()) {
        fillCells(line.data() + from, m_cols - from, cell);
        m_looks.clear(slot, cell);
        return;
    }
    // Blanking a line is one fill, of no more than printing wrote when that
    // is known.
    const TerminalRowLooks::Row& looks = m_looks.at(slot);
    // Cells at or past a known plain row's end are already blank, so only up to `end` is filled:
    // with end 12 and from 0, 12 cells are filled instead of 80. An unknown row is filled to the
    // edge.
    const int written = looks.known && !looks.fill.hasBackground() ? std::min(looks.end, m_cols) : m_cols;
    if (written > from)
        fillCells(line.data() + from, written - from, cell);
    m_looks.clear(slot);
}

void TerminalScreen::appendHistory(const TerminalLine& line)
{
    // The history copies what the line holds up to its last cell that is not
    // blank, so the line's storage is free to be blanked for reuse.
    m_history.append(line);
    // Each append adds one line, so dropping at most one keeps the count at the limit.
    keepHistoryBound();
}

int TerminalScreen::takeIntoHistory(int slot)
{
    // A line whose looks printing knows hands over its runs, and is blanked
    // by the copy of its text as that reads it: each cell is touched once
    // on its way out. Any other line has its cells compared, and is blanked
    // after.
    TerminalLine& line = m_slots[size_t(slot)];
    const TerminalRowLooks::Row& looks = m_looks.at(slot);
    // How many of the line's first cells the history already blanked; scrollUp passes it to
    // blankSlot as where to start filling.
    int blanked = 0;
    if (looks.known)
        blanked = m_history.take(line, looks.end, looks.changes(), looks.complex, looks.fill, eraseCell());
    else
        m_history.append(line);
    keepHistoryBound();
    return blanked;
}

void TerminalScreen::keepHistoryBound()
{
    if (m_history.size() > static_cast<size_t>(kHistoryLimit)) {
        m_history.dropOldest();
        // The observer hears of each line dropped.
        if (m_observer)
            m_observer->historyLineDropped();
    }
}

// ---- scrolling ------------------------------------------------------------------

void TerminalScreen::scrollUp(int top, int bottom, bool keep)
{
    // The top row's slot is reused: blanked, it becomes the region's new bottom row.
    const int slot = slotOf(top);
    int blanked = 0;
    // A line is kept only when it leaves the top of the screen on the main screen; deleted lines
    // (`keep` false) and lines scrolled out of a region lower down are not.
    if (keep && top == 0 && !m_alternate)
        blanked = takeIntoHistory(slot);
    // Cells the history already blanked are skipped.
    blankSlot(slot, blanked);
    if (top == 0 && bottom == m_rows - 1) {
        // The blanked top line is the new bottom one: the ring turns.
        m_first = place(1 % m_rows);
        return;
    }
    // Cheaper when fewer lines sit below the region than inside it: with 24 rows and bottom 22,
    // the ring turns and one reserved line moves back, instead of 22 entries being shifted.
    if (top == 0 && m_rows - 1 - bottom < bottom) {
        // A region from the top above a few reserved lines (a status line):
        // the ring turns, and the reserved lines move back under the region.
        m_first = place(1);
        // After the turn the reserved lines sit one row too high; each moves down one, overwriting
        // the old top slot at the last row.
        for (int r = m_rows - 1; r > bottom; --r)
            m_order[size_t(place(r))] = m_order[size_t(place(r - 1))];
        m_order[size_t(place(bottom))] = slot;
        return;
    }
    // Any other region: every row below `top` moves up one entry in the ring, costing the region's
    // height.
    for (int r = top; r < bottom; ++r)
        m_order[size_t(place(r))] = m_order[size_t(place(r + 1))];
    m_order[size_t(place(bottom))] = slot;
}

void TerminalScreen::scrollDown(int top, int bottom)
{
    // The bottom row's slot is blanked and becomes the region's new top row; nothing goes to the
    // history.
    const int slot = slotOf(bottom);
    blankSlot(slot);
    if (top == 0 && bottom == m_rows - 1) {
        // The whole screen: the ring turns back by one, so the old bottom slot is now the top row.
        m_first = place(m_rows - 1);
        return;
    }
    for (int r = bottom; r > top; --r)
        m_order[size_t(place(r))] = m_order[size_t(place(r - 1))];
    m_order[size_t(place(top))] = slot;
}

void TerminalScreen::newline()
{
    // At the region's bottom the region scrolls; below the region the cursor only moves down, and
    // on the last row outside the region nothing happens.
    if (m_row == m_bottom)
        scrollUp(m_top, m_bottom, true);
    else if (m_row < m_rows - 1)
        ++m_row;
}

void TerminalScreen::reverseIndex()
{
    m_pendingWrap = false;
    if (m_row == m_top)
        scrollDown(m_top, m_bottom);
    else if (m_row > 0)
        --m_row;
}

// ---- printing ---------------------------------------------------------------------

void TerminalScreen::print(QChar ch)
{
    // One character takes the same path as a run.
    printRun(QStringView(&ch, 1));
}

inline void TerminalScreen::mendBefore(TerminalCell* cells, int col)
{
    // About to be written over: the second half of a double-width character,
    // whose first half then goes.
    if (col > 0 && cells[col].continuation) {
        // The first half becomes a space but keeps its colours: only its code and mark are reset.
        TerminalCell& head = cells[col - 1];
        head.code = U' ';
        head.mark = 0;
    }
}

inline void TerminalScreen::mendAfter(TerminalCell* cells, int col)
{
    // Just after what was written: a second half whose first half is gone.
    if (col < m_cols && cells[col].continuation)
        cells[col] = blankCell();
}

void TerminalScreen::insertCells(TerminalCell* cells, int col, int count)
{
    // Shifts the cells from `col` right by `count`, clamped to the room left; cells pushed past
    // the edge are dropped, and the gap keeps its old cells for the caller to overwrite or blank.
    count = std::min(count, m_cols - col);
    std::memmove(static_cast<void*>(cells + col + count), cells + col,
                 size_t(m_cols - col - count) * sizeof(TerminalCell));
}

void TerminalScreen::join(int slot, char32_t code)
{
    // With a pending wrap the cursor still stands on the last cell written; otherwise that cell is
    // the one before it: an e printed at column 3 leaves the cursor at 4 and the mark joins column
    // 3.
    int col = m_pendingWrap ? m_col : m_col - 1;
    TerminalCell* cells = m_slots[size_t(slot)].data();
    // A mark after a double-width character goes on its first half.
    if (col > 0 && cells[col].continuation)
        --col;
    // Nothing before it, or no room for more than one mark: it is dropped.
    if (col < 0 || code > 0xFFFF || cells[col].mark != 0)
        return;
    // The mark is one UTF-16 unit next to the code, so the row's text now holds more than one unit
    // in a cell.
    cells[col].mark = char16_t(code);
    m_looks.complex(slot);
}

// Writes printable ASCII from text[at] (one at least) up to `limit` or the
// first unit that is not, each a cell of the pen's look; returns where it
// stopped. A cell is two 8-byte stores of the pen's cell, the code in the
// low half of the first (the code point is the cell's first member, at its
// start); eight units are checked at once, so the stores of a run go
// without a test between them.
qsizetype TerminalScreen::writeAscii(TerminalCell* out, const TerminalCell& pen, const char16_t* text, qsizetype at,
                                     qsizetype limit)
{
    static_assert(sizeof(TerminalCell) == 16);
    qsizetype j = at;
    // On a little-endian machine the code sits in the low bytes of the first eight, so OR-ing a
    // unit into the pen's halves (with the code zeroed) makes the cell.
    if constexpr (std::endian::native == std::endian::little) {
        TerminalCell look = pen;
        look.code = 0;
        quint64 halves[2];
        std::memcpy(halves, static_cast<const void*>(&look), sizeof halves);
        auto put = [&halves](TerminalCell* cell, char16_t unit) {
            const quint64 first = halves[0] | unit;
            std::memcpy(static_cast<void*>(cell), &first, 8);
            std::memcpy(reinterpret_cast<char*>(cell) + 8, &halves[1], 8);
        };
#if defined(__SSE2__)
        // A unit u is printable ASCII when u - 0x20 < 0x5F unsigned; SSE2
        // compares signed, so both sides are moved down by 0x8000.
        const __m128i space = _mm_set1_epi16(0x20);
        const __m128i flip = _mm_set1_epi16(qint16(-0x8000));
        const __m128i bound = _mm_set1_epi16(qint16(0x5F - 0x8000));
        while (j + 8 <= limit) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + j));
            // For 'A' (0x41): 0x41 - 0x20 = 0x21, flipped to 0x8021, which is signed -32735 and
            // below the bound -32673, so printable. For 0x1F: the subtraction wraps to 0xFFFF,
            // flipped to 0x7FFF, which is not below.
            const __m128i printable = _mm_cmplt_epi16(_mm_xor_si128(_mm_sub_epi16(units, space), flip), bound);
            // The mask has two bits a unit, so 0xFFFF means all eight printable; otherwise the
            // scalar loop below writes the printable units before the first that is not.
            if (_mm_movemask_epi8(printable) != 0xFFFF)
                break;
            for (int k = 0; k < 8; ++k)
                put(out + k, text[j + k]);
            out += 8;
            j += 8;
        }
#endif
        // What is left, one unit at a time (the first is known printable).
        while (j < limit && char16_t(text[j] - 0x20) < 0x5F) {
            put(out++, text[j]);
            ++j;
        }
    } else {
        TerminalCell cell = pen;
        // A do-while, since the caller guarantees the first unit is printable.
        do {
            cell.code = text[j];
            *out++ = cell;
            ++j;
        } while (j < limit && char16_t(text[j] - 0x20) < 0x5F);
    }
    // `limit` keeps the writes inside the row; the result is the index just past the last unit
    // written.
    return j;
}

void TerminalScreen::printRun(QStringView run)
{
    qsizetype i = 0;
    while (i < run.size()) {
        // printText stops at a control character (or the run's end); the unit it stopped on is
        // skipped and printing goes on after it.
        i += printText(run.sliced(i));
        if (i < run.size())
            ++i;   // a control character has no business here: passed over
    }
}

qsizetype TerminalScreen::printText(QStringView run)
{
    const char16_t* text = run.utf16();
    const qsizetype n = run.size();
    qsizetype i = 0;
    if (n == 0)
        return 0;
    // A high surrogate left at the end of the previous run.
    if (m_highSurrogate) {
        // A pair cut between two runs is joined again.
        const char16_t pair[2] = {std::exchange(m_highSurrogate, char16_t(0)), text[0]};
        if (QChar::isLowSurrogate(pair[1])) {
            // The pair is printed as one code point and the low surrogate counts as read.
            printText(QStringView(pair, 2));
            i = 1;
        } else {
            const char16_t replacement = 0xFFFD;
            // An unpaired high surrogate prints U+FFFD, and text[0] is then handled as usual.
            printText(QStringView(&replacement, 1));
        }
    }
    // Every cell printed by this call takes the pen's look.
    const TerminalCell pen = penCell();
    TerminalCell cell = pen;
    // The fast ASCII path is taken only when the character sets change nothing and insert mode is
    // off, since writeAscii overwrites cells and maps nothing.
    const bool plain = m_charsets.plain() && !m_insert;
    bool stop = false;
    // A piece at a time: what is printed on one row before the next wrap.
    while (i < n && !stop) {
        // Each turn of this loop prints one piece: the cells written on one row before a wrap.
        const int slot = slotOf(m_row);
        TerminalCell* cells = m_slots[size_t(slot)].data();
        const int from = m_col;
        int reach = from;
        bool wrap = false;
        bool complex = false;
        while (i < n) {
            const char16_t u = text[i];
            if (u < 0x20 || u == 0x7F) {
                stop = true;   // a control character: the printable text ends
                break;
            }
            if (u < 0x7F && plain) {
                // Printable ASCII: as much as fits on the row, read and
                // written in one go.
                if (m_pendingWrap) {
                    wrap = true;
                    break;
                }
                // No more than the row's room: with 80 columns, the cursor at 75 and 10 units,
                // five are written and the cursor parks at 79 with a pending wrap, which the next
                // turn finds.
                const qsizetype limit = std::min(n, i + (m_cols - m_col));
                mendBefore(cells, m_col);
                const qsizetype j = writeAscii(cells + m_col, pen, text, i, limit);
                const int k = int(j - i);
                mendAfter(cells, m_col + k);
                // Kept for the repeat request.
                m_last = text[j - 1];
                i = j;
                reach = std::max(reach, m_col + k);
                if (m_col + k < m_cols) {
                    m_col += k;
                } else {
                    m_col = m_cols - 1;
                    m_pendingWrap = m_autowrap;
                }
                continue;
            }
            char32_t code = u;
            qsizetype used = 1;
            if (QChar::isHighSurrogate(u)) {
                // A high surrogate ending the run waits for the next run's low half.
                if (i + 1 == n) {
                    m_highSurrogate = u;
                    i = n;
                    break;
                }
                if (QChar::isLowSurrogate(text[i + 1])) {
                    code = QChar::surrogateToUcs4(u, text[i + 1]);
                    used = 2;
                } else {
                    code = 0xFFFD;
                }
            } else if (QChar::isLowSurrogate(u)) {
                code = 0xFFFD;
            }
            // The character sets remap only ASCII codes.
            const char32_t shown = code < 0x80 ? m_charsets.map(code) : code;
            const int width = terminalWidth(shown);
            // A zero-width character joins the cell before it and moves nothing.
            if (width == 0) {
                join(slot, shown);
                i += used;
                continue;
            }
            // Wraps first on a pending wrap, or when a double-width character would start in the
            // last column; with autowrap off it is written there as its first half only.
            if (m_autowrap && (m_pendingWrap || (width == 2 && m_col + 1 == m_cols))) {
                wrap = true;
                break;
            }
            // Insert mode shifts the row right by the character's width, which the looks cannot
            // follow.
            if (m_insert) {
                insertCells(cells, m_col, width);
                m_looks.forget(slot);
            }
            mendBefore(cells, m_col);
            cell.code = shown;
            cells[m_col] = cell;
            int after = m_col + 1;
            // The second half is a blank marked as a continuation, written only when it fits on
            // the row.
            if (width == 2 && m_col + 1 < m_cols) {
                TerminalCell& next = cells[m_col + 1];
                next = blankCell();
                next.continuation = true;
                after = m_col + 2;
            }
            mendAfter(cells, after);
            // A code point above 0xFFFF takes two UTF-16 units in its cell.
            complex = complex || shown > 0xFFFF;
            m_last = code;
            i += used;
            reach = std::max(reach, after);
            if (m_col + width < m_cols) {
                m_col += width;
            } else {
                m_col = m_cols - 1;
                m_pendingWrap = m_autowrap;
            }
        }
        // One call covers the piece: `reach` is the furthest column written, `from` where the
        // piece started.
        if (reach > from)
            m_looks.printed(slot, from, reach, pen);
        if (complex)
            m_looks.complex(slot);
        // The wrap may scroll, pushing the top line into the history; the next piece goes on the
        // row the cursor lands on.
        if (wrap) {
            m_col = 0;
            m_pendingWrap = false;
            newline();
        }
    }
    // The units read; short of the run's end only at a control character.
    return i;
}

void TerminalScreen::repeatLast(int count)
{
    // Nothing has been printed to repeat.
    if (m_last == 0)
        return;
    // At most a screenful: more only scrolls the same character by.
    count = std::min(count, m_cols * m_rows);
    char16_t buffer[128];
    const char32_t last = m_last;
    const int unit = last > 0xFFFF ? 2 : 1;
    // 128 units take 128 characters, or 64 that need surrogate pairs; a count of 300 in one unit
    // prints as 128, 128 and 44.
    const int per = int(std::size(buffer)) / unit;
    while (count > 0) {
        const int k = std::min(count, per);
        for (int i = 0; i < k; ++i) {
            if (unit == 2) {
                buffer[2 * i] = QChar::highSurrogate(last);
                buffer[2 * i + 1] = QChar::lowSurrogate(last);
            } else {
                buffer[i] = char16_t(last);
            }
        }
        printRun(QStringView(buffer, qsizetype(k) * unit));
        count -= k;
    }
}

// ---- control characters and escapes ----------------------------------------------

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
    // The next stop after the cursor, or the last column when there is none.
    int c = m_col + 1;
    while (c < m_cols - 1 && !m_tabs[size_t(c)])
        ++c;
    m_col = std::min(c, m_cols - 1);
}

void TerminalScreen::saveCursor()
{
    // Saves the position, pending wrap, origin mode, pen and character sets.
    m_saved = {m_col, m_row, m_pendingWrap, m_origin, m_pen, m_charsets};
}

void TerminalScreen::restoreCursor()
{
    m_col = std::clamp(m_saved.col, 0, m_cols - 1);
    m_row = std::clamp(m_saved.row, 0, m_rows - 1);
    // A pending wrap comes back only if the cursor is still in the last column with autowrap on.
    m_pendingWrap = m_saved.pendingWrap && m_autowrap && m_col == m_cols - 1;
    m_origin = m_saved.origin;
    m_pen = m_saved.pen;
    m_charsets = m_saved.charsets;
}

void TerminalScreen::home()
{
    m_col = 0;
    // In origin mode home is the region's top-left.
    m_row = m_origin ? m_top : 0;
    m_pendingWrap = false;
}

void TerminalScreen::fullReset()
{
    // Leaves the alternate screen first, so it is the main lines that get blanked; unlike reset,
    // the history is kept.
    if (m_alternate)
        setAlternateScreen(false);
    resetModes();
    m_reverseScreen = false;
    m_col = m_row = 0;
    for (int r = 0; r < m_rows; ++r)
        blankSlot(slotOf(r));
}

void TerminalScreen::softReset()
{
    // The cursor stays where it is and the tab stops as they are; the saved
    // cursor goes back to its start, as everything else does.
    const std::bitset<kMaxCols> tabs = m_tabs;
    resetModes();
    m_tabs = tabs;
}

void TerminalScreen::alignmentPattern()
{
    // The scroll region becomes the whole screen and every cell becomes an E.
    m_top = 0;
    m_bottom = m_rows - 1;
    TerminalCell e;
    e.code = U'E';
    for (int r = 0; r < m_rows; ++r) {
        const int slot = slotOf(r);
        TerminalCell* cells = rowCells(r);
        std::fill(cells, cells + m_cols, e);
        m_looks.clear(slot);
        // Cleared then printed as one run, so the row's looks stay known.
        m_looks.printed(slot, 0, m_cols, e);
    }
    home();
}

void TerminalScreen::escape(QChar final)
{
    // Save and restore the cursor, index, next line, reverse index, set a tab stop at the cursor,
    // full reset.
    switch (final.unicode()) {
    case u'7':
        saveCursor();
        break;
    case u'8':
        restoreCursor();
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
        reverseIndex();
        break;
    case u'H':
        m_tabs[size_t(m_col)] = true;
        break;
    case u'c':
        fullReset();
        break;
    default:
        break;
    }
}

void TerminalScreen::escape(QChar intermediate, QChar final)
{
    const char16_t f = final.unicode();
    switch (intermediate.unicode()) {
    case u'(':
    case u')':
    case u'*':
    case u'+':
        // '(' to '+' designate sets 0 to 3.
        m_charsets.designate(intermediate.unicode() - u'(', f);
        break;
    case u'-':
    case u'.':
    case u'/':
        // The 96-character sets are not drawn: their slot prints ASCII.
        m_charsets.designate(intermediate.unicode() - u',', u'B');
        break;
    case u'#':
        // Double-width and double-height lines are drawn single.
        if (f == u'8')
            alignmentPattern();
        break;
    default:
        break;
    }
}

// ---- control sequences --------------------------------------------------------------

void TerminalScreen::csi(QChar final, std::span<const int> parameters, bool privateModes)
{
    // The older form: a boolean for the '?' marker and no intermediate.
    csi(final, parameters, privateModes ? u'?' : char16_t(0), 0);
}

void TerminalScreen::csi(QChar final, std::span<const int> parameters, char16_t marker, char16_t intermediate)
{
    const char16_t f = final.unicode();
    if (intermediate != 0) {
        // DECSTR is the only sequence with an intermediate that is acted on.
        if (intermediate == u'!' && f == u'p' && marker == 0)
            softReset();
        return;
    }
    // Markers other than '?' are ignored.
    if (marker != 0 && marker != u'?')
        return;
    if (marker == u'?' && (f == u'h' || f == u'l')) {
        setPrivateModes(f == u'h', parameters);
        return;
    }
    // Colours leave a pending wrap as it is, returning before it is cleared below.
    if (f == u'm') {
        m_pen.sgr(parameters);
        return;
    }
    m_pendingWrap = false;
    // A missing or zero first parameter counts as 1 for counts; erase and tab-clear get it raw,
    // since 0 selects there.
    const int first = parameters.empty() ? 0 : parameters[0];
    const int n = first == 0 ? 1 : first;
    // Each handler returns whether it took the final; the first that does ends the chain.
    if (moveCursor(f, n, parameters) || editCharacters(f, n) || erase(f, first) || shiftLines(f, n)
        || report(f, parameters))
        return;
    switch (f) {
    case u'r':
        setScrollRegion(parameters);
        break;
    case u'h':
    case u'l':
        setModes(f == u'h', parameters);
        break;
    case u'b':
        repeatLast(n);
        break;
    case u'g':
    case u'I':
    case u'Z':
        setTabStops(f, n, first);
        break;
    default:
        break;
    }
}

void TerminalScreen::setPrivateModes(bool set, std::span<const int> modes)
{
    for (int mode : modes) {
        switch (mode) {
        case 1:
            m_applicationCursor = set;
            break;
        case 5:
            m_reverseScreen = set;
            break;
        case 6:
            m_origin = set;
            home();
            break;
        case 7:
            m_autowrap = set;
            break;
        case 25:
            m_cursorVisible = set;
            break;
        case 47:
        case 1047:
            setAlternateScreen(set);
            break;
        case 1049:
            // DECSC, then the alternate screen; leaving it, DECRC, which a
            // program that is not on it (it left by 1047) is given too.
            if (set && !m_alternate) {
                saveCursor();
                setAlternateScreen(true);
                // Marks the parked screen as saved by 1049, so leaving it also restores origin
                // mode, pen and character sets.
                m_save.whole = true;
            } else if (!set && m_alternate) {
                setAlternateScreen(false);
            } else if (!set) {
                restoreCursor();
            }
            break;
        case 1048:
            if (set)
                saveCursor();
            else
                restoreCursor();
            break;
        default:
            break;
        }
    }
}

void TerminalScreen::setModes(bool set, std::span<const int> modes)
{
    for (int mode : modes) {
        if (mode == 4)
            m_insert = set;
    }
}

int TerminalScreen::rowAbove(int count) const
{
    // Inside or below the region the cursor stops at its top; above it, at row 0. With the region
    // 5 to 20, up 10 from row 7 gives 5, from row 3 gives 0.
    const int limit = m_row >= m_top ? m_top : 0;
    return std::max(m_row - count, limit);
}

int TerminalScreen::rowBelow(int count) const
{
    // Inside or above the region the cursor stops at its bottom; below it, at the last row.
    const int limit = m_row <= m_bottom ? m_bottom : m_rows - 1;
    return std::min(m_row + count, limit);
}

bool TerminalScreen::moveCursor(char16_t final, int count, std::span<const int> parameters)
{
    // In origin mode rows count from the region's top and stay inside it.
    auto addressRow = [this](int n) {
        // With the region's top at 5, origin mode maps row 1 to row 5 and keeps rows inside the
        // region.
        return m_origin ? std::clamp(m_top + n - 1, m_top, m_bottom) : std::clamp(n - 1, 0, m_rows - 1);
    };
    switch (final) {
    case u'A':
        m_row = rowAbove(count);
        return true;
    case u'B':
    case u'e':
        m_row = rowBelow(count);
        return true;
    case u'C':
    case u'a':
        m_col = std::min(m_col + count, m_cols - 1);
        return true;
    case u'D':
        m_col = std::max(m_col - count, 0);
        return true;
    case u'E':
        m_col = 0;
        m_row = rowBelow(count);
        return true;
    case u'F':
        m_col = 0;
        m_row = rowAbove(count);
        return true;
    case u'G':
    case u'`':
        m_col = std::clamp(count - 1, 0, m_cols - 1);
        return true;
    case u'H':
    case u'f':
        m_row = addressRow(count);
        // A missing or zero column counts as column 1.
        m_col = parameters.size() > 1 ? std::min(std::max(parameters[1], 1) - 1, m_cols - 1) : 0;
        return true;
    case u'd':
        m_row = addressRow(count);
        return true;
    case u's':
        saveCursor();
        return true;
    case u'u':
        restoreCursor();
        return true;
    default:
        return false;
    }
}

bool TerminalScreen::editCharacters(char16_t final, int count)
{
    // No more cells than lie from the cursor to the edge.
    const int k = std::min(count, m_cols - m_col);
    switch (final) {
    case u'@': {
        // Shifted right, then the gap at the cursor is blanked.
        m_looks.forget(slotOf(m_row));
        insertCells(rowCells(m_row), m_col, k);
        blank(m_row, m_col, m_col + k);
        return true;
    }
    case u'P': {
        m_looks.forget(slotOf(m_row));
        TerminalCell* cells = rowCells(m_row);
        // Shifted left over the deleted cells; the freed cells at the right edge are blanked.
        std::memmove(static_cast<void*>(cells + m_col), cells + m_col + k,
                     size_t(m_cols - m_col - k) * sizeof(TerminalCell));
        blank(m_row, m_cols - k, m_cols);
        return true;
    }
    case u'X':
        // Erases in place, shifting nothing.
        blank(m_row, m_col, m_col + k);
        return true;
    default:
        return false;
    }
}

bool TerminalScreen::erase(char16_t final, int selector)
{
    if (final == u'J') {
        // Cursor to the end, then the rows below.
        if (selector == 0) {
            blank(m_row, m_col, m_cols);
            for (int r = m_row + 1; r < m_rows; ++r)
                blank(r, 0, m_cols);
        } else if (selector == 1) {
            // Rows above, then the current row up to and including the cursor.
            for (int r = 0; r < m_row; ++r)
                blank(r, 0, m_cols);
            blank(m_row, 0, m_col + 1);
        } else if (selector == 2) {
            for (int r = 0; r < m_rows; ++r)
                blank(r, 0, m_cols);
        } else if (selector == 3) {
            // Clears the history only, leaving the screen, and tells the observer how many bytes
            // went.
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

bool TerminalScreen::shiftLines(char16_t final, int count)
{
    const bool inside = m_row >= m_top && m_row <= m_bottom;
    switch (final) {
    case u'L':
        // Lines are inserted and deleted inside the region only.
        if (inside) {
            // At most the lines from the cursor to the region's bottom; each turn opens one blank
            // line at the cursor row.
            for (int i = 0, k = std::min(count, m_bottom - m_row + 1); i < k; ++i)
                scrollDown(m_row, m_bottom);
        }
        return true;
    case u'M':
        if (inside) {
            for (int i = 0, k = std::min(count, m_bottom - m_row + 1); i < k; ++i)
                scrollUp(m_row, m_bottom, false);
        }
        return true;
    case u'S':
        // Scrolled-off lines are kept only when the region starts at the screen's top on the main
        // screen.
        for (int i = 0, k = std::min(count, m_bottom - m_top + 1); i < k; ++i)
            scrollUp(m_top, m_bottom, true);
        return true;
    case u'T':
        for (int i = 0, k = std::min(count, m_bottom - m_top + 1); i < k; ++i)
            scrollDown(m_top, m_bottom);
        return true;
    default:
        return false;
    }
}

bool TerminalScreen::report(char16_t final, std::span<const int> parameters)
{
    if (final != u'n')
        return false;
    // The cursor position report, in origin mode from the region's top.
    if (!parameters.empty() && parameters[0] == 6 && m_observer) {
        // Rows count from 1, and from the region's top in origin mode.
        const int row = m_row - (m_origin ? m_top : 0) + 1;
        m_observer->answer("\x1b[" + QByteArray::number(row) + ';' + QByteArray::number(m_col + 1) + 'R');
    }
    return true;
}

void TerminalScreen::setScrollRegion(std::span<const int> parameters)
{
    // Missing or zero parameters mean the first and last rows: "CSI 2 r" makes the region rows 1
    // to the last, counted from 0.
    const int top = parameters.empty() || parameters[0] == 0 ? 1 : parameters[0];
    const int asked = parameters.size() < 2 || parameters[1] == 0 ? m_rows : parameters[1];
    const int bottom = std::min(asked, m_rows);
    // A region of fewer than two lines is no region: the sequence is ignored.
    if (top >= bottom)
        return;
    m_top = top - 1;
    m_bottom = bottom - 1;
    // Setting a region homes the cursor.
    home();
}

void TerminalScreen::setTabStops(char16_t final, int count, int selector)
{
    switch (final) {
    case u'g':
        // 0 clears the stop at the cursor, 3 clears all stops.
        if (selector == 0)
            m_tabs[size_t(m_col)] = false;
        else if (selector == 3)
            m_tabs.reset();
        break;
    case u'I':
        // Forward by `count` stops, stopping early at the last column.
        for (int i = 0; i < count && m_col < m_cols - 1; ++i)
            tab();
        break;
    case u'Z':
        // Back by `count` stops, or to column 0.
        for (int i = 0; i < count && m_col > 0; ++i) {
            --m_col;
            while (m_col > 0 && !m_tabs[size_t(m_col)])
                --m_col;
        }
        break;
    default:
        break;
    }
}

// ---- the alternate screen -------------------------------------------------------------

void TerminalScreen::setAlternateScreen(bool on)
{
    if (on == m_alternate)
        return;
    // The observer hears before (false) and after (true) the switch.
    if (m_observer)
        m_observer->alternateScreenSwitching(on, false);
    if (on) {
        // The main lines in screen order, with the cursor, saved cursor and pending wrap.
        m_save.lines = lines();
        m_save.col = m_col;
        m_save.row = m_row;
        m_save.saved = m_saved;
        m_save.pendingWrap = m_pendingWrap;
        m_save.whole = false;
        m_save.cursor = {m_col, m_row, m_pendingWrap, m_origin, m_pen, m_charsets};
        // A fresh blank screen whose looks are known.
        setLines(QList<TerminalLine>(m_rows, blankLine(m_cols)), true);
        m_col = m_row = 0;
        m_pendingWrap = false;
        m_alternate = true;
    } else {
        m_alternate = false;
        QList<TerminalLine> restored = std::move(m_save.lines);
        m_col = m_save.col;
        m_row = m_save.row;
        m_saved = m_save.saved;
        m_pendingWrap = m_save.pendingWrap;
        if (m_save.whole) {
            m_origin = m_save.cursor.origin;
            m_pen = m_save.cursor.pen;
            m_charsets = m_save.cursor.charsets;
        }
        m_save = SaveArea();
        // The grid may have been resized meanwhile: fit the restored lines,
        // keeping the cursor's row as resizing does.
        const int k = std::min(int(restored.size()) - m_rows, m_row - m_rows + 1);
        for (int i = 0; i < k; ++i) {
            appendHistory(restored.first());
            restored.removeFirst();
            --m_row;
            m_saved.row = std::max(m_saved.row - 1, 0);
        }
        fitLines(restored);
        setLines(std::move(restored), false);   // what printed them is not known
        clampCursor();
    }
    if (m_observer)
        m_observer->alternateScreenSwitching(on, true);
}

} // namespace vn
