/*
 * Runs a Channel's lifecycle and sending around a ChannelLink made for the config's kind. open()
 * releases the earlier transport, swaps the link if the kind changed, and hands the attempt to the
 * link. The link reports back through status, notice, waitForDevice, serialReady and continueOpen.
 * Each state change is journaled, recorded and announced to the engine. A failed open either ends
 * in Error or, for a channel waiting for its device, restarts the 300 ms reconnect timer, whose
 * steps call open() again. Kind-specific getters ask the link by dynamic_cast and fall back to a
 * neutral value.
 */
#include "core/Channel.h"

#include "core/ChannelRecorder.h"
#include "core/DemoLink.h"
#include "core/Engine.h"
#include "core/Fail.h"
#include "core/PlaybackLink.h"
#include "core/SerialLink.h"
#include "core/TcpLinks.h"
#include "core/UdpLink.h"

#include <QJsonArray>
#include <QUuid>

#include <type_traits>

namespace vn {

namespace {

// What the link gives when it is of the getter's kind; `none` otherwise.
template <class Link, class Value>
Value fromLink(const ChannelLink* link, Value (Link::*get)() const, std::type_identity_t<Value> none)
{
    // The cast gives null for a link of another kind, and the getter is then skipped in favour of
    // none.
    const auto* found = dynamic_cast<const Link*>(link);
    return found ? (found->*get)() : none;
}

} // namespace

Channel::Channel(Engine* owner, const Config& cfg, const QString& id)
    : QObject(owner)
    , m_engine(owner)
    , m_config(cfg)
    , m_id(id.isEmpty() ? QUuid::createUuid().toString(QUuid::Id128).left(10) : id)
    , m_name(cfg.callName())
    , m_scriptCode(defaultScriptCode())
{
    // m_link is set here and changed only by replaceLink, so the methods below use it without a
    // null check.
    m_link = ChannelLink::make(*this, *this);
    m_reconnectTimer.setInterval(300);
    m_reconnectTimer.setSingleShot(false);
    // The timer repeats until serialReady, close or a pending open stops it; reconnectStep ignores
    // it once the channel is closed by request.
    connect(&m_reconnectTimer, &QTimer::timeout, this, &Channel::reconnectStep);
}

Channel::~Channel()
{
    // A running transfer is told to end through closing() while the transport is still held; only
    // then is the transport released.
    cancelTransfer();
    releaseTransport();
}

void Channel::cancelTransfer()
{
    if (transferActive())
        Q_EMIT closing();
}

void Channel::beginTransfer(QObject* owner, const QString& what)
{
    // A QPointer holds the owner, so transferActive() turns false by itself if the owner is
    // destroyed without ending the transfer.
    m_transferOwner = owner;
    if (m_recorder)
        m_recorder->marker(recording::Event::TransferStart,
                           what.isEmpty() ? QStringLiteral("文件传输开始") : QStringLiteral("文件传输开始：") + what);
}

bool Channel::endTransfer(const QObject* owner, const QString& how)
{
    // Only the current holder can end the transfer. A null owner or any other object gets false
    // and leaves the transfer and the recording untouched.
    if (!owner || m_transferOwner != owner)
        return false;
    m_transferOwner = nullptr;
    if (m_recorder)
        m_recorder->marker(recording::Event::TransferEnd,
                           how.isEmpty() ? QStringLiteral("文件传输结束") : QStringLiteral("文件传输结束：") + how);
    return true;
}

void Channel::rename(const QString& name)
{
    m_name = name;
    m_config.name = name;
    updateRecording();
}

void Channel::setLocalAddress(const QString& address)
{
    m_localAddress = address;
}

void Channel::status(ConnectionState newState, const QString& message, bool streamReset)
{
    const ConnectionState before = m_state;
    m_state = newState;
    // The message is kept as the error only for states whose traits keep one, so a Connected
    // status clears an earlier error.
    m_error = traitsOf(newState).keepsError ? message : QString();
    // An empty message is journaled as the state's key, so every status event carries text.
    m_engine->journal().append(m_id, QStringLiteral("status"), QByteArray(), QString(),
                             message.isEmpty() ? QString(stateKey(newState)) : message, streamReset, m_config.kind);
    recordStatus(before, newState, message, streamReset);
    m_engine->channelChanged();
    m_engine->eventsAppended();
}

void Channel::notice(const QString& message)
{
    m_engine->journal().append(m_id, QStringLiteral("status"), QByteArray(), QString(), message, false,
                             m_config.kind);
    recordNotice(message);
    m_engine->channelChanged();
    m_engine->eventsAppended();
}

void Channel::open()
{
    // This is read before releaseTransport, because the state before the attempt decides whether a
    // failure goes back to waiting or to Error. The refusal is kept for waitAgain to compare
    // against.
    const bool wasReconnecting = isReconnecting();
    m_refusedBefore = refusal();
    releaseTransport();
    if (m_link->kind() != m_config.kind)
        replaceLink();
    m_userClosed = false;
    m_opening = true;
    // A throwing link open ends in openFailed, so open() itself never throws.
    try {
        m_link->open(wasReconnecting);
        // The attempt goes on after this returns: the next one waits for its
        // end, however long that takes on a busy machine.
        if (m_link->pending())
            m_reconnectTimer.stop();
    } catch (const std::exception& failure) {
        openFailed(errorText(failure), wasReconnecting);
    }
    m_opening = false;
}

void Channel::continueOpen(const std::function<void()>& step)
{
    const bool wasReconnecting = isReconnecting();
    // The previous value is restored afterwards, so a step run from inside open() leaves m_opening
    // true for open() to clear.
    const bool opening = m_opening;
    m_opening = true;
    try {
        step();
    } catch (const std::exception& failure) {
        openFailed(errorText(failure), wasReconnecting);
    }
    m_opening = opening;
    if (!m_link->pending())
        Q_EMIT openSettled();
}

bool Channel::openPending() const
{
    return m_link->pending();
}

void Channel::openFailed(const QString& failure, bool wasReconnecting)
{
    releaseTransport();
    // A waiting channel goes on waiting: the timer restarts and waitAgain decides whether the
    // failure is worth a status. Any other channel ends in Error.
    if (wasReconnecting) {
        m_reconnectTimer.start();
        waitAgain(failure, m_refusedBefore);
    } else {
        status(ConnectionState::Error, failure);
    }
}

void Channel::releaseTransport()
{
    restartScriptRuntimes();
    // Pending is read before release ends the attempt. openSettled is emitted only when an attempt
    // was actually under way.
    const bool pending = m_link->pending();
    m_link->release();
    if (pending)
        Q_EMIT openSettled();
}

// The config was given another kind since the link was made. The old link
// may be running one of its handlers (this open may come from one), so Qt
// deletes it once that has returned.
void Channel::replaceLink()
{
    // The old link leaves the unique_ptr for Qt's ownership, as a child of the channel, before the
    // new one replaces it.
    ChannelLink* old = m_link.release();
    old->setParent(this);
    old->deleteLater();
    m_link = ChannelLink::make(*this, *this);
}

void Channel::close()
{
    cancelTransfer();
    // userClosed is set before the release, so serial losses and timer steps during it are
    // ignored.
    m_userClosed = true;
    m_reconnectTimer.stop();
    releaseTransport();
    // What the last second forgot is said before the close, not after it.
    m_forgottenNote.flush();
    status(ConnectionState::Closed);
}

void Channel::reopen(const Config& config)
{
    // close() keeps m_name, and open() then builds the link for the new config's kind.
    close();
    m_config = config;
    updateRecording();
    open();
}

void Channel::resizeTerminal(const QSize& size)
{
    m_terminalSize = size;
    m_link->resizeTerminal(size);
}

bool Channel::isLoopback() const
{
    return kindTraits().isSerialPort()
        && m_config.port.compare(QLatin1String("loop://"), Qt::CaseInsensitive) == 0;
}

void Channel::applySerial(const Config& next)
{
    if (transferActive())
        fail(QStringLiteral("文件传输期间不能修改串口参数"));
    next.validate();
    SerialLink* serial = linkAs<SerialLink>();
    if (!serial)
        fail(QStringLiteral("串口未打开"));
    // The loopback only takes the rate, and says nothing of it.
    const bool loopback = isLoopback();
    serial->apply(next);
    m_config = next;
    updateRecording();
    if (loopback)
        return;
    if (!next.name.isEmpty())
        m_name = next.name;
    m_engine->channelChanged();
}

// The port is gone: the channel lets it go and tries it again every 300 ms.
void Channel::waitForDevice(const QString& message)
{
    releaseTransport();
    status(ConnectionState::Reconnecting, message);
    m_reconnectTimer.start();
}

void Channel::deviceMissing()
{
    // Only a connected real serial port that was not closed by request goes to waiting. The
    // loopback and other kinds ignore the loss.
    if (m_userClosed || !kindTraits().isSerialPort() || isLoopback() || !isConnected())
        return;
    waitForDevice(QStringLiteral("串口 %1 已断开，等待设备恢复").arg(m_config.port));
}

void Channel::reconnectStep()
{
    if (m_userClosed)
        return;
    // The count only grows and is reported in description().
    ++m_reconnectAttempts;
    open();
}

// A failed attempt of a waiting channel says nothing while the device is
// simply still away; a port that came back but is held, or that fails for
// another reason, is said once, and again whenever the reason changes.
void Channel::waitAgain(const QString& failure, platform::SerialPortRefusal::Cause before)
{
    using Cause = platform::SerialPortRefusal::Cause;
    const Cause now = refusal();
    // Trace: before Missing, now Missing stays silent. Before Busy, now Missing says the port is
    // gone once. Busy on each attempt builds the same reason, which then equals m_error and adds
    // no status.
    if (!isReconnecting() || now == Cause::None)
        return;
    QString reason;
    if (now == Cause::Busy) {
        reason = failure + QStringLiteral("，等待其释放");
    } else if (now == Cause::Missing) {
        if (before == Cause::Missing || before == Cause::None)
            return;
        reason = QStringLiteral("串口 %1 已断开，等待设备恢复").arg(m_config.port);
    } else {
        reason = failure + QStringLiteral("；继续等待设备恢复");
    }
    if (reason != m_error)
        status(ConnectionState::Reconnecting, reason);
}

void Channel::lineDrained()
{
    Q_EMIT outputDrained();
}

// A serial open (or the loopback's) reached the line: what an interrupted
// stream left half-read is forgotten, and a channel that was waiting says its
// stream starts again.
void Channel::serialReady(bool wasReconnecting)
{
    m_reconnectTimer.stop();
    // Half-read decoder state is dropped before the Connected status, whose stream reset flag is
    // set only after a wait.
    m_peers.resetStreams();
    status(ConnectionState::Connected, QString(), wasReconnecting);
}

QString Channel::accessKind() const
{
    const PlaybackLink* playing = playback();
    const QString recorded = playing ? playing->recordedKind() : QString();
    // A playback whose header is not read yet has an empty recorded kind, so the config's kind is
    // used.
    return recorded.isEmpty() ? m_config.kind : recorded;
}

void Channel::replaySent(const QByteArray& data, const QString& peer)
{
    const QString source = transferActive() ? QStringLiteral("file-transfer") : QStringLiteral("playback");
    m_txBytes += data.size();
    // Example: 2.5 MiB becomes three events of 1 MiB, 1 MiB and 0.5 MiB. These are neither written
    // nor recorded.
    for (qsizetype at = 0; at < data.size(); at += MaxSentPiece) {
        m_engine->journal().append(m_id, QStringLiteral("tx"), data.mid(at, MaxSentPiece), peer, source, false,
                                 m_config.kind);
        Q_EMIT m_engine->eventAdded();
    }
}

void Channel::restartStreams(const QString& message)
{
    m_peers.resetStreams();
    // The state is kept; only the stream reset flag marks the event.
    status(m_state, message, true);
}

QJsonObject Channel::send(const QByteArray& data, const QString& peer, const QString& source)
{
    const SerialLink* serial = linkAs<SerialLink>();
    // During a transfer, only file-transfer sends pass. Nothing passes while a serial port still
    // holds last words from sendAfterReply.
    if ((transferActive() && source != QLatin1String("file-transfer")) || (serial && serial->lastWordsWaiting()))
        fail(QStringLiteral("串口正在传输文件，请在传输完成后发送"));
    if (!isOpen())
        fail(QStringLiteral("连接未就绪，不能发送"));

    const qint64 count = m_link->write(data, peer);
    // A short write is reported as a failure without a retry; neither the count nor the journal
    // takes those bytes.
    if (count != data.size())
        fail(QStringLiteral("驱动未接受完整报文，未自动重发"));

    journalSent(data, peer, source);

    QJsonObject result;
    result.insert(QLatin1String("channel_id"), m_id);
    result.insert(QLatin1String("bytes_sent"), count);
    result.insert(QLatin1String("peer"), peer);
    return result;
}

void Channel::sendAfterReply(const QByteArray& data, const QString& source, std::chrono::milliseconds bound)
{
    SerialLink* serial = linkAs<SerialLink>();
    // Without an open real port (the loopback, other kinds), this is an ordinary send that is
    // checked and written now.
    if (!serial || !serial->portOpen()) {
        send(data, QString(), source);
        return;
    }
    if (!isOpen())
        fail(QStringLiteral("连接未就绪，不能发送"));
    serial->writeAfterReply(data, bound);
    journalSent(data, QString(), source);
}

void Channel::journalSent(const QByteArray& data, const QString& peer, const QString& source)
{
    m_txBytes += data.size();
    // A terminal kind counts the bytes but journals no tx event, since the far end's echo is
    // journaled instead.
    if (kindTraits().terminalOnly) {
        // What is typed comes back as the far end's echo, which is journaled.
        m_engine->eventsAppended();
        return;
    }
    // No event over 1 MiB, sent or received; each piece is announced.
    qsizetype at = 0;
    // The do-while gives even an empty send one event. Up to MaxSentPiece the whole array goes
    // unsplit; 1 MiB + 1 byte makes two events.
    do {
        const QByteArray piece = data.size() <= MaxSentPiece ? data : data.mid(at, MaxSentPiece);
        m_engine->journal().append(m_id, QStringLiteral("tx"), piece, peer, source, false, m_config.kind);
        recordBytes('t', piece, peer, source == QLatin1String("file-transfer"));
        m_engine->eventsAppended();
        at += MaxSentPiece;
    } while (at < data.size());
}

ChannelDescription Channel::description() const
{
    ChannelDescription d;
    d.id = m_id;
    d.name = m_name;
    d.state = m_state;
    d.error = m_error;
    d.config = m_config;
    d.rxBytes = m_rxBytes;
    d.txBytes = m_txBytes;
    d.peers = clientPeers();
    d.localAddress = m_localAddress;
    d.serialGeneration = serialGeneration();
    d.reconnectAttempts = m_reconnectAttempts;
    d.parserMode = m_parserMode;
    d.appliedBaudrate = appliedBaudrate();
    d.scriptEnabled = m_scriptEnabled;
    d.scriptError = m_scriptError;
    d.scriptFrames = m_scriptFrames;
    d.fileTransferActive = transferActive();
    // Dropped datagrams are reported only for datagram kinds, so other kinds keep the
    // description's default.
    if (kindTraits().peers == PeerSet::Datagrams)
        d.droppedDatagrams = datagramsDropped();
    d.forgottenPeers = m_peers.forgotten();
    if (const PlaybackLink* playing = playback())
        d.playback = playing->description();
    return d;
}

QJsonObject Channel::describe() const
{
    return description().json();
}

void Channel::generateWaveDemo()
{
    if (DemoLink* demo = linkAs<DemoLink>())
        demo->generateWaveDemo();
}

void Channel::generateStructuredDemo()
{
    if (DemoLink* demo = linkAs<DemoLink>())
        demo->generateStructuredDemo();
}

int Channel::appliedBaudrate() const
{
    return fromLink(m_link.get(), &SerialLink::appliedBaudrate, 0);
}

int Channel::serialGeneration() const
{
    return fromLink(m_link.get(), &SerialLink::serialGeneration, 0);
}

platform::SerialPortRefusal::Cause Channel::refusal() const
{
    return fromLink(m_link.get(), &SerialLink::refusal, platform::SerialPortRefusal::Cause::None);
}

const SerialReaders* Channel::serialReaders() const
{
    const SerialLink* serial = linkAs<SerialLink>();
    // The pointer is into the current link's readers and is only good while that link lives.
    return serial ? &serial->readers() : nullptr;
}

bool Channel::serialPortOpen() const
{
    return fromLink(m_link.get(), &SerialLink::portOpen, false);
}

QStringList Channel::clientPeers() const
{
    QStringList peers;
    if (const TcpServerLink* server = linkAs<TcpServerLink>()) {
        // Each client entry's first member is the peer name listed here.
        for (const auto& entry : server->clients())
            peers.append(entry.first);
    }
    return peers;
}

int Channel::udpReceiveBuffer() const
{
    return fromLink(m_link.get(), &UdpLink::udpReceiveBuffer, 0);
}

qint64 Channel::datagramsDropped() const
{
    return fromLink(m_link.get(), &UdpLink::datagramsDropped, 0);
}

int Channel::demoInterval() const
{
    const DemoLink* demo = linkAs<DemoLink>();
    // A channel that is no demo reports an interval of 0.
    return demo ? demo->tickTimer().interval() : 0;
}

qint64 Channel::demoCounter() const
{
    return fromLink(m_link.get(), &DemoLink::demoCounter, 0);
}

PlaybackLink* Channel::playback() const
{
    return linkAs<PlaybackLink>();
}

qint64 Channel::outputPending() const
{
    return fromLink(m_link.get(), &SerialLink::outputPending, 0);
}

void Channel::discardOutput()
{
    if (SerialLink* serial = linkAs<SerialLink>())
        serial->discardOutput();
}

void Channel::flushOutput()
{
    if (SerialLink* serial = linkAs<SerialLink>())
        serial->flushOutput();
}

} // namespace vn
