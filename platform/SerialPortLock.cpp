#include "platform/SerialPortLock.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vn::platform {

namespace {

// A lock file holds a process number and a line feed; anything longer is not
// one, and is not read further.
constexpr qsizetype LockFileBound = 128;
// The system's table of file locks: one line per lock, a few dozen on a
// busy desktop; read no further than this whatever it holds.
constexpr qsizetype LockTableBound = 4 * 1024 * 1024;
// A process name as the system keeps it (TASK_COMM_LEN less the terminator).
constexpr qsizetype ProgramNameLength = 15;

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Reads at most `bound` bytes of a file without following a planted link,
// without hanging on a FIFO and only from a regular file (or, for the
// system's own tables, a file of /proc, which stat reports as regular too).
// Returns false with errno set when it cannot.
bool readBounded(const QString& path, qsizetype bound, QByteArray* out, bool* regular)
{
    *regular = false;
    const int fd = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return true;
    }
    *regular = true;
    out->clear();
    char buffer[4096];
    while (out->size() < bound) {
        const ssize_t got = ::read(fd, buffer, size_t(std::min<qsizetype>(sizeof buffer, bound - out->size())));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        out->append(buffer, got);
    }
    ::close(fd);
    return true;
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

bool processAlive(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

QString baseName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// The name Qt's serial port gives its own lock file for a path.
QString qtLockName(const QString& path)
{
    QString name = path.startsWith(QLatin1String("/dev/")) ? path.mid(5) : path;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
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

SerialPortLock::SerialPortLock(const QString& devicePath, const QStringList& lockDirectories)
    : path(devicePath)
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

    const QString given = baseName(path);
    QString device;
    if (char* resolved = ::realpath(native(path).constData(), nullptr)) {
        device = QFile::decodeName(resolved);
        std::free(resolved);
    }
    if (!given.isEmpty())
        appendOnce(writeNames, QStringLiteral("LCK..") + given);
    if (!device.isEmpty() && !baseName(device).isEmpty())
        appendOnce(writeNames, QStringLiteral("LCK..") + baseName(device));

    QStringList look;
    appendOnce(look, qtLockName(path));
    if (!device.isEmpty())
        appendOnce(look, qtLockName(device));
    struct stat info {};
    if (::stat(native(path).constData(), &info) == 0 && S_ISCHR(info.st_mode))
        appendOnce(look, QString::asprintf("LCK.%03u.%03u", ::major(info.st_rdev), ::minor(info.st_rdev)));
    for (const QString& name : look) {
        if (!writeNames.contains(name))
            lookNames.append(name);
    }
}

SerialPortLock::~SerialPortLock()
{
    release();
}

SerialPortLock::Found SerialPortLock::inspect(const QString& file, qint64* pid) const
{
    *pid = 0;
    QByteArray content;
    bool regular = false;
    if (!readBounded(file, LockFileBound, &content, &regular))
        return errno == ENOENT ? Found::Nothing : Found::Unreadable;
    if (!regular)
        return Found::Unreadable;
    *pid = lockPid(content);
    if (*pid == 0)
        return Found::Unreadable;
    if (*pid == qint64(::getpid()))
        return Found::Ours;
    return processAlive(*pid) ? Found::Other : Found::Stale;
}

std::optional<SerialPortHolder> SerialPortLock::heldElsewhere()
{
    if (std::optional<SerialPortHolder> holder = flockHolder(path))
        return holder;
    for (const QString& directory : std::as_const(directories)) {
        for (const QStringList* names : {&writeNames, &lookNames}) {
            for (const QString& name : *names) {
                const QString file = directory + QLatin1Char('/') + name;
                qint64 pid = 0;
                switch (inspect(file, &pid)) {
                case Found::Nothing:
                    break;
                case Found::Stale:
                    // Left by a program that ended without removing it; a
                    // file of another account in the sticky folder stays,
                    // and no longer counts.
                    ::unlink(native(file).constData());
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
    }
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
        for (const QString& name : std::as_const(writeNames)) {
            if (write(directory, name) == Outcome::Taken) {
                qint64 pid = 0;
                const QString file = directory + QLatin1Char('/') + name;
                const Found found = inspect(file, &pid);
                if (found == Found::Other) {
                    release();
                    return holderOf(pid);
                }
                if (found == Found::Unreadable) {
                    release();
                    SerialPortHolder holder;
                    holder.unreadableLockFile = file;
                    return holder;
                }
            }
        }
        break;
    }
    return std::nullopt;
}

// Written whole under a private name first and linked into place, so that no
// reader sees a half-written file and a name another program took in the
// meantime is never overwritten.
SerialPortLock::Outcome SerialPortLock::write(const QString& directory, const QString& name)
{
    const QString file = directory + QLatin1Char('/') + name;
    const QString scratch = directory + QStringLiteral("/LTMP.%1.%2")
                                            .arg(::getpid())
                                            .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    const QByteArray scratchPath = native(scratch);
    const int fd = ::open(scratchPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return Outcome::Skipped;
    // Readable by every program that looks, whatever our umask says.
    ::fchmod(fd, 0644);
    const QByteArray content = QByteArray::number(::getpid()).rightJustified(10, ' ') + '\n';
    const bool complete = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::close(fd);
    if (!complete) {
        ::unlink(scratchPath.constData());
        return Outcome::Skipped;
    }
    const QByteArray filePath = native(file);
    Outcome outcome = Outcome::Skipped;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::link(scratchPath.constData(), filePath.constData()) == 0) {
            outcome = Outcome::Ours;
            break;
        }
        if (errno != EEXIST)
            break;
        qint64 pid = 0;
        const Found found = inspect(file, &pid);
        if (found == Found::Ours) {
            // Qt's serial port has just put its own lock file here (under the
            // same name for a port under /dev): ours takes its place, in the
            // form every program reads.
            if (::rename(scratchPath.constData(), filePath.constData()) == 0) {
                written.append(file);
                return Outcome::Ours;
            }
            break;
        }
        if (found == Found::Other || found == Found::Unreadable) {
            outcome = Outcome::Taken;
            break;
        }
        if (found == Found::Stale)
            ::unlink(filePath.constData());
    }
    ::unlink(scratchPath.constData());
    if (outcome == Outcome::Ours)
        written.append(file);
    return outcome;
}

void SerialPortLock::release()
{
    for (const QString& file : std::as_const(written)) {
        qint64 pid = 0;
        if (inspect(file, &pid) == Found::Ours)
            ::unlink(native(file).constData());
    }
    written.clear();
}

std::optional<SerialPortHolder> SerialPortLock::flockHolder(const QString& devicePath)
{
    struct stat device {};
    if (::stat(native(devicePath).constData(), &device) != 0)
        return std::nullopt;
    QByteArray table;
    bool regular = false;
    if (!readBounded(QStringLiteral("/proc/locks"), LockTableBound, &table, &regular) || !regular)
        return std::nullopt;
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

QString SerialPortLock::programName(qint64 pid)
{
    if (pid <= 0)
        return {};
    QByteArray name;
    bool regular = false;
    if (!readBounded(QStringLiteral("/proc/%1/comm").arg(pid), 64, &name, &regular) || !regular)
        return {};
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
