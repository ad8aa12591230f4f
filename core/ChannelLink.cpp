#include "core/ChannelLink.h"

#include "core/Channel.h"
#include "core/DemoLink.h"
#include "core/SerialLink.h"
#include "core/SshLink.h"
#include "core/TcpLinks.h"
#include "core/UdpLink.h"

#include <QIODevice>

namespace vn {

std::unique_ptr<ChannelLink> ChannelLink::make(Channel& channel)
{
    const QString& kind = channel.kind();
    if (kind == QLatin1String("serial"))
        return std::make_unique<SerialLink>(channel);
    if (kind == QLatin1String("tcp-client"))
        return std::make_unique<TcpClientLink>(channel);
    if (kind == QLatin1String("tcp-server"))
        return std::make_unique<TcpServerLink>(channel);
    if (kind == QLatin1String("udp"))
        return std::make_unique<UdpLink>(channel);
    if (kind == QLatin1String("ssh"))
        return std::make_unique<SshLink>(channel);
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
    disconnect(transport, nullptr, this, nullptr);
    transport->deleteLater();
}

QByteArray ChannelLink::nextPiece(QIODevice& device, qint64 limit)
{
    return device.bytesAvailable() > limit ? device.read(limit) : device.readAll();
}

} // namespace vn
