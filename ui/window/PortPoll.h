#pragma once

#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QStringList>

#include <functional>

class QTimer;

namespace vn {

class Engine;

namespace platform {
class DeviceWatch;
}

// The process's one look at the serial ports, taken when the system says a
// device node or terminal came or went (kSettleMs after, so
// that a burst of changes is one look), not by polling. Where a folder cannot
// be watched, a slow poll every kFallbackPollMs stands in (polling()). The
// root window owns it and every window shows what it lists; each listing
// also tells the engine which ports are gone, so that a connected channel
// notices its device unplugged.
class PortPoll : public QObject {
    Q_OBJECT
public:
    static constexpr int kSettleMs = 150;
    static constexpr int kFallbackPollMs = 3000;

    PortPoll(Engine* engine, QObject* parent);

    // Where the ports are listed from; by default the engine's listing.
    void setProvider(std::function<QJsonArray()> provider);

    // Starts the watch on the device folders (by default the system's,
    // platform::DeviceWatch::defaultFolders()); stop() ends it, and the poll.
    void start();
    void start(const QStringList& folders);
    void stop();

    // A device path `owner` shows (a path typed in a window's port box):
    // its folder is watched too while it does, so that a link made
    // elsewhere (a pseudo terminal program's) is seen coming and going. An
    // empty path, or the owner's end, lets it go.
    void follow(QObject* owner, const QString& path);

    // Lists the ports once, tells the engine, and announces the list.
    void refresh();
    // What the last listing found.
    const QJsonArray& ports() const { return m_ports; }
    // The folders watched, and whether the slow poll stands in for a watch
    // that could not be set.
    QStringList watchedFolders() const;
    bool polling() const;

Q_SIGNALS:
    void listed(const QJsonArray& ports);

private:
    // The device folders, and those of the paths followed and of the serial
    // channels' ports.
    void watchFolders();
    void pollWhereUnwatched();

    Engine* m_engine = nullptr;
    std::function<QJsonArray()> m_provider;
    QJsonArray m_ports;
    QStringList m_deviceFolders;
    QHash<QObject*, QString> m_followed;
    platform::DeviceWatch* m_watch = nullptr;
    QTimer* m_poll = nullptr;
    QTimer* m_afterDeviceChange = nullptr;
};

} // namespace vn
