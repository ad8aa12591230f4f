#include "core/SerialLink.h"

#include "core/Channel.h"
#include "core/Choices.h"
#include "core/Engine.h"
#include "core/Fail.h"
#include "core/SerialFarewell.h"
#include "core/SerialTransfer.h"
#include "platform/SerialDevice.h"
#include "platform/SerialPortAlias.h"
#include "platform/SerialPortLock.h"
#include "platform/SerialReadBack.h"
#include "platform/SystemErrorText.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <utility>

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

// Whether a text holds a character that would not show as itself: a
// control or formatting character, a line or paragraph separator, half of a
// surrogate pair.
bool hidesCharacters(const QString& text)
{
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text.at(at);
        char32_t code = c.unicode();
        if (c.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
            code = QChar::surrogateToUcs4(c, text.at(++at));
        else if (c.isSurrogate())
            return true;
        const QChar::Category category = QChar::category(code);
        if (category == QChar::Other_Control || category == QChar::Other_Format
            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            return true;
    }
    return false;
}

} // namespace

SerialLink::SerialLink(Channel& channel, ChannelLinkSide& side)
    : ChannelLink(channel, side)
    , m_readers(new SerialReaders(channel.engine()->deviceOpens(), this))
{
    connect(m_readers, &SerialReaders::said, this, [this](const QString& text) { m_side.notice(text); });
    m_lastWordsBound.setSingleShot(true);
    connect(&m_lastWordsBound, &QTimer::timeout, this, &SerialLink::sayLastWords);
}

QString SerialLink::shownPort(const QString& port)
{
    return hidesCharacters(port) ? shownValue(port, ShownAs::Text) : port;
}

SerialLink::~SerialLink() = default;

void SerialLink::open(bool wasReconnecting)
{
    m_refusal = platform::SerialPortRefusal::Cause::None;
    const Config& config = m_channel.config();
    if (m_channel.isLoopback()) {
        m_appliedBaudrate = config.baudrate;
        ++m_serialGeneration;
        m_side.serialReady(wasReconnecting);
        return;
    }
    using platform::SerialPortRefusal;
    // Linux paths are case-sensitive: exactly what the user wrote.
    const QString path = platform::SerialDevice::path(config.port);
    const QString shown = shownPort(config.port);
    if (const std::optional<SerialPortRefusal> refused = SerialPortRefusal::notADevice(path, shown))
        refuse(*refused);
    // Looked at before the device is touched: opening it may already move
    // the modem lines under the program that has it (and reset a board).
    auto lock = std::make_unique<platform::SerialPortLock>(path);
    // Our own close of it a moment ago, still waiting for the far end's
    // answer: not another program's, and over within a second.
    if (SerialFarewell* leaving = m_channel.engine()->serialFarewells().of(lock->device())) {
        openAfterFarewell(wasReconnecting, *leaving, shown);
        return;
    }
    if (const std::optional<platform::SerialPortHolder> holder = lock->heldElsewhere())
        refuse(SerialPortRefusal::busy(shown, *holder));
    // And a program that has it open without any lock (minicom takes none):
    // found in the system's table of open files, away from this thread. The
    // page says "connecting" meanwhile; a waiting channel goes on waiting.
    m_pendingLock = std::move(lock);
    if (!platform::SerialPortUsers::worthLooking(m_pendingLock->device())) {
        openPort(wasReconnecting, nullptr);
        return;
    }
    m_pending = true;
    if (!wasReconnecting)
        m_side.status(ConnectionState::Connecting);
    m_readers->lookBeforeOpen(m_pendingLock->device(), [this, wasReconnecting](const SerialReaders::Found& found) {
        m_side.continueOpen([&] { openPort(wasReconnecting, &found); });
    });
}

void SerialLink::openAfterFarewell(bool wasReconnecting, SerialFarewell& farewell, const QString& shown)
{
    m_pending = true;
    if (!wasReconnecting)
        m_side.status(ConnectionState::Connecting,
                      QStringLiteral("串口 %1 正在等待对端应答后关闭（至多 %2 秒），随后自动打开")
                          .arg(shown)
                          .arg(SerialTransfer::CancelReplyWait / 1000));
    m_afterFarewell = connect(
        &farewell, &SerialFarewell::released, this,
        [this, wasReconnecting] {
            m_side.continueOpen([&] {
                m_pending = false;
                open(wasReconnecting);
            });
        },
        Qt::SingleShotConnection);
}

