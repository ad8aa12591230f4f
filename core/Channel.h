#pragma once

#include "core/ChannelDescription.h"
#include "core/ChannelLinkSide.h"
#include "core/Config.h"
#include "core/ConnectionKinds.h"
#include "core/ConnectionState.h"
#include "core/ForgottenPeersNote.h"
#include "core/Peers.h"
#include "platform/SerialPortRefusal.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace vn {

class ChannelLink;
class ChannelRecorder;
class PlaybackLink;
class Engine;
class SerialReaders;
class FrameScriptProcessor;
class FrameScriptProgram;

// How a page that records a channel names and reads it: the recording's
// files are named after the page and its .log decodes as the page does.
struct RecordingLook {
    QString page;
    QString encoding = QStringLiteral("utf-8");
    bool hex = false;
    friend bool operator==(const RecordingLook&, const RecordingLook&) = default;
};

// One live connection: a serial port (or the "loop://" loopback), a TCP
// client, a TCP server, a UDP socket, an SSH session or a demo generator.
// Owned by the Engine (its QObject parent); lives on the GUI thread.
//
// The channel keeps the lifecycle, the journal's side of sending and
// receiving, and the per-peer decoding; the transport of its kind is a link
// (core/ChannelLink.h) that owns the transport's objects, reads them and
// counts what only it can. Its record (config, identity, state, the parser's
// and the script's settings, the peers, the transfer's owner) is private:
// pages, panels, tools and tests read it through the accessors and change it
// only through the methods that keep it whole.
class Channel : public QObject, public ChannelLinkSide {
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

    // The most peers a channel decodes for at once (Peers).
    static constexpr std::size_t MaxPeers = Peers::MaxPeers;

    // A new channel gets a fresh random id; one made under an id of the
    // caller's (a fuzzer's fixed names) keeps it, and the caller registers it.
    Channel(Engine* engine, const Config& config, const QString& id = QString());
    ~Channel() override;

    // What it is and how it stands; only the channel changes these.
    Engine* engine() const { return m_engine; }
    const Config& config() const { return m_config; }
    // The connection kind, a key of kConnectionKinds, and what that kind does.
    const QString& kind() const { return m_config.kind; }
    const ConnectionKind& kindTraits() const { return m_config.kindTraits(); }
    // The kind whose agents' switch opens the channel to agents: its own, or
    // for a recording played back the kind it was recorded from, once the
    // recording's header is read.
    QString accessKind() const;
    const QString& id() const { return m_id; }
    const QString& name() const { return m_name; }
    // Where it stands (its row in kConnectionStates says what that means);
    // error() says why while the state keeps one (an error, a wait for the
    // device).
    ConnectionState state() const { return m_state; }
    const QString& error() const { return m_error; }
    bool isConnected() const { return m_state == ConnectionState::Connected; }
    // Data can go both ways: connected, or a server listening for clients.
    bool isOpen() const { return traitsOf(m_state).open; }
    // Open, or on the way there.
    bool isActive() const { return traitsOf(m_state).active; }
    bool isReconnecting() const { return m_state == ConnectionState::Reconnecting; }
    bool hasFailed() const { return m_state == ConnectionState::Error; }

    // Gives the connection another name; the config that is saved and
    // shown carries it too.
    void rename(const QString& name);

    // Lifecycle (never throws; a failure ends in the error state).
    void open();
    void close();
    // Closes, takes the config (the name stays) and opens again.
    void reopen(const Config& config);
    void deviceMissing();
    void applySerial(const Config& config);
    void resizeTerminal(const QSize& size);

    // Sending and description.
    QJsonObject send(const QByteArray& data, const QString& peer = QString(),
                     const QString& source = QString());
    // What the channel shows of itself now; describe() is its JSON.
    ChannelDescription description() const;
    QJsonObject describe() const;

    // The one way received bytes come in, from every transport: a piece of
    // what `peer` sent ("" for a transport without peers). `moreOfTheRead`:
    // the transport is handing over more of the same read right after this
    // piece, so the decoders take them as one. Journals it in events of at
    // most MaxPiece, then decodes it; never lets an exception escape.
    void receive(const QByteArray& piece, const QString& peer, bool moreOfTheRead = false);
    // What a recording played back says was sent: journaled as the send was,
    // in events of at most MaxSentPiece, and never written anywhere.
    void replaySent(const QByteArray& data, const QString& peer);
    // The bytes that follow start their streams afresh (a recorded reconnect,
    // a playback's jump): what the decoders hold half-read is forgotten, and
    // the views are told by a status event with "stream_reset".
    void restartStreams(const QString& message);

