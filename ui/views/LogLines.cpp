#include "ui/views/LogLines.h"


#include <QElapsedTimer>

#include <algorithm>
#include <cstring>

namespace vn {

namespace {

// The text a row is matched with together with the row it continues: its own
// prefix, then the two rows' text as the device sent it, without the prefix
// that cut it in two.
QString joined(const LogLine& line, const LogLine& previous)
{
    QString window;
    window.reserve(line.prefixLength + previous.content().size() + line.content().size());
    window.append(line.text.view().first(line.prefixLength));
    window.append(previous.content());
    window.append(line.content());
    return window;
}

// Pools for the rows a stream writes, the longest included (a prefix and a
// stream's bound of characters, with a quarter more for a row that keeps
// growing), so that none of them comes from the common heap.
std::pmr::pool_options poolOptions()
{
    std::pmr::pool_options options;
    options.largest_required_pool_block = 16 * 1024;
    return options;
}

constexpr std::size_t kBlockAlignment = alignof(LogRuns::Packed);
// A row that grew this often is likely fed a few characters at a time: it
// gets room ahead, so that its copies stay in proportion to its length.
constexpr int kExactGrowths = 4;
constexpr qsizetype kMaxFormats = 0xFFFF;

// A log holds thousands of rows a page: each of them costs this much before
// its characters.
static_assert(sizeof(LogLine) <= 40);

} // namespace

LogLines::LogLines()
    : m_memory(poolOptions(), &m_regions)
{
}

LogLines::~LogLines()
{
    m_lines.clear();
}

qint64 LogLines::open(const QString& prefix, const LogFormat& prefixFormat, qint64 continues, bool mark)
{
    const qint64 id = endId();
    // Interned before the row is, so that the table is in order for it.
    const quint16 format = prefix.isEmpty() ? 0 : formatIndex(prefixFormat);
    LogLine& line = m_lines.emplace_back();
    line.id = id;
    const QStringView shown = QStringView(prefix).first(std::min(prefix.size(), kMaxRowLength));
    if (!shown.isEmpty()) {
        resize(line, shown.size(), 0);
        std::memcpy(line.text.m_chars, shown.utf16(), std::size_t(shown.size()) * sizeof(char16_t));
        line.text.m_size = quint32(shown.size());
        line.prefixLength = quint16(shown.size());
        line.m_prefixFormat = format;
    }
    line.m_mark = mark;
    if (LogLine* before = edit(continues)) {
        line.m_back = quint16(id - continues);
        before->m_ahead = quint16(id - continues);
    }
    if (m_lines.size() > std::size_t(kMaxLines)) {
        release(m_lines.front());
        m_lines.pop_front();
        ++m_first;
        // Changes of rows that are gone need no rendering; without a reader
        // they would pile up.
        if (m_changes.size() > std::size_t(2 * kMaxLines))
            std::erase_if(m_changes, [this](qint64 each) { return each < m_first; });
    }
    return id;
}

void LogLines::append(qint64 id, QStringView text, const LogFormat& format)
{
    LogLine* line = edit(id);
    if (!line)
        return;
    text = text.first(std::min(text.size(), kMaxRowLength - line->text.size()));
    if (text.isEmpty())
        return;
    const quint16 index = formatIndex(format);
    const bool extends = line->m_runs > 0 && packed(*line)[line->m_runs - 1].format == index;
    resize(*line, text.size(), extends ? 0 : 1);
    LogRuns::Packed* runs = packed(*line);
    if (extends)
        runs[line->m_runs - 1].length = quint16(runs[line->m_runs - 1].length + text.size());
    else
        runs[line->m_runs - 1] = LogRuns::Packed{quint16(text.size()), index};
    std::memcpy(line->text.m_chars + line->text.m_size, text.utf16(), std::size_t(text.size()) * sizeof(char16_t));
    line->text.m_size += quint32(text.size());
    line->evaluatedFor = 0;
    noteChange(*line);
    // Whether the row before is shown may hang on a match across into this one.
    if (LogLine* before = edit(line->previous()))
        noteChange(*before);
}

LogRuns::Packed* LogLines::packed(const LogLine& line)
{
    return reinterpret_cast<LogRuns::Packed*>(line.text.m_chars) - line.m_runs;
}

// Gives a row the room for `chars` more characters and `runs` more runs, the
// runs first: exactly that, unless the row keeps growing. The new runs are
// counted, for the caller to fill.
void LogLines::resize(LogLine& line, qsizetype chars, int runs)
{
    LogText& text = line.text;
    const std::size_t runBytes = std::size_t(line.m_runs + runs) * sizeof(LogRuns::Packed);
    const std::size_t needed = runBytes + (std::size_t(text.m_size) + std::size_t(chars)) * sizeof(char16_t);
    if (needed <= text.m_capacity) {
        if (runs > 0) {
            char16_t* moved = reinterpret_cast<char16_t*>(reinterpret_cast<std::byte*>(packed(line)) + runBytes);
            std::memmove(moved, text.m_chars, text.m_size * sizeof(char16_t));
            text.m_chars = moved;
            line.m_runs = quint16(line.m_runs + runs);
        }
        return;
    }
    std::size_t capacity = needed;
    if (line.m_appends >= kExactGrowths)
        capacity = (needed + needed / 4 + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
    else
        ++line.m_appends;
    auto* block = static_cast<std::byte*>(m_memory.allocate(capacity, kBlockAlignment));
    auto* placed = reinterpret_cast<char16_t*>(block + runBytes);
    if (text.m_capacity > 0) {
        std::memcpy(block, packed(line), line.m_runs * sizeof(LogRuns::Packed));
        std::memcpy(placed, text.m_chars, text.m_size * sizeof(char16_t));
        release(line);
    }
    text.m_chars = placed;
    text.m_capacity = quint32(capacity);
    line.m_runs = quint16(line.m_runs + runs);
}

void LogLines::release(LogLine& line)
{
    if (line.text.m_capacity > 0)
        m_memory.deallocate(packed(line), line.text.m_capacity, kBlockAlignment);
}

LogRuns LogLines::runs(const LogLine& line) const
{
    LogRuns runs;
    runs.m_begin.m_at = packed(line);
    runs.m_begin.m_formats = &m_formats;
    runs.m_begin.m_prefix = line.prefixLength;
    runs.m_begin.m_prefixFormat = line.m_prefixFormat;
    runs.m_count = line.m_runs;
    return runs;
}

quint16 LogLines::formatIndex(const LogFormat& format)
{
    if (m_lastFormat < m_formats.size() && m_formats[m_lastFormat] == format)
        return m_lastFormat;
    if (const auto found = m_formatIndex.constFind(format); found != m_formatIndex.cend())
        return m_lastFormat = found.value();
    if (qsizetype(m_formats.size()) >= kMaxFormats)
        compactFormats();
    // A log that holds more formats than an index names draws the newest
    // text with a format it has; the text itself is kept.
    if (qsizetype(m_formats.size()) >= kMaxFormats)
        return m_lastFormat;
    m_lastFormat = quint16(m_formats.size());
    m_formats.push_back(format);
    m_formatIndex.insert(format, m_lastFormat);
    return m_lastFormat;
}

// Keeps only the formats that held rows use: a device writing ever new
// colours would otherwise fill the table over the hours.
void LogLines::compactFormats()
{
    std::vector<int> moved(m_formats.size(), -1);
    std::vector<LogFormat> kept;
    const auto keep = [&](quint16& index) {
        if (moved[index] < 0) {
            moved[index] = int(kept.size());
            kept.push_back(m_formats[index]);
        }
        index = quint16(moved[index]);
    };
    for (LogLine& line : m_lines) {
        if (line.prefixLength > 0)
            keep(line.m_prefixFormat);
        LogRuns::Packed* runs = packed(line);
        for (int i = 0; i < line.m_runs; ++i)
            keep(runs[i].format);
    }
    m_formats = std::move(kept);
    m_formatIndex.clear();
    for (std::size_t i = 0; i < m_formats.size(); ++i)
        m_formatIndex.insert(m_formats[i], quint16(i));
    m_lastFormat = 0;
}

void LogLines::noteChange(LogLine& line)
{
    if (line.changed)
        return;
    line.changed = true;
    m_changes.push_back(line.id);
}

std::vector<qint64> LogLines::takeChanges()
{
    std::vector<qint64> taken;
    taken.reserve(m_changes.size());
    for (const qint64 id : m_changes) {
        if (LogLine* line = edit(id)) {
            line->changed = false;
            taken.push_back(id);
        }
    }
    m_changes.clear();
    return taken;
}

void LogLines::clear()
{
    m_first = endId();
    m_lines.clear();
    // Nothing is left in the log's storage: all of it goes back at once.
    m_memory.release();
    m_formats.clear();
    m_formatIndex.clear();
    m_lastFormat = 0;
    m_changes.clear();
    ++m_clears;
}

void LogLines::setFilter(const SearchFilter& filter)
{
    m_filter.set(filter);
    ++m_generation;
}

// Each row is tried once a filter: on its own, and only when that misses,
// joined with the row it continues. A row the engine gives up on is not
// tried again joined (the same steps over more text): the filter gives up.
void LogLines::evaluate(const LogLine& line) const
{
    if (line.evaluatedFor == m_generation)
        return;
    line.evaluatedFor = m_generation;
    line.withPrevious = false;
    line.alone = m_filter.decide(line.text.borrowed()) != SearchFilter::Verdict::Missed;
    if (line.alone || m_filter.gaveUp() != GaveUp::No)
        return;
    if (const LogLine* before = find(line.previous()))
        line.withPrevious = m_filter.decide(joined(line, *before)) != SearchFilter::Verdict::Missed;
}

// A match lies across the boundary between this row and the one it continues:
// the two match together although neither does alone.
bool LogLines::spans(const LogLine& line) const
{
    const LogLine* before = find(line.previous());
    if (!before)
        return false;
    evaluate(line);
    if (line.alone || !line.withPrevious)
        return false;
    evaluate(*before);
    return !before->alone;
}

bool LogLines::isShown(const LogLine& line) const
{
    if (line.m_mark || !filtering() || m_filter.gaveUp() != GaveUp::No)
        return true;
    evaluate(line);
    if (m_filter.gaveUp() != GaveUp::No || line.alone || spans(line))
        return true;
    const LogLine* after = find(line.next());
    return after && spans(*after);
}

bool LogLines::decideWithin(qint64 budgetNanos, qint64 until) const
{
    QElapsedTimer clock;
    clock.start();
    bool looked = false;
    const qint64 end = std::min(until, endId());
    for (qint64 id = m_first; id < end; ++id) {
        if (!filtering() || m_filter.gaveUp() != GaveUp::No)
            return true;
        const LogLine& line = m_lines[std::size_t(id - m_first)];
        if (line.evaluatedFor == m_generation)
            continue;
        if (looked && clock.nsecsElapsed() >= budgetNanos)
            return false;
        looked = true;
        evaluate(line);
    }
    return true;
}

qint64 LogLines::copyForTrial(TrialText& text, qint64 from, qint64 until, const QDeadlineTimer& deadline) const
{
    if (from < 0) {
        // Measured first, so that the copy is one allocation.
        qsizetype chars = 0;
        qsizetype joins = 0;
        for (const LogLine& line : m_lines) {
            chars += line.text.size();
            if (const LogLine* before = find(line.previous())) {
                chars += line.text.size() + before->content().size();
                ++joins;
            }
        }
        text.reserve(chars, qsizetype(m_lines.size()) + joins);
    }
    const qint64 end = std::min(until, endId());
    for (qint64 id = std::max(from, m_first); id < end; ++id) {
        const LogLine& line = *find(id);
        text.add(line.text.view());
        if (const LogLine* before = find(line.previous()))
            text.addJoined(joined(line, *before));
        if (deadline.hasExpired())
            return id + 1 < end ? id + 1 : -1;
    }
    return -1;
}

} // namespace vn
