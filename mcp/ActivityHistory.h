#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QtGlobal>

#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace vn {

class ToolCallRecord;

// The records of the latest tool calls, oldest first, at most `bound` of them.
// Agents turn a full history over every few seconds. Kept as objects, each
// record was a few allocations of its own, taken wherever the heap had room,
// and those still alive held on to pages that closed sessions had freed, so
// the program's memory did not come back down. Each record is kept as its
// compact JSON instead, written one after another into blocks of 64 KiB, and
// made an object again when read. A block the oldest records emptied is the
// next one filled, so a full history that keeps turning over allocates
// nothing and reaches no memory but its own blocks. A record too large for a
// block has an array of its own, freed with it.
class ActivityHistory {
public:
    static constexpr qsizetype kBlockBytes = 64 * 1024;
    // Emptied blocks kept to be filled again; records of uneven sizes can
    // empty two before the newest needs one.
    static constexpr int kMaxSpares = 2;

    explicit ActivityHistory(qsizetype bound);
    ActivityHistory(const ActivityHistory&) = delete;
    ActivityHistory& operator=(const ActivityHistory&) = delete;

    qsizetype size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    // A record, made an object from its JSON on each call.
    QJsonObject at(qsizetype i) const;
    QJsonObject first() const { return at(0); }
    QJsonObject last() const { return at(m_count - 1); }
    // Records appended since the history was made, cleared or not: record i
    // is the (appended() - size() + i)-th, so a reader that kept the objects
    // it made can tell which of them are still here without reading again.
    qint64 appended() const { return m_appended; }

    // Keeps the record, dropping the oldest when the history is full. A
    // call's record is written straight into the history's block, through a
    // buffer the history keeps.
    void append(const ToolCallRecord& record);
    void append(const QJsonObject& record);
    // Empties the history and gives its storage back to the heap.
    void clear();

    // Blocks held, spares included, and records' own arrays.
    qsizetype blockCount() const;
    // Blocks taken from the heap so far (not counting records' own arrays).
    qint64 blocksTaken() const { return m_blocksTaken; }
    // What the history holds on the heap: its blocks, its index and the
    // buffer records are written in.
    qint64 heapBytes() const;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = QJsonObject;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = QJsonObject;

        const_iterator(const ActivityHistory* history, qsizetype i) : m_history(history), m_i(i) {}
        QJsonObject operator*() const { return m_history->at(m_i); }
        const_iterator& operator++()
        {
            ++m_i;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++m_i;
            return before;
        }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;

    private:
        const ActivityHistory* m_history;
        qsizetype m_i;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, m_count}; }

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        qsizetype used = 0;
        qsizetype records = 0;
    };
    // Where a record lies: its block (counted from the first block ever
    // made; counts wrap around), its offset there and its length. A record
    // larger than a block has an array of its own, numbered likewise, and
    // the offset kOwnArray.
    struct Entry {
        quint32 block = 0;
        quint32 offset = 0;
        quint32 length = 0;
    };
    static constexpr quint32 kOwnArray = 0xffffffff;

    const Entry& entry(qsizetype i) const;
    void store(const char* json, qsizetype length);
    Block& blockFor(qsizetype bytes);
    void dropOldest();

    qsizetype m_bound;
    // A ring of m_bound entries, made with the first record; the oldest at m_head.
    std::vector<Entry> m_entries;
    qsizetype m_head = 0;
    qsizetype m_count = 0;
    // Oldest first, so the oldest record lies in the front one.
    std::vector<Block> m_blocks;
    quint32 m_firstBlock = 0;   // the number of m_blocks.front()
    std::vector<std::unique_ptr<char[]>> m_spares;
    qint64 m_blocksTaken = 0;
    qint64 m_appended = 0;
    // The records larger than a block, oldest first, and their sizes.
    std::vector<std::pair<std::unique_ptr<char[]>, qsizetype>> m_large;
    quint32 m_firstLarge = 0;   // the number of m_large.front()
    // Where a call's record is written before it goes into its block.
    QByteArray m_written;
};

} // namespace vn
