#pragma once

#include "core/ChannelDescription.h"
#include "core/Config.h"
#include "core/Source.h"
#include "platform/SerialPortRefusal.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QSize>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QUdpSocket;

namespace vn {

class ChannelLink;
class Engine;
class FrameScriptProcessor;
class FrameScriptProgram;

// One live connection: a serial port (or the "loop://" loopback), a TCP
// client, a TCP server, a UDP socket, an SSH session or a demo generator.
// Owned by the Engine (its QObject parent); lives on the GUI thread.
//
// The channel keeps the lifecycle, the journal's side of sending and
// receiving, and the per-peer decoding; the transport of its kind is a link
// (core/ChannelLink.h) that owns the transport's objects and what only it
// counts.
class Channel : public QObject {
    Q_OBJECT
public:
    // The most bytes one received journal event carries. A transport that
    // finds more waiting reads it, and receive() journals it, in pieces of
    // this size, in order: one busy moment never turns into a single event the
    // history has to drop whole, and no read holds the loop for long.
    static constexpr qsizetype MaxPiece = 65536;
    // What is sent is journaled as one event up to this size (everything
    // the encoder lets through is); only a larger send is split.
    static constexpr qsizetype MaxSentPiece = 1048576;
    // The most peers a channel decodes for at once (each has its own wave
    // samples, records and script results). A new peer beyond them takes the
    // place of the one heard from least recently: on a UDP channel that many
    // senders pass through, the peers that keep speaking are the ones kept.
    static constexpr std::size_t MaxPeers = 32;

    Channel(Engine* engine, const Config& config);
    ~Channel() override;

    // Lifecycle (never throws; a failure ends in the "error" state).
    void open();
    void close();
    void status(const QString& state, const QString& message = QString(), bool streamReset = false);
    void releaseTransport();
    void deviceMissing();
    void applySerial(const Config& config);
    void resizeTerminal(const QSize& size);

    // Sending and description.
    QJsonObject send(const QByteArray& data, const QString& peer = QString(),
                     const QString& source = QString());
    // What the channel shows of itself now; describe() is its JSON.
    ChannelDescription description() const;
    QJsonObject describe() const;

    // Receive path; never lets an exception escape.
    void receive(const QByteArray& data, const QString& peer);
    void configureScript(const QString& source, bool enabled);
    void configureParser(const QString& mode, const QString& encoding);
    // The structured read also gives each source's "dropped_chars" (text the
    // parser threw away as an unfinished document past its limit) and their
    // sum at the top.
    QJsonObject readRecords(qint64 cursor, int limit, const QJsonObject& cursors, bool script) const;
    QJsonObject structured(qint64 cursor, int limit, const QJsonObject& cursors) const;
    QJsonObject scriptResults(qint64 cursor, int limit, const QJsonObject& cursors) const;
    QJsonObject waveform(int n) const;

    // Decoders run by receive().
    void parseWave(Source& source, const QByteArray& data);
    void parseStructured(Source& source, const QByteArray& data, qint64 eventSeq, const QString& peer);

    // Demo generator steps; they do nothing on a channel that is no demo.
    void generateWaveDemo();
    void generateStructuredDemo();

    bool transferActive() const { return !transferOwner.isNull(); }
    // A serial channel on the software loopback: "loop://" in any letter
    // case, as the port's key already treats every spelling as one port.
    bool isLoopback() const;

    // Counts and flags only the channel writes; pages, agents and tests read
    // them here.
    qint64 rxBytes() const { return m_rxBytes; }
    qint64 txBytes() const { return m_txBytes; }
    // Local end of a TCP client, TCP server or UDP socket; kept after release.
    const QString& localAddress() const { return m_localAddress; }
    // Closed by request (or never opened): serial losses and the reconnect
    // timer are ignored meanwhile.
    bool userClosed() const { return m_userClosed; }
    // open() is running: serial errors are ignored meanwhile.
    bool opening() const { return m_opening; }
    const QTimer& reconnectTimer() const { return m_reconnectTimer; }
    int reconnectAttempts() const { return m_reconnectAttempts; }
    // The size of the remote terminal, given to an SSH session.
    const QSize& terminalSize() const { return m_terminalSize; }

