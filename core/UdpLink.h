#pragma once

#include "core/ChannelLink.h"

class QUdpSocket;

namespace vn {

// A UDP socket bound to config.bind_host and bind_port: each datagram is one
// receive from its sender's peer name, and a send goes to the peer it names
// (config.host and network_port when it names none).
class UdpLink : public ChannelLink {
public:
    // The receive buffer the socket asks the kernel for, so that datagrams
    // arriving while the window is busy wait instead of being dropped; the
    // system may grant less (udpReceiveBuffer).
    static constexpr int UdpReceiveRequest = 8388608;
    // What one turn of the event loop may spend taking datagrams. Small ones
    // from a fast sender come by the thousand between two turns, and each
    // is a journal event; the rest waits in the socket's buffer for the
    // next turn.
    static constexpr qint64 UdpTurnNanos = 3'000'000;
    static constexpr int UdpTurnDatagrams = 512;

    using ChannelLink::ChannelLink;

    void open(bool wasReconnecting) override;
    void release() override;
    qint64 write(const QByteArray& data, const QString& peer) override;

    QUdpSocket* udpSocket() const { return m_udpSocket; }
    // The socket's receive buffer as the system reports it after the request
    // (Linux reports twice what it lets data use, capped by
    // net.core.rmem_max); 0 until a socket is bound.
    int udpReceiveBuffer() const { return m_udpReceiveBuffer; }
    // Datagrams the system dropped before the channel read them (its receive
    // buffer was full), over every socket the channel had.
    qint64 datagramsDropped() const { return m_datagramsDropped; }

private:
    void readDatagrams();

    QUdpSocket* m_udpSocket = nullptr;
    int m_udpReceiveBuffer = 0;
    qint64 m_datagramsDropped = 0;
    qint64 m_udpDropsSeen = 0;   // the socket's own count of dropped datagrams, last read
};

} // namespace vn
