#pragma once

#include "ui/views/TerminalCell.h"
#include "ui/views/TerminalHistory.h"

#include <array>
#include <span>
#include <vector>

namespace vn {

// What printing knows of the looks of the screen's rows, so that a row that
// scrolls into the history hands over its changes of look instead of having
// every cell compared again. Most rows are printed left to right from the
// blank line they started as: each printed piece then starts a change of
// look where its look differs from the one before, and the cells after the
// last one printed are still blank. A row written any other way (printed
// over, characters inserted or deleted, blanked in the middle) is unknown,
// and the history compares its cells as before.
//
// A row's looks belong to the line's storage (the screen's slot), not to its
// place on the screen, so they move with the line for nothing when the screen
// scrolls; a slot whose line is blanked for reuse is cleared, so nothing is
// allocated after reset.
class TerminalRowLooks {
public:
    // More changes than this in one row make it unknown.
    static constexpr int kMaxRuns = 24;

    struct Row {
        bool known = true;
        // Some cell holds more than one UTF-16 code unit says (a code point
        // beyond the Basic Multilingual Plane, a joined mark).
        bool complex = false;
        int end = 0;    // the cells from here on are `fill` cells
        // A blank cell, or one with the background a line scrolled in with
        // (erasing takes the pen's background).
        TerminalCell fill;
        int count = 0;
        std::array<TerminalLookRun, kMaxRuns> runs{};

        std::span<const TerminalLookRun> changes() const { return {runs.data(), size_t(count)}; }
    };

    // `slots` slots, all blank (known) or all unknown.
    void reset(int slots, bool known);
    const Row& at(int slot) const { return m_pool[size_t(slot)]; }

    // The slot's line became a blank line, or one of `fill` cells.
    void clear(int slot) { clear(m_pool[size_t(slot)]); }
    void clear(int slot, const TerminalCell& fill);
    // The cells [from, to) of a slot's line were printed, left to right, in `look`.
    void printed(int slot, int from, int to, const TerminalCell& look)
    {
        Row& row = m_pool[size_t(slot)];
        // Most often the print goes on where the last one ended, in its look.
        if (row.known && from == row.end && to > from && row.count > 0
            && row.runs[size_t(row.count - 1)].look.sameLook(look)) {
            row.end = to;
            return;
        }
        change(row, from, to, look);
    }
    // The cells [from, to) of a line of `cols` cells became blank cells.
    void blanked(int slot, int from, int to, int cols);
    // A cell of the line was given more than one code unit holds.
    void complex(int slot) { m_pool[size_t(slot)].complex = true; }
    // The line was changed some other way.
    void forget(int slot) { m_pool[size_t(slot)].known = false; }

private:
    static void clear(Row& row);
    static void push(Row& row, int start, const TerminalCell& look);
    static void change(Row& row, int from, int to, const TerminalCell& look);

    std::vector<Row> m_pool;
};

} // namespace vn
