/*
 * Gives read access to a folder of this account and to the regular files in it:
 * ReadOnlyFolder::open checks the folder's descriptor for ownership and write bits, and openFile
 * then opens names relative to that descriptor, returning a FolderFile that reads at offsets with
 * pread. Each error text names the path or file it concerns.
 */
#include "platform/ReadOnlyFolder.h"

#include "platform/SystemErrorText.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vn::platform {

namespace {

QString refusedFolder(const QString& path)
{
    return QStringLiteral("目录 %1 不是本用户的文件夹（可能是链接或属于其他账户），已拒绝使用").arg(path);
}

} // namespace

qint64 FolderFile::size() const
{
    struct stat info {};
    if (!m_fd.isOpen() || ::fstat(m_fd.get(), &info) != 0)
        return 0;
    return qint64(info.st_size);
}

qsizetype FolderFile::readAt(qint64 offset, char* into, qsizetype count) const
{
    if (!m_fd.isOpen())
        return -1;
    qsizetype done = 0;
    // Loops until count bytes are read or the end is met: asking 100 bytes of a file with 60 left
    // gives 60 and then 0, so 60 is returned; an error after some bytes returns those bytes, and
    // -1 comes only when none were read.
    while (done < count) {
        const ssize_t got = ::pread(m_fd.get(), into + done, size_t(count - done), off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return done > 0 ? done : -1;
        }
        if (got == 0)
            break;
        done += qsizetype(got);
    }
    return done;
}

QByteArray FolderFile::readAt(qint64 offset, qsizetype count) const
{
    if (count <= 0)
        return {};
    QByteArray out(count, Qt::Uninitialized);
    const qsizetype got = readAt(offset, out.data(), count);
    // A failed read and a read at the end both give an empty array.
    out.truncate(got < 0 ? 0 : got);
    return out;
}

ReadOnlyFolder::Outcome ReadOnlyFolder::open(const QString& path, QString* error)
{
    // The old folder is closed and the new path recorded before the attempt, so a failed open
    // leaves no earlier folder open.
    m_fd.reset();
    m_path = path;
    const auto say = [error](const QString& text) {
        if (error)
            *error = text;
    };
    // The folder itself, never a link in its place; without blocking, so a
    // FIFO at the name is refused rather than waited on.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int cause = errno;
        if (cause == ENOENT) {
            say(QStringLiteral("目录 %1 还不存在").arg(path));
            return Outcome::Missing;
        }
        if (cause == ELOOP || cause == ENOTDIR) {
            say(refusedFolder(path));
            return Outcome::Refused;
        }
        say(QStringLiteral("无法打开目录 %1：%2").arg(path, systemErrorText(cause)));
        return Outcome::Failed;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int cause = errno;
        ::close(fd);
        say(QStringLiteral("无法检查目录 %1：%2").arg(path, systemErrorText(cause)));
        return Outcome::Failed;
    }
    // Files another account could put in it are nobody's word to trust.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
        ::close(fd);
        say(refusedFolder(path));
        return Outcome::Refused;
    }
    m_fd.reset(fd);
    return Outcome::Opened;
}

std::vector<FolderEntry> ReadOnlyFolder::list(std::size_t cap, bool* cut) const
{
    return listRegularFiles(m_fd.get(), cap, cut);
}

bool ReadOnlyFolder::isPlainName(const QString& name)
{
    // A name that is not empty, has no slash or NUL and is not . or .. can only reach an entry
    // directly inside the held folder.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0))
        && name != QLatin1String(".") && name != QLatin1String("..");
}

FolderFile ReadOnlyFolder::openFile(const QString& name, QString* error) const
{
    const auto refused = [error](const QString& text) {
        if (error)
            *error = text;
        return FolderFile();
    };
    if (!m_fd.isOpen())
        return refused(QStringLiteral("目录尚未打开"));
    if (!isPlainName(name))
        return refused(QStringLiteral("文件名 “%1” 无效：只能是目录 %2 中的文件名").arg(name, m_path));
    // The file is opened relative to the held descriptor, so moving or replacing the folder's path
    // since open does not change which folder is read.
    const int fd = ::openat(m_fd.get(), QFile::encodeName(name).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int cause = errno;
        if (cause == ELOOP)
            return refused(QStringLiteral("%1 是链接，已拒绝读取").arg(name));
        if (cause == ENOENT)
            return refused(QStringLiteral("%1 已不存在").arg(name));
        return refused(QStringLiteral("无法打开 %1：%2").arg(name, systemErrorText(cause)));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return refused(QStringLiteral("%1 不是普通文件，已拒绝读取").arg(name));
    }
    // Ownership is checked on the opened file, so a file of another account is refused even inside
    // a folder of this one.
    if (info.st_uid != ::geteuid()) {
        ::close(fd);
        return refused(QStringLiteral("%1 属于其他账户，已拒绝读取").arg(name));
    }
    return FolderFile(fd);
}

} // namespace vn::platform