    // Decoding, per peer.
    void configureScript(const QString& source, bool enabled);
    // A page's script text kept while no script runs (a running one is
    // kept): what agents read as the channel's script, and, for a text the
    // compiler refused, the error that goes with it.
    void holdScript(const QString& source);
    void holdRefusedScript(const QString& source, const QString& error);
    void configureParser(const QString& mode, const QString& encoding);
    const QString& parserMode() const { return m_parserMode; }
    const QString& encoding() const { return m_encoding; }
    const QString& scriptCode() const { return m_scriptCode; }
    const QString& scriptError() const { return m_scriptError; }
    bool scriptEnabled() const { return m_scriptEnabled; }
    qint64 scriptFrames() const { return m_scriptFrames; }
    // The worker running the script; null until a script was first enabled.
    const FrameScriptProcessor* scriptProcessor() const { return m_processor; }
    // The peers heard and what each sent, decoded (read-only).
    const Peers& peers() const { return m_peers; }
    // Peers whose decoding state went to make room for a newer one (MaxPeers).
    qint64 forgottenPeers() const { return m_peers.forgotten(); }
    // The structured read also gives each source's "dropped_chars" (text the
    // parser threw away as an unfinished document past its limit) and their
    // sum at the top.
    QJsonObject readRecords(qint64 cursor, int limit, const QJsonObject& cursors, bool script) const;
    QJsonObject structured(qint64 cursor, int limit, const QJsonObject& cursors) const;
    QJsonObject scriptResults(qint64 cursor, int limit, const QJsonObject& cursors) const;
    QJsonObject waveform(int n) const;

    // Recording to disk (ChannelRecording.cpp). It belongs to the channel,
    // not to a page: every byte, send, status and notice the channel journals
    // reaches the recording as it is journaled, so a page that is hidden or
    // behind, or the journal's trim, loses nothing of it. A page wants it
    // with its name and how it reads the channel; the channel records while
    // any page wants it (the newest wish names the files).
    void wantRecording(const QObject* page, bool on, const RecordingLook& look = RecordingLook());
    // Before the connection opens, for the page to come (Engine::open): the
    // channel records from its first byte, until a page says what it wants.
    void armRecording(bool on);
    bool recording() const { return m_recorder != nullptr; }
    // The recording under way; null while none.
    const ChannelRecorder* recorder() const { return m_recorder.get(); }
    // The recording follows the channel's name and settings and the
    // workspace's recording settings (the engine calls it when they change).
    void updateRecording();

    // Demo generator steps; they do nothing on a channel that is no demo.
    void generateWaveDemo();
    void generateStructuredDemo();

    // A file transfer owns the received bytes while it runs (they skip the
    // decoders) and refuses other sends. `owner` holds it until it ends it
    // or is destroyed; endTransfer is true when `owner` was the holder.
    // `what` and `how` say what it is and how it ended, for the recording.
    void beginTransfer(QObject* owner, const QString& what = QString());
    bool endTransfer(const QObject* owner, const QString& how = QString());
    QObject* transferOwner() const { return m_transferOwner; }
    bool transferActive() const { return !m_transferOwner.isNull(); }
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
    // An open goes on after open() returned (a serial port's look for other
    // programs that have it open): openSettled() tells its end.
    bool openPending() const;
    const QTimer& reconnectTimer() const { return m_reconnectTimer; }
    int reconnectAttempts() const { return m_reconnectAttempts; }
    // The size of the remote terminal, given to an SSH session.
    const QSize& terminalSize() const { return m_terminalSize; }

    // What the transport holds and counts (core/*Link.h): 0, false or empty
    // on a channel of another kind.
    int appliedBaudrate() const;
    int serialGeneration() const;
    platform::SerialPortRefusal::Cause refusal() const;
    // Who else has the serial port open, and the looks that found out.
    const SerialReaders* serialReaders() const;
    // A real serial port is open (the loopback opens none).
    bool serialPortOpen() const;
    // The clients a TCP server holds, by peer name.
    QStringList clientPeers() const;
    int udpReceiveBuffer() const;
    qint64 datagramsDropped() const;
    // How often a demo steps, in ms.
    int demoInterval() const;
    qint64 demoCounter() const;
    // The playback of a recording, for its page's controls.
    PlaybackLink* playback() const;

