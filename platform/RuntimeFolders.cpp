#include "platform/RuntimeFolders.h"

#include "platform/LocalSockets.h"
#include "platform/SystemErrorText.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vn::platform {

namespace {

// A folder of a process that ended without removing it is taken for a
// leftover only past this age: a process that has just made its folder
// takes the folder's lock a moment later.
constexpr time_t LeftoverAfterSeconds = 60;
constexpr int RandomLetters = 6; // what mkdtemp puts in place of "XXXXXX"

bool privateTo(const struct stat& info, uid_t self)
{
    return S_ISDIR(info.st_mode) && info.st_uid == self && (info.st_mode & 077) == 0;
}

QString processFolderPrefix(uid_t self)
{
    return QStringLiteral("varnelle-%1-").arg(self);
}

// A folder a process of ours made for itself and gave Qt (and its children)
// as XDG_RUNTIME_DIR: private, but its own, so no meeting place.
bool isProcessFolder(const QString& path, uid_t self)
{
    const QString name = QFileInfo(path).fileName();
    const QString prefix = processFolderPrefix(self);
    return name.size() == prefix.size() + RandomLetters && name.startsWith(prefix);
}

// $XDG_RUNTIME_DIR when it really is private. One that is not is passed
// over rather than refused: the folders below serve as well.
QString sessionFolder()
{
    const QString session = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (session.isEmpty() || !QDir::isAbsolutePath(session) || isProcessFolder(session, ::geteuid()))
        return {};
    struct stat info {};
    if (::stat(QFile::encodeName(session).constData(), &info) != 0 || !privateTo(info, ::geteuid()))
        return {};
    return session;
}

// Removes the entries of the folder open at `folder`. Only this account can
// enter it, so everything in it is this account's own; a folder in it that
// is not empty stays, as this program makes none.
void emptyFolder(int folder)
{
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return;
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (::unlinkat(folder, entry->d_name, 0) != 0 && errno == EISDIR)
            ::unlinkat(folder, entry->d_name, AT_REMOVEDIR);
    }
    ::closedir(listing);
}

// Removes the folders that processes of this account made under `prefix` in
// `parent` and left behind when they ended without removing them: a live
// process holds its folder's lock, a leftover's lock is free.
void sweepLeftovers(const QByteArray& parent, const QByteArray& prefix)
{
    DIR* listing = ::opendir(parent.constData());
    if (!listing)
        return;
    const int parentFd = ::dirfd(listing);
    const uid_t self = ::geteuid();
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        const size_t length = std::strlen(entry->d_name);
        if (length != size_t(prefix.size()) + RandomLetters
            || std::strncmp(entry->d_name, prefix.constData(), size_t(prefix.size())) != 0)
            continue;
        const int fd = ::openat(parentFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && privateTo(info, self) && now - info.st_mtime > LeftoverAfterSeconds
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            emptyFolder(fd);
            ::unlinkat(parentFd, entry->d_name, AT_REMOVEDIR);
        }
        ::close(fd);
    }
    ::closedir(listing);
}

// The folder this process makes for itself when the session has none that
// is private. Made once, on first use, from whichever thread asks first; it
// belongs to the process, not to any object of it, and goes when the
// process ends.
class ProcessFolder {
public:
    static ProcessFolder& instance()
    {
        static ProcessFolder folder;
        return folder;
    }

    QString path(QString* error)
    {
        const std::lock_guard<std::mutex> guard(mutex);
        // One that a cleaner of the temporary folder took away during a long
        // run is made anew.
        struct stat info {};
        if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_nlink == 0) {
            ::close(fd);
            fd = -1;
            made.clear();
        }
        if (made.isEmpty())
            make(error);
        return made;
    }

    ~ProcessFolder()
    {
        if (fd < 0)
            return;
        // A child between its fork and its exec ends with _exit, but should
        // one end otherwise, the folder is still its parent's.
        if (::getpid() == creator) {
            emptyFolder(fd);
            ::rmdir(QFile::encodeName(made).constData());
        }
        ::close(fd);
    }

    ProcessFolder(const ProcessFolder&) = delete;
    ProcessFolder& operator=(const ProcessFolder&) = delete;

