#include "mcp/AnswerStream.h"

#include "mcp/JsonText.h"
#include "platform/SocketQueues.h"

#include <QTcpSocket>

#include <algorithm>

namespace vn {

QByteArray joinedPieces(const std::vector<AnswerPiece>& pieces)
{
    QByteArray joined;
    appendPieces(joined, pieces);
    return joined;
}

void appendPieces(QByteArray& out, const std::vector<AnswerPiece>& pieces)
{
    qsizetype length = 0;
    for (const AnswerPiece& piece : pieces)
        length += piece.size;
    out.reserve(out.size() + length);
    for (const AnswerPiece& piece : pieces) {
        if (piece.escaped)
            appendCompactEscaped(out, piece.bytes.constData(), piece.bytes.size());
        else
            out += piece.bytes;
    }
}

void resetConnection(QTcpSocket* socket)
{
    if (socket->state() == QAbstractSocket::UnconnectedState)
        return;
    resetWhenClosed(socket->socketDescriptor());
    socket->abort();
}

void AnswerWatch::start(QTcpSocket* socket, int stallTimeoutMs)
{
    new AnswerWatch(socket, stallTimeoutMs);
}

AnswerWatch::AnswerWatch(QTcpSocket* socket_, int stallTimeoutMs_)
    : QObject(socket_), socket(socket_), stallTimeoutMs(stallTimeoutMs_)
{
    sinceTaken.start();
    timer.setInterval(std::clamp(stallTimeoutMs / 4, 10, CheckMs));
    connect(&timer, &QTimer::timeout, this, &AnswerWatch::check);
    timer.start();
    connect(socket, &QIODevice::bytesWritten, this, [this](qint64 bytes) { handed += bytes; });
}

void AnswerWatch::check()
{
    // Handed to the system and gone from its send queue: the agent's side
    // has it. Where the system does not tell, what Qt hands over counts.
    const qint64 queued = bytesNotYetTaken(socket->socketDescriptor());
    const qint64 now = handed - std::max<qint64>(0, queued);
    if (now > taken) {
        taken = now;
        sinceTaken.restart();
    } else if (sinceTaken.elapsed() >= stallTimeoutMs) {
        timer.stop();
        resetConnection(socket);
    }
}

void AnswerStream::start(QTcpSocket* socket, std::vector<AnswerPiece> pieces, int stallTimeoutMs)
{
    AnswerWatch::start(socket, stallTimeoutMs);
    auto* stream = new AnswerStream(socket, std::move(pieces));
    stream->pump();
}

AnswerStream::AnswerStream(QTcpSocket* socket_, std::vector<AnswerPiece> pieces_)
    : QObject(socket_), socket(socket_), pieces(std::move(pieces_))
{
    connect(socket, &QIODevice::bytesWritten, this, &AnswerStream::pump);
}

void AnswerStream::pump()
{
    if (socket->state() != QAbstractSocket::ConnectedState || piece == pieces.size())
        return;
    while (piece < pieces.size() && socket->bytesToWrite() < QueuedBytes) {
        QByteArray slice;
        slice.reserve(SliceBytes + 1);
        while (piece < pieces.size() && slice.size() < SliceBytes) {
            AnswerPiece& next = pieces[piece];
            const char* from = next.bytes.constData() + offset;
            const qsizetype left = next.bytes.size() - offset;
            const qsizetype before = slice.size();
            if (next.escaped) {
                offset += appendCompactEscaped(slice, from, left, SliceBytes);
            } else {
                const qsizetype take = std::min(left, SliceBytes - slice.size());
                slice.append(from, take);
                offset += take;
            }
            pieceOut += slice.size() - before;
            if (offset == next.bytes.size()) {
                // The head announced the piece's size: a piece that came out
                // otherwise would make the answer look whole when it is not,
                // or run past its end.
                if (pieceOut != next.size) {
                    resetConnection(socket);
                    return;
                }
                // Let go of the journal's bytes as soon as they are copied.
                next.bytes = QByteArray();
                ++piece;
                offset = 0;
                pieceOut = 0;
            }
        }
        if (socket->write(slice) != slice.size()) {
            resetConnection(socket);
            return;
        }
    }
    if (piece == pieces.size()) {
        // Closes once what is queued has gone out; the watch goes on until
        // then, for an agent that stops taking the end of its answer.
        socket->disconnectFromHost();
    }
}

} // namespace vn
