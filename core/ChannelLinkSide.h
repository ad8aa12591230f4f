#pragma once

#include "core/ConnectionState.h"

#include <QString>

#include <functional>

namespace vn {

// What a link tells its channel besides the bytes it hands to
// Channel::receive: how the connection stands and what happened on the way.
// The channel implements it with private overrides and hands it to its link
// when it makes it, so pages, tools and the window, which hold a Channel,
// cannot report for a transport they do not run.
class ChannelLinkSide {
public:
    ChannelLinkSide() = default;
    ChannelLinkSide(const ChannelLinkSide&) = delete;
    ChannelLinkSide& operator=(const ChannelLinkSide&) = delete;

    // The connection now stands in `state`; `message` says why (an error, a
    // wait), `streamReset` that the stream starts again after a gap.
    virtual void status(ConnectionState state, const QString& message = QString(), bool streamReset = false) = 0;
    // Says something on the channel's page without changing its state.
    virtual void notice(const QString& message) = 0;
    // Local end of a TCP client, TCP server or UDP socket; kept after release.
    virtual void setLocalAddress(const QString& address) = 0;
    // The serial device is gone: the channel lets it go and waits for it.
    virtual void waitForDevice(const QString& message) = 0;
    // A serial open (or the loopback's) reached the line.
    virtual void serialReady(bool wasReconnecting) = 0;
    // A real serial port has handed everything written so far to the line
    // (the channel says it with outputDrained()).
    virtual void lineDrained() = 0;
    // Runs a step of an open that goes on after open() returned (a serial
    // port's look for other programs that have it open): a refusal it throws
    // ends the open as one thrown in open() does.
    virtual void continueOpen(const std::function<void()>& step) = 0;
    // Lets the transport go (the link's release, after the channel's own
    // part): a link whose port failed under it.
    virtual void releaseTransport() = 0;
    // A client of a server came or went, the system dropped datagrams: only
    // the recording hears of it (pages show the client list and the count).
    virtual void recordPeer(const QString& peer, bool came) = 0;
    virtual void recordNotice(const QString& message) = 0;

protected:
    ~ChannelLinkSide() = default;
};

} // namespace vn
