#include "platform/LocalSockets.h"

#include "platform/SystemErrorText.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vn::platform {

namespace {

// Whether others can add, remove or rename entries in the folder.
bool othersMayWrite(const struct stat& folder)
{
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

} // namespace

QString privateRuntimeFolder(QString* error)
{
    const uid_t self = ::geteuid();
    // The session's own folder, when it really is private. One that is not
    // is passed over rather than refused: the folder below serves as well.
    const QString session = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!session.isEmpty() && QDir::isAbsolutePath(session)) {
        struct stat folder {};
        if (::stat(QFile::encodeName(session).constData(), &folder) == 0 && S_ISDIR(folder.st_mode)
            && folder.st_uid == self && !othersMayWrite(folder))
            return session;
    }

    const QString own = QDir::tempPath() + QStringLiteral("/varnelle-") + QString::number(self);
    const QByteArray path = QFile::encodeName(own);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = QStringLiteral("无法创建私有运行目录 %1：%2").arg(own, systemErrorText(errno));
        return {};
    }
    // Not followed: a link in the shared temporary folder is someone's trap.
    struct stat folder {};
    if (::lstat(path.constData(), &folder) != 0) {
        if (error)
            *error = QStringLiteral("无法检查私有运行目录 %1：%2").arg(own, systemErrorText(errno));
        return {};
    }
    if (!S_ISDIR(folder.st_mode) || folder.st_uid != self || (folder.st_mode & 077) != 0) {
        if (error)
            *error = QStringLiteral("私有运行目录 %1 不是本用户专用的文件夹（可能由其他账户预先放置），已拒绝使用")
                         .arg(own);
        return {};
    }
    return own;
}

std::optional<uid_t> localPeerOwner(int descriptor)
{
    if (descriptor < 0)
        return std::nullopt;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

} // namespace vn::platform
