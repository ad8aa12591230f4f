#include "ui/views/TerminalHistory.h"

#include <QVarLengthArray>

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <iterator>

namespace vn {

namespace {

// The continuation cell as printing leaves it: a blank with the flag set.
TerminalCell continuationCell()
{
    TerminalCell cell;
    cell.continuation = true;
    return cell;
}

constexpr size_t aligned(size_t bytes)
{
    return (bytes + 3) & ~size_t(3);
}

#if defined(__SSE2__)
// Where the continuation flag lies in a cell's second word, read from a cell
// rather than assumed (the compiler lays bit-fields out); 0 when it is not
// in that word alone.
quint32 continuationBits()
{
    static const quint32 bits = [] {
        TerminalCell plain;
        TerminalCell continued;
        continued.continuation = true;
        std::array<quint32, 4> a{};
        std::array<quint32, 4> b{};
        std::memcpy(a.data(), static_cast<const void*>(&plain), sizeof plain);
        std::memcpy(b.data(), static_cast<const void*>(&continued), sizeof continued);
        return a[0] == b[0] && a[2] == b[2] && a[3] == b[3] ? a[1] ^ b[1] : 0u;
    }();
    return bits;
}
#endif

// Copies the few dozen bytes of a line's runs, a multiple of four, in the
// loop itself: a call of the C library's copy, which on a processor with
// AVX-512 takes that path, cost several times the copy (about an eighth of
// the time of a stream whose lines change colour).
void copyRuns(std::byte* out, const TerminalLookRun* runs, size_t count)
{
    const auto* in = reinterpret_cast<const std::byte*>(runs);
    const size_t bytes = count * sizeof(TerminalLookRun);
    static_assert(sizeof(TerminalLookRun) % 4 == 0);
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= bytes; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
#endif
    for (; i < bytes; i += 4) {
        quint32 word;
        std::memcpy(&word, in + i, 4);
        std::memcpy(out + i, &word, 4);
    }
}

// The code unit of each cell, the continuation's for a continuation cell.
// `readable`: cells that may be read, from the first; where eight cells from
// the last whole eight can be read, they are written whole, so up to seven
// code units beyond `n` are written too (the caller leaves room for them).
// Where `blankOut` is given (the same cells), each cell read is left as
// `blank`; returns how many were, from the first.
int copyText(char16_t* out, const TerminalCell* cells, int n, int readable, char16_t continued,
             TerminalCell* blankOut, const TerminalCell& blank)
{
    int i = 0;
#if defined(__SSE2__)
    // Eight cells at a time: the first two words of four cells are gathered
    // by two unpacks into a row of their code points and a row of their marks
    // and flags. Eight without a continuation among them are packed straight
    // to code units; the cells of a single unit have code points below
    // 0x10000, which the shifts keep exact through the signed pack.
    const quint32 bits = continuationBits();
    const __m128i continuation = _mm_set1_epi32(int(bits));
    const __m128i blankWord = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&blank));
    if (bits != 0) {
        const auto* p = reinterpret_cast<const __m128i*>(cells);
        for (; i < n && i + 8 <= readable; i += 8) {
            const __m128i a01 = _mm_unpacklo_epi32(_mm_loadu_si128(p + i), _mm_loadu_si128(p + i + 1));
            const __m128i a23 = _mm_unpacklo_epi32(_mm_loadu_si128(p + i + 2), _mm_loadu_si128(p + i + 3));
            const __m128i b01 = _mm_unpacklo_epi32(_mm_loadu_si128(p + i + 4), _mm_loadu_si128(p + i + 5));
            const __m128i b23 = _mm_unpacklo_epi32(_mm_loadu_si128(p + i + 6), _mm_loadu_si128(p + i + 7));
            const __m128i flags = _mm_or_si128(_mm_unpackhi_epi64(a01, a23), _mm_unpackhi_epi64(b01, b23));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(flags, continuation), _mm_setzero_si128())) != 0xFFFF) {
                for (int k = i; k < i + 8; ++k)
                    out[k] = cells[k].continuation ? continued : char16_t(cells[k].code);
            } else {
                const __m128i low = _mm_srai_epi32(_mm_slli_epi32(_mm_unpacklo_epi64(a01, a23), 16), 16);
                const __m128i high = _mm_srai_epi32(_mm_slli_epi32(_mm_unpacklo_epi64(b01, b23), 16), 16);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(low, high));
            }
            if (blankOut) {
                auto* at = reinterpret_cast<__m128i*>(blankOut + i);
                for (int k = 0; k < 8; ++k)
                    _mm_storeu_si128(at + k, blankWord);
            }
        }
    }
#else
    (void)readable;
#endif
    for (; i < n; ++i) {
        out[i] = cells[i].continuation ? continued : char16_t(cells[i].code);
        if (blankOut)
            blankOut[i] = blank;
    }
    return blankOut ? i : 0;
}

} // namespace

TerminalCell TerminalHistoryLine::fill() const
{
    if (!m_fillsEdge || m_runCount == 0)
        return TerminalCell();
    TerminalCell cell = m_runs[m_runCount - 1].look;
    cell.code = U' ';
    cell.mark = 0;
    return cell;
}

