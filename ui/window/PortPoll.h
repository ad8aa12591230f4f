#pragma once

#include <QJsonArray>
#include <QObject>

#include <functional>

class QTimer;

namespace vn {

class Engine;

// The process's one look at the serial ports: every 500 ms, and 150 ms after
// the system adds or removes a device node. The root window owns it and every
// window shows what it lists; each listing also tells the engine which ports
// are gone, so that a connected channel notices its device unplugged.
class PortPoll : public QObject {
    Q_OBJECT
public:
    PortPoll(Engine* engine, QObject* parent);

    // Where the ports are listed from; by default the engine's listing.
    void setProvider(std::function<QJsonArray()> provider);

    // Starts the poll and the watch on device nodes; stop() ends both.
    void start();
    void stop();

    // Lists the ports once, tells the engine, and announces the list.
    void refresh();
    // What the last listing found.
    const QJsonArray& ports() const { return m_ports; }

Q_SIGNALS:
    void listed(const QJsonArray& ports);

private:
    Engine* m_engine = nullptr;
    std::function<QJsonArray()> m_provider;
    QJsonArray m_ports;
    QTimer* m_poll = nullptr;
    QTimer* m_afterDeviceChange = nullptr;
};

} // namespace vn
