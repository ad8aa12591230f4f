/*
 * Holds a lock file by keeping an exclusive flock on a descriptor that stays open while the claim
 * is held, writes the holder's note through that same descriptor, and reads another holder's note
 * with a bounded read.
 */
#include "platform/FileClaim.h"

#include "platform/BoundedFile.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vn::platform {

FileClaim::FileClaim(const QString& path)
    : m_path(path)
{
}

FileClaim::~FileClaim()
{
    // Closing the descriptor is what lets go of the flock.
    if (m_fd >= 0)
        ::close(m_fd);
}

FileClaim::Outcome FileClaim::claim()
{
    // Claiming again while held opens nothing new.
    if (m_fd >= 0)
        return Outcome::Held;
    const QByteArray native = QFile::encodeName(m_path);
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; O_NOFOLLOW makes a link at
    // the path fail the open.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_error = errno;
        return Outcome::Failed;
    }
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    if (!known || !S_ISREG(info.st_mode)) {
        // A FIFO, a socket or a device at the name is no lock file.
        m_error = known ? EINVAL : errno;
        ::close(fd);
        return Outcome::Failed;
    }
    int locked = 0;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        m_error = errno;
        ::close(fd);
        // EWOULDBLOCK under LOCK_NB means another open file holds the lock; any other error is a
        // failure.
        return m_error == EWOULDBLOCK ? Outcome::Taken : Outcome::Failed;
    }
    m_fd = fd;
    m_error = 0;
    return Outcome::Held;
}

bool FileClaim::note(const QByteArray& text)
{
    // Truncated first, then written from offset 0 by pwrite, so a shorter note leaves nothing of
    // the old one.
    if (m_fd < 0 || ::ftruncate(m_fd, 0) != 0)
        return false;
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t written = ::pwrite(m_fd, text.constData() + done, size_t(text.size() - done), off_t(done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

QByteArray readClaimNote(const QString& path, qint64 cap)
{
    const BoundedRead read = readBounded(path, cap, BoundedReadOption::NoFollow);
    // A failed read gives the same empty bytes as an empty note.
    return read.ok() ? read.bytes : QByteArray();
}

} // namespace vn::platform