    // What a page asks of the output a serial port holds (the other
    // transports hand theirs to the system as they take it): how much it still
    // holds to write, to drop it, to hand it to the driver now without
    // waiting on the line.
    qint64 outputPending() const;
    void discardOutput();
    void flushOutput();
    // The last words of an exchange on a serial port that must follow the far
    // end's answer to what is on its way (a cancel's CAN CAN after a block,
    // which a receiver that clears its line before it answers would lose):
    // journaled now as a send is, written once the port has heard from the
    // far end or `bound` has passed. Nothing waits for it: a close or the
    // channel's end meanwhile leaves the port open, with its lock, until then
    // (SerialFarewell), and an open of the same port waits for it; other
    // sends are refused meanwhile. Without a real port, a send now.
    void sendAfterReply(const QByteArray& data, const QString& source, std::chrono::milliseconds bound);

Q_SIGNALS:
    void bytesReceived(const QByteArray& data);
    // The channel is about to let its port go by request (close(), a quit,
    // its end) while a file transfer runs: the transfer's owner ends it now,
    // as its Cancel button does, while its last words still reach the line.
    void closing();
    // A real serial port has handed everything written so far to the line.
    void outputDrained();
    // The recording started, stopped, or its file or pause changed.
    void recordingChanged();
    // An open that went on after open() returned has ended: opened, refused,
    // or given up for a newer open or a close.
    void openSettled();

private:
    // What its link tells it (ChannelLinkSide): only the link holds the side
    // these are reached through.
    void status(ConnectionState state, const QString& message = QString(), bool streamReset = false) override;
    void notice(const QString& message) override;
    void setLocalAddress(const QString& address) override;
    void waitForDevice(const QString& message) override;
    void serialReady(bool wasReconnecting) override;
    void lineDrained() override;
    void continueOpen(const std::function<void()>& step) override;
    void releaseTransport() override;
    void recordPeer(const QString& peer, bool came) override;   // ChannelRecording.cpp
    void recordNotice(const QString& message) override;

    template <class Link>
    Link* linkAs() const { return dynamic_cast<Link*>(m_link.get()); }

    void replaceLink();
    // What was handed to the link, in the journal and the recording, in
    // events of at most MaxSentPiece.
    void journalSent(const QByteArray& data, const QString& peer, const QString& source);

    // Before a port is let go by request: a running transfer is cancelled.
    void cancelTransfer();
    // The open was refused: an error, or for a channel waiting for its
    // device, another wait.
    void openFailed(const QString& failure, bool wasReconnecting);
    void waitAgain(const QString& failure, platform::SerialPortRefusal::Cause before);
    void reconnectStep();

    // Receive path (ChannelReceive.cpp).
    void receivePiece(const QByteArray& data, const QString& peer, bool moreOfTheRead);
    void decoderFailed(const QString& message);
    void sayForgotten(const QString& line);

    // Recording (ChannelRecording.cpp).
    struct RecordingWish {
        const QObject* holder = nullptr;
        RecordingLook look;
        QMetaObject::Connection gone;
    };
    void dropRecordingWish(const QObject* holder);
    void recordStatus(ConnectionState before, ConnectionState state, const QString& message, bool streamReset);
    void recordBytes(char type, const QByteArray& data, const QString& peer, bool transfer);

    void restartScriptRuntimes();               // ChannelScript.cpp
    static QString defaultScriptCode();
    void scriptSamplesHandler(const QString& peer, const QJsonArray& samples, qint64 eventSequence);
    void scriptFailedHandler(const QString& message);

    // The design's record of a connection.
    Engine* const m_engine;
    Config m_config;
    const QString m_id;
    QString m_name;
    ConnectionState m_state = ConnectionState::Closed;
    QString m_error;
    QString m_parserMode = QStringLiteral("off");
    QString m_encoding = QStringLiteral("utf-8");
    QString m_scriptCode;
    QString m_scriptError;
    bool m_scriptEnabled = false;
    qint64 m_scriptFrames = 0;
    Peers m_peers;
    // Said in the page and the history at most once a second.
    ForgottenPeersNote m_forgottenNote{MaxPeers, [this](const QString& line) { sayForgotten(line); }};
    QPointer<QObject> m_transferOwner;
    FrameScriptProcessor* m_processor = nullptr;
    std::shared_ptr<const FrameScriptProgram> m_program;

    std::unique_ptr<ChannelLink> m_link;
    QSize m_terminalSize{120, 32};
    qint64 m_rxBytes = 0;
    qint64 m_txBytes = 0;
    QString m_localAddress;
    bool m_userClosed = true;
    bool m_opening = false;
    // What the last attempt before this one was refused for.
    platform::SerialPortRefusal::Cause m_refusedBefore = platform::SerialPortRefusal::Cause::None;
    QTimer m_reconnectTimer;
    int m_reconnectAttempts = 0;

    std::vector<RecordingWish> m_recordingWishes;
    std::unique_ptr<ChannelRecorder> m_recorder;
};

} // namespace vn
