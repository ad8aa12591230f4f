#include "ui/window/PortPoll.h"

#include "core/Engine.h"
#include "platform/DeviceWatch.h"

#include <QTimer>

namespace vn {

PortPoll::PortPoll(Engine* engine, QObject* parent)
    : QObject(parent)
    , m_engine(engine)
    , m_provider([engine]() { return engine->ports(); })
{
    setObjectName(QStringLiteral("portPoll"));
}

void PortPoll::setProvider(std::function<QJsonArray()> provider)
{
    m_provider = std::move(provider);
}

void PortPoll::start()
{
    m_poll = new QTimer(this);
    m_poll->setObjectName(QStringLiteral("portTimer"));
    m_poll->setInterval(500);
    connect(m_poll, &QTimer::timeout, this, &PortPoll::refresh);
    m_poll->start();

    // A device coming or going lists the ports again once the system has
    // settled its device nodes; the poll above catches what the watch misses.
    m_afterDeviceChange = new QTimer(this);
    m_afterDeviceChange->setObjectName(QStringLiteral("deviceRefreshTimer"));
    m_afterDeviceChange->setSingleShot(true);
    m_afterDeviceChange->setInterval(150);
    connect(m_afterDeviceChange, &QTimer::timeout, this, &PortPoll::refresh);
    auto* devices = new platform::DeviceWatch(this);
    devices->setObjectName(QStringLiteral("deviceWatch"));
    connect(devices, &platform::DeviceWatch::devicesChanged, m_afterDeviceChange, qOverload<>(&QTimer::start));
}

void PortPoll::stop()
{
    if (m_poll)
        m_poll->stop();
    if (m_afterDeviceChange)
        m_afterDeviceChange->stop();
}

void PortPoll::refresh()
{
    if (!m_provider)
        return;
    m_ports = m_provider();
    m_engine->checkSerialDevices(m_ports);
    Q_EMIT listed(m_ports);
}

} // namespace vn
