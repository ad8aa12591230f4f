#include "core/SerialFarewell.h"

#include "platform/SerialPortLock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSerialPort>

#include <algorithm>
#include <utility>

namespace vn {

SerialFarewell::SerialFarewell(QSerialPort* port, std::unique_ptr<platform::SerialPortLock> lock,
                               const QString& device, const QByteArray& words, QDeadlineTimer deadline)
    : m_port(port)
    , m_lock(std::move(lock))
    , m_device(device)
    , m_words(words)
{
    m_port->setParent(this);
    connect(m_port, &QSerialPort::readyRead, this, &SerialFarewell::heard);
    // A failing port has nothing more to hear.
    connect(m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError)
            end();
    });
    m_bound.setSingleShot(true);
    connect(&m_bound, &QTimer::timeout, this, &SerialFarewell::end);
    m_bound.start(std::max<qint64>(0, deadline.remainingTime()));
    // What came before the link let go, and no readyRead will announce
    // again, is heard on the next turn: the channel's close returns first.
    if (m_port->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &SerialFarewell::heard);
}

SerialFarewell::~SerialFarewell()
{
    end();
}

void SerialFarewell::heard()
{
    if (m_ended)
        return;
    // Whatever the far end says, what was on its way is behind it now.
    m_port->readAll();
    end();
}

void SerialFarewell::end()
{
    if (std::exchange(m_ended, true))
        return;
    m_bound.stop();
    disconnect(m_port, nullptr, this, nullptr);
    if (m_port->isOpen()) {
        m_port->write(m_words);
        // Only what the driver takes at once: nothing here waits on the line.
        m_port->flush();
        m_port->close();
    }
    // After the port, as SerialLink::release lets go of it.
    m_lock.reset();
    Q_EMIT released(this);
}

SerialFarewells::SerialFarewells(QObject* parent)
    : QObject(parent)
{
}

SerialFarewells::~SerialFarewells()
{
    for (const std::unique_ptr<SerialFarewell>& farewell : m_kept)
        disconnect(farewell.get(), nullptr, this, nullptr);
}

void SerialFarewells::keep(std::unique_ptr<SerialFarewell> farewell)
{
    // Its end may come from inside a handler of its own port: it is let go
    // once that has returned.
    connect(farewell.get(), &SerialFarewell::released, this, &SerialFarewells::forget, Qt::QueuedConnection);
    m_kept.push_back(std::move(farewell));
}

SerialFarewell* SerialFarewells::of(const QString& device) const
{
    for (const std::unique_ptr<SerialFarewell>& farewell : m_kept) {
        if (!farewell->ended() && farewell->device() == device)
            return farewell.get();
    }
    return nullptr;
}

void SerialFarewells::forget(SerialFarewell* farewell)
{
    std::erase_if(m_kept, [farewell](const std::unique_ptr<SerialFarewell>& kept) { return kept.get() == farewell; });
}

void SerialFarewells::settle()
{
    // Events taken one at a time rather than a loop of its own: an exit the
    // window's close posted and nobody handled yet would end such a loop at
    // once, and every loop after it. Each farewell ends by its own bound.
    while (!m_kept.empty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace vn
