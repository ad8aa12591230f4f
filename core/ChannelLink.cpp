/*
 * Builds the transport link for a channel's kind and holds the helpers its subclasses share. make
 * chooses the subclass from the kind's endpoint and, for network kinds, its peer set. The base
 * keeps the channel reference and a copy of the kind name.
 */
#include "core/ChannelLink.h"

#include "core/Channel.h"
#include "core/DemoLink.h"
#include "core/PlaybackLink.h"
#include "core/SerialLink.h"
#include "core/SshLink.h"
#include "core/TcpLinks.h"
#include "core/UdpLink.h"

#include <QIODevice>

namespace vn {

std::unique_ptr<ChannelLink> ChannelLink::make(Channel& channel)
{
    const ConnectionKind& kind = channel.kindTraits();
    switch (kind.endpoint) {
    case Endpoint::SerialPort:
        return std::make_unique<SerialLink>(channel);
    case Endpoint::Network:
        // Over the network, the peers tell the transport: the one far end a
        // client reached, the clients a server took, the senders of datagrams.
        switch (kind.peers) {
        case PeerSet::One:
            return std::make_unique<TcpClientLink>(channel);
        case PeerSet::Clients:
            return std::make_unique<TcpServerLink>(channel);
        case PeerSet::Datagrams:
            return std::make_unique<UdpLink>(channel);
        }
        // A peer set none of the cases match leaves the inner switch and gets the demo link.
        break;
    case Endpoint::SshHost:
        return std::make_unique<SshLink>(channel);
    case Endpoint::Recording:
        return std::make_unique<PlaybackLink>(channel);
    // A generator, no endpoint, or any unmatched case falls through to the demo link below.
    case Endpoint::Generator:
    case Endpoint::None:
        break;
    }
    return std::make_unique<DemoLink>(channel);
}

ChannelLink::ChannelLink(Channel& channel)
    : m_channel(channel)
    , m_kind(channel.kind())
{
}

ChannelLink::~ChannelLink() = default;

void ChannelLink::resizeTerminal(const QSize&)
{
}

void ChannelLink::dispose(QObject* transport)
{
    // Cut first, so nothing the object emits before deleteLater runs reaches this link's handlers.
    disconnect(transport, nullptr, this, nullptr);
    transport->deleteLater();
}

QByteArray ChannelLink::nextPiece(QIODevice& device, qint64 limit)
{
    // With 100 bytes available and a limit of 64, this reads 64; the next call sees 36, which is
    // within the limit, and takes them with readAll().
    return device.bytesAvailable() > limit ? device.read(limit) : device.readAll();
}

} // namespace vn
