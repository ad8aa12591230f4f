#include "platform/DeviceWatch.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>

namespace vn::platform {

QStringList DeviceWatch::defaultFolders()
{
    // Not the pseudo terminals' folder: every terminal window and remote
    // login comes and goes there, and no listed port lives in it. Those that
    // a user types or a channel holds are followed by their own folder.
    QStringList folders{QStringLiteral("/dev"), QStringLiteral("/dev/serial/by-id"), QStringLiteral("/sys/class/tty")};
    // Without a device manager there are no records to wait for; its folder
    // is not waited for either.
    if (const QString records = QStringLiteral("/run/udev/data"); QFileInfo(records).isDir())
        folders.append(records);
    return folders;
}

QString DeviceWatch::nearestFolder(const QString& folder)
{
    if (folder.isEmpty())
        return {};
    QString path = QDir::cleanPath(QDir(folder).absolutePath());
    while (!QFileInfo(path).isDir()) {
        const QString above = QFileInfo(path).path();
        if (above == path)
            return {};
        path = above;
    }
    return path;
}

DeviceWatch::DeviceWatch(QObject* parent, const QStringList& watchedFolders)
    : QObject(parent)
    , m_folders(watchedFolders)
    , m_watcher(new QFileSystemWatcher(this))
{
    watchExisting();
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this]() {
        // The by-id folder appears with the first USB serial device and goes
        // with the last, so the list of watched folders follows each change.
        watchExisting();
        Q_EMIT devicesChanged();
    });
}

void DeviceWatch::setFolders(const QStringList& watchedFolders)
{
    if (watchedFolders == m_folders)
        return;
    m_folders = watchedFolders;
    watchExisting();
}

QStringList DeviceWatch::watched() const
{
    return m_watcher->directories();
}

void DeviceWatch::watchExisting()
{
    QStringList targets;
    bool complete = true;
    for (const QString& folder : std::as_const(m_folders)) {
        const QString target = nearestFolder(folder);
        if (target.isEmpty())
            complete = false;
        else if (!targets.contains(target))
            targets.append(target);
    }
    const QStringList current = m_watcher->directories();
    QStringList gone;
    for (const QString& path : current) {
        if (!targets.contains(path))
            gone.append(path);
    }
    if (!gone.isEmpty())
        m_watcher->removePaths(gone);
    QStringList wanted;
    for (const QString& target : std::as_const(targets)) {
        if (!current.contains(target))
            wanted.append(target);
    }
    if (!wanted.isEmpty() && !m_watcher->addPaths(wanted).isEmpty())
        complete = false;
    m_complete = complete;
}

} // namespace vn::platform
