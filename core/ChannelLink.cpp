#include "core/ChannelLink.h"

#include "core/Channel.h"
#include "core/DemoLink.h"
#include "core/SerialLink.h"
#include "core/SshLink.h"
#include "core/TcpLinks.h"
#include "core/UdpLink.h"

namespace vn {

std::unique_ptr<ChannelLink> ChannelLink::make(Channel& channel)
{
    const QString& kind = channel.config.kind;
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
    , m_kind(channel.config.kind)
{
}

ChannelLink::~ChannelLink() = default;

bool ChannelLink::readsFrom(const QIODevice*) const
{
    return false;
}

void ChannelLink::resizeTerminal(const QSize&)
{
}

void ChannelLink::dispose(QObject* transport)
{
    disconnect(transport, nullptr, this, nullptr);
    transport->deleteLater();
}

void ChannelLink::readAvailable(QIODevice* device, const QString& peer, bool paced)
{
    m_channel.readAvailable(device, peer, paced);
}

void ChannelLink::setLocalAddress(const QString& address)
{
    m_channel.m_localAddress = address;
}

void ChannelLink::waitForDevice(const QString& message)
{
    m_channel.waitForDevice(message);
}

void ChannelLink::serialReady(bool wasReconnecting)
{
    m_channel.serialReady(wasReconnecting);
}

void ChannelLink::notice(const QString& message)
{
    m_channel.notice(message);
}

} // namespace vn
