/*
 * Reads the kernel's record of a local socket's peer through SO_PEERCRED, and checks a path
 * against the length limit of a local socket address.
 */
#include "platform/LocalSockets.h"

#include <QFile>

#include <sys/socket.h>
#include <unistd.h>

namespace vn::platform {

namespace {

std::optional<ucred> peerCredentials(int descriptor)
{
    if (descriptor < 0)
        return std::nullopt;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // A reply of any other size is taken as no credentials.
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return credentials;
}

} // namespace

std::optional<uid_t> localPeerOwner(int descriptor)
{
    const std::optional<ucred> credentials = peerCredentials(descriptor);
    return credentials ? std::optional<uid_t>(credentials->uid) : std::nullopt;
}

std::optional<pid_t> localPeerProcess(int descriptor)
{
    const std::optional<ucred> credentials = peerCredentials(descriptor);
    // A pid of zero or less is reported as none.
    if (!credentials || credentials->pid <= 0)
        return std::nullopt;
    return credentials->pid;
}

bool localServerPathFits(const QString& path)
{
    // "/.XXXXXX/s": the folder Qt makes beside the name, and the socket in it.
    constexpr qsizetype QtStaging = 10;
    const QByteArray native = QFile::encodeName(path);
    const qsizetype slash = native.lastIndexOf('/');
    const qsizetype folder = slash < 0 ? 0 : slash;
    // For "/tmp/app/s" the last slash is at 8, so the staging path needs 8 + 10 = 18 bytes; with
    // no slash only the ten count.
    return native.size() <= MaxLocalSocketPath && folder + QtStaging <= MaxLocalSocketPath;
}

} // namespace vn::platform
