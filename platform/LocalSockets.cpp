#include "platform/LocalSockets.h"

#include <sys/socket.h>
#include <unistd.h>

namespace vn::platform {

std::optional<uid_t> localPeerOwner(int descriptor)
{
    if (descriptor < 0)
        return std::nullopt;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

} // namespace vn::platform
