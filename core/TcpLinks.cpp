#include "core/TcpLinks.h"

#include "core/Channel.h"
#include "core/Choices.h"
#include "core/Engine.h"
#include "core/Fail.h"
#include "core/NetworkPeer.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

namespace vn {

TcpLink::TcpLink(Channel& channel, ChannelLinkSide& side)
    : ChannelLink(channel, side)
{
    connect(&channel.engine()->tcpPace(), &TcpPace::resumed, this, [this] { resumePacedReads(); });
}

void TcpLink::watchSocket(QTcpSocket* socket, const QString& peer)
{
    socket->setReadBufferSize(TcpReadAhead);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, peer] { readSocket(socket, peer, true); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket, peer] {
        // What arrived before the end is journaled before the end, paced or
        // not: it is no more than the read-ahead.
        readSocket(socket, peer, false);
        socketEnded(socket, peer);
    });
}

void TcpLink::readSocket(QTcpSocket* socket, const QString& peer, bool paced)
{
    TcpPace& pace = m_channel.engine()->tcpPace();
    // A handler of a piece may close the channel, which lets the socket go
    // (and empties it); what it still holds then belongs to nobody.
    const QPointer<QTcpSocket> alive(socket);
    while (alive && readsFrom(socket) && socket->bytesAvailable() > 0) {
        qint64 limit = Channel::MaxPiece;
        if (paced) {
            // Left where it is, the rest is taken up when the allowance is renewed.
            limit = std::min(limit, pace.room());
            if (limit <= 0)
                return;
        }
        const QByteArray piece = nextPiece(*socket, limit);
        if (piece.isEmpty())
            break;
        if (paced)
            pace.take(piece.size());
        // What the socket still holds, and this loop takes now, came with
        // this piece: to the decoders it is one read.
        const bool more = socket->bytesAvailable() > 0 && (!paced || pace.room() > 0);
        m_channel.receive(piece, peer, more);
    }
}

void TcpClientLink::open(bool)
{
    m_tcpSocket = new QTcpSocket(&m_channel);
    watchSocket(m_tcpSocket, QString());
    connect(m_tcpSocket, &QTcpSocket::connected, this, [this] {
        m_side.setLocalAddress(peerName(m_tcpSocket->localAddress(), m_tcpSocket->localPort()));
        m_side.status(ConnectionState::Connected);
    });
    connect(m_tcpSocket, &QTcpSocket::errorOccurred, this, [this] {
        // Qt tells of a peer's close as an error before the end; what the
        // socket still holds arrived before it, and is journaled before it.
        readSocket(m_tcpSocket, QString(), false);
        if (m_tcpSocket) // a piece's handler may have closed the channel
            m_side.status(ConnectionState::Error, m_tcpSocket->errorString());
    });
    m_side.status(ConnectionState::Connecting);
    m_tcpSocket->connectToHost(m_channel.config().host, quint16(m_channel.config().network_port), QIODevice::ReadWrite,
                               QAbstractSocket::AnyIPProtocol);
}

void TcpClientLink::release()
{
    if (m_tcpSocket) {
        dispose(m_tcpSocket);
        m_tcpSocket->abort();
    }
    m_tcpSocket = nullptr;
}

qint64 TcpClientLink::write(const QByteArray& data, const QString&)
{
    return m_tcpSocket ? m_tcpSocket->write(data) : -1;
}

bool TcpClientLink::readsFrom(const QTcpSocket* socket) const
{
    return socket && socket == m_tcpSocket;
}

void TcpClientLink::socketEnded(QTcpSocket*, const QString&)
{
    m_side.status(ConnectionState::Closed);
}

void TcpClientLink::resumePacedReads()
{
    if (m_tcpSocket)
        readSocket(m_tcpSocket, QString(), true);
}

void TcpServerLink::open(bool)
{
    const QHostAddress address = bindAddress(m_channel.config().bind_host);
    m_tcpServer = new QTcpServer(&m_channel);
    m_tcpServer->setMaxPendingConnections(16);
    if (!m_tcpServer->listen(address, quint16(m_channel.config().bind_port)))
        fail(m_tcpServer->errorString());
    m_side.setLocalAddress(peerName(m_tcpServer->serverAddress(), m_tcpServer->serverPort()));
    connect(m_tcpServer, &QTcpServer::newConnection, this, &TcpServerLink::acceptClients);
    m_side.status(ConnectionState::Listening);
}

void TcpServerLink::release()
{
    if (m_tcpServer) {
        dispose(m_tcpServer);
        m_tcpServer->close();
    }
    for (auto& [peer, socket] : m_clients) {
        dispose(socket);
        socket->abort();
    }
    m_clients.clear();
    m_tcpServer = nullptr;
}

qint64 TcpServerLink::write(const QByteArray& data, const QString& peer)
{
    if (!m_tcpServer)
        return -1;
    QString target = peer;
    if (target.isEmpty() && m_clients.size() == 1)
        target = m_clients.begin()->first;
    const auto it = target.isEmpty() ? m_clients.end() : m_clients.find(target);
    if (it == m_clients.end()) {
        const QString choose = QStringLiteral("请选择目标 TCP 客户端");
        if (target.isEmpty())
            fail(choose);
        QStringList connected;
        for (const auto& client : m_clients)
            connected.append(client.first);
        fail(choose + QStringLiteral("：%1 未连接；%2").arg(shownValue(target, ShownAs::Text),
                 connected.isEmpty() ? QStringLiteral("当前没有已连接的客户端")
                                     : QStringLiteral("已连接：") + connected.join(QStringLiteral("、"))));
    }
    return it->second->write(data);
}

bool TcpServerLink::readsFrom(const QTcpSocket* socket) const
{
    for (const auto& entry : m_clients) {
        if (entry.second == socket)
            return true;
    }
    return false;
}

void TcpServerLink::socketEnded(QTcpSocket* socket, const QString& peer)
{
    const auto it = m_clients.find(peer);
    if (it != m_clients.end() && it->second == socket) {
        m_clients.erase(it);
        m_side.recordPeer(peer, false);
    }
    dispose(socket);
    m_channel.engine()->channelChanged();
}

void TcpServerLink::resumePacedReads()
{
    // A copy: a piece's handlers may change the clients.
    const std::map<QString, QTcpSocket*> waiting = m_clients;
    for (const auto& [peer, socket] : waiting) {
        if (readsFrom(socket))
            readSocket(socket, peer, true);
    }
}

void TcpServerLink::acceptClients()
{
    while (m_tcpServer && m_tcpServer->hasPendingConnections()) {
        QTcpSocket* socket = m_tcpServer->nextPendingConnection();
        if (!socket)
            break;
        if (m_clients.size() > 15) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setParent(&m_channel);
        const QString peer = peerName(socket->peerAddress(), socket->peerPort());
        m_clients[peer] = socket;
        watchSocket(socket, peer);
        m_side.recordPeer(peer, true);
    }
    m_channel.engine()->channelChanged();
}

} // namespace vn
