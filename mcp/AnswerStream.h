#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <vector>

class QTcpSocket;

namespace vn {

// A part of an answer: bytes written as they are, or compact JSON written as
// the inside of a JSON string, escaped only as it leaves. `size` is what it
// becomes on the way out.
struct AnswerPiece {
    QByteArray bytes;
    qsizetype size = 0;
    bool escaped = false;

    static AnswerPiece plain(const QByteArray& bytes) { return {bytes, bytes.size(), false}; }
    static AnswerPiece escapedCompact(const QByteArray& bytes, qsizetype escapedSize)
    {
        return {bytes, escapedSize, true};
    }
};

// A large answer handed to its connection a slice at a time, as the agent
// takes it. Written in one go, a journal read of many megabytes costs the
// turn of the event loop that builds it a fresh buffer of that size (a page
// fault every 4 KiB), and the socket then hands all of it to the kernel in
// the turns after; eight agents reading at once held everything else on the
// loop for a quarter of a second. A slice is copied from the pieces (which
// share the journal's bytes), escaping those that go into a JSON string, only
// when the socket has less than two left to write, so a turn copies about a slice per connection, and a slow
// agent holds no more than two in the program. Smaller slices cost more
// turns than they save: the socket hands the kernel one slice a turn, and
// at 256 KiB eight agents on a busy window got half of what they read.
//
// A child of the socket, so it ends with its connection. The connection is
// closed once the last slice is written, or aborted when the agent has taken
// nothing for `stallTimeoutMs`. What the agent took is what left the
// system's send queue: with a large send buffer Qt may go many seconds
// without handing the system more while a slow agent reads steadily, and
// such an agent must get its whole answer.
class AnswerStream : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype SliceBytes = 1024 * 1024;
    static constexpr qsizetype QueuedBytes = 2 * SliceBytes;
    // How often it looks whether the agent took anything, at most.
    static constexpr int CheckMs = 1000;

    // `pieces` are the whole HTTP answer, head included, in order.
    static void start(QTcpSocket* socket, std::vector<AnswerPiece> pieces, int stallTimeoutMs);

private:
    AnswerStream(QTcpSocket* socket, std::vector<AnswerPiece> pieces, int stallTimeoutMs);
    void pump();
    void written(qint64 bytes);
    void check();

    QTcpSocket* socket;
    std::vector<AnswerPiece> pieces;
    std::size_t piece = 0;  // the next piece to copy
    qsizetype offset = 0;   // how much of its bytes is already copied
    int stallTimeoutMs;
    qint64 handed = 0;      // bytes the socket handed to the system
    qint64 taken = 0;       // bytes the agent had taken when last seen to take any
    QElapsedTimer sinceTaken;
    QTimer watch;
};

} // namespace vn
