#pragma once

#include "core/ChannelLink.h"
#include "core/SerialReaders.h"
#include "platform/SerialPortRefusal.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QTimer>

#include <chrono>
#include <memory>

namespace vn {

struct Config;
class SerialFarewell;

// The serial transport: a port of the system, held to this program by its
// lock for as long as it is open, or the software loopback ("loop://"), which
// opens nothing and answers what is sent from the event loop.
class SerialLink : public ChannelLink {
public:
    SerialLink(Channel& channel, ChannelLinkSide& side);
    ~SerialLink() override;

    void open(bool wasReconnecting) override;
    bool pending() const override { return m_pending; }
    void release() override;
    qint64 write(const QByteArray& data, const QString& peer) override;

    // Sets the line of the open port (the loopback only takes the rate) and
    // checks what the driver reports back; the channel then adopts the
    // config. A refusal lets the port go, says so and throws.
    void apply(const Config& next);

    // A real port is open (the loopback opens none).
    bool portOpen() const { return m_serialPort && m_serialPort->isOpen(); }
    // What the open port still holds to write, the last words waiting for
    // the far end's answer included; 0 while none is open.
    qint64 outputPending() const
    {
        return portOpen() ? m_serialPort->bytesToWrite() + m_lastWords.size() : 0;
    }
    // Drops what the open port still holds to write.
    void discardOutput();
    // Hands what the open port holds to the driver now, without waiting on
    // the line.
    void flushOutput();
    // Writes `words` once the far end has said something (its bytes reach
    // the channel as any read does) or `bound` has passed; what is on its way
    // goes to the driver now. A release meanwhile hands the open port and its
    // lock to a SerialFarewell, which does the same and then closes it.
    void writeAfterReply(const QByteArray& words, std::chrono::milliseconds bound);
    // Words wait for the far end's answer.
    bool lastWordsWaiting() const { return !m_lastWords.isEmpty(); }
    // The rate the driver confirmed (the loopback's configured one); 0 while
    // nothing is open.
    int appliedBaudrate() const { return m_appliedBaudrate; }
    // Opens that reached "connected", real port or loopback.
    int serialGeneration() const { return m_serialGeneration; }
    // What kind of refusal the last failed open met (None once it opens):
    // callers pick their advice by it, and a reconnecting channel says who
    // holds its port.
    platform::SerialPortRefusal::Cause refusal() const { return m_refusal; }
    // Who else has the open port open.
    const SerialReaders& readers() const { return *m_readers; }

    // The port as refusals and notices name it: as the user wrote it, with
    // control and invisible characters (a NUL included) written out.
    static QString shownPort(const QString& port);

private:
    // Once the look for other programs with the port open has ended (or
    // none was needed: null): opens the port, unless one was found.
    void openPort(bool wasReconnecting, const SerialReaders::Found* found);
    // Hands everything the port holds to the channel, a piece at a time, for
    // as long as the port is still this link's.
    void readPort();
    // The open port's last words go now (writeAfterReply).
    void sayLastWords();
    // The device is still kept by a farewell of this program's: the open
    // goes on once it has let the port go.
    void openAfterFarewell(bool wasReconnecting, SerialFarewell& farewell, const QString& shown);
    [[noreturn]] void refuse(const platform::SerialPortRefusal& refused);
    void serialError(QSerialPort::SerialPortError error);
    // Says once per file, for as long as this link lives, which stale lock
    // files another account left that stayed in place.
    void sayLeftovers(const std::vector<platform::SerialPortLeftover>& leftovers);

    QSerialPort* m_serialPort = nullptr;
    // Keeps the open port to this program for as long as it is open.
    std::unique_ptr<platform::SerialPortLock> m_serialLock;
    // The port's lock while the look before its open runs.
    std::unique_ptr<platform::SerialPortLock> m_pendingLock;
    bool m_pending = false;
    // The farewell an open waits for.
    QMetaObject::Connection m_afterFarewell;
    QByteArray m_lastWords;
    QDeadlineTimer m_lastWordsDeadline;
    QTimer m_lastWordsBound;
    SerialReaders* m_readers = nullptr;
    QStringList m_saidLeftovers;
    platform::SerialPortRefusal::Cause m_refusal = platform::SerialPortRefusal::Cause::None;
    int m_appliedBaudrate = 0;
    int m_serialGeneration = 0;
};

} // namespace vn
