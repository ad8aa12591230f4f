#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace vn {

namespace platform {
class FileClaim;
}

// One writer per workspace. The single-instance name follows the MCP port
// when one is given, so two copies given different ports would both run on
// one workspace file and write over each other's changes; the workspace's own
// lock, a file beside it ("settings.json.lock") under an flock while the copy
// runs, keeps the second off whatever its name. The system lets go of the
// flock when the holder ends, even when it is killed, so a crash never leaves
// the workspace held.
//
// The holder leaves a note in the file for later starts: its process id, its
// MCP port and the path of its single-instance socket, through which a later
// start hands over to its window.
class WorkspaceLock {
public:
    // The copy that holds the workspace, as its note says.
    struct Holder {
        qint64 pid = 0;
        bool started = false;            // it got as far as its MCP server
        std::optional<quint16> port;     // the port it serves; none while offline
        QString activation;              // its single-instance socket; empty when it runs unguarded
    };

    enum class Outcome {
        Ours,          // this copy holds the workspace
        Unlocked,      // no lock can be made beside it: the copy runs unguarded (see folderFailure)
        HeldElsewhere, // another running copy holds it (see holder)
    };

    explicit WorkspaceLock(const QString& settingsPath);
    ~WorkspaceLock();
    WorkspaceLock(const WorkspaceLock&) = delete;
    WorkspaceLock& operator=(const WorkspaceLock&) = delete;

    // Makes the workspace's folder when it is missing and takes the lock.
    // Another copy that holds it but has not yet said who it is, or that it
    // has started, is waited for up to about 3 s. `activation` is this
    // copy's single-instance socket, for the note.
    Outcome claim(const QString& activation);
    const Holder& holder() const { return m_holder; }
    // Why the workspace's folder takes no file, for the status line at
    // start, with the folder and the system's reason; empty when it does.
    const QString& folderFailure() const { return m_folderFailure; }
    // Tells later starts which MCP port this copy serves (none: offline).
    void notePort(std::optional<quint16> port);

    static QString lockPath(const QString& settingsPath);

private:
    void writeNote(bool started, std::optional<quint16> port);
    std::optional<Holder> readNote() const;

    QString m_settingsPath;
    QString m_activation;
    QString m_folderFailure;
    Holder m_holder;
    std::unique_ptr<platform::FileClaim> m_claim;
};

} // namespace vn
