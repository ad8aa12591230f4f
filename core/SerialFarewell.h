#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

class QSerialPort;

namespace vn {

namespace platform {
class SerialPortLock;
}

// A serial port its channel let go while the far end still owed an answer
// (a cancelled file transfer's block on its way, see
// Channel::sendAfterReply): kept open, with its lock, until the far end says
// anything or the bound passes; then its last words are written and handed to
// the driver, and the port is closed. It hears the port from the event loop
// as any link does: nothing waits for it, and a window or a channel that goes
// meanwhile takes nothing of it along. What the far end says is nobody's now
// and is dropped.
class SerialFarewell : public QObject {
    Q_OBJECT
public:
    // Takes `port` (open, its signals cut from its link) as its child and
    // `lock` with it; `device` is the node the lock names.
    SerialFarewell(QSerialPort* port, std::unique_ptr<platform::SerialPortLock> lock, const QString& device,
                   const QByteArray& words, QDeadlineTimer deadline);
    ~SerialFarewell() override;

    // The device node it keeps, as SerialPortLock::device names it.
    const QString& device() const { return m_device; }
    bool ended() const { return m_ended; }
    // Says the last words without the answer, closes the port and lets go of
    // its lock; nothing once it has ended.
    void end();

Q_SIGNALS:
    // The port is closed and its lock let go: an open of it may go on.
    void released(vn::SerialFarewell* farewell);

private:
    void heard();

    QSerialPort* m_port = nullptr;
    std::unique_ptr<platform::SerialPortLock> m_lock;
    const QString m_device;
    const QByteArray m_words;
    QTimer m_bound;
    bool m_ended = false;
};

// The serial ports of one engine kept for their far end's answer. An open of
// a device one of them keeps waits for its end (SerialLink::open); the
// program's end lets them finish (settle) before it goes.
class SerialFarewells : public QObject {
    Q_OBJECT
public:
    explicit SerialFarewells(QObject* parent = nullptr);
    // What is still kept ends at once: its words go without the answer.
    ~SerialFarewells() override;

    void keep(std::unique_ptr<SerialFarewell> farewell);
    // The one that keeps `device`; null when none does.
    SerialFarewell* of(const QString& device) const;
    bool empty() const { return m_kept.empty(); }
    // Handles the thread's events until every port kept has ended, each
    // within its own bound: for the program's end, once its window has
    // closed, never from inside a turn of the window's loop.
    void settle();

private:
    void forget(SerialFarewell* farewell);

    std::vector<std::unique_ptr<SerialFarewell>> m_kept;
};

} // namespace vn
