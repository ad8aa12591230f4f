#include "app/HandOverPeer.h"

#include <QLocalSocket>
#include <QTimer>

namespace vn {

namespace {

// A request is one short line.
constexpr qint64 MaxRequestBytes = 64 * 1024;

} // namespace

HandOverPeer::HandOverPeer(QLocalSocket* peer, QObject* parent)
    : QObject(parent)
    , socket(peer)
    , silence(new QTimer(this))
{
    socket->setParent(this);
    silence->setSingleShot(true);
    connect(silence, &QTimer::timeout, this, &HandOverPeer::decideActivation);
    connect(socket, &QLocalSocket::readyRead, this, &HandOverPeer::read);
    connect(socket, &QLocalSocket::disconnected, this, [this] {
        // What came before the end is read first; a peer gone without a
        // request was one that asked for the window.
        read();
        if (!decided)
            decideActivation();
    });
    silence->start(FirstWordMs);
    // Bytes may have come with the connection itself.
    QTimer::singleShot(0, this, &HandOverPeer::read);
}

void HandOverPeer::read()
{
    if (decided)
        return;
    heard += socket->read(MaxRequestBytes + 1 - heard.size());
    if (heard.isEmpty())
        return;
    // An older start's "activate", or any bytes that are no request.
    if (heard.front() != '{' || heard.size() > MaxRequestBytes) {
        decideActivation();
        return;
    }
    const qsizetype end = heard.indexOf('\n');
    if (end < 0)
        return;
    const std::optional<HandOverRequest> request = decodeHandOver(heard.left(end));
    if (!request) {
        decideActivation();
        return;
    }
    decided = true;
    silence->stop();
    Q_EMIT requested(*request);
}

void HandOverPeer::decideActivation()
{
    if (decided)
        return;
    decided = true;
    silence->stop();
    lastWord(QByteArray());
    Q_EMIT activation();
}

void HandOverPeer::accept(qint64 pid, int dueMs)
{
    if (socket->state() == QLocalSocket::ConnectedState)
        socket->write(acceptedAnswer(pid, dueMs));
}

void HandOverPeer::refuse(const QString& why)
{
    lastWord(refusedAnswer(why));
}

void HandOverPeer::finish(const QString& said, const QString& error)
{
    lastWord(doneAnswer(said, error));
}

void HandOverPeer::lastWord(const QByteArray& answer)
{
    disconnect(socket, nullptr, this, nullptr);
    if (socket->state() != QLocalSocket::ConnectedState) {
        deleteLater();
        return;
    }
    if (!answer.isEmpty())
        socket->write(answer);
    // The answer leaves before the connection closes.
    connect(socket, &QLocalSocket::disconnected, this, &QObject::deleteLater);
    socket->disconnectFromServer();
}

} // namespace vn
