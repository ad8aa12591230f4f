/*
 * Keeps a folder open by its descriptor and opens every file in it relative to that descriptor,
 * each under an exclusive flock taken without waiting. open makes and checks the path, then opens
 * it with O_NOFOLLOW and checks owner and mode again on what it opened. create, append, head,
 * removeUnheld and the rest then work through openat, fstatat and unlinkat on that descriptor, so
 * they rely on open having succeeded first. HeldFile tracks the size it takes the file to hold,
 * which write uses as the point to cut a partial write back to.
 */
#include "platform/PrivateFolder.h"

#include "platform/FolderAccess.h"
#include "platform/RuntimeFolders.h"
#include "platform/SystemErrorText.h"

#include <QFile>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vn::platform {

namespace {

// Takes the lock without waiting; EWOULDBLOCK when another holds it.
int lockNow(int fd)
{
    // Retries only while a signal interrupts flock; any other error, EWOULDBLOCK included, is
    // returned as is. On 0 the lock lasts until the descriptor closes.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

} // namespace

// `size` is the byte count the file is taken to hold; write truncates back to it when a write
// fails partway.
HeldFile::HeldFile(int descriptor, qint64 size)
    : m_fd(descriptor)
    , m_size(size)
{
}

HeldFile::HeldFile(HeldFile&& other) noexcept
    : m_fd(std::move(other.m_fd))
    , m_size(std::exchange(other.m_size, 0))
{
}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept
{
    m_fd = std::move(other.m_fd);
    m_size = std::exchange(other.m_size, 0);
    return *this;
}

// Size drops to 0 with the descriptor, the same state a moved-from file is left in.
void HeldFile::close()
{
    m_fd.reset();
    m_size = 0;
}

int HeldFile::write(QByteArrayView bytes)
{
    if (!m_fd.isOpen())
        return EBADF;
    const char* at = bytes.data();
    qsizetype left = bytes.size();
    // write may take fewer bytes than asked, so the rest is sent from where it stopped: 10 bytes
    // with 4 taken leaves 6 to send from at+4.
    while (left > 0) {
        const ssize_t written = ::write(m_fd.get(), at, size_t(left));
        if (written < 0) {
            const int cause = errno;
            if (cause == EINTR)
                continue;
            // What went out before the failure goes again: the file ends
            // where the last whole write left it.
            if (left != bytes.size())
                while (::ftruncate(m_fd.get(), m_size) != 0 && errno == EINTR) {
                }
            return cause;
        }
        // A write that takes nothing while bytes remain is treated as a full disk.
        if (written == 0) {
            if (left != bytes.size())
                while (::ftruncate(m_fd.get(), m_size) != 0 && errno == EINTR) {
                }
            return ENOSPC;
        }
        at += written;
        left -= written;
    }
    // m_size grows only after every byte went out. For example, size 100 and a 20-byte write
    // failing after 12 bytes truncates back to 100; a full success makes it 120.
    m_size += bytes.size();
    return 0;
}

// A single pread that leaves the file offset alone: it returns fewer than `count` bytes at end of
// file, and an empty array on failure.
QByteArray HeldFile::readAt(qint64 offset, qsizetype count) const
{
    if (!m_fd.isOpen() || count <= 0)
        return {};
    QByteArray out(count, Qt::Uninitialized);
    ssize_t got = 0;
    do {
        got = ::pread(m_fd.get(), out.data(), size_t(count), off_t(offset));
    } while (got < 0 && errno == EINTR);
    out.truncate(got < 0 ? 0 : qsizetype(got));
    return out;
}

bool PrivateFolder::open(const QString& path, QString* error)
{
    // The old descriptor is let go first, so a failed open leaves the folder closed, with the new
    // path kept.
    m_fd.reset();
    m_path = path;
    // The folder whose making fails is named with the system's reason (a
    // file in the way, a permission, a read-only disk).
    if (const FolderFailure failure = makeFolders(path)) {
        if (error)
            *error = failure.code == ENOTDIR
                         ? QStringLiteral("无法创建目录 %1：%2 不是文件夹").arg(path, failure.folder)
                         : QStringLiteral("无法创建目录 %1：%2").arg(failure.folder, systemErrorText(failure.code));
        return false;
    }
    if (!ensurePrivateFolder(path, error))
        return false;
    // What was checked is a real folder of ours at that name; what is held
    // is opened the same way, so a link put there since is refused too.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int cause = errno;
        if (error)
            *error = cause == ELOOP || cause == ENOTDIR
                         ? QStringLiteral("目录 %1 不是本用户的文件夹（可能是链接或属于其他账户），已拒绝使用").arg(path)
                         : QStringLiteral("无法打开目录 %1：%2").arg(path, systemErrorText(cause));
        return false;
    }
    struct stat info {};
    // Owner and mode are checked again on the descriptor itself. Any group or other bit refuses
    // it: mode 0750 gives 0750 & 077 = 050.
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("目录 %1 不是本用户的文件夹（可能是链接或属于其他账户），已拒绝使用").arg(path);
        return false;
    }
    m_fd.reset(fd);
    return true;
}