TerminalCell TerminalHistoryLine::at(qsizetype column) const
{
    if (column >= m_size && m_fillsEdge)
        return fill();
    if (column < 0 || column >= m_size)
        return TerminalCell();
    if (m_cells)
        return m_cells[column];
    const char16_t unit = m_text[column];
    if (unit == kContinuation)
        return continuationCell();
    TerminalCell cell;
    const Run* end = m_runs + m_runCount;
    const Run* after = std::upper_bound(m_runs, end, column,
                                        [](qsizetype c, const Run& run) { return c < run.start; });
    if (after != m_runs)
        cell = std::prev(after)->look;
    cell.code = unit;
    return cell;
}

TerminalLine TerminalHistoryLine::cells() const
{
    if (m_cells)
        return TerminalLine(m_cells, m_cells + m_size);
    TerminalLine out(m_size);
    TerminalCell* cells = out.data();
    const TerminalCell continuation = continuationCell();
    TerminalCell look;
    const Run* run = m_runs;
    const Run* end = m_runs + m_runCount;
    for (int i = 0; i < m_size; ++i) {
        while (run != end && run->start <= i) {
            look = run->look;
            ++run;
        }
        if (m_text[i] == kContinuation) {
            cells[i] = continuation;
        } else {
            cells[i] = look;
            cells[i].code = m_text[i];
        }
    }
    return out;
}

TerminalHistoryLine TerminalHistory::operator[](size_t row) const
{
    const Entry& entry = m_lines[row];
    TerminalHistoryLine line;
    line.m_size = entry.cells;
    const bool cellByCell = entry.runs == kCellByCell;
    line.m_fillsEdge = !cellByCell && (entry.runs & kFillsEdge);
    line.m_runCount = cellByCell ? 0 : entry.runs & ~kFillsEdge;
    if (entry.cells == 0 && line.m_runCount == 0)
        return line;
    const std::byte* bytes = m_blocks[entry.block - m_firstBlock].bytes.get() + entry.offset;
    if (cellByCell) {
        line.m_cells = reinterpret_cast<const TerminalCell*>(bytes);
        return line;
    }
    line.m_text = reinterpret_cast<const char16_t*>(bytes);
    line.m_runs = reinterpret_cast<const TerminalHistoryLine::Run*>(bytes + aligned(entry.cells * sizeof(char16_t)));
    return line;
}

qint64 TerminalHistory::bytes() const
{
    const size_t blocks = m_blocks.size() + (m_spare.bytes ? 1 : 0);
    return qint64(blocks * kBlockBytes + m_lines.size() * sizeof(Entry));
}

TerminalHistory::Block& TerminalHistory::blockFor(size_t bytes)
{
    if (!m_blocks.empty() && m_blocks.back().used + bytes <= kBlockBytes)
        return m_blocks.back();
    Block block;
    if (m_spare.bytes) {
        block.bytes = std::move(m_spare.bytes);
        m_spare = Block();
    } else {
        block.bytes = std::make_unique_for_overwrite<std::byte[]>(kBlockBytes);
    }
    m_blocks.push_back(std::move(block));
    return m_blocks.back();
}

std::byte* TerminalHistory::store(int cells, int runs, bool fillsEdge)
{
    const size_t textBytes = aligned(size_t(cells) * sizeof(char16_t));
    const size_t need = textBytes + size_t(runs) * sizeof(TerminalLookRun);
    // Room for the seven code units the copy of the text may write beyond it.
    Block& block = blockFor(need + kTextSlack);
    Entry entry;
    entry.block = m_firstBlock + quint32(m_blocks.size() - 1);
    entry.offset = quint32(block.used);
    entry.cells = quint16(cells);
    entry.runs = quint16(runs | (fillsEdge ? kFillsEdge : 0));
    std::byte* at = block.bytes.get() + block.used;
    if (cells > 0 || runs > 0)
        block.used += need;
    ++block.lines;
    m_lines.push_back(entry);
    return at;
}

void TerminalHistory::storeCells(const TerminalCell* cells, int n)
{
    const size_t need = size_t(n) * sizeof(TerminalCell);
    Block& block = blockFor(need);
    Entry entry;
    entry.block = m_firstBlock + quint32(m_blocks.size() - 1);
    entry.offset = quint32(block.used);
    entry.cells = quint16(n);
    entry.runs = kCellByCell;
    std::memcpy(block.bytes.get() + block.used, static_cast<const void*>(cells), need);
    block.used += need;
    ++block.lines;
    m_lines.push_back(entry);
}

