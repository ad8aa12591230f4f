#include "core/UdpLink.h"

#include "core/Channel.h"
#include "core/Choices.h"
#include "core/Fail.h"
#include "core/NetworkPeer.h"

#include "platform/SocketQueues.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace vn {

void UdpLink::open(bool)
{
    const QHostAddress address = bindAddress(m_channel.config().bind_host);
    m_udpSocket = new QUdpSocket(&m_channel);
    if (!m_udpSocket->bind(address, quint16(m_channel.config().bind_port)))
        fail(m_udpSocket->errorString());
    m_channel.setLocalAddress(peerName(m_udpSocket->localAddress(), m_udpSocket->localPort()));
    // UDP cannot slow its senders: what arrives while the window is busy must
    // fit in the kernel's buffer, which is small by default.
    m_udpSocket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, UdpReceiveRequest);
    m_udpReceiveBuffer = m_udpSocket->socketOption(QAbstractSocket::ReceiveBufferSizeSocketOption).toInt();
    m_udpDropsSeen = 0;
    connect(m_udpSocket, &QUdpSocket::readyRead, this, &UdpLink::readDatagrams);
    m_channel.status(ConnectionState::Connected);
}

void UdpLink::release()
{
    if (m_udpSocket) {
        dispose(m_udpSocket);
        m_udpSocket->close();
    }
    m_udpSocket = nullptr;
}

qint64 UdpLink::write(const QByteArray& data, const QString& peer)
{
    if (!m_udpSocket)
        return -1;
    QString host = m_channel.config().host;
    int port = m_channel.config().network_port;
    if (!peer.isEmpty()) {
        const qsizetype colon = peer.lastIndexOf(QLatin1Char(':'));
        host = colon < 0 ? peer : peer.left(colon);
        bool ok = false;
        port = colon < 0 ? 0 : peer.mid(colon + 1).toInt(&ok);
        if (!ok)
            port = 0;
    }
    const QHostAddress address(host);
    if (address.isNull() || port < 1 || port > 65535)
        fail(QStringLiteral("UDP 目标需要有效 IP:端口（端口 1..65535），收到的是 %1")
                 .arg(shownValue(peer.isEmpty() ? host + QLatin1Char(':') + QString::number(port) : peer,
                                 ShownAs::Text)));
    return m_udpSocket->writeDatagram(data, address, quint16(port));
}

void UdpLink::readDatagrams()
{
    // A few milliseconds' worth a turn: senders faster than the journal must
    // not keep this turn of the loop going. Once a datagram has been taken Qt
    // watches the socket again, and what is left raises readyRead on the
    // next turn.
    QElapsedTimer clock;
    clock.start();
    QUdpSocket* const socket = m_udpSocket;
    for (int taken = 0; socket && m_udpSocket == socket && socket->hasPendingDatagrams();) {
        const QNetworkDatagram datagram = socket->receiveDatagram();
        m_channel.receive(datagram.data(), peerName(datagram.senderAddress(), quint16(datagram.senderPort())));
        if (++taken >= UdpTurnDatagrams || clock.nsecsElapsed() >= UdpTurnNanos)
            break;
    }
    // What the system dropped because the buffer was full never reaches the
    // journal; the pages say how many.
    if (socket && m_udpSocket == socket) {
        const qint64 dropped = droppedDatagrams(socket->socketDescriptor());
        if (dropped > m_udpDropsSeen) {
            m_datagramsDropped += dropped - m_udpDropsSeen;
            // Nor the recording: it says when and how many.
            m_channel.recordNotice(QStringLiteral("系统丢弃了 %1 个数据报（接收缓冲区已满，程序读取之前）")
                                       .arg(dropped - m_udpDropsSeen));
            m_udpDropsSeen = dropped;
        }
    }
}

} // namespace vn
