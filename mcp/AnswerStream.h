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

// The pieces written out in one go, as an answer too small to stream is:
// the escaped ones escaped, the others as they are.
QByteArray joinedPieces(const std::vector<AnswerPiece>& pieces);
// The same, appended to `out` (an answer's head).
void appendPieces(QByteArray& out, const std::vector<AnswerPiece>& pieces);

// Ends a connection so that its agent cannot take what it got for a whole
// answer: anything still queued is dropped and the agent sees the
// connection reset. An orderly close after part of an answer would read,
// to a client that trusts the end of the connection, as a shorter answer.
void resetConnection(QTcpSocket* socket);

// Lets go of an agent that stops taking its answer: once nothing more of it
// has left the system's send queue for `stallTimeoutMs`, the connection is
// reset. What the agent took is what left that queue: with a large send
// buffer Qt may go many seconds without handing the system more while a
// slow agent reads steadily, and such an agent must get its whole answer.
// A child of the socket, so it ends with its connection; its timer stands
// in for the connection's time limit once the answer has begun.
class AnswerWatch : public QObject {
    Q_OBJECT
public:
    // How often it looks whether the agent took anything, at most.
    static constexpr int CheckMs = 1000;

    static void start(QTcpSocket* socket, int stallTimeoutMs);

private:
    AnswerWatch(QTcpSocket* socket, int stallTimeoutMs);
    void check();

    QTcpSocket* socket;
    int stallTimeoutMs;
    qint64 handed = 0;      // bytes the socket handed to the system
    qint64 taken = 0;       // bytes the agent had taken when last seen to take any
    QElapsedTimer sinceTaken;
    QTimer timer;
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
// closed once the last slice is written, and reset when the agent stops
// taking the answer (AnswerWatch) or when what went out is not the length
// the head announced.
class AnswerStream : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype SliceBytes = 1024 * 1024;
    static constexpr qsizetype QueuedBytes = 2 * SliceBytes;

    // `pieces` are the whole HTTP answer, head included, in order.
    static void start(QTcpSocket* socket, std::vector<AnswerPiece> pieces, int stallTimeoutMs);

private:
    AnswerStream(QTcpSocket* socket, std::vector<AnswerPiece> pieces);
    void pump();

    QTcpSocket* socket;
    std::vector<AnswerPiece> pieces;
    std::size_t piece = 0;  // the next piece to copy
    qsizetype offset = 0;   // how much of its bytes is already copied
    qsizetype pieceOut = 0; // what the piece became so far on the way out
};

} // namespace vn