QString PrivateFolder::pathOf(const QString& name) const
{
    // Joins with exactly one slash: "/a/" or "/a" with "f" both give "/a/f".
    return m_path.endsWith(QLatin1Char('/')) ? m_path + name : m_path + QLatin1Char('/') + name;
}

HeldFile PrivateFolder::create(const QString& name, int* error)
{
    const QByteArray native = QFile::encodeName(name);
    // Appending: a write after one cut off again starts where the file now
    // ends, not where the cut-off one did.
    const int fd = ::openat(m_fd.get(), native.constData(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
    if (fd < 0) {
        *error = errno;
        return {};
    }
    // The lock comes right after the file is made; should another writer lock it first, the new
    // file stays on disk and EWOULDBLOCK is returned.
    if (const int cause = lockNow(fd)) {
        ::close(fd);
        *error = cause;
        return {};
    }
    *error = 0;
    // A new file holds nothing, so a failed first write truncates it back to empty.
    return HeldFile(fd, 0);
}

HeldFile PrivateFolder::append(const QString& name, int* error)
{
    const QByteArray native = QFile::encodeName(name);
    // Without blocking: a FIFO at the name is refused, not waited on.
    const int fd = ::openat(m_fd.get(), native.constData(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return {};
    }
    struct stat info {};
    // The regular-file and owner checks are made on the opened descriptor, not the name, so what
    // is checked is what gets written.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        *error = EPERM;
        return {};
    }
    if (const int cause = lockNow(fd)) {
        ::close(fd);
        *error = cause;
        return {};
    }
    ::fcntl(fd, F_SETFL, O_APPEND);
    *error = 0;
    // By here the status flags were set to O_APPEND alone, so later writes are blocking again. The
    // starting size comes from fstat, so a failed write cuts back to the length found at opening.
    return HeldFile(fd, qint64(info.st_size));
}

bool PrivateFolder::exists(const QString& name) const
{
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW stats a link itself, so a link whose target is missing still counts as
    // existing.
    return ::fstatat(m_fd.get(), QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool PrivateFolder::isLink(const QString& name) const
{
    struct stat info {};
    return ::fstatat(m_fd.get(), QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISLNK(info.st_mode);
}

bool PrivateFolder::remove(const QString& name)
{
    // Flag 0 removes files and links but not folders; no lock is looked at.
    return ::unlinkat(m_fd.get(), QFile::encodeName(name).constData(), 0) == 0;
}

std::vector<FolderEntry> PrivateFolder::list() const
{
    return listRegularFiles(m_fd.get());
}

QByteArray PrivateFolder::head(const QString& name, qsizetype count) const
{
    const int fd = ::openat(m_fd.get(), QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info {};
    QByteArray out;
    // Only a regular file is read; O_NONBLOCK above keeps a FIFO from stalling the open. One pread
    // from offset 0 is made, so asking 16 bytes of a 10-byte file gives 10.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        out.resize(count);
        ssize_t got = 0;
        do {
            got = ::pread(fd, out.data(), size_t(count), 0);
        } while (got < 0 && errno == EINTR);
        out.truncate(got < 0 ? 0 : qsizetype(got));
    }
    ::close(fd);
    return out;
}

bool PrivateFolder::removeUnheld(const QString& name, const QString& partner)
{
    const QByteArray native = QFile::encodeName(name);
    const int fd = ::openat(m_fd.get(), native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool ours = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
    // Holding the lock while unlinking means a writer that holds the file through create or append
    // makes this return false. This call's lock lasts until the close below, after the partner is
    // handled.
    if (!ours || lockNow(fd) != 0) {
        ::close(fd);
        return false;
    }
    const bool removed = ::unlinkat(m_fd.get(), native.constData(), 0) == 0;
    // The partner goes only when the first name was removed and the partner is a regular file of
    // this account; whether unlinking it works does not change the result.
    if (removed && !partner.isEmpty()) {
        struct stat other {};
        const QByteArray partnerName = QFile::encodeName(partner);
        if (::fstatat(m_fd.get(), partnerName.constData(), &other, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(other.st_mode)
            && other.st_uid == ::geteuid())
            ::unlinkat(m_fd.get(), partnerName.constData(), 0);
    }
    ::close(fd);
    return removed;
}

} // namespace vn::platform
