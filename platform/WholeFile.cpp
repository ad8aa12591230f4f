#include "platform/WholeFile.h"

#include "platform/SystemErrorText.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace vn {

namespace {

// A failure whose cause the file device did not name.
const QString UnknownFailure = QStringLiteral("无法写入文件");

// Pushes the written data to the disk and reports whether it got there; a
// write-back failure (EIO on a network or removable disk, ENOSPC on file
// systems that allocate late) shows up only here.
bool syncToDisk(int fd, QString* error)
{
    int result = 0;
    do {
        result = ::fdatasync(fd);
    } while (result != 0 && errno == EINTR);
    // A file that cannot be synced at all (no such support) is not a failure.
    if (result == 0 || errno == EINVAL || errno == EROFS)
        return true;
    *error = systemErrorText(errno);
    return false;
}

// QSaveFile follows links at the target's name itself, so the kernel's rule
// for links in shared folders (fs.protected_symlinks) never applies to them.
// The same rule is kept here: a link in a world-writable sticky folder (the
// temporary folder) is followed only when it belongs to this account or to
// the folder's owner; anyone else may have planted it to turn a write of
// ours onto a file of ours.
constexpr int MaxLinkHops = 40;

QByteArray parentOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

struct LinkWalk {
    QByteArray final;   // the name the write lands on
    bool planted = false; // a link on the way may not be followed
};

LinkWalk walkLinks(const QString& path)
{
    LinkWalk walk;
    walk.final = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    for (int hop = 0; hop < MaxLinkHops; ++hop) {
        struct stat entry {};
        if (::lstat(walk.final.constData(), &entry) != 0 || !S_ISLNK(entry.st_mode))
            return walk;
        const QByteArray folder = parentOf(walk.final);
        struct stat shared {};
        if (::stat(folder.constData(), &shared) == 0 && (shared.st_mode & S_ISVTX) && (shared.st_mode & S_IWOTH)
            && entry.st_uid != ::geteuid() && entry.st_uid != shared.st_uid) {
            walk.planted = true;
            return walk;
        }
        QByteArray target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(walk.final.constData(), target.data(), size_t(target.size()));
        if (length <= 0 || length >= target.size())
            return walk;
        target.truncate(length);
        walk.final = target.startsWith('/') ? target : folder + '/' + target;
    }
    return walk;
}

// The folder the open file lives in, as the system names it; empty where
// that cannot be told.
QByteArray folderOfOpenFile(int fd)
{
    QByteArray name(PATH_MAX, '\0');
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), name.data(), size_t(name.size()));
    if (length <= 0 || length >= name.size())
        return {};
    name.truncate(length);
    return parentOf(name);
}

QByteArray canonicalFolder(const QByteArray& path)
{
    char resolved[PATH_MAX];
    return ::realpath(parentOf(path).constData(), resolved) ? QByteArray(resolved) : QByteArray();
}

QString plantedLinkRefusal(const QString& path)
{
    return QStringLiteral("%1 是其他账户在共享文件夹中放置的链接，不会跟随它写入").arg(path);
}

} // namespace

WholeFile::WholeFile(const QString& path)
    : m_file(path)
{
    // Writing straight into the target when no temporary file can be made
    // beside it would destroy the target on a failure.
    m_file.setDirectWriteFallback(false);
}

WholeFile::~WholeFile()
{
    cancel();
}

bool WholeFile::failed(const QString& error)
{
    m_error = error.isEmpty() ? UnknownFailure : systemErrorText(error);
    cancel();
    return false;
}

bool WholeFile::open()
{
    m_error.clear();
    if (m_file.isOpen())
        return true;
    const LinkWalk before = walkLinks(m_file.fileName());
    if (before.planted)
        return failed(plantedLinkRefusal(m_file.fileName()));
    if (!m_file.open(QIODevice::WriteOnly))
        return failed(m_file.errorString());
    // The save file has followed the links on its own by now: a link planted
    // after the walk above must not have changed where the bytes go.
    const LinkWalk after = walkLinks(m_file.fileName());
    const QByteArray writing = folderOfOpenFile(m_file.handle());
    if (after.planted || after.final != before.final
        || (!writing.isEmpty() && writing != canonicalFolder(before.final)))
        return failed(plantedLinkRefusal(m_file.fileName()));
    return true;
}

bool WholeFile::setPermissions(QFileDevice::Permissions permissions)
{
    if (!m_file.isOpen())
        return failed(m_error);
    if (!m_file.setPermissions(permissions))
        return failed(m_file.errorString());
    return true;
}

bool WholeFile::write(QByteArrayView bytes)
{
    if (!m_file.isOpen())
        return failed(m_error);
    const qint64 written = m_file.write(bytes.data(), bytes.size());
    if (written == bytes.size() && m_file.flush())
        return true;
    return failed(refusal(bytes.sliced(std::clamp<qint64>(written, 0, bytes.size()))));
}

QString WholeFile::refusal(QByteArrayView rest)
{
    // When the system takes part of a write before it refuses (the disk fills
    // up, the size limit is reached), Qt reports no reason. A second attempt
    // at what is left is refused outright and names it; the file is dropped
    // anyway.
    const QString first = m_file.errorString();
    if (rest.isEmpty())
        m_file.flush();
    else
        m_file.write(rest.data(), rest.size());
    const QString second = m_file.errorString();
    return second.isEmpty() || second == first ? first : second;
}

bool WholeFile::commit()
{
    if (!m_file.isOpen())
        return failed(m_error);
    QString error;
    if (!m_file.flush())
        return failed(refusal({}));
    if (!syncToDisk(m_file.handle(), &error))
        return failed(error);
    if (!m_file.commit()) {
        m_error = m_file.errorString().isEmpty() ? UnknownFailure : systemErrorText(m_file.errorString());
        return false;
    }
    return true;
}

void WholeFile::cancel()
{
    if (!m_file.isOpen())
        return;
    // A cancelled save file discards its temporary file when committed.
    m_file.cancelWriting();
    m_file.commit();
}

QString saveWhole(const QString& path, QByteArrayView bytes)
{
    WholeFile file(path);
    if (!file.open() || !file.write(bytes) || !file.commit())
        return file.errorText();
    return {};
}

QString copyWhole(const QString& source, const QString& target)
{
    const QFileInfo existing(target);
    if (existing.exists() || existing.isSymLink())
        return QStringLiteral("目标文件已存在");
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return systemErrorText(in.errorString());
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError || bytes.size() != in.size())
        return in.errorString().isEmpty() ? QStringLiteral("源文件读取不完整") : systemErrorText(in.errorString());
    WholeFile file(target);
    if (!file.open() || !file.setPermissions(in.permissions()) || !file.write(bytes) || !file.commit())
        return file.errorText();
    return {};
}

} // namespace vn
