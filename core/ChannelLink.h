#pragma once

#include <QByteArray>
#include <QObject>
#include <QSize>
#include <QString>

#include <memory>

class QIODevice;

namespace vn {

class Channel;

// The transport of one channel: how its bytes come in and go out. A channel
// makes the link for its kind when it is built and keeps it for its whole
// life, so what a transport counts (serial opens, dropped datagrams, demo
// steps) outlives a close; each open makes the transport's objects again and
// release() lets them go.
//
// Every link reads its own transport, as that transport needs (a serial
// port's buffer, a TCP socket within the engine's allowance, whole UDP
// datagrams, an SSH client's output, a demo's lines), and hands each piece to
// Channel::receive, saying whether more of the same read follows. It reaches
// the channel through the channel's public methods only.
//
// The transport objects are children of the channel; the link is the context
// of their signals, so cutting those is one disconnect per object.
class ChannelLink : public QObject {
public:
    // The link for the channel's kind, by what the kind is made to (its row in
    // kConnectionKinds): a serial port (the loopback included), a TCP client,
    // a TCP server, a UDP socket, an SSH host, a recording played back;
    // anything else is a demo.
    static std::unique_ptr<ChannelLink> make(Channel& channel);

    explicit ChannelLink(Channel& channel);
    ~ChannelLink() override;

    // The kind it was made for.
    const QString& kind() const { return m_kind; }

    // Opens the transport; a refusal throws, and the channel says it. An
    // open that has more to do once something it waits for comes (a serial
    // port's look for other programs) returns with pending() true and goes
    // on through Channel::continueOpen.
    virtual void open(bool wasReconnecting) = 0;
    virtual bool pending() const { return false; }
    // Lets go of every transport object, cutting its signals first: nothing a
    // released object still reports reaches the channel. Harmless when
    // nothing is open.
    virtual void release() = 0;
    // Hands the bytes to the transport: how many it took, or -1 when it has
    // nothing open. A refused target or a read-only source throws.
    virtual qint64 write(const QByteArray& data, const QString& peer) = 0;
    virtual void resizeTerminal(const QSize& size);

protected:
    // The next piece of what a device holds, at most `limit` bytes. The last
    // piece is taken with readAll(), which always asks the device itself once
    // more: a socket or port that stopped reading because its read-ahead was
    // full starts again only then, and no readyRead would come for data it
    // already holds.
    static QByteArray nextPiece(QIODevice& device, qint64 limit);

    // Cuts the transport object's signals to this link and has Qt delete it
    // once the handler that may be running has returned.
    void dispose(QObject* transport);

    Channel& m_channel;

private:
    const QString m_kind;
};

} // namespace vn