private:
    ProcessFolder() = default;

    void make(QString* error)
    {
        const uid_t self = ::geteuid();
        const QString prefix = processFolderPrefix(self);
        // The temporary folder, unless its path leaves the sockets made in
        // the folder too little room: then the system's own, which always
        // leaves enough, rather than a folder in which SSH is refused.
        QString parent = QDir::tempPath();
        const auto fits = [&prefix](const QString& in) {
            return QFile::encodeName(in).size() + 1 + prefix.size() + RandomLetters + RuntimeEntryRoom
                   <= MaxLocalSocketPath;
        };
        if (!fits(parent) && QFileInfo(QStringLiteral("/tmp")).isDir())
            parent = QStringLiteral("/tmp");
        const QString shown = parent + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX");
        sweepLeftovers(QFile::encodeName(parent), QFile::encodeName(prefix));

        // mkdtemp picks the name and makes the folder in one step that fails
        // on any name that is already there: whatever another account put in
        // the temporary folder, this folder is a new one of this process's.
        QByteArray name = QFile::encodeName(shown);
        if (!::mkdtemp(name.data())) {
            if (error)
                *error = QStringLiteral("无法创建私有运行目录 %1：%2").arg(shown, systemErrorText(errno));
            return;
        }
        const int folder = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};
        // Narrowed to 0700 whatever the umask left of it, then checked as
        // any other: a real folder of this account's that nobody else enters.
        const bool settled = folder >= 0 && ::fchmod(folder, 0700) == 0 && ::fstat(folder, &info) == 0
                             && ::flock(folder, LOCK_EX | LOCK_NB) == 0;
        const int cause = settled ? 0 : errno;
        if (!settled || !privateTo(info, self) || (info.st_mode & 07777) != 0700) {
            if (folder >= 0)
                ::close(folder);
            ::rmdir(name.constData());
            if (error) {
                const QString tried = QFile::decodeName(name);
                *error = cause ? QStringLiteral("无法创建私有运行目录 %1：%2").arg(tried, systemErrorText(cause))
                               : QStringLiteral("私有运行目录 %1 不是本用户专用的文件夹，已拒绝使用").arg(tried);
            }
            return;
        }
        fd = folder;
        creator = ::getpid();
        made = QFile::decodeName(name);
    }

    std::mutex mutex;
    QString made;
    // Open for the process's life: its lock tells a later process that the
    // folder is in use.
    int fd = -1;
    pid_t creator = 0;
};

// One folder per machine, as a home folder may be shared between machines
// and a socket file reaches only its own: named by a short digest of the
// host's name, for the socket paths in it must stay within 107 bytes.
QString hostLabel()
{
    const QByteArray name = QSysInfo::machineHostName().toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex().left(8));
}

} // namespace

QString privateRuntimeFolder(QString* error)
{
    const QString session = sessionFolder();
    if (!session.isEmpty())
        return session;
    return ProcessFolder::instance().path(error);
}

bool standInForSessionRuntimeFolder()
{
    if (!sessionFolder().isEmpty())
        return false;
    const QString own = ProcessFolder::instance().path(nullptr);
    if (own.isEmpty())
        return false;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(own));
    return true;
}

QString accountRuntimeFolder(QString* error)
{
    const QString session = sessionFolder();
    if (!session.isEmpty())
        return session;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache)) {
        if (error)
            *error = QStringLiteral("找不到本用户的缓存目录（未设置 HOME）");
        return {};
    }
    const QString folder = cache + QStringLiteral("/VarnelleRun-") + hostLabel();
    return ensurePrivateFolder(folder, error) ? folder : QString();
}

bool ensurePrivateFolder(const QString& path, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    const auto failed = [&](const QString& what, int cause) {
        if (error)
            *error = what.arg(path, systemErrorText(cause));
        return false;
    };
    const auto refused = [&] {
        if (error)
            *error = QStringLiteral("目录 %1 不是本用户的文件夹（可能是链接或属于其他账户），已拒绝使用").arg(path);
        return false;
    };
    // The folder itself is opened, never a link in its place, and what is
    // checked and narrowed is what was opened: in a parent others may write
    // to, the name can be given to something else between a look at the
    // path and a change made by the path. Without blocking: a FIFO at the
    // name is refused, not waited on.
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // A folder of ours that we may not list (mode 0300, say) is still ours
    // to narrow: it is held by a handle that reads nothing, and changed
    // through the process's own name for that handle.
    bool handleOnly = false;
    const auto openFolder = [&] {
        int fd = ::open(native.constData(), flags);
        handleOnly = fd < 0 && errno == EACCES;
        if (handleOnly)
            fd = ::open(native.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        return fd;
    };
    int folder = openFolder();
    if (folder < 0 && errno == ENOENT) {
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            if (error)
                *error = QStringLiteral("无法创建目录 %1 所在的文件夹").arg(path);
            return false;
        }
        // Made with its final mode: there is no moment in which others may
        // enter. One made by someone else meanwhile is opened and checked
        // like any found.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return failed(QStringLiteral("无法创建目录 %1：%2"), errno);
        folder = openFolder();
    }
    if (folder < 0) {
        // ELOOP: a link at the name; ENOTDIR: a file, a FIFO, a device.
        if (errno == ELOOP || errno == ENOTDIR)
            return refused();
        return failed(QStringLiteral("无法打开目录 %1：%2"), errno);
    }
    struct stat info {};
    if (::fstat(folder, &info) != 0) {
        const int cause = errno;
        ::close(folder);
        return failed(QStringLiteral("无法检查目录 %1：%2"), cause);
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(folder);
        return refused();
    }
    const auto narrow = [&] {
        if (!handleOnly)
            return ::fchmod(folder, 0700);
        return ::chmod(QByteArray("/proc/self/fd/" + QByteArray::number(folder)).constData(), 0700);
    };
    if ((info.st_mode & 07777) != 0700 && narrow() != 0) {
        const int cause = errno;
        ::close(folder);
        return failed(QStringLiteral("无法把目录 %1 设为仅本用户可用：%2"), cause);
    }
    ::close(folder);
    return true;
}

} // namespace vn::platform
