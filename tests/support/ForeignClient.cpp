/*
 * Runs helper children as the other account (uid and gid 65534) through setpriv: a Python TCP
 * client, a Python Unix-socket listener, and a plain mkdir. The children report over standard
 * output in whole lines ("held", "reply <hex>", "failed …", "received <hex>"). ForeignClient
 * parses those lines only when one of its accessors is called, and start() resets what earlier
 * runs left behind. Each child ends when its standard input closes, which endChild() does before
 * it falls back to a kill; ForeignListener reads its results only after that end.
 */
#include "tests/support/ForeignClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace vn::test {

namespace {

// argv: host port count request-in-hex. Says "held" once every connection is
// open, then "reply <hex>" per connection when it sent a request, and keeps
// the connections until its input closes.
constexpr char Script[] = R"(import socket, sys
try:
    host, port, count, request = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), bytes.fromhex(sys.argv[4])
    held = [socket.create_connection((host, port), timeout=30) for _ in range(count)]
except OSError as error:
    print("failed", error, flush=True)
    sys.exit(1)
print("held", flush=True)
if request:
    for connection in held:
        reply = b""
        try:
            connection.sendall(request)
            while chunk := connection.recv(65536):
                reply += chunk
        except OSError:
            pass
        print("reply", reply.hex(), flush=True)
sys.stdin.read()
)";

// argv: path. Says "held" once it listens; once its input closes, takes
// every connection that is waiting and says "received <hex or ->" for each.
constexpr char ListenerScript[] = R"(import socket, sys
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(sys.argv[1])
server.listen(16)
print("held", flush=True)
sys.stdin.read()
server.setblocking(False)
while True:
    try:
        peer, _ = server.accept()
    except BlockingIOError:
        break
    peer.settimeout(2)
    try:
        data = peer.recv(64)
    except OSError:
        data = b""
    print("received", data.hex() or "-", flush=True)
)";

// The system's own interpreter: a per-user one (pyenv in root's home, say)
// is out of the other account's reach.
QString python()
{
    // Only these two fixed paths are tried, not a search of PATH; the first one that is executable
    // is used.
    for (const char* path : {"/usr/bin/python3", "/bin/python3"}) {
        if (QFileInfo(QString::fromLatin1(path)).isExecutable())
            return QString::fromLatin1(path);
    }
    // An empty name is what unavailable() reads as "no interpreter".
    return QString();
}

} // namespace

// The checks run in order, so only the first missing piece is reported: an account that is not
// root and has no setpriv gets only the root message.
QString ForeignClient::unavailable()
{
    if (::geteuid() != 0)
        return QStringLiteral("clients under another uid need root (setpriv changes the uid)");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return QStringLiteral("setpriv (util-linux) is not installed");
    if (python().isEmpty())
        return QStringLiteral("/usr/bin/python3 is not installed");
    return QString();
}

ForeignClient::ForeignClient() = default;

ForeignClient::~ForeignClient()
{
    stop();
}

bool ForeignClient::start(const QString& host, quint16 port, int count, const QByteArray& request)
{
    // Ending the previous child and clearing its results first keeps lines from an earlier run out
    // of connected(), replies() and failure().
    stop();
    held = false;
    answers.clear();
    error.clear();
    process = std::make_unique<QProcess>();
    // The child's error output goes to the test's own, and standard output stays free for the
    // protocol lines.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The request travels as hex because arguments cannot carry arbitrary bytes: "GET" becomes
    // "474554". An empty request gives an empty argument, which the script treats as having
    // nothing to send.
    process->start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=%1").arg(Uid), QStringLiteral("--regid=%1").arg(Uid),
                    QStringLiteral("--clear-groups"), python(), QStringLiteral("-c"), QString::fromLatin1(Script),
                    host, QString::number(port), QString::number(count), QString::fromLatin1(request.toHex())});
    // This waits only for the process to start; whether the connections opened shows later through
    // connected().
    return process->waitForStarted(10000);
}

void ForeignClient::readLines()
{
    if (!process)
        return;
    // Only complete lines are taken. A partial line stays buffered until a later call.
    while (process->canReadLine()) {
        const QByteArray line = process->readLine().trimmed();
        // For "reply" the word is cut off and the rest is trimmed, so a bare "reply" (the server
        // closed without answering) appends an empty array. A "failed" line replaces any earlier
        // error.
        if (line == "held")
            held = true;
        else if (line.startsWith("reply"))
            answers.append(QByteArray::fromHex(line.mid(5).trimmed()));
        else if (line.startsWith("failed"))
            error = QString::fromUtf8(line);
    }
}

