#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

namespace vn::platform {

// The account at the other end of a connected local (Unix domain) socket,
// as the kernel recorded it when that end connected or started listening.
// None when the descriptor is no such socket.
std::optional<uid_t> localPeerOwner(int descriptor);
// The process at the other end, as recorded alike.
std::optional<pid_t> localPeerProcess(int descriptor);

// The most bytes the path of a local socket may hold (the system keeps it in
// 108, its end among them).
constexpr qsizetype MaxLocalSocketPath = 107;

// Whether a Qt local server that opens its socket to this account only (or
// to chosen others) can listen at `path`: the path must fit, and so must the
// one Qt binds at first, "<folder>/.XXXXXX/s", before it moves the socket
// into place.
bool localServerPathFits(const QString& path);

} // namespace vn::platform
