/*
 * Keeps the process's port listing current. start() builds a directory watch over the device
 * folders, the folders of followed paths and the folders of serial channels' ports. A reported
 * change refreshes the listing after a short single-shot delay. refresh() asks the provider for
 * the ports, hands them to the engine and then emits listed(). Each time the folders are reset,
 * pollWhereUnwatched() turns a periodic refresh on while the watch does not cover every folder,
 * and off once it does. The timers are made on the first start() and reused; stop() halts both and
 * deletes the watch.
 */
#include "ui/window/PortPoll.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "platform/DeviceWatch.h"
#include "ui/window/PortText.h"

#include <QFileInfo>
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
    start(platform::DeviceWatch::defaultFolders());
}

void PortPoll::start(const QStringList& folders)
{
    // Called first so that a second start() drops the previous watch and halts the timers before a
    // new watch is made; the timers themselves survive and are reused.
    stop();
    m_deviceFolders = folders;
    if (!m_poll) {
        m_poll = new QTimer(this);
        m_poll->setObjectName(QStringLiteral("portTimer"));
        m_poll->setInterval(kFallbackPollMs);
        connect(m_poll, &QTimer::timeout, this, &PortPoll::refresh);
        // A device coming or going lists the ports again once the system has
        // settled its device nodes.
        m_afterDeviceChange = new QTimer(this);
        m_afterDeviceChange->setObjectName(QStringLiteral("deviceRefreshTimer"));
        m_afterDeviceChange->setSingleShot(true);
        m_afterDeviceChange->setInterval(kSettleMs);
        connect(m_afterDeviceChange, &QTimer::timeout, this, &PortPoll::refresh);
    }
    m_watch = new platform::DeviceWatch(this, QStringList());
    m_watch->setObjectName(QStringLiteral("deviceWatch"));
    connect(m_watch, &platform::DeviceWatch::devicesChanged, this, [this] {
        pollWhereUnwatched();
        // Restarting the single-shot timer on each change pushes the refresh back, so a burst of
        // changes arriving 150 ms apart or closer ends in one refresh.
        m_afterDeviceChange->start();
    });
    watchFolders();
}

void PortPoll::stop()
{
    if (m_poll)
        m_poll->stop();
    if (m_afterDeviceChange)
        m_afterDeviceChange->stop();
    delete m_watch;
    m_watch = nullptr;
}

void PortPoll::follow(QObject* owner, const QString& path)
{
    // value() gives an empty string for an owner not followed, so clearing such an owner returns
    // here at once.
    if (!owner || m_followed.value(owner) == path)
        return;
    if (path.isEmpty()) {
        m_followed.remove(owner);
    } else {
        if (!m_followed.contains(owner))
            connect(owner, &QObject::destroyed, this, [this, owner] {
                m_followed.remove(owner);
                watchFolders();
            });
        m_followed.insert(owner, path);
    }
    watchFolders();
}

void PortPoll::refresh()
{
    if (!m_provider)
        return;
    m_ports = m_provider();
    m_engine->checkSerialDevices(m_ports);
    // A channel opened since on a path of its own has its folder watched.
    watchFolders();
    Q_EMIT listed(m_ports);
}

QStringList PortPoll::watchedFolders() const
{
    return m_watch ? m_watch->watched() : QStringList();
}

bool PortPoll::polling() const
{
    return m_poll && m_poll->isActive();
}

void PortPoll::watchFolders()
{
    if (!m_watch)
        return;
    QStringList folders = m_deviceFolders;
    const auto add = [&folders](const QString& path) {
        if (!isDevicePath(path))
            return;
        const QString folder = QFileInfo(path).path();
        if (!folders.contains(folder))
            folders.append(folder);
    };
    for (const QString& path : std::as_const(m_followed))
        add(path);
    for (const auto& entry : m_engine->channels()) {
        if (entry.second->kindTraits().isSerialPort())
            add(entry.second->config().port);
    }
    m_watch->setFolders(folders);
    pollWhereUnwatched();
}

void PortPoll::pollWhereUnwatched()
{
    if (!m_watch || m_watch->complete())
        m_poll->stop();
    else if (!m_poll->isActive())
        m_poll->start();
}

} // namespace vn
