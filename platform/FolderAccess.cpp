#include "platform/FolderAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vn::platform {

namespace {

bool isFolder(const QByteArray& path)
{
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

FolderFailure makeFolders(const QString& folder)
{
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // The folders to make, deepest first, up to the first one that is there.
    QStringList missing;
    for (QString at = absolute; !at.isEmpty(); at = QFileInfo(at).path()) {
        const QByteArray native = QFile::encodeName(at);
        struct stat info {};
        if (::stat(native.constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                return FolderFailure{at, ENOTDIR};
            break;
        }
        // ENOTDIR: a file stands somewhere above; the walk up finds it.
        if (const int cause = errno; cause != ENOENT && cause != ENOTDIR)
            return FolderFailure{at, cause};
        missing.prepend(at);
        if (at == QLatin1String("/"))
            break;
    }
    for (const QString& at : std::as_const(missing)) {
        const QByteArray native = QFile::encodeName(at);
        // Another process may make it meanwhile; what counts is that a folder is there.
        if (::mkdir(native.constData(), 0777) != 0) {
            const int cause = errno;
            if (!(cause == EEXIST && isFolder(native)))
                return FolderFailure{at, cause};
        }
    }
    return {};
}

FolderFailure folderWriteFailure(const QString& folder)
{
    if (const FolderFailure made = makeFolders(folder))
        return made;
    const QByteArray native = QFile::encodeName(folder);
    const int probe = ::open(native.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe < 0) {
        const int cause = errno;
        // A file system that makes no nameless files: the permission is all
        // that can be asked without leaving a file behind.
        if (cause == EOPNOTSUPP || cause == EISDIR || cause == EINVAL) {
            if (::faccessat(AT_FDCWD, native.constData(), W_OK | X_OK, AT_EACCESS) != 0) {
                const int refused = errno;
                return FolderFailure{folder, refused};
            }
            return {};
        }
        return FolderFailure{folder, cause};
    }
    // A byte needs room on the disk, as the file saved there will.
    ssize_t written = 0;
    do {
        written = ::write(probe, "\n", 1);
    } while (written < 0 && errno == EINTR);
    const int cause = written == 1 ? 0 : errno;
    ::close(probe);
    return cause ? FolderFailure{folder, cause} : FolderFailure{};
}

} // namespace vn::platform
