#pragma once

#include <QObject>
#include <QStringList>

class QFileSystemWatcher;

namespace vn::platform {

// Tells when serial devices may have come or gone: watches the folders of
// device nodes and the kernel's terminals (and any others given), and reports any
// change there (the system's own notice, no poll). It says nothing about
// which device changed; the listener lists the ports again. A folder that is
// not there (yet) is watched through the nearest folder above it that is, so
// that its coming is seen and it is watched from then on.
class DeviceWatch : public QObject {
    Q_OBJECT
public:
    // The folders watched by default: "/dev", "/dev/serial/by-id" (stable
    // links of USB devices), "/sys/class/tty", and "/run/udev/data" where the
    // device manager keeps its records there (a port's description is
    // written there a moment after its node).
    static QStringList defaultFolders();
    // Where a watch for `folder` goes: the folder itself when it exists, else
    // the nearest one above it that does, from which its coming is seen.
    // Empty when there is none (or `folder` is empty).
    static QString nearestFolder(const QString& folder);

    explicit DeviceWatch(QObject* parent = nullptr, const QStringList& folders = defaultFolders());

    // Watches these folders from now on, instead of the ones given before.
    void setFolders(const QStringList& folders);
    const QStringList& folders() const { return m_folders; }

    // The folders being watched at the moment: those asked for that exist,
    // and for the others the nearest folder above.
    QStringList watched() const;
    // Every folder asked for is watched, itself or through a folder above
    // it. False where the system refused a watch (its limit of watches
    // reached, a file system that gives no notice): changes there are then
    // seen only by a poll.
    bool complete() const { return m_complete; }

Q_SIGNALS:
    void devicesChanged();

private:
    void watchExisting();

    QStringList m_folders;
    QFileSystemWatcher* m_watcher = nullptr;
    bool m_complete = false;
};

} // namespace vn::platform
