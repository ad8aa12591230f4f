#include "tests/core/RecordingFiles.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <ctime>

#include <unistd.h>

using namespace vn;
using namespace vn::test;

namespace {

qint64 monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The flood: 64-byte numbered lines, so any byte of it is known by its place.
constexpr qsizetype LineBytes = 64;

QByteArray floodLine(qint64 number)
{
    QByteArray line = QByteArray::number(number).rightJustified(12, '0') + ' ';
    while (line.size() < LineBytes - 1)
        line.append(char('A' + (line.size() + number) % 26));
    return line + '\n';
}

QByteArray flood(qint64 from, qsizetype bytes)
{
    QByteArray out;
    out.reserve(bytes + LineBytes);
    for (qint64 line = from / LineBytes; out.size() < bytes + (from % LineBytes); ++line)
        out.append(floodLine(line));
    return out.mid(from % LineBytes, bytes);
}

// A recording child and what it says.
class Child {
public:
    QProcess process;
    QList<std::pair<qint64, qint64>> progress; // (monotonic ms, bytes received)
    QStringList said;
    bool copied = false;

    void start(const QString& program, const QStringList& arguments)
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] { read(); });
        process.start(program, arguments);
    }
    void read()
    {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().chopped(1);
            if (line.startsWith("rx ")) {
                const QList<QByteArray> parts = line.split(' ');
                progress.append({parts.value(1).toLongLong(), parts.value(2).toLongLong()});
            } else if (line.startsWith("said ")) {
                said.append(QString::fromUtf8(line.mid(5)));
            } else if (line == "copied") {
                copied = true;
            }
        }
    }
    qint64 received() const { return progress.isEmpty() ? 0 : progress.last().second; }
    bool saidSomething(const QString& text) const
    {
        for (const QString& line : said) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
    void command(const QByteArray& line) { process.write(line + '\n'); }
};

} // namespace

// What a recording survives in a process of its own: a SIGKILL in the middle
// of a flood, and a disk that fills up and frees again.
class RecordingCrashTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Killed in a flood, the recording holds everything received up to a
    // second before the kill, byte for byte; only its last line may be cut.
    void killedInAFlood()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        const QString folder = m_dir.path() + QStringLiteral("/killed");
        Child child;
        child.start(QStringLiteral(RECORDING_CHILD), {folder, QString::number(server.serverPort())});
        QVERIFY(server.waitForNewConnection(30000));
        QTcpSocket* socket = server.nextPendingConnection();
        qint64 sent = 0;
        const auto topUp = [&] {
            while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * 1024 * 1024) {
                const QByteArray piece = flood(sent, 256 * 1024);
                socket->write(piece);
                sent += piece.size();
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
        topUp();
        // A flood of a second and a half at least, as the child counts it.
        QTRY_VERIFY_WITH_TIMEOUT(child.received() > 0, 30000);
        const qint64 firstMs = child.progress.last().first;
        QTRY_VERIFY_WITH_TIMEOUT(!child.progress.isEmpty() && child.progress.last().first > firstMs + 1500, 60000);
        const qint64 killedMs = monotonicMs();
        QCOMPARE(::kill(pid_t(child.process.processId()), SIGKILL), 0);
        QVERIFY(child.process.waitForFinished(30000));
        child.read();
        socket->abort();

        qint64 surely = 0; // received a second or more before the kill
        for (const auto& [atMs, bytes] : std::as_const(child.progress)) {
            if (atMs <= killedMs - 1000)
                surely = bytes;
        }
        QVERIFY(surely > 0);
        const QList<RecPart> parts = readFolder(folder);
        QCOMPARE(parts.size(), 1);
        QVERIFY(parts.first().header);
        QVERIFY(parts.first().broken <= 1);
        const QByteArray recorded = parts.first().bytes('r');
        QVERIFY2(recorded.size() >= surely,
                 qPrintable(QStringLiteral("%1 bytes recorded, %2 received a second before the kill")
                                .arg(recorded.size())
                                .arg(surely)));
        QVERIFY(recorded == flood(0, recorded.size()));
    }

    // A full disk pauses the recording (said with the reason and the file),
    // the session goes on, and once space is back the recording goes on by
    // itself, saying how much it missed. The disk is a small tmpfs the child
    // mounts in a mount namespace of its own.
    void diskFillsAndFrees()
    {
        if (::geteuid() != 0)
            QSKIP("a tmpfs of the test's own needs root (unshare -m and mount)");
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            QSKIP("unshare (util-linux) is not installed");
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        const QString mount = m_dir.path() + QStringLiteral("/disk");
        QVERIFY(QDir().mkpath(mount));
        Child child;
        child.start(unshare, {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                              QStringLiteral("sh"), QStringLiteral("-c"),
                              QStringLiteral("mount -t tmpfs -o size=1m,mode=0700 tmpfs \"$0\" && exec \"$1\" \"$0\" \"$2\" fill"),
                              mount, QStringLiteral(RECORDING_CHILD), QString::number(server.serverPort())});
        if (!server.waitForNewConnection(30000)) {
            child.process.waitForFinished(30000);
            QSKIP(qPrintable(QStringLiteral("no tmpfs could be mounted here: ")
                             + QString::fromLocal8Bit(child.process.readAllStandardError()).trimmed()));
        }
        QTcpSocket* socket = server.nextPendingConnection();
        qint64 sent = 0;
        const auto sendSome = [&] {
            // Paced by what the child took, so the only loss is the disk's.
            if (child.received() == sent) {
                const QByteArray piece = flood(sent, 16 * 1024);
                socket->write(piece);
                sent += piece.size();
            }
        };
        QDeadlineTimer deadline(120000);
        while (!child.saidSomething(QStringLiteral("记录已暂停")) && !deadline.hasExpired()) {
            sendSome();
            QTest::qWait(5);
        }
        QVERIFY(child.saidSomething(QStringLiteral("记录已暂停")));
        QVERIFY(child.saidSomething(QStringLiteral("磁盘")));
        QVERIFY(child.saidSomething(mount));
        // The session goes on.
        for (int k = 0; k < 10; ++k) {
            sendSome();
            QTRY_COMPARE_WITH_TIMEOUT(child.received(), sent, 30000);
        }
        child.command("remove " + QFile::encodeName(mount) + "/filler");
        while (!child.saidSomething(QStringLiteral("记录已恢复")) && !deadline.hasExpired()) {
            sendSome();
            QTest::qWait(20);
        }
        QVERIFY(child.saidSomething(QStringLiteral("记录已恢复")));
        QTRY_COMPARE_WITH_TIMEOUT(child.received(), sent, 30000);
        const QString copy = m_dir.path() + QStringLiteral("/disk-copy");
        child.command("copy " + QFile::encodeName(copy));
        QTRY_VERIFY_WITH_TIMEOUT(child.copied, 30000);
        child.command("quit");
        QVERIFY(child.process.waitForFinished(30000));

        const QList<RecPart> parts = readFolder(copy);
        QCOMPARE(parts.size(), 1);
        const RecPart& part = parts.first();
        QCOMPARE(part.broken, 0);
        const QStringList events = part.events();
        QVERIFY(events.contains(QStringLiteral("pause")));
        QVERIFY(events.contains(QStringLiteral("resume")));
        QVERIFY(part.lost() > 0);
        QCOMPARE(part.bytes('r').size() + part.lost(), sent);
    }
};

QTEST_GUILESS_MAIN(RecordingCrashTest)
#include "RecordingCrashTest.moc"
