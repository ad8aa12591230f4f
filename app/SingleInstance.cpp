#include "app/SingleInstance.h"

#include "app/HandOverPeer.h"

#include "platform/LocalSockets.h"
#include "platform/RuntimeFolders.h"
#include "platform/SystemErrorText.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <cstdio>

#include <unistd.h>

namespace vn {

namespace {

constexpr int ProbeWaitMs = 100;

bool listensAt(const QString& path)
{
    QLocalSocket socket;
    socket.connectToServer(path, QIODevice::ReadWrite);
    const bool listens = socket.waitForConnected(ProbeWaitMs);
    socket.abort();
    return listens;
}

void unguarded(const QString& why)
{
    std::fprintf(stderr, "%s\n", why.toLocal8Bit().constData());
}

} // namespace

SingleInstance::SingleInstance() = default;
SingleInstance::~SingleInstance() = default;

QString SingleInstance::name(const QString& user, std::optional<quint16> fixedPort, const QString& settingsPath)
{
    QString suffix;
    if (fixedPort) {
        suffix = QString::number(*fixedPort);
    } else {
        // Absolute but not canonical: a link and its target are two workspaces.
        const QByteArray path = QFileInfo(settingsPath).absoluteFilePath().toUtf8();
        suffix = QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(16));
    }
    return QStringLiteral("VarnelleNative-") + user + QLatin1Char('-') + suffix;
}

std::optional<HandOverResult> SingleInstance::handOverToRunning(const QString& name, const HandOverRequest& request,
                                                                bool onlyToTheFront)
{
    QString why;
    const QString folder = platform::accountRuntimeFolder(&why);
    if (folder.isEmpty()) {
        unguarded(QStringLiteral("Varnelle：%1，本实例照常运行，但不接收其他启动的激活请求。").arg(why));
        return std::nullopt;
    }
    const QString path = folder + QLatin1Char('/') + name;
    // The system keeps a local socket's path in 108 bytes, its end among
    // them; a folder in a deep home folder can leave too little room.
    if (QFile::encodeName(path).size() > MaxSocketPathBytes) {
        unguarded(QStringLiteral("Varnelle：单实例套接字路径 %1 超过 %2 字节，本实例照常运行，但不接收其他启动的激活请求。")
                      .arg(path)
                      .arg(MaxSocketPathBytes));
        return std::nullopt;
    }
    std::optional<HandOverResult> handed = handOverAt(path, request, onlyToTheFront);
    if (foreignHolder && !handed) {
        unguarded(QStringLiteral("Varnelle：单实例套接字 %1 属于另一个账户（%2），未向其发送激活请求；本实例照常运行%3。")
                      .arg(path, foreignOwner,
                           listening() ? QStringLiteral("并接管该名称") : QStringLiteral("")));
    }
    return handed;
}

std::optional<HandOverResult> SingleInstance::handOverAt(const QString& path, const HandOverRequest& request,
                                                         bool onlyToTheFront)
{
    if (std::optional<HandOverResult> handed = handOver(path, request, onlyToTheFront))
        return handed;
    const QDeadlineTimer deadline(ClaimWindowMs);
    for (;;) {
        switch (claim(path)) {
        case Claim::Listening:
            return std::nullopt;
        case Claim::Unguarded:
            unguarded(QStringLiteral("Varnelle：无法监听单实例名称（%1），本实例照常运行，但不接收其他启动的激活请求。")
                          .arg(listenFailure));
            return std::nullopt;
        case Claim::Taken:
            break;
        }
        // Another start holds the name: it answers once it listens, which a
        // start that is still loading does only a moment later.
        if (std::optional<HandOverResult> handed = handOver(path, request, onlyToTheFront))
            return handed;
        if (deadline.hasExpired())
            break;
        QThread::msleep(RetryPauseMs);
    }
    unguarded(QStringLiteral("Varnelle：同一工作区的另一个实例占用单实例名称但没有响应，"
                             "本实例照常运行，但不接收其他启动的激活请求。"));
    return std::nullopt;
}

std::optional<HandOverResult> SingleInstance::handOver(const QString& path, const HandOverRequest& request,
                                                       bool onlyToTheFront)
{
    probe = std::make_unique<QLocalSocket>();
    probe->connectToServer(path, QIODevice::ReadWrite);
    if (!probe->waitForConnected(ProbeWaitMs))
        return std::nullopt;
    // Only an instance of this same account is asked: a socket that another
    // account put under the name would otherwise make this start end.
    const std::optional<uid_t> owner = platform::localPeerOwner(int(probe->socketDescriptor()));
    if (owner != ::geteuid()) {
        foreignHolder = true;
        foreignOwner = owner ? QStringLiteral("uid %1").arg(*owner) : QStringLiteral("无法确认其所属账户");
        probe->abort();
        return std::nullopt;
    }
    HandOverResult result = handOverOn(*probe, request, onlyToTheFront);
    // A copy on its way out hangs up as an older one does, but no longer
    // listens: this start then waits for the name like any other.
    if (result.unheard && !listensAt(path))
        return std::nullopt;
    return result;
}

SingleInstance::Claim SingleInstance::claim(const QString& path)
{
    // Listening alone cannot decide between two starts: a second listen on
    // the name replaces the first one's socket file and both would run. The
    // lock beside it is taken by one process only, and is free again once
    // its holder is gone, even when that one was killed.
    if (!nameLock) {
        nameLock = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
        // However long an instance runs, its lock is only stale once it is gone.
        nameLock->setStaleLockTime(0);
    }
    if (!nameLock->tryLock(0)) {
        if (nameLock->error() == QLockFile::LockFailedError)
            return Claim::Taken;
        // No lock can be made there: the name alone guards as far as it can.
        nameLock.reset();
    }
    server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    serverPath = path;
    if (server->listen(path))
        return Claim::Listening;
    // With the lock held, a name still in use was left by an instance that is
    // gone, or put there by another account; without the removal every later
    // start would run unguarded.
    if (nameLock && server->serverError() == QAbstractSocket::AddressInUseError && QLocalServer::removeServer(path)
        && server->listen(path))
        return Claim::Listening;
    const bool taken = !nameLock && server->serverError() == QAbstractSocket::AddressInUseError;
    listenFailure = systemErrorText(server->errorString());
    server.reset();
    nameLock.reset();
    return taken ? Claim::Taken : Claim::Unguarded;
}

void SingleInstance::onHandOver(QObject* context, std::function<void(HandOverPeer*)> take)
{
    QLocalServer* local = server.get();
    if (!local)
        return;
    QObject::connect(local, &QLocalServer::newConnection, context, [local, context, take = std::move(take)] {
        while (local->hasPendingConnections())
            take(new HandOverPeer(local->nextPendingConnection(), context));
    });
}

void SingleInstance::stopListening()
{
    // The close takes the socket's file away; the lock stays until the end.
    server.reset();
}

bool SingleInstance::listening() const
{
    return server && server->isListening();
}

QString SingleInstance::activationPath() const
{
    return listening() ? serverPath : QString();
}

} // namespace vn
