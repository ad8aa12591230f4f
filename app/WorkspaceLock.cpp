#include "app/WorkspaceLock.h"

#include "app/SingleInstance.h"

#include "platform/FileClaim.h"
#include "platform/FileIdentity.h"
#include "platform/FolderAccess.h"
#include "platform/RuntimeFolders.h"
#include "platform/SystemErrorText.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cerrno>
#include <cstdio>

#include <signal.h>
#include <unistd.h>

namespace vn {

namespace {

// A note is a line of JSON; anything longer is not one of ours.
constexpr qint64 MaxNoteBytes = 4096;

bool alive(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

} // namespace

WorkspaceLock::WorkspaceLock(const QString& settingsPath)
    : m_settingsPath(platform::realFilePath(settingsPath))
{
}

WorkspaceLock::~WorkspaceLock() = default;

QString WorkspaceLock::lockPath(const QString& settingsPath)
{
    return platform::realFilePath(settingsPath) + QStringLiteral(".lock");
}

QString WorkspaceLock::identityLockPath(const QString& settingsPath)
{
    const std::optional<platform::FileIdentity> identity = platform::fileIdentity(settingsPath);
    if (!identity)
        return {};
    const QString folder = platform::accountRuntimeFolder(nullptr);
    if (folder.isEmpty())
        return {};
    const QString path = folder + QStringLiteral("/workspace-") + identity->key() + QStringLiteral(".lock");
    // A file of one name needs no lock of its identity, unless a copy took
    // one while the file had more: its own first save may have left this
    // name the only one of the file it started on.
    if (identity->links < 2 && !QFileInfo(path).isFile())
        return {};
    return path;
}

WorkspaceLock::Outcome WorkspaceLock::claim(const QString& activation)
{
    m_activation = activation;
    const QString folder = QFileInfo(m_settingsPath).absolutePath();
    if (const platform::FolderFailure failure = platform::folderWriteFailure(folder)) {
        // Nothing this copy changes can be saved there, so nothing of another
        // copy's can be written over either; the window says why at once
        // rather than at the first save.
        const QString reason = systemErrorText(failure.code);
        const QString shown = QDir::toNativeSeparators(folder);
        if (QFileInfo(folder).isDir())
            m_folderFailure = QStringLiteral("工作区文件夹 %1 不可写：%2，本次运行的更改不会保存").arg(shown, reason);
        else if (failure.folder == folder)
            m_folderFailure = QStringLiteral("无法创建工作区文件夹 %1：%2，本次运行的更改不会保存").arg(shown, reason);
        else
            m_folderFailure = QStringLiteral("无法创建工作区文件夹 %1（%2：%3），本次运行的更改不会保存")
                                  .arg(shown, QDir::toNativeSeparators(failure.folder), reason);
        return Outcome::Unlocked;
    }
    m_claims.clear();
    m_startedOn = platform::fileIdentity(m_settingsPath);
    m_claims.push_back(std::make_unique<platform::FileClaim>(m_settingsPath + QStringLiteral(".lock")));
    if (const QString identity = identityLockPath(m_settingsPath); !identity.isEmpty())
        m_claims.push_back(std::make_unique<platform::FileClaim>(identity));
    const QDeadlineTimer deadline(SingleInstance::ClaimWindowMs);
    std::optional<Holder> holder;
    for (;;) {
        const platform::FileClaim* taken = nullptr;
        for (std::size_t index = 0; index < m_claims.size() && !taken;) {
            platform::FileClaim& claim = *m_claims[index];
            switch (claim.claim()) {
            case platform::FileClaim::Outcome::Held:
                ++index;
                break;
            case platform::FileClaim::Outcome::Failed:
                if (index > 0) {
                    // The lock beside the file still guards it under this name.
                    m_claims.erase(m_claims.begin() + qsizetype(index));
                    break;
                }
                std::fprintf(stderr, "%s\n",
                             qPrintable(QStringLiteral("Varnelle：无法锁定工作区 %1（%2），本实例照常运行，"
                                                       "但不能阻止另一个实例同时写入这个工作区。")
                                            .arg(QDir::toNativeSeparators(m_settingsPath),
                                                 systemErrorText(claim.error()))));
                m_claims.clear();
                return Outcome::Unlocked;
            case platform::FileClaim::Outcome::Taken:
                taken = &claim;
                break;
            }
        }
        if (!taken) {
            writeNote(false, std::nullopt);
            return Outcome::Ours;
        }
        // The holder writes its note just after it takes the lock, and its
        // port once its server is up: a start a moment ahead of this one
        // is given that moment.
        if (const std::optional<Holder> read = readNote(taken->path()))
            holder = read;
        if ((holder && holder->started) || deadline.hasExpired())
            break;
        QThread::msleep(SingleInstance::RetryPauseMs);
    }
    m_claims.clear();
    m_holder = holder.value_or(Holder{});
    return Outcome::HeldElsewhere;
}

std::optional<WorkspaceLock::Holder> WorkspaceLock::holderOf(const QString& settingsPath)
{
    return readNote(lockPath(settingsPath));
}

void WorkspaceLock::notePort(std::optional<quint16> port)
{
    writeNote(true, port);
}

void WorkspaceLock::writeNote(bool started, std::optional<quint16> port)
{
    if (m_claims.empty())
        return;
    QJsonObject note{{QStringLiteral("pid"), qint64(QCoreApplication::applicationPid())},
                     {QStringLiteral("started"), started},
                     {QStringLiteral("activation"), m_activation}};
    note.insert(QStringLiteral("mcp_port"), port ? QJsonValue(int(*port)) : QJsonValue());
    const QByteArray text = QJsonDocument(note).toJson(QJsonDocument::Compact) + '\n';
    for (const std::unique_ptr<platform::FileClaim>& claim : m_claims) {
        if (claim->held())
            claim->note(text);
    }
}

std::optional<WorkspaceLock::Holder> WorkspaceLock::readNote(const QString& lockPath)
{
    const QJsonObject note = QJsonDocument::fromJson(platform::readClaimNote(lockPath, MaxNoteBytes)).object();
    Holder holder;
    holder.pid = note.value(QStringLiteral("pid")).toInteger(0);
    // A note of a copy that is gone is what the holder has not yet written over.
    if (!alive(holder.pid))
        return std::nullopt;
    holder.started = note.value(QStringLiteral("started")).toBool();
    const QJsonValue port = note.value(QStringLiteral("mcp_port"));
    if (port.isDouble() && port.toInteger(-1) >= 0 && port.toInteger(-1) <= 65535)
        holder.port = quint16(port.toInteger());
    const QString activation = note.value(QStringLiteral("activation")).toString();
    if (QDir::isAbsolutePath(activation) && QFile::encodeName(activation).size() <= SingleInstance::MaxSocketPathBytes)
        holder.activation = activation;
    return holder;
}

} // namespace vn
