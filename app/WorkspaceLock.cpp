#include "app/WorkspaceLock.h"

#include "app/SingleInstance.h"

#include "platform/FileClaim.h"
#include "platform/FolderAccess.h"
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
    : m_settingsPath(QFileInfo(settingsPath).absoluteFilePath())
{
}

WorkspaceLock::~WorkspaceLock() = default;

QString WorkspaceLock::lockPath(const QString& settingsPath)
{
    return QFileInfo(settingsPath).absoluteFilePath() + QStringLiteral(".lock");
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
    m_claim = std::make_unique<platform::FileClaim>(lockPath(m_settingsPath));
    const QDeadlineTimer deadline(SingleInstance::ClaimWindowMs);
    std::optional<Holder> holder;
    for (;;) {
        switch (m_claim->claim()) {
        case platform::FileClaim::Outcome::Held:
            writeNote(false, std::nullopt);
            return Outcome::Ours;
        case platform::FileClaim::Outcome::Failed:
            std::fprintf(stderr, "%s\n",
                         qPrintable(QStringLiteral("Varnelle：无法锁定工作区 %1（%2），本实例照常运行，"
                                                   "但不能阻止另一个实例同时写入这个工作区。")
                                        .arg(QDir::toNativeSeparators(m_settingsPath),
                                             systemErrorText(m_claim->error()))));
            m_claim.reset();
            return Outcome::Unlocked;
        case platform::FileClaim::Outcome::Taken:
            break;
        }
        // The holder writes its note just after it takes the lock, and its
        // port once its server is up: a start a moment ahead of this one
        // is given that moment.
        if (const std::optional<Holder> read = readNote())
            holder = read;
        if ((holder && holder->started) || deadline.hasExpired())
            break;
        QThread::msleep(SingleInstance::RetryPauseMs);
    }
    m_claim.reset();
    m_holder = holder.value_or(Holder{});
    return Outcome::HeldElsewhere;
}

void WorkspaceLock::notePort(std::optional<quint16> port)
{
    writeNote(true, port);
}

void WorkspaceLock::writeNote(bool started, std::optional<quint16> port)
{
    if (!m_claim || !m_claim->held())
        return;
    QJsonObject note{{QStringLiteral("pid"), qint64(QCoreApplication::applicationPid())},
                     {QStringLiteral("started"), started},
                     {QStringLiteral("activation"), m_activation}};
    note.insert(QStringLiteral("mcp_port"), port ? QJsonValue(int(*port)) : QJsonValue());
    m_claim->note(QJsonDocument(note).toJson(QJsonDocument::Compact) + '\n');
}

std::optional<WorkspaceLock::Holder> WorkspaceLock::readNote() const
{
    const QJsonObject note = QJsonDocument::fromJson(platform::readClaimNote(lockPath(m_settingsPath), MaxNoteBytes))
                                 .object();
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
