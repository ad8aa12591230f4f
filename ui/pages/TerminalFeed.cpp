#include "ui/pages/TerminalFeed.h"

#include "ui/views/TerminalView.h"

#include <QElapsedTimer>

#include <algorithm>

namespace vn {

namespace {

// Small enough that the time is looked at often at the interpreter's pace.
constexpr qsizetype kSlice = 2048;
// Fast deflating: a busy page behind others packs what it receives every
// tick, and text shrinks nearly as much so as at the slower levels.
constexpr int kDeflateLevel = 1;

qsizetype lineFeeds(const QByteArray& bytes, qsizetype from, qsizetype to)
{
    return std::count(bytes.constData() + from, bytes.constData() + to, '\n');
}

QByteArray inflated(const QByteArray& data, bool packed)
{
    return packed ? qUncompress(data) : data;
}

} // namespace

qsizetype TerminalFeed::Piece::lines() const
{
    qsizetype count = -offsetLines;
    for (const Block& block : blocks)
        count += block.lines;
    return count;
}

void TerminalFeed::Piece::drop(qsizetype count)
{
    left -= count;
    started = started || count > 0;
    while (count > 0) {
        Block& front = blocks.front();
        const qsizetype rest = front.size - offset;
        if (count >= rest) {
            count -= rest;
            blocks.erase(blocks.begin());
            offset = 0;
            offsetLines = 0;
            continue;
        }
        offsetLines += lineFeeds(inflated(front.data, front.packed), offset, offset + count);
        offset += count;
        count = 0;
    }
}

QByteArray TerminalFeed::Piece::take(qsizetype count)
{
    QByteArray bytes;
    while (bytes.size() < count) {
        // What was held is inflated a block at a time, as the terminal comes
        // to it; a slice may end in the next block.
        Block& block = blocks.front();
        if (block.packed) {
            block.data = qUncompress(block.data);
            block.packed = false;
        }
        const qsizetype size = std::min(count - bytes.size(), block.size - offset);
        if (bytes.isEmpty() && offset == 0 && size == block.size)
            bytes = block.data;
        else
            bytes += QByteArrayView(block.data).sliced(offset, size);
        drop(size);
    }
    return bytes;
}

qsizetype TerminalFeed::Piece::toLineStart() const
{
    // Only the block with the line feed is inflated: the others are known to
    // have none.
    qsizetype before = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block& block = blocks[i];
        const qsizetype from = i == 0 ? offset : 0;
        if (block.lines - (i == 0 ? offsetLines : 0) > 0)
            return before + inflated(block.data, block.packed).indexOf('\n', from) + 1 - from;
        before += block.size - from;
    }
    return -1;
}

void TerminalFeed::Piece::pack()
{
    std::vector<Block> packed;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        Block& block = blocks[i];
        if (block.packed) {
            packed.push_back(std::move(block));
            continue;
        }
        QByteArray bytes = std::move(block.data);
        if (i == 0 && offset > 0) {
            bytes = bytes.mid(offset);
            offset = 0;
            offsetLines = 0;
        }
        for (qsizetype at = 0; at < bytes.size(); at += kBlockBytes) {
            const QByteArray part = bytes.mid(at, kBlockBytes);
            QByteArray data = qCompress(part, kDeflateLevel);
            const bool smaller = data.size() < part.size();
            if (!smaller)
                data = part;
            // Deflating leaves room for the worst case, and a part has its
            // piece's room: the block keeps only its bytes.
            data.squeeze();
            packed.push_back(Block{std::move(data), part.size(), part.count('\n'), smaller});
        }
    }
    blocks = std::move(packed);
    sealed = true;
}

void TerminalFeed::add(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    if (!m_pieces.empty() && !m_pieces.back().resetFirst && !m_pieces.back().started
        && m_pieces.back().left < kSlice * 8) {
        Piece& back = m_pieces.back();
        if (back.blocks.empty() || back.blocks.back().packed)
            back.blocks.push_back(Block{});
        Block& block = back.blocks.back();
        block.data += bytes;
        block.size += bytes.size();
        block.lines += bytes.count('\n');
        back.left += bytes.size();
    } else {
        Piece piece;
        piece.blocks.push_back(Block{bytes, bytes.size(), bytes.count('\n'), false});
        piece.left = bytes.size();
        m_pieces.push_back(std::move(piece));
    }
    m_waiting += bytes.size();
}

void TerminalFeed::resetHere(const QString& encoding)
{
    // What waits before a reset would be wiped by it at once; a reset with
    // nothing after it still has to happen.
    Piece piece;
    piece.resetFirst = true;
    piece.encoding = encoding;
    m_pieces.push_back(std::move(piece));
}

qsizetype TerminalFeed::clear()
{
    const qsizetype dropped = m_waiting;
    m_pieces.clear();
    m_waiting = 0;
    m_held = 0;
    m_linesLooked = 0;
    return dropped;
}

