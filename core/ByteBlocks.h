#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <utility>

namespace vn {

// Byte strings written one after another into blocks taken from the heap
// whole and given back whole. Strings kept one by one would each take a small
// piece of the heap, and a store turning over for hours beside everything
// else would leave a live one on nearly every page of it: the memory of a
// closed page could not go back to the system.
//
// Each string is a byte array of its own that shares its block's count of
// holders: the block goes once the last string in it is dropped and the last
// answer holding one has left. A string of over an eighth of a full block has
// an array of its own.
class ByteBlocks {
public:
    static constexpr qsizetype BlockBytes = 64 * 1024;

    // Blocks start at `firstBlock` bytes and double up to BlockBytes, so that
    // a store that only ever holds a few strings takes little.
    explicit ByteBlocks(qsizetype firstBlock = BlockBytes);

    // Room for a string of `size` bytes: the string as stored, and where to
    // write it. Every byte of it must be written before it is read.
    std::pair<QByteArray, char*> take(qsizetype size);
    // A stored copy of `bytes`.
    QByteArray copy(QByteArrayView bytes);

private:
    QByteArray m_block;
    qsizetype m_used = 0;
    qsizetype m_nextBlock;
};

} // namespace vn
