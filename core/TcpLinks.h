#pragma once

#include "core/ChannelLink.h"

#include <map>

class QTcpServer;
class QTcpSocket;

namespace vn {

// What the two TCP transports share: a connected socket is read whole on
// each readyRead as far as the engine's TCP allowance goes (TcpPace: only TCP
// is paced), the rest when the allowance is renewed, and everything it still
// holds before its end.
class TcpLink : public ChannelLink {
public:
    // What Qt keeps read ahead for one socket. A socket is read whole on
    // each readyRead (as far as the engine's TcpPace allows), so one turn of
    // the loop takes at most this much from it; while the window is busy or
    // the allowance is used up the kernel's buffer fills and TCP slows the
    // sender down, instead of one large read arriving once the loop is back.
    static constexpr qint64 TcpReadAhead = 262144;

    TcpLink(Channel& channel, ChannelLinkSide& side);

protected:
    // Connects a socket's data and end to the channel; `peer` is empty for
    // the tcp-client's own socket, the client's peer name on a server.
    void watchSocket(QTcpSocket* socket, const QString& peer);
    // The socket ended, after everything it held was journaled.
    virtual void socketEnded(QTcpSocket* socket, const QString& peer) = 0;
    // The engine renewed the allowance: reads left waiting go on.
    virtual void resumePacedReads() = 0;
    // Whether the socket is still one this link reads (a read stops once a
    // handler of its data has let the socket go).
    virtual bool readsFrom(const QTcpSocket* socket) const = 0;
    // Hands what the socket holds to the channel in pieces of at most
    // Channel::MaxPiece, in order; `paced` stops where the engine's TCP
    // allowance does, the rest waiting in the socket until it is renewed.
    void readSocket(QTcpSocket* socket, const QString& peer, bool paced);
};

// A TCP client: one socket, connected to config.host and network_port.
class TcpClientLink : public TcpLink {
public:
    using TcpLink::TcpLink;

    void open(bool wasReconnecting) override;
    void release() override;
    qint64 write(const QByteArray& data, const QString& peer) override;

    QTcpSocket* tcpSocket() const { return m_tcpSocket; }

private:
    void socketEnded(QTcpSocket* socket, const QString& peer) override;
    void resumePacedReads() override;
    bool readsFrom(const QTcpSocket* socket) const override;

    QTcpSocket* m_tcpSocket = nullptr;
};

// A TCP server on config.bind_host and bind_port, with up to 16 clients
// keyed by peer name; a send names the client it goes to.
class TcpServerLink : public TcpLink {
public:
    using TcpLink::TcpLink;

    void open(bool wasReconnecting) override;
    void release() override;
    qint64 write(const QByteArray& data, const QString& peer) override;

    QTcpServer* tcpServer() const { return m_tcpServer; }
    const std::map<QString, QTcpSocket*>& clients() const { return m_clients; }

private:
    void socketEnded(QTcpSocket* socket, const QString& peer) override;
    void resumePacedReads() override;
    bool readsFrom(const QTcpSocket* socket) const override;
    void acceptClients();

    QTcpServer* m_tcpServer = nullptr;
    std::map<QString, QTcpSocket*> m_clients;
};

} // namespace vn
