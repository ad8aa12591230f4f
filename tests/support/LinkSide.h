#pragma once

// A test stands in for a channel's transport: it reports through the side
// the channel gives its link (a state, a notice), as the link would; and it
// finds the port the transport was given from the local end the channel
// shows. Header only, so that the benchmarks use it too.

#include "core/Channel.h"

#include <QtGlobal>

namespace vn::test {

inline ChannelLinkSide& linkSide(Channel& channel)
{
    return channel;
}

// The port of the local end of a TCP client, TCP server or UDP socket
// ("address:port"); 0 while it has none.
inline quint16 localPortOf(const Channel& channel)
{
    const QString& local = channel.localAddress();
    return quint16(local.mid(local.lastIndexOf(QLatin1Char(':')) + 1).toUInt());
}

} // namespace vn::test
