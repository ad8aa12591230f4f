#include "ui/views/TerminalRowLooks.h"

#include <algorithm>

namespace vn {

namespace {

// Two looks differ as the history tells runs apart: by colours and weight
// (neither is ever a continuation cell).
bool sameLook(const TerminalCell& a, const TerminalCell& b)
{
    return a.colours() == b.colours() && a.flags() == b.flags();
}

} // namespace

void TerminalRowLooks::reset(int slots, bool known)
{
    m_pool.assign(size_t(std::max(slots, 0)), Row());
    for (Row& row : m_pool)
        row.known = known;
}

void TerminalRowLooks::clear(Row& row)
{
    row.known = true;
    row.complex = false;
    row.end = 0;
    row.count = 0;
    row.fill = TerminalCell();
}

void TerminalRowLooks::clear(int slot, const TerminalCell& fill)
{
    Row& row = m_pool[size_t(slot)];
    clear(row);
    row.fill = fill;
}

void TerminalRowLooks::push(Row& row, int start, const TerminalCell& look)
{
    if (row.count == kMaxRuns) {
        row.known = false;
        return;
    }
    TerminalLookRun& run = row.runs[size_t(row.count++)];
    run.start = start;
    run.look = look;
}

void TerminalRowLooks::change(Row& row, int from, int to, const TerminalCell& look)
{
    if (!row.known || to <= from)
        return;
    if (from < row.end) {
        row.known = false;   // printed over: the looks below are not known
        return;
    }
    static const TerminalCell plain;
    const TerminalCell& last = row.count > 0 ? row.runs[size_t(row.count - 1)].look : plain;
    // The cells skipped (a tab, a cursor move) look as the line's fill does.
    if (from > row.end && !sameLook(last, row.fill)) {
        push(row, row.end, row.fill);
        if (!sameLook(look, row.fill))
            push(row, from, look);
    } else if (!sameLook(look, from > row.end ? row.fill : last)) {
        push(row, from, look);
    }
    row.end = to;
}

void TerminalRowLooks::blanked(int slot, int from, int to, int cols)
{
    Row& row = m_pool[size_t(slot)];
    from = std::max(from, 0);
    to = std::min(to, cols);
    if (from >= to)
        return;
    if (from == 0 && to == cols) {
        clear(row);
        return;
    }
    if (!row.known)
        return;
    if (!sameLook(row.fill, TerminalCell())) {
        row.known = false;   // blank cells amid the fill
        return;
    }
    if (from >= row.end)
        return;
    if (to < row.end) {
        row.known = false;
        return;
    }
    // The tail from `from` is blank again.
    row.end = from;
    while (row.count > 0 && row.runs[size_t(row.count - 1)].start >= from)
        --row.count;
}

} // namespace vn
