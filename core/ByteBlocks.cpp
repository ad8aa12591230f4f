#include "core/ByteBlocks.h"

#include <algorithm>
#include <cstring>

namespace vn {

ByteBlocks::ByteBlocks(qsizetype firstBlock) : m_nextBlock(std::clamp<qsizetype>(firstBlock, 64, BlockBytes)) {}

std::pair<QByteArray, char*> ByteBlocks::take(qsizetype size)
{
    if (size + 1 > BlockBytes / 8) {
        QByteArray own(size, Qt::Uninitialized);
        char* out = own.data();
        return {std::move(own), out};
    }
    if (m_block.isNull() || m_used + size + 1 > m_block.size()) {
        qsizetype blockSize = m_nextBlock;
        while (blockSize < size + 1)
            blockSize *= 2;
        m_block = QByteArray(blockSize, Qt::Uninitialized);
        m_used = 0;
        m_nextBlock = std::min(2 * blockSize, BlockBytes);
    }
    // No holder sees the block past its own bytes, so the next string is
    // written in behind it.
    QByteArray::DataPointer view = m_block.data_ptr();
    view.ptr += m_used;
    view.size = size;
    // Each string ends in a 0 as any byte array does.
    view.ptr[size] = '\0';
    m_used += size + 1;
    char* out = view.ptr;
    return {QByteArray(std::move(view)), out};
}

QByteArray ByteBlocks::copy(QByteArrayView bytes)
{
    auto [stored, out] = take(bytes.size());
    if (!bytes.isEmpty())
        std::memcpy(out, bytes.data(), size_t(bytes.size()));
    return std::move(stored);
}

} // namespace vn
