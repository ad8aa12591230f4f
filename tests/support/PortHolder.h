#pragma once

#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QString>

#include <memory>

namespace vn::test {

// Another program holding a serial port the way serial tools do: picocom's
// flock on the device (played by util-linux's `flock`), minicom's lock file
// "LCK..<name>" naming a live process (a `sleep` of the test's), or such a
// file left behind by a process that has ended, or a Qt program's (cutecom's)
// lock file, held through QLockFile by a process of its own. Stopping ends only the
// process this object started, by its PID, and removes the file it wrote.
class PortHolder {
public:
    enum class Way { Flock, LockFile, StaleLockFile, QtLockFile };

    // The folder where serial programs keep their lock files.
    static QString lockFolder();
    // Empty when this account may write lock files there; otherwise why not,
    // for a skip message.
    static QString lockFolderUnavailable();
    // A lock file naming `pid` in the usual form ("%10d\n"), as minicom writes it.
    static QByteArray lockContent(qint64 pid);
    // The lock file's name for a port: "LCK.." and the path's base name.
    static QString lockName(const QString& path);
    // Whether `flock --nonblock <path> true` finds the port held: it exits
    // with 1 when another holds the lock, and, under an ordinary account,
    // fails to open a device held exclusively (TIOCEXCL) at all.
    static bool flockRefused(const QString& path);
    // Ours names this process in the usual form, then the executable's and
    // the host's names on a line each, as Qt's lock files do.
    static QByteArray ownLockContent();
    // Whether a Qt program that wants the lock file at `file` (cutecom
    // opening the port, through QLockFile as Qt's serial port does) takes it
    // away, judging it stale: asked in a process of its own.
    static bool qtProgramTakes(const QString& file);

    PortHolder() = default;
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    // Holds `path`; a lock file is written as "LCK..<lockName>" (the path's
    // base name when empty; `lockName` itself when it is a whole lock file
    // name, "LCK.188.000" say) in `folder`. Waits until the hold is in place.
    bool start(Way way, const QString& path, const QString& lockName = QString(),
               const QString& folder = lockFolder());
    void stop();

    // The process that holds the port (for a stale file, the one that ended).
    qint64 pid() const { return holderPid; }
    // Its name as the system lists it.
    QString program() const { return name; }
    QString lockFile() const { return file; }

private:
    std::unique_ptr<QProcess> process;
    qint64 holderPid = 0;
    QString name;
    QString file;
};

// This program's own port locking (SerialPortLock) run by another local
// account (uid and gid 65534), as an ordinary user meets lock files that
// root left behind: a child started through setpriv, which needs what
// ForeignClient::unavailable() checks.
class ForeignPortLock {
public:
    ForeignPortLock() = default;
    ~ForeignPortLock();
    ForeignPortLock(const ForeignPortLock&) = delete;
    ForeignPortLock& operator=(const ForeignPortLock&) = delete;

    // Looks at `port` with the given lock and link folders (the system's when
    // empty), and with `open` opens and claims it too; with `library`, looks
    // at the serial port library's lock file for the port opened by that
    // path. Waits until the child has said what it found.
    bool start(const QString& port, const QStringList& lockFolders, const QStringList& linkFolders, bool open,
               const QString& library = QString());
    // What it said: "free", "held <pid> <program>", "unreadable <file>",
    // "library free", "library held <pid> <program>", "library unreadable
    // <file>", "claimed", "file <path>", "taken <pid> <program>", "failed
    // <errno>", "leftover <file>\t<owner>\t<pid>".
    QStringList lines() const { return said; }
    // Lets go (its lock files go with it) and waits for its end.
    void stop();

private:
    std::unique_ptr<QProcess> process;
    QStringList said;
};

// A row of a table of refusals whose port is "HELD": a socat port that
// another program holds with flock. The row's reason names the port with "@"
// and the holder's process with "#"; other rows pass through untouched.
class HeldPortCase {
public:
    // False when the port could not be made and held.
    bool prepare(QString& port, QString& reason);

private:
    SocatPair pair;
    PortHolder holder;
};

} // namespace vn::test