void SerialLink::openPort(bool wasReconnecting, const SerialReaders::Found* found)
{
    using platform::SerialPortRefusal;
    m_pending = false;
    std::unique_ptr<platform::SerialPortLock> lock = std::move(m_pendingLock);
    const Config& config = m_channel.config();
    const QString path = platform::SerialDevice::path(config.port);
    const QString shown = shownPort(config.port);
    if (found) {
        if (!found->users.empty())
            refuse(SerialPortRefusal::busy(shown, found->users.front()));
        // A lock another program took while the look ran.
        if (const std::optional<platform::SerialPortHolder> holder = lock->heldElsewhere())
            refuse(SerialPortRefusal::busy(shown, *holder));
    }
    {
        // By a name of this account's own, so that the library's own lock
        // file cannot be one another account left behind.
        const platform::SerialPortAlias alias(lock->device());
        const QString opened = alias.path().isEmpty() ? path : alias.path();
        // The library's lock file under that name, which it takes before the
        // port: one a killed copy of ours left is taken away; one it could
        // not take is named, never a bare refusal.
        if (const std::optional<platform::SerialPortHolder> holder = lock->libraryLockHolder(opened))
            refuse(SerialPortRefusal::busy(shown, *holder));
        const QString libraryFile = lock->libraryLockFile(opened);
        for (const platform::SerialPortLeftover& left : lock->leftovers()) {
            if (left.file == libraryFile)
                refuse(SerialPortRefusal::libraryLeftover(shown, left));
        }
        m_serialPort = new QSerialPort(&m_channel);
        m_serialPort->setPortName(opened);
        m_serialPort->setReadBufferSize(1048576);
        if (!m_serialPort->open(QIODevice::ReadWrite)) {
            const QString failure = m_serialPort->errorString();
            const bool lockTaken = m_serialPort->error() == QSerialPort::PermissionError;
            // The library's lock taken meanwhile: by whom, if it tells.
            if (lockTaken && systemErrorCode(failure) == 0) {
                if (const std::optional<platform::SerialPortHolder> holder = lock->heldElsewhere())
                    refuse(SerialPortRefusal::busy(shown, *holder));
                if (const std::optional<platform::SerialPortHolder> holder = lock->libraryLockHolder(opened))
                    refuse(SerialPortRefusal::busy(shown, *holder));
            }
            refuse(SerialPortRefusal::fromOpenError(path, shown, failure, lockTaken, lock->stale()));
        }
    }
    m_serialLock = std::move(lock);
    if (const std::optional<platform::SerialPortHolder> holder = m_serialLock->claim(int(m_serialPort->handle())))
        refuse(SerialPortRefusal::busy(shown, *holder));
    // The channel's own check first: no new line settings during a transfer.
    m_channel.applySerial(config);
    connect(m_serialPort, &QSerialPort::readyRead, this, &SerialLink::readPort);
    connect(m_serialPort, &QSerialPort::errorOccurred, this, &SerialLink::serialError);
    connect(m_serialPort, &QSerialPort::bytesWritten, this, [this] {
        if (m_serialPort && m_serialPort->bytesToWrite() == 0)
            m_side.lineDrained();
    });
    ++m_serialGeneration;
    m_side.serialReady(wasReconnecting);
    sayLeftovers(m_serialLock->leftovers());
    QStringList leftNames;
    for (const platform::SerialPortLeftover& left : m_serialLock->leftovers())
        leftNames.append(left.file);
    m_readers->start(m_serialLock->device(), shown, leftNames);
}

void SerialLink::sayLeftovers(const std::vector<platform::SerialPortLeftover>& leftovers)
{
    // A program that was killed leaves a file under each name: one line for
    // all that one process left.
    std::vector<platform::SerialPortLeftover> unsaid;
    for (const platform::SerialPortLeftover& left : leftovers) {
        if (!m_saidLeftovers.contains(left.file))
            unsaid.push_back(left);
    }
    while (!unsaid.empty()) {
        const platform::SerialPortLeftover first = unsaid.front();
        QStringList files;
        QStringList words;
        std::erase_if(unsaid, [&](const platform::SerialPortLeftover& left) {
            if (left.owner != first.owner || left.pid != first.pid)
                return false;
            files.append(left.file);
            words.append(platform::SerialPortRefusal::shellWord(left.file));
            return true;
        });
        m_saidLeftovers.append(files);
        m_side.notice(QStringLiteral("串口 %1 的过期锁文件 %2 是账户 %3 的进程 %4 留下的（该进程已结束）；本账户无权删除%5，"
                              "打开时已跳过。可执行 sudo rm %2 删除")
                   .arg(shownPort(m_channel.config().port), words.join(QLatin1Char(' ')), first.owner)
                   .arg(first.pid)
                   .arg(files.size() > 1 ? QStringLiteral("它们") : QStringLiteral("它")));
    }
}

