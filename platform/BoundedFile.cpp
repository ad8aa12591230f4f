#include "platform/BoundedFile.h"
#include "platform/Descriptor.h"
#include "platform/SystemErrorText.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vn {

namespace {

constexpr qint64 MiB = 1024 * 1024;

BoundedRead refused(BoundedRead::Outcome outcome, const QString& error)
{
    BoundedRead result;
    result.outcome = outcome;
    result.error = error;
    return result;
}

BoundedRead systemFailure(int error)
{
    if (error == ENOENT || error == ENOTDIR)
        return refused(BoundedRead::Outcome::Missing, QStringLiteral("文件不存在"));
    return refused(BoundedRead::Outcome::Failed, QStringLiteral("无法读取文件：") + systemErrorText(error));
}

// What a name that is not a regular file names instead.
QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("文件夹");
    if (S_ISFIFO(mode))
        return QStringLiteral("命名管道");
    if (S_ISSOCK(mode))
        return QStringLiteral("套接字");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("设备文件");
    if (S_ISLNK(mode))
        return QStringLiteral("符号链接");
    return QStringLiteral("特殊文件");
}

BoundedRead notRegular(mode_t mode)
{
    return refused(BoundedRead::Outcome::NotRegular,
                   QStringLiteral("不是普通文件，而是%1").arg(kindOf(mode)));
}

BoundedRead tooLarge(qint64 cap)
{
    // A Latin unit keeps a space before the Chinese that follows it.
    const QString limit = cap % MiB == 0 ? QStringLiteral("%1 MiB ").arg(cap / MiB)
                                         : QStringLiteral("%1 字节").arg(cap);
    return refused(BoundedRead::Outcome::TooLarge, QStringLiteral("文件超出 %1的大小上限").arg(limit));
}

} // namespace

BoundedRead readBounded(const QString& path, qint64 cap, BoundedReadOptions options)
{
    const QByteArray native = QFile::encodeName(path);
    if (native.isEmpty())
        return systemFailure(ENOENT);
    const bool follow = !options.testFlag(BoundedReadOption::NoFollow);
    const bool cut = options.testFlag(BoundedReadOption::CutAtCap);
    // Looked at before it is opened: opening a device can act on it, and
    // opening a FIFO for reading would wait for a writer.
    struct stat before {};
    if ((follow ? ::stat(native.constData(), &before) : ::lstat(native.constData(), &before)) != 0)
        return systemFailure(errno);
    if (!S_ISREG(before.st_mode))
        return notRegular(before.st_mode);
    if (before.st_size > cap && !cut)
        return tooLarge(cap);

    // Non-blocking and never the controlling terminal, should the name have
    // been swapped for something else since it was looked at.
    int fd = -1;
    do {
        fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A link swapped in since it was looked at.
        if (errno == ELOOP && !follow)
            return notRegular(S_IFLNK);
        return systemFailure(errno);
    }
    // Closed when the read is done, whichever way it ends.
    const platform::Descriptor file(fd);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0)
        return systemFailure(errno);
    if (!S_ISREG(opened.st_mode))
        return notRegular(opened.st_mode);
    if (opened.st_size > cap && !cut)
        return tooLarge(cap);

    // The file may grow while it is read: at most one byte beyond the cap is
    // ever taken, and that byte says the file is too large. Cut at the cap,
    // not even that byte is read.
    const qint64 room = cut ? cap : cap + 1;
    QByteArray bytes;
    bytes.resize(qsizetype(std::min<qint64>(opened.st_size + 1, room)));
    qint64 total = 0;
    for (;;) {
        if (total == qint64(bytes.size())) {
            if (total == room)
                break;
            bytes.resize(qsizetype(std::min<qint64>(std::max<qint64>(total * 2, 4096), room)));
        }
        const ssize_t got = ::read(fd, bytes.data() + total, size_t(qint64(bytes.size()) - total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return systemFailure(errno);
        }
        if (got == 0)
            break;
        total += got;
    }
    if (total > cap)
        return tooLarge(cap);
    bytes.truncate(qsizetype(total));
    BoundedRead result;
    result.outcome = BoundedRead::Outcome::Read;
    result.bytes = std::move(bytes);
    return result;
}

} // namespace vn
