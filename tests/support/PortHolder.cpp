/*
 * Gives tests a serial port held by something else. PortHolder starts one child per Way, writes
 * the lock file itself for the plain lock-file ways, and start() returns once the hold can be
 * observed: a flock listed in /proc/locks, or the Qt probe's "held" line. stop() ends that child
 * and removes the file recorded in `file`. ForeignPortLock runs the program's own port-lock probe
 * as uid 65534 and collects its lines up to a "looked" marker. HeldPortCase pairs a socat port
 * with a flock holder for table rows.
 */
#include "tests/support/PortHolder.h"

#include "tests/support/ForeignClient.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vn::test {

namespace {

// Whether /proc/locks lists a flock by `pid` on the node at `path`.
bool flockListed(const QString& path, qint64 pid)
{
    // The inode is what identifies the node in /proc/locks.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    QFile table(QStringLiteral("/proc/locks"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray node = QByteArray::number(qulonglong(info.st_ino));
    for (const QByteArray& line : table.readAll().split('\n')) {
        // A line reads like "1: FLOCK ADVISORY WRITE <pid> <maj>:<min>:<inode> 0 EOF". Only the
        // inode suffix after the last colon is compared, for example ":1234" in "00:05:1234".
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[4] == QByteArray::number(pid)
            && fields[5].endsWith(':' + node))
            return true;
    }
    return false;
}

} // namespace

QString PortHolder::lockFolder()
{
    return QStringLiteral("/run/lock");
}

QString PortHolder::lockFolderUnavailable()
{
    const QByteArray folder = QFile::encodeName(lockFolder());
    // The message carries the errno left by access().
    if (::access(folder.constData(), W_OK | X_OK) != 0)
        return QStringLiteral("this account cannot write lock files in %1 (%2)")
            .arg(lockFolder(), QString::fromLocal8Bit(std::strerror(errno)));
    return QString();
}

QByteArray PortHolder::lockContent(qint64 pid)
{
    // For pid 1234 this gives six spaces, "1234" and a newline: ten characters, right-aligned.
    return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
}

QString PortHolder::lockName(const QString& path)
{
    // For "/dev/ttyUSB0" this gives "LCK..ttyUSB0".
    return QStringLiteral("LCK..") + QFileInfo(path).fileName();
}

bool PortHolder::flockRefused(const QString& path)
{
    QProcess probe;
    probe.start(QStringLiteral("flock"), {QStringLiteral("--nonblock"), path, QStringLiteral("true")});
    if (!probe.waitForFinished(10000))
        return false;
    // Root can open a device held with TIOCEXCL, so only flock's exit code 1 (lock taken) counts;
    // any other failure, such as a missing path, does not. Under another account every non-zero
    // exit counts. A probe that does not finish within 10 s gives false.
    return ::geteuid() == 0 ? probe.exitCode() == 1 : probe.exitCode() != 0;
}

QByteArray PortHolder::ownLockContent()
{
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // For pid 42, program "tst_x" and host "box": eight spaces and "42", then "tst_x" and "box",
    // each line ending in a newline.
    return lockContent(::getpid()) + QFile::encodeName(program) + '\n' + QSysInfo::machineHostName().toUtf8() + '\n';
}

bool PortHolder::qtProgramTakes(const QString& file)
{
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedChannels);
    probe.start(QStringLiteral(QT_LOCK_PROBE), {file});
    // Exit code 0 means the file was taken and 1 means it was left alone. A timeout, a crash or a
    // higher code is warned about and answered as if the file were taken.
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() > 1) {
        qWarning("the lock file probe could not look at %s", qPrintable(file));
        return true;
    }
    return probe.exitCode() == 0;
}

PortHolder::~PortHolder()
{
    stop();
}

