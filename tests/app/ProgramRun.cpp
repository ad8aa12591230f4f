/*
 * Starts and watches the program under test in a private home. ProgramHome builds a folder tree
 * with its own home, bin, XDG and temp folders, and a reduced environment that points into it.
 * ProgramRun launches the program with that environment, optionally capping file sizes. It then
 * offers waits, exit results, output and the TCP ports the process listens on, found by matching
 * the socket inodes of its /proc fd entries against the kernel's TCP tables. readFile and portFree
 * are small helpers for tests.
 */
#include "tests/app/ProgramRun.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace vn::test {

namespace {

// Socket inodes of a process, "socket:[1234]" -> "1234".
QSet<QString> socketInodes(qint64 pid)
{
    QSet<QString> inodes;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList entries = QDir(folder).entryList(QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        char target[256] = {};
        const QByteArray link = QFile::encodeName(folder + QLatin1Char('/') + entry);
        // readlink adds no terminating NUL, so the length it returns bounds the text; targets
        // longer than 255 bytes are cut off.
        const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        const QString text = QString::fromLatin1(target, length);
        // "socket:[1234]" has 13 characters, so mid(8, 4) keeps the "1234" between the brackets.
        if (text.startsWith(QStringLiteral("socket:[")))
            inodes.insert(text.mid(8, text.size() - 9));
    }
    return inodes;
}

} // namespace

ProgramHome::ProgramHome()
{
    for (const char* folder : {"home", "bin", "config", "data", "cache", "runtime", "tmp"})
        QDir().mkpath(path(QString::fromLatin1(folder)));
    // The runtime folder is readable, writable and searchable by the owner only, the mode expected
    // of XDG_RUNTIME_DIR.
    QFile::setPermissions(path(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString ProgramHome::write(const QString& relative, const QByteArray& bytes) const
{
    // Relative names land under the home tree and absolute ones are used as given. Parent folders
    // are created first, and an empty result means the file could not be opened or fully written.
    const QString file = QDir::isAbsolutePath(relative) ? relative : path(relative);
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return {};
    return file;
}

QString ProgramHome::workspace(const QString& relative, const QJsonValue& port) const
{
    // The file holds one JSON object, {"mcp_port": port}, with port stored as whatever JSON value
    // it is.
    return write(relative, QJsonDocument(QJsonObject{{QStringLiteral("mcp_port"), port}}).toJson());
}

void ProgramHome::tool(const QString& name) const
{
    // The stub exits with 0 and is made executable, so a program that looks the name up finds
    // something that succeeds.
    const QString file = write(QStringLiteral("bin/") + name, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QProcessEnvironment ProgramHome::environment() const
{
    // Only what the program needs, so no agent tool variable of the machine leaks in.
    const QProcessEnvironment outer = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment env;
    // Only these variables are copied, and only when the machine has them set.
    for (const char* name : {"QT_QPA_PLATFORM", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "USER", "LOGNAME",
                             "LANG", "LC_ALL"}) {
        const QString key = QString::fromLatin1(name);
        if (outer.contains(key))
            env.insert(key, outer.value(key));
    }
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("PATH"), bin());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
    env.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("tmp")));
    // extra is inserted after the fixed entries and can replace them. Names in removed are taken
    // out last, so removal wins over both.
    env.insert(extra);
    for (const QString& name : removed)
        env.remove(name);
    return env;
}

ProgramRun::ProgramRun(const ProgramHome& home, const QStringList& arguments, const QString& program,
                       const QString& workingDirectory, std::optional<qint64> fileSizeLimit)
    : process(std::make_unique<QProcess>())
{
    process->setProcessEnvironment(home.environment());
    if (fileSizeLimit) {
        const auto bytes = rlim_t(*fileSizeLimit);
        // Runs in the child between fork and exec: only async-signal-safe calls.
        process->setChildProcessModifier([bytes] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = bytes;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
    process->setWorkingDirectory(workingDirectory.isEmpty() ? home.path(QStringLiteral("home")) : workingDirectory);
    process->start(program, arguments);
    // processId is set only when the start succeeds within 10 s, which is what started() checks.
    if (process->waitForStarted(10000))
        processId = process->processId();
}

ProgramRun::~ProgramRun()
{
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(10000);
    }
}

bool ProgramRun::started() const
{
    return processId > 0;
}

bool ProgramRun::running() const
{
    return process->state() == QProcess::Running;
}

bool ProgramRun::finish(int ms)
{
    if (process->state() == QProcess::NotRunning)
        return true;
    return process->waitForFinished(ms);
}

int ProgramRun::exitCode() const
{
    // A crash reports -1 rather than whatever exitCode holds after a signal.
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}

bool ProgramRun::crashed() const
{
    return process->exitStatus() == QProcess::CrashExit;
}

QByteArray ProgramRun::output() const
{
    // Each call returns only what has arrived since the previous read, because the read drains the
    // buffer.
    return process->readAllStandardOutput();
}

QByteArray ProgramRun::errors() const
{
    return process->readAllStandardError();
}

bool ProgramRun::waitForFile(const QString& file, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (QFile::exists(file))
            return true;
        // Once the process has ended nothing more will appear, so the file is checked one last
        // time instead of waiting out the deadline.
        if (process->state() == QProcess::NotRunning)
            return QFile::exists(file);
        // waitForFinished serves as a 20 ms sleep that also returns as soon as the process ends.
        process->waitForFinished(20);
    }
    return QFile::exists(file);
}

void ProgramRun::kill()
{
    if (process->state() != QProcess::NotRunning)
        ::kill(pid_t(processId), SIGKILL);
}

void ProgramRun::terminate()
{
    if (process->state() != QProcess::NotRunning)
        process->terminate();
}

QSet<quint16> ProgramRun::listeningPorts() const
{
    QSet<quint16> ports;
    if (!running())
        return ports;
    const QSet<QString> inodes = socketInodes(processId);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const QList<QByteArray> lines = readFile(QString::fromLatin1(table)).split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // The table holds every socket of the machine; only listeners matter.
            if (!lines[i].contains(" 0A "))
                continue;
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            // sl local remote state tx:rx tr:when retransmit uid timeout inode
            if (fields.size() < 10 || fields[3] != "0A" || !inodes.contains(QString::fromLatin1(fields[9])))
                continue;
            const QByteArray local = fields[1];
            // The local address is hex "address:port", so "0100007F:1F90" gives port 0x1F90, which
            // is 8080.
            ports.insert(quint16(local.mid(local.indexOf(':') + 1).toUInt(nullptr, 16)));
        }
    }
    return ports;
}

quint16 ProgramRun::onlyListeningPort(int ms) const
{
    QSet<quint16> ports;
    // Polls until exactly one port shows; none or several keep it waiting, and 0 is returned on
    // timeout.
    if (!QTest::qWaitFor([&] { return (ports = listeningPorts()).size() == 1; }, ms))
        return 0;
    return *ports.begin();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool portFree(quint16 port)
{
    QTcpServer probe;
    // The probe closes when it goes out of scope, so the answer only says the port was free at
    // that moment.
    return probe.listen(QHostAddress::LocalHost, port);
}

} // namespace vn::test
