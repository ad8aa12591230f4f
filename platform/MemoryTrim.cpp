#include "platform/MemoryTrim.h"

#include <QFile>

#include <cstdlib>   // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vn {

bool returnFreeMemoryToSystem()
{
#if defined(__GLIBC__)
    // 0: keep no padding at the top of the heap; glibc also releases the free
    // pages inside every arena, not only at its end.
    return ::malloc_trim(0) != 0;
#else
    return false;
#endif
}

qint64 residentMemoryKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

qint64 heapInUseKib()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 info = ::mallinfo2();
    // Small blocks and large ones, which glibc maps apart from its arenas.
    return qint64((info.uordblks + info.hblkhd) / 1024);
#else
    return -1;
#endif
}

} // namespace vn