void TerminalHistory::append(const TerminalLine& line)
{
    using Run = TerminalHistoryLine::Run;
    const TerminalCell* cells = line.constData();
    int n = static_cast<int>(std::min<qsizetype>(line.size(), 0xffff));
    // The cells after the content are mostly untouched blanks: skip them
    // sixteen at a time as bytes (a cell has no padding), then cell by cell.
    static const TerminalCell blanks[16] = {};
    while (n >= 16 && std::memcmp(static_cast<const void*>(cells + n - 16), blanks, sizeof blanks) == 0)
        n -= 16;
    while (n > 0 && cells[n - 1].isBlank())
        --n;
    for (int i = 0; i < n; ++i) {
        if (!cells[i].isSingleUnit()) [[unlikely]] {
            storeCells(cells, n);
            return;
        }
    }
    // One pass over the cells into buffers on the stack, then one copy into
    // the block.
    QVarLengthArray<char16_t, 512> text(n);
    QVarLengthArray<Run, 16> runs;
    char16_t* out = text.data();
    const TerminalCell plain;
    quint64 colours = plain.colours();
    quint16 flags = plain.flags();
    for (int i = 0; i < n; ++i) {
        const TerminalCell& cell = cells[i];
        const char16_t unit = char16_t(cell.code);
        if (cell.colours() != colours || cell.flags() != flags) [[unlikely]] {
            // The continuation cell as printing leaves it has a look of its
            // own but starts no run: its code unit says what it is.
            if (cell.continuation && unit == u' ' && !cell.bold && cell.colours() == plain.colours()) {
                out[i] = TerminalHistoryLine::kContinuation;
                continue;
            }
            runs.append(Run{i, cell});
            colours = cell.colours();
            flags = cell.flags();
        }
        out[i] = unit;
    }
    std::byte* at = store(n, int(runs.size()));
    if (n > 0) {
        std::memcpy(at, text.constData(), size_t(n) * sizeof(char16_t));
        if (!runs.isEmpty())
            std::memcpy(at + aligned(size_t(n) * sizeof(char16_t)), runs.constData(), size_t(runs.size()) * sizeof(Run));
    }
}

void TerminalHistory::append(const TerminalLine& line, int end, std::span<const TerminalLookRun> runs,
                             bool complex, const TerminalCell& fill)
{
    appendKnown(line, end, runs, complex, fill, nullptr, TerminalCell());
}

int TerminalHistory::take(TerminalLine& line, int end, std::span<const TerminalLookRun> runs, bool complex,
                          const TerminalCell& fill, const TerminalCell& blank)
{
    TerminalCell* cells = line.data();
    return appendKnown(line, end, runs, complex, fill, cells, blank);
}

int TerminalHistory::appendKnown(const TerminalLine& line, int end, std::span<const TerminalLookRun> runs,
                                 bool complex, const TerminalCell& fill, TerminalCell* blankOut,
                                 const TerminalCell& blank)
{
    const TerminalCell* cells = line.constData();
    const bool filled = fill.hasBackground();
    int n = std::min({static_cast<int>(line.size()), filled ? 0xffff : end, 0xffff});
    while (n > 0 && cells[n - 1].isBlank())
        --n;
    if (complex) {
        append(line);
        return 0;
    }
    // A line that scrolled in with a background keeps what was printed on
    // it, and says that the fill goes on from there to the edge: a run of
    // its own where the last run's look is not the fill's.
    bool fillRun = false;
    if (filled) {
        n = std::min({static_cast<int>(line.size()), end, 0xffff});
        const TerminalCell plain;
        fillRun = !(runs.empty() ? plain : runs.back().look).sameLook(fill);
    }
    // Runs are in the order of their starts; those after the content go.
    size_t kept = runs.size();
    while (kept > 0 && runs[kept - 1].start >= n)
        --kept;
    std::byte* at = store(n, int(kept) + (fillRun ? 1 : 0), filled);
    // The text goes straight into the block, before the runs, which may be
    // written over by what the copy writes beyond it. The only continuation
    // cells are those printing leaves, which the code unit stands for.
    int blanked = 0;
    if (n > 0) {
        blanked = copyText(reinterpret_cast<char16_t*>(at), cells, n, int(line.size()),
                           TerminalHistoryLine::kContinuation, blankOut, blank);
    }
    std::byte* runsAt = at + aligned(size_t(n) * sizeof(char16_t));
    copyRuns(runsAt, runs.data(), kept);
    if (fillRun) {
        const TerminalLookRun last{n, fill};
        copyRuns(runsAt + kept * sizeof(TerminalLookRun), &last, 1);
    }
    return blanked;
}

void TerminalHistory::dropOldest()
{
    if (m_lines.empty())
        return;
    m_lines.pop_front();
    // Lines leave in the order they came, so the oldest lies in the first block.
    Block& first = m_blocks.front();
    if (--first.lines > 0)
        return;
    if (m_blocks.size() == 1) {
        first.used = 0;   // the history is empty: fill the block from its start
        return;
    }
    if (!m_spare.bytes)
        m_spare.bytes = std::move(first.bytes);
    m_blocks.pop_front();
    ++m_firstBlock;
}

void TerminalHistory::clear()
{
    // clear() would keep the deques' own blocks; fresh ones hold none.
    std::deque<Entry>().swap(m_lines);
    std::deque<Block>().swap(m_blocks);
    m_spare = Block();
    m_firstBlock = 0;
}

} // namespace vn