bool ForeignClient::connected()
{
    // Nothing reads the child's output on a signal, so each accessor drains it first.
    readLines();
    return held;
}

QList<QByteArray> ForeignClient::replies()
{
    readLines();
    return answers;
}

QString ForeignClient::failure()
{
    readLines();
    return error;
}

void ForeignClient::stop()
{
    if (!process)
        return;
    endChild(*process);
    process.reset();
}

void endChild(QProcess& process, int graceMs)
{
    // A child that has already ended needs nothing, and its unread output stays in the object.
    if (process.state() == QProcess::NotRunning)
        return;
    // Closing its input ends the scripts' sys.stdin.read(), so the child exits on its own. After
    // graceMs it is killed, with up to 5 s for that to take.
    process.closeWriteChannel();
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool makeFolderAsOtherAccount(const QString& path)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("setpriv"),
                  {QStringLiteral("--reuid=%1").arg(ForeignClient::Uid),
                   QStringLiteral("--regid=%1").arg(ForeignClient::Uid), QStringLiteral("--clear-groups"),
                   QStringLiteral("mkdir"), QStringLiteral("-m"), QStringLiteral("0700"), path});
    // Success needs a normal exit, exit code 0, and the folder visible as a directory from this
    // account.
    return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0 && QFileInfo(path).isDir();
}

QString plantForeignRuntimeFolder(const QString& scratch)
{
    // Without XDG_RUNTIME_DIR, code that looks for a runtime folder has to fall back to TMPDIR.
    qunsetenv("XDG_RUNTIME_DIR");
    const QString temporary = scratch + QStringLiteral("/tmp");
    // Scratch at 0711 lets the other account pass through it without listing it; tmp at 01777 is
    // world-writable with the sticky bit, like /tmp.
    if (!QDir().mkpath(temporary) || ::chmod(QFile::encodeName(scratch).constData(), 0711) != 0
        || ::chmod(QFile::encodeName(temporary).constData(), 01777) != 0)
        return {};
    // TMPDIR is set before the availability check, so a test that then skips still has the
    // environment in place.
    qputenv("TMPDIR", QFile::encodeName(temporary));
    // A folder of this account's own in its place would be no other
    // account's: nothing is planted rather than a stand-in.
    if (!ForeignClient::unavailable().isEmpty())
        return {};
    // With euid 0 this is "<scratch>/tmp/varnelle-0", created with mode 0700 by the other account.
    const QString planted = temporary + QStringLiteral("/varnelle-") + QString::number(::geteuid());
    return makeFolderAsOtherAccount(planted) ? planted : QString();
}

ForeignListener::ForeignListener() = default;

ForeignListener::~ForeignListener()
{
    stop();
}

bool ForeignListener::start(const QString& path)
{
    // The first line must be exactly "held". Every wait for more output allows 10 s, and a child
    // that falls silent or exits without a line gives false.
    stop();
    process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=%1").arg(ForeignClient::Uid),
                    QStringLiteral("--regid=%1").arg(ForeignClient::Uid), QStringLiteral("--clear-groups"), python(),
                    QStringLiteral("-c"), QString::fromLatin1(ListenerScript), path});
    if (!process->waitForStarted(10000))
        return false;
    while (!process->canReadLine()) {
        if (!process->waitForReadyRead(10000))
            return false;
    }
    return process->readLine().trimmed() == "held";
}

QList<QByteArray> ForeignListener::stop()
{
    QList<QByteArray> received;
    if (!process)
        return received;
    endChild(*process);
    // The "received" lines are printed only after the child's input closes, so they are read once
    // it has ended. "received 6869" gives "hi", "-" gives an empty array, and other lines are
    // skipped.
    const QList<QByteArray> lines = process->readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        if (!line.startsWith("received "))
            continue;
        const QByteArray hex = line.mid(9).trimmed();
        received.append(hex == "-" ? QByteArray() : QByteArray::fromHex(hex));
    }
    // The process object is dropped only after its output has been read.
    process.reset();
    return received;
}

} // namespace vn::test
