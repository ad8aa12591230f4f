/*
 * Runs a terminal program under a small python launcher that gives it a pseudo terminal, and reads
 * the launcher's output lines back. start() launches it and waits for the "pid" line that read()
 * parses. hasOpen() looks through that process's descriptors under /proc. ended() and said() see
 * what has come in since. stop() ends the launcher and keeps its last lines. read() is the only
 * place that fills the output, the pid and the exit code, so the pid is known only once start()
 * has seen that line.
 */
#include "tests/support/TerminalProgram.h"

#include "tests/support/ForeignClient.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

namespace vn::test {

namespace {

// argv: program and its arguments. Says "pid <n>", relays nothing but keeps
// what the program draws (a full terminal would stop it), and once its own
// input closes or the program ends, says "exit <code>" and the last of what
// was drawn.
constexpr char Launcher[] = R"(import os, select, signal, sys
pid, terminal = os.forkpty()
if pid == 0:
    os.environ["TERM"] = "vt100"
    try:
        os.execvp(sys.argv[1], sys.argv[1:])
    finally:
        os._exit(127)
print("pid", pid, flush=True)
drawn = b""
while True:
    ready, _, _ = select.select([terminal, 0], [], [])
    if terminal in ready:
        try:
            data = os.read(terminal, 4096)
        except OSError:
            data = b""
        if not data:
            break
        drawn = (drawn + data)[-4096:]
    if 0 in ready and not os.read(0, 1024):
        os.kill(pid, signal.SIGTERM)
        break
_, status = os.waitpid(pid, 0)
print("exit", os.waitstatus_to_exitcode(status), flush=True)
print(drawn.decode("utf-8", "replace"), flush=True)
)";

// The launcher needs the system's python3: the first of these two paths that is executable, or
// empty when neither is, which unavailable() turns into a skip reason.
QString python()
{
    for (const char* path : {"/usr/bin/python3", "/bin/python3"}) {
        if (QFileInfo(QString::fromLatin1(path)).isExecutable())
            return QString::fromLatin1(path);
    }
    return QString();
}

} // namespace

QString TerminalProgram::unavailable(const QString& program)
{
    if (QStandardPaths::findExecutable(program).isEmpty())
        return QStringLiteral("%1 is not installed (scripts/install-deps installs it)").arg(program);
    if (python().isEmpty())
        return QStringLiteral("the system's python3 is not installed");
    return QString();
}

TerminalProgram::~TerminalProgram()
{
    stop();
}

bool TerminalProgram::start(const QString& program, const QStringList& arguments)
{
    process = std::make_unique<QProcess>();
    // Standard error is forwarded to the test's own, so standard output carries nothing but the
    // launcher's lines.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The process is the connection's context, so the connection goes away when stop() resets the
    // process.
    QObject::connect(process.get(), &QProcess::readyReadStandardOutput, process.get(), [this] { read(); });
    // With -c, python puts "-c" in sys.argv[0], so the launcher finds the program at sys.argv[1]
    // and its arguments after it.
    process->start(python(), QStringList{QStringLiteral("-c"), QString::fromLatin1(Launcher), program} + arguments);
    if (!process->waitForStarted(10000))
        return false;
    // Waits up to 20 s for the pid line. A launcher that ends first also ends the wait, and
    // start() then returns false because no pid came.
    return QTest::qWaitFor([this] { return programPid > 0 || process->state() == QProcess::NotRunning; }, 20000)
        && programPid > 0;
}

void TerminalProgram::read()
{
    output += process->readAllStandardOutput();
    // The whole output is split again on every call. The guards keep only the first "pid" and
    // "exit" lines, which the launcher prints before the drawn text, so drawn lines of that shape
    // change nothing.
    for (const QByteArray& line : output.split('\n')) {
        if (programPid == 0 && line.startsWith("pid "))
            programPid = line.mid(4).trimmed().toLongLong();
        else if (code < 0 && line.startsWith("exit "))
            code = line.mid(5).trimmed().toInt();
    }
}

bool TerminalProgram::hasOpen(const QString& path) const
{
    // The path's links are resolved here and each descriptor's link is read below, so a path given
    // as a link still matches the device a descriptor points at.
    const QString device = QFileInfo(path).canonicalFilePath();
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(programPid));
    // QDir::System is in the filter so that descriptor entries pointing at devices, sockets or
    // pipes are listed too.
    for (const QString& fd : descriptors.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(descriptors.filePath(fd)) == device)
            return true;
    }
    return false;
}

bool TerminalProgram::ended()
{
    // Pulls in output the event loop has not delivered yet. After stop() there is no process, and
    // only the code already read counts.
    if (process)
        read();
    return code >= 0;
}

QString TerminalProgram::said() const
{
    return QString::fromUtf8(output);
}

void TerminalProgram::stop()
{
    if (!process)
        return;
    // The read after endChild takes the launcher's last lines (its exit line and the drawn text)
    // before the process is dropped.
    endChild(*process);
    read();
    process.reset();
}

} // namespace vn::test
