#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <sys/types.h>
#include <vector>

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

// A lock file that names a process that has ended but that this account
// cannot remove: another account's, in the sticky lock folder. It no longer
// counts; the user is told once, for its owner or an administrator may
// remove it.
struct SerialPortLeftover {
    QString file;
    // The account that owns it, by name (its number when it has none).
    QString owner;
    // The ended process it names.
    qint64 pid = 0;
    // The program the file names after the number (ours and Qt's do), empty
    // when it names none.
    QString program;
    // Taken away on the way (SerialPortLock::stale), rather than left.
    bool removed = false;
};

// One program per serial port, by the conventions Linux serial programs keep
// among themselves, since the system itself does not: an exclusive flock() on
// the open device (picocom, gtkterm), and the UUCP lock file "LCK..<name>" in
// the system's lock folder (minicom, uucp, lockdev, Qt's serial port). A lock
// file whose process is gone is stale: removed, or passed over where this
// account may not remove it.
//
// Programs name their lock files after the name they were given for the
// port, each its own way, so a port has as many names as it has paths. They
// are all looked at and all written, for the path as given, for the device it
// leads to, and for every link under /dev/serial/by-id and /dev/serial/by-path
// that leads to the same device: the base name ("LCK..ttyUSB0"), the path
// below /dev with '/' as '_' (minicom's and Qt's: "LCK..pts_4",
// "LCK..serial_by-id_usb-..."; Qt's for a path elsewhere: "LCK.._tmp_link"),
// and the device numbers ("LCK.188.000", lockdev's).
//
// Ours holds the process number as ten characters and a line feed, which is
// all that minicom and lockdev read, then the program's and the host's names
// on a line each, which Qt's lock files add: a Qt program (cutecom, another
// instance of ours) judges a file without them left behind by an ended
// program whose number was given again, and removes it. Each file of ours is
// also kept under an exclusive flock for as long as the port is held: Qt
// removes no lock file somebody holds that way, however old. Where the lock
// folder does not let this account write, the port is still held by the
// flock alone.
//
// Lives as long as the port is open: release() or the destructor removes the
// lock files written (the flock on the device goes with its descriptor).
class SerialPortLock {
public:
    // Where lock files are kept on this system, looked at in this order; the
    // first that lets us write gets ours.
    static QStringList systemDirectories();
    // Where the system keeps its lasting names for serial devices.
    static QStringList linkDirectories();

    explicit SerialPortLock(const QString& path, const QStringList& directories = systemDirectories(),
                            const QStringList& links = linkDirectories());
    ~SerialPortLock();
    SerialPortLock(const SerialPortLock&) = delete;
    SerialPortLock& operator=(const SerialPortLock&) = delete;

    // Before the device is opened (an open may already move its modem lines
    // under the program that has it): the holder of a flock on the device or
    // of a live lock file, if any. Stale lock files are removed on the way.
    std::optional<SerialPortHolder> heldElsewhere();

    // The device node the path leads to (empty when it leads nowhere).
    QString device() const { return devicePath; }
    // Every lock file name of the port, in the order they are looked at and
    // written.
    QStringList names() const { return lockNames; }
    // Stale files met on the way that this account may not remove, each once.
    const std::vector<SerialPortLeftover>& leftovers() const { return left; }
    // Every stale file met on the way: those left in place, then those taken
    // away. What a refusal says when nothing live holds the port: who left
    // them.
    std::vector<SerialPortLeftover> stale() const;

    // The serial port library's own lock file for the port when it is opened
    // by `openedPath` (the library names it after the path it is given).
    QString libraryLockFile(const QString& openedPath) const;
    // Before the library opens the port by `openedPath`: a live holder of its
    // lock file, or a file it cannot read. A stale one is taken away; one this
    // account may not remove stays as a leftover, which the library then
    // cannot take: the caller refuses the port, naming it.
    std::optional<SerialPortHolder> libraryLockHolder(const QString& openedPath);

    // Right after the device was opened on `descriptor`: takes the flock,
    // puts the terminal in exclusive mode (TIOCEXCL) and writes our lock files. When another program holds the flock, or took a
    // lock file since heldElsewhere(), nothing of ours stays and the holder is
    // returned; the caller then closes the device. Whoever closes it leaves
    // exclusive mode first (TIOCNXCL, as the serial port library's close
    // does): a pty whose other side stays open would keep it.
    std::optional<SerialPortHolder> claim(int descriptor);

    // Removes the lock files this object wrote and lets go of their flocks.
    void release();

    // The lock files that hold the port for us: those this object wrote, and
    // the serial port library's own where it was already in place under one
    // of our names (when the port was opened by its own name), which is left
    // for the library to remove when it closes the port.
    QStringList files() const;

    // Called with the path of a lock file judged stale, just before it is
    // taken away: tests play another program acting in between.
    void setBeforeTakingStale(std::function<void(const QString&)> hook) { beforeTakingStale = std::move(hook); }

    // The process holding a flock on the device node at `path` (links
    // followed), from the system's table of locks; none when nobody does.
    static std::optional<SerialPortHolder> flockHolder(const QString& path);

    // The live process, other than this one, that the lock file at `file`
    // names; 0 when it names none.
    static qint64 liveHolder(const QString& file);

    // What the system calls a process, cleaned for showing (no control
    // characters, at most the system's 15 characters); empty when gone.
    static QString programName(qint64 pid);
    // A program's name from another account's hands, cleaned the same way.
    static QString shownName(const QByteArray& name);
    // An account's name, or its number when the system has no name for it.
    static QString accountName(uid_t uid);

private:
    // A lock file found under one of the names: who it names.
    enum class Found { Nothing, Stale, Ours, Other, Unreadable };
    Found inspect(const QString& file, qint64* pid) const;
    // Takes a stale file (naming the ended process `named`) out of the way,
    // unless by the time it is ours to look at it names a live process or
    // somebody holds its flock (another program replaced it meanwhile): then
    // it is put back, and its holder returned. One this account may not move
    // stays, as a leftover.
    std::optional<SerialPortHolder> takeStale(const QString& directory, const QString& file, qint64 named);
    // Remembers a stale file this account may not take away.
    void leftBehind(const QString& file, qint64 pid);
    void sweepAliasLocks();
    // Writing ours under one name: done, not possible here (the folder does
    // not take it; the flock holds the port alone), or taken by another.
    // A taken name fills in who holds it.
    enum class Outcome { Ours, Skipped, Taken };
    Outcome write(const QString& directory, const QString& name, SerialPortHolder* holder);

    // A lock file of ours, and the descriptor that keeps its flock.
    struct Written {
        QString file;
        int descriptor = -1;
    };

    QString path;
    QString devicePath;
    QStringList directories;
    QStringList lockNames;
    std::vector<Written> written;
    std::vector<SerialPortLeftover> left;
    std::vector<SerialPortLeftover> cleared;   // stale files taken away
    QStringList kept;         // the serial port library's own files, held by it
    std::function<void(const QString&)> beforeTakingStale;
};

} // namespace vn::platform
