#pragma once

// A test stands in for a channel's transport: it reports through the side
// the channel gives its link (a state, a notice), as the link would. Header
// only.

#include "core/Channel.h"

namespace vn::test {

inline ChannelLinkSide& linkSide(Channel& channel)
{
    return channel;
}

} // namespace vn::test