    // What the transport holds and counts (core/*Link.h): null, 0 or empty on
    // a channel of another kind.
    QSerialPort* serialPort() const;
    int appliedBaudrate() const;
    int serialGeneration() const;
    platform::SerialPortRefusal::Cause refusal() const;
    QTcpSocket* tcpSocket() const;
    QTcpServer* tcpServer() const;
    const std::map<QString, QTcpSocket*>& clients() const;
    QUdpSocket* udpSocket() const;
    int udpReceiveBuffer() const;
    qint64 datagramsDropped() const;
    // Peers whose decoding state went to make room for a newer one (MaxPeers).
    qint64 forgottenPeers() const { return m_forgottenPeers; }
    const QTimer* tickTimer() const;
    qint64 demoCounter() const;

    Engine* engine;
    Config config;
    QString id;
    QString name;
    QString state = QStringLiteral("closed");
    QString error;
    QString parserMode = QStringLiteral("off");
    QString encoding = QStringLiteral("utf-8");
    QString scriptSource;
    QString scriptError;
    bool scriptEnabled = false;
    qint64 scriptFrames = 0;
    std::map<QString, SourcePtr> sources;
    QPointer<QObject> transferOwner;
    FrameScriptProcessor* processor = nullptr;
    std::shared_ptr<const FrameScriptProgram> program;

Q_SIGNALS:
    void bytesReceived(const QByteArray& data);
    // The channel is about to let its port go by request (close(), a quit,
    // its end) while a file transfer runs: the transfer's owner ends it now,
    // as its Cancel button does, while its last words still reach the line.
    void closing();
    // A real serial port has handed everything written so far to the line.
    void outputDrained();

private:
    friend class ChannelLink;

    template <class Link>
    Link* linkAs() const { return dynamic_cast<Link*>(m_link.get()); }

    void replaceLink();

    // Serial loss and reconnection.
    void waitForDevice(const QString& message);
    // A status event that leaves the state as it is.
    void notice(const QString& message);
    // Before a port is let go by request: a running transfer is cancelled.
    void endTransfer();
    void waitAgain(const QString& failure, platform::SerialPortRefusal::Cause before);
    void reconnectStep();
    void serialReady(bool wasReconnecting);

    // Receive path (ChannelReceive.cpp).
    // Journals everything the device holds, a piece at a time, for as long
    // as the channel still reads from it; a paced read stops where the
    // engine's TCP allowance does and goes on when it is renewed.
    void readAvailable(QIODevice* device, const QString& peer, bool paced);
    Source& sourceFor(const QString& peer);
    void forgetIdlestPeer();
    void receiveRead(const QByteArray& data, const QString& peer, bool moreOfTheRead);
    void receivePiece(const QByteArray& data, const QString& peer);
    void decoderFailed(const QString& message);

    void restartScriptRuntimes();               // ChannelScript.cpp
    void submitScript(const QByteArray& data, const QString& peer, qint64 eventSeq);
    static QString defaultScriptSource();
    void scriptSamplesHandler(const QString& peer, const QJsonArray& samples, qint64 eventSequence);
    void scriptFailedHandler(const QString& message);

    std::unique_ptr<ChannelLink> m_link;
    QSize m_terminalSize{120, 32};
    qint64 m_rxBytes = 0;
    qint64 m_txBytes = 0;
    // Counts the pieces that reached a peer's decoding: a peer's Source notes
    // the count when it was last heard, so the idlest is the lowest.
    quint64 m_pieceCount = 0;
    qint64 m_forgottenPeers = 0;
    QString m_localAddress;
    bool m_userClosed = true;
    bool m_opening = false;
    QTimer m_reconnectTimer;
    int m_reconnectAttempts = 0;
    // The piece being decoded is not the last of what the transport handed
    // over at once: the structured parser's limit on unfinished documents
    // applies to a whole read, as if it had come in one piece.
    bool m_moreOfTheRead = false;
};

} // namespace vn
