#include "core/SerialLink.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "core/Fail.h"
#include "platform/SerialDevice.h"
#include "platform/SerialPortLock.h"
#include "platform/SerialReadBack.h"
#include "platform/SystemErrorText.h"

#include <QTimer>

namespace vn {

namespace {

QSerialPort::Parity parityOf(const QString& letter)
{
    if (letter == QLatin1String("E"))
        return QSerialPort::EvenParity;
    if (letter == QLatin1String("O"))
        return QSerialPort::OddParity;
    if (letter == QLatin1String("M"))
        return QSerialPort::MarkParity;
    if (letter == QLatin1String("S"))
        return QSerialPort::SpaceParity;
    return QSerialPort::NoParity;
}

QSerialPort::StopBits stopBitsOf(double bits)
{
    if (bits == 2.0)
        return QSerialPort::TwoStop;
    if (bits == 1.5)
        return QSerialPort::OneAndHalfStop;
    return QSerialPort::OneStop;
}

QSerialPort::FlowControl flowOf(const QString& flow)
{
    if (flow == QLatin1String("rtscts"))
        return QSerialPort::HardwareControl;
    if (flow == QLatin1String("xonxoff"))
        return QSerialPort::SoftwareControl;
    return QSerialPort::NoFlowControl;
}

} // namespace

SerialLink::SerialLink(Channel& channel)
    : ChannelLink(channel)
{
}

SerialLink::~SerialLink() = default;

void SerialLink::open(bool wasReconnecting)
{
    m_refusal = platform::SerialPortRefusal::Cause::None;
    const Config& config = m_channel.config;
    if (m_channel.isLoopback()) {
        m_appliedBaudrate = config.baudrate;
    } else {
        using platform::SerialPortRefusal;
        if (!platform::SerialDevice::exists(config.port))
            refuse(SerialPortRefusal::missing(config.port));
        // Looked at before the device is touched: opening it may already move
        // the modem lines under the program that has it (and reset a board).
        auto lock = std::make_unique<platform::SerialPortLock>(platform::SerialDevice::path(config.port));
        if (const std::optional<platform::SerialPortHolder> holder = lock->heldElsewhere())
            refuse(SerialPortRefusal::busy(config.port, *holder));
        m_serialPort = new QSerialPort(&m_channel);
        // Linux paths are case-sensitive: open exactly what the user wrote.
        m_serialPort->setPortName(config.port);
        m_serialPort->setReadBufferSize(1048576);
        if (!m_serialPort->open(QIODevice::ReadWrite))
            refuse(SerialPortRefusal::fromOpenError(config.port, m_serialPort->errorString(),
                                                    m_serialPort->error() == QSerialPort::PermissionError));
        m_serialLock = std::move(lock);
        if (const std::optional<platform::SerialPortHolder> holder = m_serialLock->claim(int(m_serialPort->handle())))
            refuse(SerialPortRefusal::busy(config.port, *holder));
        // The channel's own check first: no new line settings during a transfer.
        m_channel.applySerial(config);
        connect(m_serialPort, &QSerialPort::readyRead, this, [this] {
            if (m_serialPort)
                readAvailable(m_serialPort, QString(), false);
        });
        connect(m_serialPort, &QSerialPort::errorOccurred, this, &SerialLink::serialError);
        connect(m_serialPort, &QSerialPort::bytesWritten, this, [this] {
            if (m_serialPort && m_serialPort->bytesToWrite() == 0)
                Q_EMIT m_channel.outputDrained();
        });
    }
    ++m_serialGeneration;
    serialReady(wasReconnecting);
}

void SerialLink::release()
{
    if (m_serialPort) {
        dispose(m_serialPort);
        m_serialPort->close();
    }
    // After the port: closing it lets go of the flock and of the serial port
    // library's own lock file, which stays in place where ours would have
    // had its name.
    m_serialLock.reset();
    m_serialPort = nullptr;
    m_appliedBaudrate = 0;
}

qint64 SerialLink::write(const QByteArray& data, const QString&)
{
    if (m_channel.isLoopback()) {
        // The loopback answers from the event loop, after the send has returned.
        Channel* channel = &m_channel;
        QTimer::singleShot(0, channel, [channel, data] {
            channel->receive(data, QString());
            Q_EMIT channel->outputDrained();
        });
        return data.size();
    }
    return m_serialPort ? m_serialPort->write(data) : -1;
}

bool SerialLink::readsFrom(const QIODevice* device) const
{
    return device && device == m_serialPort;
}

void SerialLink::refuse(const platform::SerialPortRefusal& refused)
{
    m_refusal = refused.cause;
    fail(refused.text);
}

void SerialLink::apply(const Config& next)
{
    if (m_channel.isLoopback()) {
        m_channel.config = next;
        m_appliedBaudrate = next.baudrate;
        return;
    }
    if (!m_serialPort || !m_serialPort->isOpen())
        fail(QStringLiteral("串口未打开"));

    // A device that is going away may report its loss while the calls below
    // run; the error handler then lets the port go and the channel waits for
    // the device. The object itself lives on until the event loop deletes it.
    QSerialPort* const port = m_serialPort;
    auto refuseLine = [this](const QString& message) {
        if (m_serialPort) {
            m_channel.releaseTransport();
            m_channel.status(QStringLiteral("error"), message);
        }
        fail(message);
    };

    // ptys and some USB bridges have no modem lines: their ioctls answer
    // ENOTTY, and such a port opens without DTR/RTS; a real UART keeps the
    // strict rule. A pty also has no line for character size, parity, stop
    // bits or flow control and its driver refuses them; only the rate applies.
    const int fd = int(port->handle());
    const bool modemLines = platform::SerialDevice::hasModemLines(fd);
    const bool lineless = platform::SerialDevice::isPseudoTerminal(fd);
    const bool applied = port->setBaudRate(next.baudrate, QSerialPort::AllDirections)
        && (port->setDataBits(QSerialPort::DataBits(next.bytesize)) || lineless)
        && (port->setParity(parityOf(next.parity)) || lineless)
        && (port->setStopBits(stopBitsOf(next.stopbits)) || lineless)
        && (port->setFlowControl(flowOf(next.flow)) || lineless)
        && (!modemLines || port->setDataTerminalReady(next.dtr))
        && (!modemLines || next.flow == QLatin1String("rtscts") || port->setRequestToSend(next.rts));
    if (!applied)
        refuseLine(QStringLiteral("驱动拒绝串口参数：") + systemErrorText(port->errorString()));

    const platform::SerialLineSettings driver = platform::SerialReadBack::read(int(port->handle()));
    if (!driver.ok)
        refuseLine(QStringLiteral("无法从串口驱动回读串口参数"));
    if (driver.baudRate != next.baudrate)
        refuseLine(QStringLiteral("驱动返回的波特率 %1 与请求值 %2 不一致")
                       .arg(driver.baudRate)
                       .arg(next.baudrate));

    m_channel.config = next;
    m_appliedBaudrate = driver.baudRate;
    if (!next.name.isEmpty())
        m_channel.name = next.name;
    Q_EMIT m_channel.engine->channelsChanged();
}

void SerialLink::serialError(QSerialPort::SerialPortError code)
{
    if (m_channel.opening() || m_channel.userClosed())
        return;
    if (code != QSerialPort::DeviceNotFoundError && code != QSerialPort::WriteError
        && code != QSerialPort::ReadError && code != QSerialPort::ResourceError)
        return;
    if (!m_serialPort)
        return;   // a repeat from a port already let go: handled once, never again
    const QString& port = m_channel.config.port;
    const QString reason = platform::SerialDevice::whyLost(port, int(m_serialPort->handle()),
                                                           systemErrorCode(m_serialPort->errorString()));
    waitForDevice(QStringLiteral("串口 %1 已断开，等待设备恢复（%2）").arg(port, reason));
}

} // namespace vn