void SerialLink::release()
{
    m_pending = false;
    disconnect(m_afterFarewell);
    m_pendingLock.reset();
    // A look before an open that found the port taken is kept for the next
    // attempt, unless the channel was closed.
    if (m_channel.userClosed())
        m_readers->forget();
    else
        m_readers->stop();
    m_lastWordsBound.stop();
    if (m_serialPort && m_serialPort->isOpen() && m_serialPort->error() == QSerialPort::NoError
        && !m_lastWords.isEmpty()) {
        // The far end still owes its answer: the port goes on hearing it, and
        // stays ours, after this link has let it go. A port that failed hears
        // nothing more.
        disconnect(m_serialPort, nullptr, this, nullptr);
        const QString device = m_serialLock->device();
        m_channel.engine()->serialFarewells().keep(std::make_unique<SerialFarewell>(
            m_serialPort, std::move(m_serialLock), device, std::exchange(m_lastWords, {}), m_lastWordsDeadline));
    } else if (m_serialPort) {
        dispose(m_serialPort);
        m_serialPort->close();
    }
    m_lastWords.clear();
    // After the port: closing it lets go of the flock and of the serial port
    // library's own lock file, which stays in place where ours would have
    // had its name.
    m_serialLock.reset();
    m_serialPort = nullptr;
    m_appliedBaudrate = 0;
}

void SerialLink::discardOutput()
{
    if (portOpen())
        m_serialPort->clear(QSerialPort::Output);
}

void SerialLink::flushOutput()
{
    if (portOpen() && m_serialPort->bytesToWrite() > 0)
        m_serialPort->flush();
}

void SerialLink::writeAfterReply(const QByteArray& words, std::chrono::milliseconds bound)
{
    if (!portOpen())
        return;
    m_serialPort->flush();
    m_lastWords += words;
    m_lastWordsDeadline = QDeadlineTimer(bound);
    m_lastWordsBound.start(bound);
}

void SerialLink::sayLastWords()
{
    m_lastWordsBound.stop();
    if (!portOpen() || m_lastWords.isEmpty())
        return;
    m_serialPort->write(std::exchange(m_lastWords, {}));
    m_serialPort->flush();
}

qint64 SerialLink::write(const QByteArray& data, const QString&)
{
    if (m_channel.isLoopback()) {
        // The loopback answers from the event loop, after the send has returned.
        Channel* channel = &m_channel;
        ChannelLinkSide* side = &m_side;
        QTimer::singleShot(0, channel, [channel, side, data] {
            channel->receive(data, QString());
            side->lineDrained();
        });
        return data.size();
    }
    return m_serialPort ? m_serialPort->write(data) : -1;
}

void SerialLink::readPort()
{
    QSerialPort* const port = m_serialPort;
    // A handler of a piece may close the channel, which lets the port go
    // (and empties it); what it still holds then belongs to nobody.
    const QPointer<QSerialPort> alive(port);
    while (alive && port == m_serialPort && port->bytesAvailable() > 0) {
        const QByteArray piece = nextPiece(*port, Channel::MaxPiece);
        if (piece.isEmpty())
            break;
        // What the port still holds, and this loop takes now, came with this
        // piece: to the decoders it is one read.
        m_channel.receive(piece, QString(), port->bytesAvailable() > 0);
    }
    // Whatever the far end said, what was on its way is behind it now.
    if (alive && port == m_serialPort)
        sayLastWords();
}

void SerialLink::refuse(const platform::SerialPortRefusal& refused)
{
    m_refusal = refused.cause;
    fail(refused.text);
}

void SerialLink::apply(const Config& next)
{
    if (m_channel.isLoopback()) {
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
            m_side.releaseTransport();
            m_side.status(ConnectionState::Error, message);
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

    m_appliedBaudrate = driver.baudRate;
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
    const QString& port = m_channel.config().port;
    const int descriptor = int(m_serialPort->handle());
    const int reported = systemErrorCode(m_serialPort->errorString());
    // Another program reading the same port took the bytes first: the port
    // is kept (letting it go would hand it over), and that program named.
    // The serial port library calls a read that found nothing a read error,
    // or, when the errno it looks at says EAGAIN (that read's own, or one an
    // earlier call of this thread left behind), a lost resource, and then
    // stops listening to the port. With words waiting to go out, the EAGAIN
    // may be a write's, which is not this.
    const bool foundNothing = code == QSerialPort::ReadError
                              || (code == QSerialPort::ResourceError && reported == EAGAIN
                                  && m_serialPort->bytesToWrite() == 0);
    if (foundNothing && platform::SerialDevice::readTakenElsewhere(port, descriptor, reported)) {
        m_serialPort->clearError();
        // A read of an empty port listens to it again; it takes nothing.
        if (code == QSerialPort::ResourceError && m_serialPort->bytesAvailable() == 0) {
            char none = 0;
            m_serialPort->read(&none, 1);
        }
        m_readers->suspect();
        return;
    }
    const QString reason = platform::SerialDevice::whyLost(port, descriptor, reported);
    m_side.waitForDevice(QStringLiteral("串口 %1 已断开，等待设备恢复（%2）").arg(shownPort(port), reason));
}

} // namespace vn
