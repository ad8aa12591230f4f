#include "mcp/ActivityHistory.h"

#include "mcp/ToolCallRecord.h"

#include <QByteArray>
#include <QJsonDocument>

#include <cstring>

namespace vn {

ActivityHistory::ActivityHistory(qsizetype bound) : m_bound(bound) {}

const ActivityHistory::Entry& ActivityHistory::entry(qsizetype i) const
{
    Q_ASSERT(i >= 0 && i < m_count);
    return m_entries[size_t((m_head + i) % m_bound)];
}

QJsonObject ActivityHistory::at(qsizetype i) const
{
    const Entry& e = entry(i);
    const char* at = e.offset == kOwnArray ? m_large[size_t(e.block - m_firstLarge)].first.get()
                                           : m_blocks[size_t(e.block - m_firstBlock)].bytes.get() + e.offset;
    // The parser copies what it keeps, so the bytes are read in place.
    const QByteArray json = QByteArray::fromRawData(at, qsizetype(e.length));
    return QJsonDocument::fromJson(json).object();
}

ActivityHistory::Block& ActivityHistory::blockFor(qsizetype bytes)
{
    if (!m_blocks.empty()) {
        Block& back = m_blocks.back();
        if (back.used + bytes <= kBlockBytes)
            return back;
    }
    Block block;
    if (!m_spares.empty()) {
        block.bytes = std::move(m_spares.back());
        m_spares.pop_back();
    } else {
        block.bytes = std::make_unique_for_overwrite<char[]>(size_t(kBlockBytes));
        ++m_blocksTaken;
    }
    m_blocks.push_back(std::move(block));
    return m_blocks.back();
}

void ActivityHistory::dropOldest()
{
    Q_ASSERT(m_count > 0);
    const bool own = m_entries[size_t(m_head)].offset == kOwnArray;
    m_head = (m_head + 1) % m_bound;
    --m_count;
    // Records leave in the order they came, so the oldest lies in the first
    // block, or is the first of those with an array of their own.
    if (own) {
        m_large.erase(m_large.begin());
        ++m_firstLarge;
        return;
    }
    Block& first = m_blocks.front();
    if (--first.records > 0)
        return;
    if (m_blocks.size() == 1) {
        first.used = 0;   // no record is left in a block: fill this one from its start
        return;
    }
    if (m_spares.size() < size_t(kMaxSpares))
        m_spares.push_back(std::move(first.bytes));
    m_blocks.erase(m_blocks.begin());
    ++m_firstBlock;
}

void ActivityHistory::append(const ToolCallRecord& record)
{
    if (m_bound <= 0)
        return;
    // resize(0) keeps the buffer's room, so a history that keeps turning
    // over takes nothing from the heap here either.
    m_written.resize(0);
    record.appendJson(m_written);
    store(m_written.constData(), m_written.size());
    // A record far larger than most (long arguments, a result's whole
    // record text) does not keep its room for good.
    if (m_written.capacity() > kBlockBytes)
        m_written = QByteArray();
}

void ActivityHistory::append(const QJsonObject& record)
{
    if (m_bound <= 0)
        return;
    const QByteArray json = QJsonDocument(record).toJson(QJsonDocument::Compact);
    store(json.constData(), json.size());
}

void ActivityHistory::store(const char* json, qsizetype length)
{
    if (m_entries.empty()) {
        m_entries.resize(size_t(m_bound));
        m_spares.reserve(size_t(kMaxSpares));
    }
    // The oldest leaves first, so that a block it empties can take the newest.
    if (m_count == m_bound)
        dropOldest();
    Entry& e = m_entries[size_t((m_head + m_count) % m_bound)];
    e.length = quint32(length);
    if (length > kBlockBytes) {
        auto bytes = std::make_unique_for_overwrite<char[]>(size_t(length));
        std::memcpy(bytes.get(), json, size_t(length));
        m_large.emplace_back(std::move(bytes), length);
        e.block = m_firstLarge + quint32(m_large.size() - 1);
        e.offset = kOwnArray;
    } else {
        Block& block = blockFor(length);
        std::memcpy(block.bytes.get() + block.used, json, size_t(length));
        e.block = m_firstBlock + quint32(m_blocks.size() - 1);
        e.offset = quint32(block.used);
        block.used += length;
        ++block.records;
    }
    ++m_count;
    ++m_appended;
}

void ActivityHistory::clear()
{
    // clear() would keep the vectors' storage; fresh ones hold none.
    std::vector<Entry>().swap(m_entries);
    std::vector<Block>().swap(m_blocks);
    std::vector<std::unique_ptr<char[]>>().swap(m_spares);
    decltype(m_large)().swap(m_large);
    m_written = QByteArray();
    m_head = 0;
    m_count = 0;
    m_firstBlock = 0;
    m_firstLarge = 0;
}

qsizetype ActivityHistory::blockCount() const
{
    return qsizetype(m_blocks.size() + m_spares.size() + m_large.size());
}

qint64 ActivityHistory::heapBytes() const
{
    qint64 bytes = qint64(m_entries.capacity() * sizeof(Entry) + m_blocks.capacity() * sizeof(Block)
                          + m_spares.capacity() * sizeof(m_spares[0]) + m_large.capacity() * sizeof(m_large[0]));
    for (const auto& large : m_large)
        bytes += large.second;
    return bytes + qint64(m_blocks.size() + m_spares.size()) * kBlockBytes + m_written.capacity();
}

} // namespace vn
