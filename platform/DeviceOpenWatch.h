#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace vn::platform {

// Tells when any program opens or closes a device node, from the system's
// own notice (inotify's IN_OPEN and IN_CLOSE on the node itself, whatever
// path or link it was opened by): which other programs have a serial port
// open changes only then, so the look through /proc that names them runs on
// that notice instead of on a clock. Reads and writes are not reported, so
// traffic on the port never wakes anyone here.
//
// One watch serves every port of the process (the system gives each account
// only a few of its instances); each port adds its device and removes it
// again, and listens to touched() for its own. Where the system gives no
// notice for a device (a file system without it, the account's limit of
// watches reached), the device is told of on a slow pulse instead, one timer
// for all such devices, running only while there are any.
class DeviceOpenWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int PulseMs = 60000;

    explicit DeviceOpenWatch(QObject* parent = nullptr);
    ~DeviceOpenWatch() override;
    DeviceOpenWatch(const DeviceOpenWatch&) = delete;
    DeviceOpenWatch& operator=(const DeviceOpenWatch&) = delete;

    // Starts telling of `device` (the node itself, links followed), or
    // counts one more interest in it. Each add is matched by a remove.
    void add(const QString& device);
    void remove(const QString& device);
    // Whether opens and closes of `device` are told as they happen (rather
    // than on the pulse, or not at all): a node that went away (unplugged)
    // is no longer watched.
    bool watching(const QString& device) const;
    // Whether the pulse is running (for tests).
    bool pulsing() const;

Q_SIGNALS:
    // Some program opened or closed `device` (this one included), or the node
    // went away. Several at once are told once.
    void touched(const QString& device);

private:
    void readNotices();
    void pulse();

    struct Watched {
        // The system's watch; -1 while the device is told of on the pulse.
        int descriptor = -1;
        int interest = 0;
        QString device;
    };

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_pulse = nullptr;
    std::vector<Watched> m_watched;
    // What one read takes of the system's queue: read into this, never a
    // buffer made per notice.
    alignas(8) std::array<char, 4096> m_buffer{};
};

} // namespace vn::platform
