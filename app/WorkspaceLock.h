#pragma once

#include "platform/FileIdentity.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace vn {

namespace platform {
class FileClaim;
}

// One writer per workspace. The single-instance name follows the MCP port
// when one is given, and the path as given otherwise, so two copies given
// different ports, or one path and a link to it, would both run on one
// workspace file and write over each other's changes; the workspace's own
// lock keeps the second off whatever its name. It is a file beside the file
// the path really names ("settings.json.lock" beside the target of any link
// or linked folder), under an flock while the copy runs. A workspace file
// with other names (hard links) is held by its identity as well, in the
// account's runtime folder, so that a start on any of its names meets the
// copy that holds it, even once that copy's first save has put a new file in
// place of its own name. The system lets go of an flock when the holder
// ends, even when it is killed, so a crash never leaves the workspace held.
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
    // The live copy the note beside the file `settingsPath` really names
    // tells of; nothing when no live copy wrote it.
    static std::optional<Holder> holderOf(const QString& settingsPath);

    // The workspace file this lock guards: the file the given path really
    // names (platform::realFilePath).
    const QString& workspace() const { return m_settingsPath; }
    // What that file was when this copy took it; none when it did not exist.
    const std::optional<platform::FileIdentity>& startedOn() const { return m_startedOn; }
    // The lock beside the file `settingsPath` really names.
    static QString lockPath(const QString& settingsPath);
    // The lock of an existing file's identity, in the account's runtime
    // folder; empty when there is none to take.
    static QString identityLockPath(const QString& settingsPath);

private:
    void writeNote(bool started, std::optional<quint16> port);
    static std::optional<Holder> readNote(const QString& lockPath);

    QString m_settingsPath;
    std::optional<platform::FileIdentity> m_startedOn;
    QString m_activation;
    QString m_folderFailure;
    Holder m_holder;
    // The lock beside the file, then the one of its identity when it has one.
    std::vector<std::unique_ptr<platform::FileClaim>> m_claims;
};

} // namespace vn
