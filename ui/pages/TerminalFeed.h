#pragma once

#include <QByteArray>
#include <QString>

#include <deque>
#include <vector>

namespace vn {

class TerminalView;

// The received bytes on their way to a page's terminal. The terminal's
// interpreter costs far more a byte than reading the journal, so a page hands
// it no more than a tick's time allows and keeps the rest for the next tick.
// When more waits than it could work off, the oldest is skipped: the terminal
// starts afresh with the newest bytes, from the start of a line.
class TerminalFeed {
public:
    // Bytes waiting beyond this are more than the terminal catches up on.
    static constexpr qsizetype kMaxWaiting = 256 * 1024;
    // What it goes on with after a skip.
    static constexpr qsizetype kKeptAfterSkip = 32 * 1024;
    // Handed over in a tick whatever the time, so that a quiet link never waits.
    static constexpr qsizetype kFloor = 16 * 1024;
    // What waits for a terminal that has never been shown, at most; when more
    // comes, the oldest goes, down to half of it.
    static constexpr qsizetype kMaxHeld = 1024 * 1024;
    // Lines the terminal keeps (its history and a screen): older lines skipped
    // while it waits are ones it would not have kept either.
    static constexpr qsizetype kKeptLines = 10000 + 200;
    // What comes for a terminal not yet shown between two looks at how many
    // lines wait: beyond kKeptLines, the oldest go without a word.
    static constexpr qsizetype kLineLookBytes = 64 * 1024;
    // Held bytes are deflated in blocks of at most this: a block inflates in
    // well under a millisecond, and cutting or handing over bytes inflates
    // only the block they are in.
    static constexpr qsizetype kBlockBytes = 64 * 1024;
    // Deflated at most at one look (about a millisecond's work), so that the
    // cost of a tick stays bounded however fast the link.
    static constexpr qsizetype kPackPerHold = 64 * 1024;

    explicit TerminalFeed(TerminalView& terminal) : m_terminal(terminal) {}

    void add(const QByteArray& bytes);
    // The terminal is reset at this point of the stream, before the bytes added after.
    void resetHere(const QString& encoding);
    // Forgets what waits; returns its size.
    qsizetype clear();
    qsizetype waiting() const { return m_waiting; }

    // Hands bytes to the terminal until the time is spent (the floor always
    // goes); returns how many bytes were skipped first. What was held for it
    // is worked off at that pace, without being skipped for its size.
    qsizetype run(qint64 budgetNanos, const QString& encoding);

    // For a terminal that has never been shown: its grid is not the size it
    // will have, and what it wraps now would stay wrapped so. The bytes wait
    // instead, up to kMaxHeld; returns how many bytes were skipped that the
    // terminal would have kept.
    qsizetype hold(const QString& encoding);
    qsizetype held() const { return m_held; }

private:
    // Bytes of a piece. While they are held, all but the newest piece wait
    // deflated (text takes a fraction of its size so), a block at a time, with
    // what it takes to count and cut lines without inflating every block.
    struct Block {
        QByteArray data;   // deflated when packed
        qsizetype size = 0;   // inflated
        qsizetype lines = 0;   // its '\n'
        bool packed = false;   // some bytes are worth no less deflated
    };
    struct Piece {
        std::vector<Block> blocks;
        qsizetype offset = 0;   // of the front block, handed over or skipped already
        qsizetype offsetLines = 0;   // the '\n' in that part
        qsizetype left = 0;   // what has not been handed over or skipped
        bool started = false;   // some has been: nothing joins it any more
        bool resetFirst = false;
        bool sealed = false;   // packed: no more bytes join it
        QString encoding;

        qsizetype lines() const;
        void drop(qsizetype count);
        QByteArray take(qsizetype count);
        // The bytes up to the first line feed that waits, that included, or
        // -1 when none waits.
        qsizetype toLineStart() const;
        void pack();
    };
    qsizetype skipOldest(const QString& encoding, qsizetype kept);
    // The bytes of the newest `lines` whole lines and what follows them, or
    // -1 when fewer lines wait.
    qsizetype newestLines(qsizetype lines) const;
    // Deflates the pieces that no more bytes join.
    void pack();

    TerminalView& m_terminal;
    std::deque<Piece> m_pieces;
    qsizetype m_waiting = 0;
    qsizetype m_held = 0;   // the oldest of what waits, held while the terminal was not shown
    qsizetype m_linesLooked = 0;   // what waited at the last count of its lines
};

} // namespace vn
