#pragma once

#include <optional>
#include <sys/types.h>

namespace vn::platform {

// The account at the other end of a connected local (Unix domain) socket,
// as the kernel recorded it when that end connected or started listening.
// None when the descriptor is no such socket.
std::optional<uid_t> localPeerOwner(int descriptor);

} // namespace vn::platform
