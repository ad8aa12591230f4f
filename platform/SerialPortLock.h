#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

namespace vn::platform {

// Who keeps a serial port from this program, as far as the system tells.
struct SerialPortHolder {
    // The holding process, 0 when nothing names it (an exclusive open, a
    // lock file without a readable process number).
    qint64 pid = 0;
    // Its name as the system lists it (/proc/<pid>/comm), cleaned for
    // showing; empty when it cannot be read.
    QString program;
    // The holder is this very process: another connection of ours.
    bool thisProcess = false;
    // A lock file that stands in the way without naming a live process
    // readably (empty, garbled, not a plain file): the user may remove it.
    QString unreadableLockFile;
};

// One program per serial port, by the conventions Linux serial programs keep
// among themselves, since the system itself does not: an exclusive flock() on
// the open device (picocom, gtkterm), and the UUCP lock file "LCK..<name>" in
// the system's lock folder holding the owner's process number as ten
// characters and a line feed (minicom, uucp, lockdev). A lock file whose
// process is gone is stale and removed.
//
// For a link (/dev/serial/by-id/..., a socat link) the names other programs
// use are looked at for the path as given and for the device it leads to;
// ours is written under the base name of each. Where the lock folder does not
// let this account write, the port is still held by the flock alone.
//
// Lives as long as the port is open: release() or the destructor removes the
// lock files written (the flock goes with the descriptor).
class SerialPortLock {
public:
    // Where lock files are kept on this system, looked at in this order; the
    // first that lets us write gets ours.
    static QStringList systemDirectories();

    explicit SerialPortLock(const QString& path, const QStringList& directories = systemDirectories());
    ~SerialPortLock();
    SerialPortLock(const SerialPortLock&) = delete;
    SerialPortLock& operator=(const SerialPortLock&) = delete;

    // Before the device is opened (an open may already move its modem lines
    // under the program that has it): the holder of a flock on the device or
    // of a live lock file, if any. Stale lock files are removed on the way.
    std::optional<SerialPortHolder> heldElsewhere();

    // Right after the device was opened on `descriptor`: takes the flock,
    // puts the terminal in exclusive mode (TIOCEXCL) and writes our lock files. When another program holds the flock, or took a
    // lock file since heldElsewhere(), nothing of ours stays and the holder is
    // returned; the caller then closes the device. Whoever closes it leaves
    // exclusive mode first (TIOCNXCL, as the serial port library's close
    // does): a pty whose other side stays open would keep it.
    std::optional<SerialPortHolder> claim(int descriptor);

    // Removes the lock files this object wrote that still name us.
    void release();

    // The lock files this object wrote and holds.
    QStringList files() const { return written; }

    // The process holding a flock on the device node at `path` (links
    // followed), from the system's table of locks; none when nobody does.
    static std::optional<SerialPortHolder> flockHolder(const QString& path);

    // What the system calls a process, cleaned for showing (no control
    // characters, at most the system's 15 characters); empty when gone.
    static QString programName(qint64 pid);

private:
    // A lock file found under one of the names: who it names.
    enum class Found { Nothing, Stale, Ours, Other, Unreadable };
    Found inspect(const QString& file, qint64* pid) const;
    // Writing ours under one name: done, not possible here (the folder does
    // not take it; the flock holds the port alone), or taken by another.
    enum class Outcome { Ours, Skipped, Taken };
    Outcome write(const QString& directory, const QString& name);

    QString path;
    QStringList directories;
    QStringList writeNames;   // ours go under these
    QStringList lookNames;    // other programs' names for the same port, looked at only
    QStringList written;
};

} // namespace vn::platform