bool PortHolder::start(Way way, const QString& path, const QString& lockName, const QString& folder)
{
    stop();
    // An empty name is derived from the path, and "ttyS0" becomes "LCK..ttyS0". A name that
    // already starts with "LCK.", such as "LCK.188.000", is kept as it is.
    QString fileName = lockName.isEmpty() ? PortHolder::lockName(path) : QStringLiteral("LCK..") + lockName;
    if (lockName.startsWith(QLatin1String("LCK.")))
        fileName = lockName;
    const QString lockPath = folder + QLatin1Char('/') + fileName;
    process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (way == Way::Flock) {
        // flock takes the lock and runs cat, which ends when our side of its
        // input closes; the lock is flock's own.
        process->start(QStringLiteral("flock"), {QStringLiteral("--exclusive"), path, QStringLiteral("cat")});
        name = QStringLiteral("flock");
    } else if (way == Way::LockFile) {
        // The sleep gives the lock file a live PID. The test writes the file itself further down.
        process->start(QStringLiteral("sleep"), {QStringLiteral("600")});
        name = QStringLiteral("sleep");
    } else if (way == Way::QtLockFile) {
        file = lockPath;
        // Separate channels keep the probe's output readable here for its "held" line, instead of
        // it going to the test's own output.
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(QStringLiteral(QT_LOCK_PROBE), {QStringLiteral("--hold"), file});
        // The system's name for it: the executable's, cut to 15 bytes.
        name = QFileInfo(QStringLiteral(QT_LOCK_PROBE)).fileName().left(15);
    } else {
        // StaleLockFile: `true` ends at once, leaving a PID that no longer runs.
        process->start(QStringLiteral("true"), {});
        name = QString();
    }
    if (!process->waitForStarted(10000))
        return false;
    // The PID is taken while the process is known, so a stale file still names the process that
    // ended.
    holderPid = process->processId();
    if (way == Way::StaleLockFile && !process->waitForFinished(10000))
        return false;
    if (way == Way::QtLockFile) {
        // The file is the Qt program's own: it removes it when it lets go.
        QDeadlineTimer deadline(10000);
        // One 10 s deadline covers every wait, and running out leaves the loop to the exact
        // "held\n" comparison.
        while (!process->canReadLine()) {
            if (deadline.hasExpired() || !process->waitForReadyRead(int(deadline.remainingTime())))
                break;
        }
        if (process->readLine() == "held\n")
            return true;
        // Clearing the path keeps stop() from removing a file the probe never reported holding.
        file.clear();
        return false;
    }
    if (way == Way::Flock) {
        QDeadlineTimer deadline(10000);
        // Polls every 5 ms through qWait, which keeps the event loop running. A flock that exits
        // before its lock shows up, for example because it could not open the path, gives false.
        while (!flockListed(path, holderPid)) {
            if (deadline.hasExpired() || process->state() != QProcess::Running)
                return false;
            QTest::qWait(5);
        }
        // The flock way sets no file, so stop() removes nothing for it.
        return true;
    }
    // Only LockFile and StaleLockFile get here; the file names holderPid.
    file = lockPath;
    if (!writeBytes(file, lockContent(holderPid)))
        return false;
    return true;
}

void PortHolder::stop()
{
    if (process) {
        // flock and a Qt program end when their input does; sleep is killed.
        endChild(*process, name == QLatin1String("sleep") ? 0 : 5000);
        process.reset();
    }
    if (!file.isEmpty()) {
        // The file is removed only after its holder has gone.
        QFile::remove(file);
        file.clear();
    }
}

ForeignPortLock::~ForeignPortLock()
{
    stop();
}

bool ForeignPortLock::start(const QString& port, const QStringList& lockFolders, const QStringList& linkFolders,
                            bool open, const QString& library)
{
    stop();
    said.clear();
    // The options go before the port, which the probe takes as its last argument.
    QStringList arguments{QStringLiteral("--reuid=%1").arg(ForeignClient::Uid),
                          QStringLiteral("--regid=%1").arg(ForeignClient::Uid), QStringLiteral("--clear-groups"),
                          QStringLiteral(PORT_LOCK_PROBE)};
    if (open)
        arguments.append(QStringLiteral("--open"));
    if (!library.isEmpty())
        arguments << QStringLiteral("--library") << library;
    for (const QString& folder : lockFolders)
        arguments << QStringLiteral("--locks") << folder;
    for (const QString& folder : linkFolders)
        arguments << QStringLiteral("--links") << folder;
    arguments.append(port);
    process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral("setpriv"), arguments);
    if (!process->waitForStarted(10000))
        return false;
    QDeadlineTimer deadline(30000);
    // Lines are gathered until the "looked" marker arrives, with 30 s in all. chopped(1) drops
    // each line's newline.
    while (!said.contains(QStringLiteral("looked"))) {
        if (!process->canReadLine()
            && (deadline.hasExpired() || !process->waitForReadyRead(int(deadline.remainingTime()))))
            return false;
        while (process->canReadLine())
            said.append(QString::fromLocal8Bit(process->readLine()).chopped(1));
    }
    // "looked" only marks the end of the report, so lines() holds just the findings.
    said.removeAll(QStringLiteral("looked"));
    return true;
}

void ForeignPortLock::stop()
{
    if (!process)
        return;
    endChild(*process);
    process.reset();
}

bool HeldPortCase::prepare(QString& port, QString& reason)
{
    // Rows other than "HELD" leave both the port and the reason as they are.
    if (port != QLatin1String("HELD"))
        return true;
    if (!pair.start())
        return false;
    // Port A of the socat pair is the one held, by flock.
    port = pair.portA();
    if (!holder.start(PortHolder::Way::Flock, port))
        return false;
    // With port "/dev/pts/5" and holder 99, "@ is held by #" becomes "/dev/pts/5 is held by 99".
    reason.replace(QLatin1Char('@'), port).replace(QLatin1Char('#'), QString::number(holder.pid()));
    return true;
}

} // namespace vn::test