qsizetype TerminalFeed::skipOldest(const QString& encoding, qsizetype kept)
{
    qsizetype skipped = 0;
    while (!m_pieces.empty()) {
        Piece& front = m_pieces.front();
        const qsizetype left = front.left;
        if (m_waiting - left < kept) {
            const qsizetype drop = m_waiting - kept;
            front.drop(drop);
            skipped += drop;
            m_waiting -= drop;
            break;
        }
        skipped += left;
        m_waiting -= left;
        m_pieces.pop_front();
    }
    // Go on from the start of a line, so that no half line or half sequence
    // opens the fresh screen.
    if (!m_pieces.empty()) {
        Piece& front = m_pieces.front();
        const qsizetype drop = front.toLineStart();
        if (drop >= 0) {
            front.drop(drop);
            skipped += drop;
            m_waiting -= drop;
        }
        front.resetFirst = true;
        front.encoding = encoding;
    } else {
        Piece piece;
        piece.resetFirst = true;
        piece.encoding = encoding;
        m_pieces.push_back(std::move(piece));
    }
    m_held = std::max<qsizetype>(0, m_held - skipped);
    return skipped;
}

qsizetype TerminalFeed::newestLines(qsizetype lines) const
{
    qsizetype found = 0;
    qsizetype bytes = 0;
    for (auto piece = m_pieces.rbegin(); piece != m_pieces.rend(); ++piece) {
        for (std::size_t i = piece->blocks.size(); i-- > 0;) {
            const Block& block = piece->blocks[i];
            const qsizetype from = i == 0 ? piece->offset : 0;
            // A block the count goes through whole is not inflated.
            const qsizetype blockLines = block.lines - (i == 0 ? piece->offsetLines : 0);
            if (found + blockLines <= lines) {
                found += blockLines;
                bytes += block.size - from;
                continue;
            }
            const QByteArray data = inflated(block.data, block.packed);
            const char* begin = data.constData() + from;
            for (const char* at = data.constData() + data.size(); at != begin;) {
                --at;
                if (*at == '\n' && ++found > lines)
                    return bytes;
                ++bytes;
            }
        }
    }
    return -1;
}

void TerminalFeed::pack()
{
    // The newest piece may still grow. The others are deflated oldest first,
    // no more than kPackPerHold a look: a fast link held for a page behind
    // others would otherwise deflate megabytes a second on the window's
    // thread, most of them to be skipped soon after. What is not deflated
    // yet still counts against kMaxHeld as it always did.
    qsizetype packed = 0;
    for (std::size_t i = 0; i + 1 < m_pieces.size() && packed < kPackPerHold; ++i) {
        Piece& piece = m_pieces[i];
        if (piece.sealed)
            continue;
        packed += piece.left;
        piece.pack();
    }
}

qsizetype TerminalFeed::hold(const QString& encoding)
{
    qsizetype lost = 0;
    // A terminal keeps its newest lines only: older ones need not wait for it
    // (a page that is never shown as a terminal would hold a megabyte of
    // them). Counted now and then, as the count walks what waits.
    if (m_waiting < m_linesLooked)
        m_linesLooked = m_waiting;
    if (m_waiting - m_linesLooked >= kLineLookBytes) {
        const qsizetype kept = newestLines(kKeptLines + 1);
        if (kept >= 0)
            skipOldest(encoding, kept);
        m_linesLooked = m_waiting;
    }
    if (m_waiting > kMaxHeld) {
        const qsizetype skipped = skipOldest(encoding, kMaxHeld / 2);
        // Lines beyond what the terminal keeps would have left it anyway.
        qsizetype lines = 0;
        for (const Piece& piece : m_pieces)
            lines += piece.lines();
        if (lines < kKeptLines)
            lost = skipped;
    }
    pack();
    m_held = m_waiting;
    return lost;
}

qsizetype TerminalFeed::run(qint64 budgetNanos, const QString& encoding)
{
    const qsizetype skipped = m_waiting - m_held > kMaxWaiting ? skipOldest(encoding, kKeptAfterSkip) : 0;
    QElapsedTimer clock;
    clock.start();
    qsizetype handed = 0;
    while (!m_pieces.empty()) {
        if (handed >= kFloor && clock.nsecsElapsed() >= budgetNanos)
            break;
        Piece& front = m_pieces.front();
        if (front.resetFirst) {
            m_terminal.reset(front.encoding);
            front.resetFirst = false;
        }
        const qsizetype size = std::min(kSlice, front.left);
        if (size > 0) {
            m_terminal.feed(front.take(size));
            m_waiting -= size;
            m_held = std::max<qsizetype>(0, m_held - size);
            handed += size;
        }
        if (front.left == 0)
            m_pieces.pop_front();
    }
    return skipped;
}

} // namespace vn
