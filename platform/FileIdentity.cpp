#include "platform/FileIdentity.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vn::platform {

namespace {

// As many links as the system itself follows in one path before it calls it a loop.
constexpr int MaxLinks = 40;

// What the link at `path` says; empty when it cannot be read.
QByteArray linkTarget(const QByteArray& path)
{
    QByteArray target(256, Qt::Uninitialized);
    for (;;) {
        const ssize_t length = ::readlink(path.constData(), target.data(), size_t(target.size()));
        if (length < 0)
            return {};
        if (length < target.size()) {
            target.truncate(qsizetype(length));
            return target;
        }
        // Cut off: the buffer was too small. A target is at most a path long.
        if (target.size() >= 65536)
            return {};
        target.resize(target.size() * 2);
    }
}

QString asWritten(const QString& resolved, const QStringList& rest)
{
    return QDir::cleanPath(resolved + QLatin1Char('/') + rest.join(QLatin1Char('/')));
}

} // namespace

QString realFilePath(const QString& path)
{
    const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    QStringList rest = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString resolved; // empty: the root
    int links = 0;
    while (!rest.isEmpty()) {
        const QString part = rest.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // `resolved` has no link in it, so its parent is the real one.
            resolved.truncate(std::max<qsizetype>(0, resolved.lastIndexOf(QLatin1Char('/'))));
            continue;
        }
        const QString candidate = resolved + QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(candidate);
        struct stat info {};
        if (::lstat(native.constData(), &info) != 0) {
            // Not there yet (or not to be looked into): the rest is as written.
            rest.prepend(part);
            return asWritten(resolved, rest);
        }
        if (!S_ISLNK(info.st_mode)) {
            resolved = candidate;
            continue;
        }
        const QByteArray target = linkTarget(native);
        if (target.isEmpty() || ++links > MaxLinks) {
            rest.prepend(part);
            return asWritten(resolved, rest);
        }
        if (target.startsWith('/'))
            resolved.clear();
        rest = QFile::decodeName(target).split(QLatin1Char('/'), Qt::SkipEmptyParts) + rest;
    }
    return resolved.isEmpty() ? QStringLiteral("/") : resolved;
}

QString FileIdentity::key() const
{
    return QStringLiteral("%1-%2-%3").arg(device, 0, 16).arg(inode, 0, 16).arg(quint64(bornNanos), 0, 16);
}

std::optional<FileIdentity> fileIdentity(const QString& path)
{
    struct statx info {};
    const QByteArray native = QFile::encodeName(path);
    if (::statx(AT_FDCWD, native.constData(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return std::nullopt;
    FileIdentity identity;
    identity.device = (quint64(info.stx_dev_major) << 32) | info.stx_dev_minor;
    identity.inode = info.stx_ino;
    identity.links = info.stx_nlink;
    if (info.stx_mask & STATX_BTIME)
        identity.bornNanos = qint64(info.stx_btime.tv_sec) * 1000000000 + info.stx_btime.tv_nsec;
    return identity;
}

} // namespace vn::platform
