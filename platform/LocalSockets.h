#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

namespace vn::platform {

// The folder for this user's private local sockets and their lock files:
// $XDG_RUNTIME_DIR when it is a folder of this user's that nobody else can
// write to, else "varnelle-<uid>" in the temporary folder, made 0700 when it
// is missing. A folder of that name that is a link, belongs to another
// account or lets others in was planted (or is not ours to trust) and is
// refused. Empty on failure, with the reason in `error`.
QString privateRuntimeFolder(QString* error);

// The account at the other end of a connected local (Unix domain) socket,
// as the kernel recorded it when that end connected or started listening.
// None when the descriptor is no such socket.
std::optional<uid_t> localPeerOwner(int descriptor);

} // namespace vn::platform
