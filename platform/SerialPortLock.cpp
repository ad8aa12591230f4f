#include "platform/SerialPortLock.h"

#include "platform/BoundedFile.h"
#include "platform/SerialPortAlias.h"
#include "platform/SystemAccounts.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSysInfo>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <vector>

namespace vn::platform {

namespace {

// A lock file starts with a process number; only its first bytes are read,
// whatever follows (Qt's form runs to about a hundred).
constexpr qsizetype LockFileBound = 128;
// The system's table of file locks: one line per lock, a few dozen on a
// busy desktop; read no further than this whatever it holds.
constexpr qsizetype LockTableBound = 4 * 1024 * 1024;
// A process name as the system keeps it (TASK_COMM_LEN less the terminator).
constexpr qsizetype ProgramNameLength = 15;
// Files in a folder any account writes, and the system's tables: no link
// followed, and read only as far as they matter.
constexpr BoundedReadOptions LockReading = BoundedReadOption::NoFollow | BoundedReadOption::CutAtCap;

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// One line of a lock file: nothing in it may end the line early.
QByteArray oneLine(QByteArray text)
{
    for (char& c : text) {
        if (uchar(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return text;
}

// The lock file naming this process: the number as ten characters and a
// line feed, as minicom and lockdev write and read it, then the two lines Qt
// adds, which it checks against the process that has the number: the name
// of the running executable, and the host's.
QByteArray ownLockContent()
{
    QByteArray program;
    char target[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", target, sizeof target);
    if (length > 0) {
        program = QByteArray(target, length);
        program = program.mid(program.lastIndexOf('/') + 1);
    }
    return QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n' + oneLine(program) + '\n'
        + oneLine(QSysInfo::machineHostName().toUtf8()) + '\n';
}

// A name in the lock folder that nobody else uses, for a file on its way in
// or out (lockdev's "LTMP.<pid>" with a random tail).
QString scratchName(const QString& directory)
{
    return directory + QStringLiteral("/LTMP.%1.%2")
                           .arg(::getpid())
                           .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

// Moves a file to a name only if that name is free. Where the file system
// has no such rename, a hard link does the same.
bool moveIfFree(const QString& from, const QString& to)
{
    const QByteArray source = native(from);
    const QByteArray target = native(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::link(source.constData(), target.constData()) != 0)
        return false;
    ::unlink(source.constData());
    return true;
}

// Whether some open descriptor holds a flock on the file at `file`, as Qt's
// lock files are held by the program that wrote them: such a file is in use
// whatever it says.
bool flockedByAnyone(const QString& file)
{
    const int fd = ::open(native(file).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// The process number a lock file names: ASCII decimal (leading blanks as
// in "%10d\n", or Qt's "pid\napp\nhost\n"), or the four native bytes of the
// old binary form. 0 when it names none.
qint64 lockPid(const QByteArray& content)
{
    qsizetype at = 0;
    while (at < content.size() && (content[at] == ' ' || content[at] == '\t'))
        ++at;
    qsizetype end = at;
    while (end < content.size() && content[end] >= '0' && content[end] <= '9')
        ++end;
    const bool terminated = end == content.size() || content[end] == '\n' || content[end] == ' '
        || content[end] == '\r';
    if (end > at && end - at <= 10 && terminated) {
        bool ok = false;
        const qint64 pid = content.mid(at, end - at).toLongLong(&ok);
        return ok && pid > 0 && pid <= INT_MAX ? pid : 0;
    }
    if (content.size() == 4) {
        qint32 binary = 0;
        std::memcpy(&binary, content.constData(), 4);
        return binary > 0 ? binary : 0;
    }
    return 0;
}

// The program a lock file names after its number, as ours and Qt's write
// it ("pid\nprogram\nhost\n"), cleaned for showing; empty when it names
// none (minicom's and lockdev's name only the number).
QString namedProgram(const QByteArray& content)
{
    const QList<QByteArray> lines = content.split('\n');
    if (lines.size() < 3 || lines.at(1).isEmpty())
        return {};
    return SerialPortLock::shownName(lines.at(1));
}

// A process that has ended but that its parent has not reaped yet (a
// zombie) still answers kill(), but holds nothing any more: its files are
// closed. The system tells its state after the name in /proc/<pid>/stat.
bool processAlive(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    const BoundedRead stat = readBounded(QStringLiteral("/proc/%1/stat").arg(pid), 1024, LockReading);
    const qsizetype name = stat.ok() ? stat.bytes.lastIndexOf(')') : -1;
    if (name < 0 || name + 2 >= stat.bytes.size())
        return true;
    const char state = stat.bytes.at(name + 2);
    return state != 'Z' && state != 'X';
}

QString baseName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// The name minicom gives the lock file of a port under /dev, and Qt's serial
// port the lock file of any path: the path below /dev (or the whole path),
// each '/' as '_'.
QString pathForm(const QString& path)
{
    QString name = path.startsWith(QLatin1String("/dev/")) ? path.mid(5) : path;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

// The links in `folder` that lead to the device numbered `device`, by name.
// The system's folders hold one link per port and interface; a folder of
// thousands is read no further.
QStringList linksTo(const QString& folder, dev_t device)
{
    constexpr int MaxEntries = 1024;
    QStringList found;
    DIR* listing = ::opendir(native(folder).constData());
    if (!listing)
        return found;
    int seen = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.')
            continue;
        if (++seen > MaxEntries)
            break;
        const QString link = folder + QLatin1Char('/') + QFile::decodeName(entry->d_name);
        struct stat node {};
        if (::stat(native(link).constData(), &node) == 0 && S_ISCHR(node.st_mode) && node.st_rdev == device)
            found.append(link);
    }
    ::closedir(listing);
    found.sort();
    return found;
}

SerialPortHolder holderOf(qint64 pid)
{
    SerialPortHolder holder;
    holder.pid = pid;
    holder.thisProcess = pid == qint64(::getpid());
    holder.program = SerialPortLock::programName(pid);
    return holder;
}

void appendOnce(QStringList& names, const QString& name)
{
    if (!name.isEmpty() && !names.contains(name))
        names.append(name);
}

} // namespace

QStringList SerialPortLock::systemDirectories()
{
    return {QStringLiteral("/run/lock"), QStringLiteral("/var/lock")};
}

QStringList SerialPortLock::linkDirectories()
{
    return {QStringLiteral("/dev/serial/by-id"), QStringLiteral("/dev/serial/by-path")};
}

SerialPortLock::SerialPortLock(const QString& portPath, const QStringList& lockDirectories, const QStringList& links)
    : path(portPath)
{
    // /var/lock is a link to /run/lock on most systems: one folder, looked at once.
    QStringList seen;
    for (const QString& directory : lockDirectories) {
        const QFileInfo info(directory);
        const QString canonical = info.canonicalFilePath();
        if (!info.isDir() || canonical.isEmpty() || seen.contains(canonical))
            continue;
        seen.append(canonical);
        directories.append(directory);
    }

    if (char* resolved = ::realpath(native(path).constData(), nullptr)) {
        devicePath = QFile::decodeName(resolved);
        std::free(resolved);
    }
    QStringList paths{path};
    appendOnce(paths, devicePath);
    struct stat node {};
    const bool device = !devicePath.isEmpty() && ::stat(native(devicePath).constData(), &node) == 0
        && S_ISCHR(node.st_mode);
    if (device) {
        for (const QString& folder : links) {
            for (const QString& link : linksTo(folder, node.st_rdev))
                appendOnce(paths, link);
        }
    }
    for (const QString& each : std::as_const(paths)) {
        if (!baseName(each).isEmpty())
            appendOnce(lockNames, QStringLiteral("LCK..") + baseName(each));
        appendOnce(lockNames, pathForm(each));
    }
    if (device)
        appendOnce(lockNames, QString::asprintf("LCK.%03u.%03u", ::major(node.st_rdev), ::minor(node.st_rdev)));
}

SerialPortLock::~SerialPortLock()
{
    release();
}

SerialPortLock::Found SerialPortLock::inspect(const QString& file, qint64* pid) const
{
    *pid = 0;
    const BoundedRead read = readBounded(file, LockFileBound, LockReading);
    if (read.outcome == BoundedRead::Outcome::Missing)
        return Found::Nothing;
    if (!read.ok())
        return Found::Unreadable;
    *pid = lockPid(read.bytes);
    if (*pid == 0)
        return Found::Unreadable;
    // Every live lock file of this process is under a flock (ours, or the
    // serial port library's own); one that is not was left by an earlier
    // process that had our number.
    if (*pid == qint64(::getpid()))
        return flockedByAnyone(file) ? Found::Ours : Found::Stale;
    return processAlive(*pid) ? Found::Other : Found::Stale;
}

// Another program may remove the same stale file and write its own live one
// between our look and our removal: a removal by name would take that one.
// The file is moved to a name of ours first, which moves whatever is there by
// then, and only what was moved is judged again.
std::optional<SerialPortHolder> SerialPortLock::takeStale(const QString& directory, const QString& file, qint64 named)
{
    // A file somebody holds a flock on is in use, whatever number it names
    // (a program in another process namespace names one we cannot see).
    if (flockedByAnyone(file))
        return flockHolder(file).value_or(SerialPortHolder{});
    if (beforeTakingStale)
        beforeTakingStale(file);
    const QString scratch = scratchName(directory);
    // Gone meanwhile, or a file of another account in the sticky folder,
    // which stays and no longer counts: a name taken since is found when ours
    // is written, which never replaces a file.
    if (!moveIfFree(file, scratch)) {
        if (errno == EPERM || errno == EACCES || errno == EROFS)
            leftBehind(file, named);
        return std::nullopt;
    }
    const BoundedRead read = readBounded(scratch, LockFileBound, LockReading);
    const qint64 pid = read.ok() ? lockPid(read.bytes) : 0;
    const bool alive = pid > 0 && pid != qint64(::getpid()) && processAlive(pid);
    std::optional<SerialPortHolder> flocked;
    if (flockedByAnyone(scratch))
        flocked = flockHolder(scratch).value_or(SerialPortHolder{});
    if (pid > 0 && !alive && !flocked) {
        struct stat owner {};
        const bool owned = ::lstat(native(scratch).constData(), &owner) == 0;
        ::unlink(native(scratch).constData());
        cleared.push_back(SerialPortLeftover{file, owned ? accountName(owner.st_uid) : QString(), pid,
                                             namedProgram(read.bytes), true});
        return std::nullopt;
    }
    // Back where it was, unless yet another program took the name meanwhile:
    // then that one holds the port.
    if (!moveIfFree(scratch, file))
        ::unlink(native(scratch).constData());
    if (alive)
        return holderOf(pid);
    if (flocked)
        return flocked;
    SerialPortHolder holder;
    holder.unreadableLockFile = file;
    return holder;
}

void SerialPortLock::leftBehind(const QString& file, qint64 pid)
{
    for (const SerialPortLeftover& known : left) {
        if (known.file == file)
            return;
    }
    struct stat owner {};
    if (::lstat(native(file).constData(), &owner) != 0)
        return;
    const BoundedRead read = readBounded(file, LockFileBound, LockReading);
    left.push_back(SerialPortLeftover{file, SerialPortLock::accountName(owner.st_uid), pid,
                                      read.ok() ? namedProgram(read.bytes) : QString()});
}

// Qt's lock files for the links this program's copies open the port by
// (SerialPortAlias), in whatever account's folder the link was: a copy
// killed with the port open leaves one behind, under a name no other port
// and no other account uses. One whose process has ended goes, or stays as a
// leftover and is told; a live one is the business of whoever holds it.
void SerialPortLock::sweepAliasLocks()
{
    constexpr int MaxEntries = 4096;
    if (devicePath.isEmpty())
        return;
    const QString tail = QLatin1Char('_') + SerialPortAlias::nameFor(devicePath);
    for (const QString& directory : std::as_const(directories)) {
        QStringList found;
        if (DIR* listing = ::opendir(native(directory).constData())) {
            int seen = 0;
            while (const dirent* entry = ::readdir(listing)) {
                if (++seen > MaxEntries)
                    break;
                const QString name = QFile::decodeName(entry->d_name);
                if (name.startsWith(QLatin1String("LCK..")) && name.endsWith(tail) && !lockNames.contains(name))
                    found.append(name);
            }
            ::closedir(listing);
        }
        for (const QString& name : std::as_const(found)) {
            const QString file = directory + QLatin1Char('/') + name;
            qint64 pid = 0;
            if (inspect(file, &pid) == Found::Stale)
                takeStale(directory, file, pid);
        }
    }
}

QString SerialPortLock::libraryLockFile(const QString& openedPath) const
{
    return directories.isEmpty() ? QString() : directories.first() + QLatin1Char('/') + pathForm(openedPath);
}

std::optional<SerialPortHolder> SerialPortLock::libraryLockHolder(const QString& openedPath)
{
    const QString file = libraryLockFile(openedPath);
    if (file.isEmpty())
        return std::nullopt;
    qint64 pid = 0;
    switch (inspect(file, &pid)) {
    case Found::Nothing:
        return std::nullopt;
    case Found::Stale:
        return takeStale(directories.first(), file, pid);
    case Found::Ours:
    case Found::Other:
        return holderOf(pid);
    case Found::Unreadable:
        break;
    }
    SerialPortHolder holder;
    holder.unreadableLockFile = file;
    return holder;
}

std::vector<SerialPortLeftover> SerialPortLock::stale() const
{
    std::vector<SerialPortLeftover> all = left;
    all.insert(all.end(), cleared.begin(), cleared.end());
    return all;
}

std::optional<SerialPortHolder> SerialPortLock::heldElsewhere()
{
    if (std::optional<SerialPortHolder> holder = flockHolder(path))
        return holder;
    for (const QString& directory : std::as_const(directories)) {
        for (const QString& name : std::as_const(lockNames)) {
            const QString file = directory + QLatin1Char('/') + name;
            qint64 pid = 0;
            switch (inspect(file, &pid)) {
            case Found::Nothing:
                break;
            case Found::Stale:
                // Left by a program that ended without removing it.
                if (std::optional<SerialPortHolder> holder = takeStale(directory, file, pid))
                    return holder;
                break;
            case Found::Ours:
            case Found::Other:
                return holderOf(pid);
            case Found::Unreadable: {
                SerialPortHolder holder;
                holder.unreadableLockFile = file;
                return holder;
            }
            }
        }
    }
    sweepAliasLocks();
    return std::nullopt;
}

std::optional<SerialPortHolder> SerialPortLock::claim(int descriptor)
{
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return flockHolder(path).value_or(SerialPortHolder{});
    // And the terminal's own exclusive mode: any later open by an ordinary
    // account fails, whether that program looks at locks or not.
    ::ioctl(descriptor, TIOCEXCL);
    for (const QString& directory : std::as_const(directories)) {
        if (::faccessat(AT_FDCWD, native(directory).constData(), W_OK | X_OK, AT_EACCESS) != 0)
            continue;
        for (const QString& name : std::as_const(lockNames)) {
            SerialPortHolder holder;
            if (write(directory, name, &holder) == Outcome::Taken) {
                release();
                return holder;
            }
        }
        break;
    }
    return std::nullopt;
}

// Written whole under a private name first and linked into place, so that no
// reader sees a half-written file and a name another program took in the
// meantime is never overwritten. The flock is taken before the file has its
// name, and kept on the descriptor until release().
SerialPortLock::Outcome SerialPortLock::write(const QString& directory, const QString& name,
                                              SerialPortHolder* holder)
{
    const QString file = directory + QLatin1Char('/') + name;
    const QString scratch = scratchName(directory);
    const QByteArray scratchPath = native(scratch);
    const int fd = ::open(scratchPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return Outcome::Skipped;
    // Readable by every program that looks, whatever our umask says.
    ::fchmod(fd, 0644);
    const QByteArray content = ownLockContent();
    const bool complete = ::flock(fd, LOCK_EX | LOCK_NB) == 0
        && ::write(fd, content.constData(), size_t(content.size())) == content.size();
    if (!complete) {
        ::unlink(scratchPath.constData());
        ::close(fd);
        return Outcome::Skipped;
    }
    const QByteArray filePath = native(file);
    bool taken = false;
    for (int attempt = 0; attempt < 3 && !taken; ++attempt) {
        if (::link(scratchPath.constData(), filePath.constData()) == 0) {
            ::unlink(scratchPath.constData());
            written.push_back(Written{file, fd});
            return Outcome::Ours;
        }
        if (errno != EEXIST)
            break;
        qint64 pid = 0;
        const Found found = inspect(file, &pid);
        if (found == Found::Ours) {
            if (flockedByAnyone(file)) {
                // The serial port library has just put its own lock file here
                // (the port was opened by its own name), and holds it:
                // replacing it would leave a file nobody holds. It stays, and
                // goes when the library closes the port.
                ::unlink(scratchPath.constData());
                ::close(fd);
                kept.append(file);
                return Outcome::Ours;
            }
            // A file naming us that nobody holds: ours, held, takes its place.
            if (::rename(scratchPath.constData(), filePath.constData()) == 0) {
                written.push_back(Written{file, fd});
                return Outcome::Ours;
            }
            break;
        }
        if (found == Found::Other) {
            *holder = holderOf(pid);
            taken = true;
        } else if (found == Found::Unreadable) {
            holder->unreadableLockFile = file;
            taken = true;
        } else if (found == Found::Stale) {
            if (std::optional<SerialPortHolder> live = takeStale(directory, file, pid)) {
                *holder = *live;
                taken = true;
            }
        }
    }
    ::unlink(scratchPath.constData());
    ::close(fd);
    return taken ? Outcome::Taken : Outcome::Skipped;
}

void SerialPortLock::release()
{
    // Only the file we wrote: should another program have put a file of its
    // own under the name since, that one stays.
    for (const Written& mine : std::as_const(written)) {
        const QByteArray file = native(mine.file);
        struct stat held {};
        struct stat there {};
        if (::fstat(mine.descriptor, &held) == 0 && ::lstat(file.constData(), &there) == 0
            && held.st_dev == there.st_dev && held.st_ino == there.st_ino)
            ::unlink(file.constData());
        ::close(mine.descriptor);
    }
    written.clear();
    kept.clear();
}

QStringList SerialPortLock::files() const
{
    QStringList all;
    for (const Written& mine : written)
        all.append(mine.file);
    return all + kept;
}

std::optional<SerialPortHolder> SerialPortLock::flockHolder(const QString& devicePath)
{
    struct stat device {};
    if (::stat(native(devicePath).constData(), &device) != 0)
        return std::nullopt;
    const BoundedRead locks = readBounded(QStringLiteral("/proc/locks"), LockTableBound, LockReading);
    if (!locks.ok())
        return std::nullopt;
    const QByteArray& table = locks.bytes;
    // "1: FLOCK  ADVISORY  WRITE 4242 00:19:6 0 EOF"; a waiting request
    // carries "->" after the number and holds nothing.
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields[1] != "FLOCK")
            continue;
        const QList<QByteArray> node = fields[5].split(':');
        if (node.size() != 3)
            continue;
        bool okMajor = false;
        bool okMinor = false;
        bool okInode = false;
        const uint major = node[0].toUInt(&okMajor, 16);
        const uint minor = node[1].toUInt(&okMinor, 16);
        const qulonglong inode = node[2].toULongLong(&okInode, 10);
        if (!okMajor || !okMinor || !okInode || major != ::major(device.st_dev) || minor != ::minor(device.st_dev)
            || inode != qulonglong(device.st_ino))
            continue;
        const qint64 pid = fields[4].toLongLong();
        // A holder in another process namespace shows no number we could use.
        return pid > 0 ? holderOf(pid) : SerialPortHolder{};
    }
    return std::nullopt;
}

qint64 SerialPortLock::liveHolder(const QString& file)
{
    const BoundedRead read = readBounded(file, LockFileBound, LockReading);
    const qint64 pid = read.ok() ? lockPid(read.bytes) : 0;
    return pid > 0 && pid != qint64(::getpid()) && processAlive(pid) ? pid : 0;
}

QString SerialPortLock::accountName(uid_t uid)
{
    const AccountEntry account = accountOf(uid);
    return account.found ? account.name : QString::number(uid);
}

QString SerialPortLock::programName(qint64 pid)
{
    if (pid <= 0)
        return {};
    const BoundedRead comm = readBounded(QStringLiteral("/proc/%1/comm").arg(pid), 64, LockReading);
    if (!comm.ok())
        return {};
    return shownName(comm.bytes);
}

QString SerialPortLock::shownName(const QByteArray& name)
{
    // Another account names its processes as it likes: nothing of it may
    // steer the text it is shown in.
    QString shown;
    for (const QChar c : QString::fromUtf8(name).trimmed()) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format
            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            shown += QLatin1Char('?');
        else
            shown += c;
    }
    return shown.left(ProgramNameLength);
}

} // namespace vn::platform
