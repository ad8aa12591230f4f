/*
 * Reads regular files without trusting the path: lookAtFile inspects what is at a path with lstat,
 * and ReadOnlyFile opens it without following a link or blocking, then checks the opened
 * descriptor itself, since the path may change between the look and the open.
 */
#include "platform/ReadOnlyFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vn::platform {

FileLook lookAtFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // lstat describes a link itself rather than its target, so a link is reported as Link and
    // never followed.
    if (::lstat(native.constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {FileKind::Missing, errno};
        return {FileKind::Failed, errno};
    }
    if (S_ISLNK(info.st_mode))
        return {FileKind::Link, ELOOP};
    if (!S_ISREG(info.st_mode))
        return {FileKind::NotRegular, ENODEV};
    if (::access(native.constData(), R_OK) != 0)
        return {FileKind::Unreadable, errno};
    return {FileKind::Regular, 0};
}

bool ReadOnlyFile::open(const QString& path, int* error)
{
    close();
    const QByteArray native = QFile::encodeName(path);
    int fd = -1;
    do {
        fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (error)
            *error = errno;
        return false;
    }
    struct stat info {};
    // The check is made on the descriptor, not the path, so what was checked is exactly what is
    // kept.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int cause = S_ISREG(info.st_mode) ? errno : ENODEV;
        ::close(fd);
        if (error)
            *error = cause;
        return false;
    }
    m_fd.reset(fd);
    return true;
}

qint64 ReadOnlyFile::size() const
{
    struct stat info {};
    if (!m_fd.isOpen() || ::fstat(m_fd.get(), &info) != 0)
        return 0;
    return qint64(info.st_size);
}

qint64 ReadOnlyFile::readAt(qint64 offset, char* into, qint64 count, int* error) const
{
    if (!m_fd.isOpen()) {
        if (error)
            *error = EBADF;
        return -1;
    }
    ssize_t got = 0;
    do {
        // pread leaves the descriptor's offset alone and may return fewer than count bytes; one
        // call is made, retried only when a signal interrupts it.
        got = ::pread(m_fd.get(), into, size_t(count), off_t(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0 && error)
        *error = errno;
    return qint64(got);
}

} // namespace vn::platform
