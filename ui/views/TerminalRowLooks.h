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
// The rows follow the screen's lines as they move; a row that leaves the
// screen comes back as a blank one, so nothing is allocated after reset.
class TerminalRowLooks {
public:
    // More changes than this in one row make it unknown.
    static constexpr int kMaxRuns = 24;

    struct Row {
        bool known = true;
        int end = 0;    // the cells from here on are blank cells
        int count = 0;
        std::array<TerminalLookRun, kMaxRuns> runs{};

        std::span<const TerminalLookRun> changes() const { return {runs.data(), size_t(count)}; }
    };

    // `rows` rows, all blank (known) or all unknown.
    void reset(int rows, bool known);
    const Row& at(int row) const { return m_pool[m_order[size_t(row)]]; }

    // The screen's lines moved: the top row left and a blank one came at the
    // bottom; the bottom row left and a blank one came at `row`; the row at
    // `row` left and a blank one came at the bottom.
    void scrollUp();
    void insertBlank(int row);
    void removeRow(int row);

    // The cells [from, to) of a row were printed, left to right, in `look`.
    void printed(int row, int from, int to, const TerminalCell& look);
    // The cells [from, to) of a row of `cols` cells became blank cells.
    void blanked(int row, int from, int to, int cols);
    // The row was changed some other way.
    void forget(int row) { rowAt(row).known = false; }

private:
    Row& rowAt(int row) { return m_pool[m_order[size_t(row)]]; }
    static void clear(Row& row);
    static void push(Row& row, int start, const TerminalCell& look);

    std::vector<Row> m_pool;
    std::vector<size_t> m_order;   // the pool's row for each screen row, top first
};

} // namespace vn
