#pragma once

#include "ui/views/TerminalCell.h"

#include <QtGlobal>

#include <cstddef>
#include <deque>
#include <iterator>
#include <memory>
#include <span>

namespace vn {

// A change of look along a line, from `start` up to the next change. Cells
// before the first change look as the blank cell does; its character is
// not used.
struct TerminalLookRun {
    int start = 0;
    TerminalCell look;
};

// A line of the scroll-back history as the history stores it: its cells up to
// the last one that is not blank (beyond it, drawing and text give blank cells
// anyway), one UTF-16 code unit each, and their looks as runs. A line with a
// cell that one code unit cannot say (an emoji, a joined accent), which is
// rare, keeps its cells as they are instead. A value that points into the
// history's storage: valid until the history changes.
class TerminalHistoryLine {
public:
    TerminalHistoryLine() = default;

    qsizetype size() const { return m_size; }
    // The cell at a column; beyond the end of the line the blank cell, or
    // the fill of a line that was filled to the edge.
    TerminalCell at(qsizetype column) const;
    // The line as grid cells, up to its size.
    TerminalLine cells() const;
    // Beyond its size the line goes on in a look of its own to the screen's
    // edge (it scrolled in with a background, as erasing leaves one), in the
    // cell `fill` gives.
    bool fillsToEdge() const { return m_fillsEdge; }
    TerminalCell fill() const;

    friend bool operator==(const TerminalHistoryLine& a, const TerminalHistoryLine& b)
    {
        return a.cells() == b.cells();
    }

private:
    friend class TerminalHistory;

    using Run = TerminalLookRun;

    // The code unit that stands for the continuation cell of a double-width
    // character. No cell holds U+0000: the interpreter never prints it.
    static constexpr char16_t kContinuation = 0;

    const char16_t* m_text = nullptr;
    const Run* m_runs = nullptr;
    const TerminalCell* m_cells = nullptr;   // a line kept cell by cell
    int m_size = 0;
    int m_runCount = 0;
    bool m_fillsEdge = false;
};

// The lines that scrolled off the top of the screen, oldest first. Their text
// and runs are packed one after the other into blocks of 64 KiB, so a line
// costs its content and a 12-byte entry, and no allocation of its own: a line
// of one character takes 16 bytes, whatever the width of the grid. The block
// the oldest lines emptied becomes the next one to fill, so a full history
// that keeps scrolling allocates nothing.
class TerminalHistory {
public:
    static constexpr size_t kBlockBytes = 64 * 1024;

    TerminalHistory() = default;
    TerminalHistory(const TerminalHistory&) = delete;
    TerminalHistory& operator=(const TerminalHistory&) = delete;

    size_t size() const { return m_lines.size(); }
    bool empty() const { return m_lines.empty(); }
    TerminalHistoryLine operator[](size_t row) const;
    TerminalHistoryLine front() const { return (*this)[0]; }
    TerminalHistoryLine back() const { return (*this)[m_lines.size() - 1]; }
    // What the history holds on the heap.
    qint64 bytes() const;

    // Keeps the line up to its last cell that is not blank.
    void append(const TerminalLine& line);
    // The same for a line whose looks are known: its cells from `end` on are
    // blank cells, and `runs` are its changes of look before `end` (none
    // that does not change the look, none on a continuation cell). The cells'
    // looks are not compared again. `complex`: some cell may hold more than
    // one code unit says. `fill`: the cells from `end` on are this cell
    // (the blank cell, or a blank with a background of its own).
    void append(const TerminalLine& line, int end, std::span<const TerminalLookRun> runs, bool complex = false,
                const TerminalCell& fill = TerminalCell());
    // The same for the screen's line that is blanked for reuse next: the
    // cells the text is read from are left as `blank` cells in the same
    // pass, while they are at hand. Returns how many cells from the first it
    // left so (none of a line it keeps cell by cell).
    int take(TerminalLine& line, int end, std::span<const TerminalLookRun> runs, bool complex,
             const TerminalCell& fill, const TerminalCell& blank);
    void dropOldest();
    // Empties the history and gives its storage back to the heap.
    void clear();

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = TerminalHistoryLine;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = TerminalHistoryLine;

        const_iterator(const TerminalHistory* history, size_t row) : m_history(history), m_row(row) {}
        TerminalHistoryLine operator*() const { return (*m_history)[m_row]; }
        const_iterator& operator++()
        {
            ++m_row;
            return *this;
        }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;

    private:
        const TerminalHistory* m_history;
        size_t m_row;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, m_lines.size()}; }

private:
    struct Block {
        std::unique_ptr<std::byte[]> bytes;
        size_t used = 0;
        size_t lines = 0;
    };
    // Where a line lies: its block (counted from the first block ever made),
    // its offset there, its cells and its runs.
    struct Entry {
        quint32 block = 0;
        quint32 offset = 0;
        quint16 cells = 0;
        quint16 runs = 0;
    };

    Block& blockFor(size_t bytes);
    // Room for a line of `cells` code units and `runs` runs, entered as the
    // newest line; returns where its text goes (its runs follow, aligned).
    std::byte* store(int cells, int runs, bool fillsEdge = false);
    // Enters the first `n` cells of a line as they are.
    void storeCells(const TerminalCell* cells, int n);
    // append with the looks known; where `blankOut` (the line's own cells)
    // is given, the cells read are left as `blank`. Returns how many.
    int appendKnown(const TerminalLine& line, int end, std::span<const TerminalLookRun> runs, bool complex,
                    const TerminalCell& fill, TerminalCell* blankOut, const TerminalCell& blank);
    // A line entered cell by cell says so by this count of runs; one whose
    // last run goes on to the screen's edge, by this bit.
    static constexpr quint16 kCellByCell = 0xffff;
    static constexpr quint16 kFillsEdge = 0x8000;
    // Bytes a line's text may be written beyond its end, eight code units at
    // a time.
    static constexpr size_t kTextSlack = 16;

    std::deque<Entry> m_lines;
    std::deque<Block> m_blocks;
    quint32 m_firstBlock = 0;   // the number of m_blocks.front(); counts wrap around
    Block m_spare;              // emptied by the oldest lines, to be filled again
};

} // namespace vn
