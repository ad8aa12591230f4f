#include "platform/SocketQueues.h"

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

namespace vn {

qint64 droppedDatagrams(qintptr descriptor)
{
#if defined(Q_OS_LINUX) && defined(SO_MEMINFO)
    if (descriptor < 0)
        return -1;
    // The same counter the kernel hands out with SO_RXQ_OVFL, read without
    // having to receive through recvmsg.
    quint32 memory[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof memory;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_MEMINFO, memory, &length) != 0
        || length < socklen_t((SK_MEMINFO_DROPS + 1) * sizeof(quint32)))
        return -1;
    return memory[SK_MEMINFO_DROPS];
#else
    Q_UNUSED(descriptor);
    return -1;
#endif
}

qint64 bytesNotYetTaken(qintptr descriptor)
{
#ifdef Q_OS_LINUX
    if (descriptor < 0)
        return -1;
    int queued = 0;
    if (::ioctl(int(descriptor), SIOCOUTQ, &queued) != 0)
        return -1;
    return queued;
#else
    Q_UNUSED(descriptor);
    return -1;
#endif
}

bool resetWhenClosed(qintptr descriptor)
{
#ifdef Q_OS_UNIX
    if (descriptor < 0)
        return false;
    // Lingering for no time at all: the close sends a reset at once.
    const linger now{1, 0};
    return ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &now, sizeof now) == 0;
#else
    Q_UNUSED(descriptor);
    return false;
#endif
}

} // namespace vn
