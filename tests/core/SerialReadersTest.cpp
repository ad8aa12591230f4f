// Other programs with our serial port open, met as users meet them: minicom
// (no lock of any kind) and picocom (a flock) that have the port first refuse
// it as a lock holder does, by name and process number, whichever name each
// side gives the port; once the port is ours an ordinary account's program
// is kept out by the exclusive mode, and root's minicom, which opens it
// anyway, is named within moments, its leaving too. A channel waiting for its
// device remembers who holds it without looking again; a quiet port looks at
// nothing. The rows run as root here, and again in a copy of this test under
// another account.

#include "core/Channel.h"
#include "core/Engine.h"
#include "core/SerialReaders.h"
#include "platform/DeviceOpenWatch.h"
#include "tests/support/ChannelConfigs.h"
#include "tests/support/ForeignClient.h"
#include "tests/support/PortHolder.h"
#include "tests/support/TerminalProgram.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TimerEvents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vn;
using vn::test::ForeignClient;
using vn::test::PortHolder;
using vn::test::TerminalProgram;
using vn::test::serialOn;

namespace {

// Set in the copy of this test that runs under another account.
const char CopyVariable[] = "VN_SERIAL_READERS_COPY";

// A guard against a hang only: a machine busy with the whole suite stretches
// every look, and nothing here waits for a time to pass.
constexpr int Guard = 60000;

QStringList statusTexts(const Engine& engine, const QString& channelId)
{
    QStringList texts;
    const QJsonArray events = engine.journal().read(0, 1000, channelId).value("events").toArray();
    for (const QJsonValue& value : events) {
        if (value.toObject().value("direction").toString() == QLatin1String("status"))
            texts.append(value.toObject().value("message").toString());
    }
    return texts;
}

// How many descriptors of this process are open on the device node.
int descriptorsOn(const QString& device)
{
    int count = 0;
    const QDir open(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : open.entryList(QDir::System | QDir::NoDotAndDotDot))
        count += QFile::symLinkTarget(open.filePath(fd)) == device ? 1 : 0;
    return count;
}

// What each program is given to open the port with, as a user types it.
QStringList argumentsOf(const QString& program, const QString& port)
{
    if (program == QLatin1String("minicom"))
        return {QStringLiteral("-D"), port, QStringLiteral("-o")};
    return {QStringLiteral("-b"), QStringLiteral("115200"), port};
}

QString named(const QString& port, const QString& program, qint64 pid)
{
    return QStringLiteral("串口 %1 同时被其他程序打开着（%2，进程 %3）：收到的数据会被它读走一部分，本程序收到的不全；"
                          "请关闭该程序")
        .arg(port, program)
        .arg(pid);
}

QString left(const QString& port)
{
    return QStringLiteral("其他程序已关闭串口 %1，收到的数据不再被分走").arg(port);
}

// A folder of lasting names for a pty, as udev keeps them for USB adapters
// under /dev/serial/by-id: one link to the device.
struct ByIdFolder {
    QTemporaryDir dir;
    QString link;
    bool make(const QString& device)
    {
        link = dir.filePath(QStringLiteral("usb-Varnelle_Test_Adapter_0001-if00-port0"));
        return QFile::link(device, link);
    }
};

// A process number that no process has: a child that has ended and been
// reaped.
qint64 endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

} // namespace

class SerialReadersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void terminalPrograms_data();
    void terminalPrograms();
    void terminalProgramsUnderAnotherAccount();
    void aWaitingChannelRemembersWhoHolds();
    void aQuietPortLooksAtNothing();
    void whatAKilledRootCopyLeft();

private:
    // Runs the named test function of this program in a copy under another
    // account (uid and gid 65534) with a home of its own, and the given
    // variables; fails unless every row passed there.
    void runCopy(const QString& function, const QProcessEnvironment& extra = {});
};

void SerialReadersTest::runCopy(const QString& function, const QProcessEnvironment& extra)
{
    QTemporaryDir home;
    QCOMPARE(::chown(QFile::encodeName(home.path()).constData(), ForeignClient::Uid, ForeignClient::Uid), 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(CopyVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("TMPDIR"), home.path());
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    for (const QString& key : extra.keys())
        environment.insert(key, extra.value(key));
    QProcess copy;
    copy.setProcessEnvironment(environment);
    copy.setProcessChannelMode(QProcess::MergedChannels);
    copy.start(QStringLiteral("setpriv"),
               {QStringLiteral("--reuid=%1").arg(ForeignClient::Uid), QStringLiteral("--regid=%1").arg(ForeignClient::Uid),
                QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(), function});
    QVERIFY(copy.waitForStarted(10000));
    QVERIFY(copy.waitForFinished(240000));
    const QByteArray said = copy.readAll();
    QVERIFY2(copy.exitCode() == 0 && said.contains("Totals:") && !said.contains("FAIL!"), said.constData());
}

void SerialReadersTest::terminalPrograms_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("theirsFirst");
    // Whether this program is given the by-id link and the other program the
    // device's own name, or the other way round.
    QTest::addColumn<bool>("oursByLink");
    for (const char* program : {"minicom", "picocom"}) {
        for (const bool theirsFirst : {true, false}) {
            for (const bool oursByLink : {true, false}) {
                QTest::addRow("%s %s, %s", program, theirsFirst ? "first" : "second",
                              oursByLink ? "ours by the link" : "theirs by the link")
                    << QString::fromLatin1(program) << theirsFirst << oursByLink;
            }
        }
    }
}

void SerialReadersTest::terminalPrograms()
{
    QFETCH(QString, program);
    QFETCH(bool, theirsFirst);
    QFETCH(bool, oursByLink);
    const QString why = TerminalProgram::unavailable(program);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    test::SocatPair pair;
    QVERIFY(pair.start());
    const QString device = QFileInfo(pair.portA()).canonicalFilePath();
    ByIdFolder byId;
    QVERIFY(byId.make(device));
    const QString ours = oursByLink ? byId.link : device;
    const QString theirs = oursByLink ? device : byId.link;
    auto far = test::openPeer(pair.portB());
    QVERIFY(far);
    Engine engine;
    TerminalProgram other;

    if (theirsFirst) {
        QVERIFY(other.start(program, argumentsOf(program, theirs)));
        QTRY_VERIFY2_WITH_TIMEOUT(other.hasOpen(device) || other.ended(), qPrintable(other.said()), Guard);
        QVERIFY2(!other.ended(), qPrintable(other.said()));
        Channel* ch = engine.open(serialOn(ours));
        QTRY_VERIFY_WITH_TIMEOUT(!ch->openPending(), Guard);
        QCOMPARE(ch->state(), ConnectionState::Error);
        QCOMPARE(ch->error(),
                 QStringLiteral("串口 %1 正被其他程序占用（%2，进程 %3）").arg(ours, program).arg(other.pid()));
        QCOMPARE(ch->refusal(), platform::SerialPortRefusal::Cause::Busy);
        QVERIFY(!ch->serialPortOpen());
        // Refused before the device was touched.
        QCOMPARE(descriptorsOn(device), 0);
        QVERIFY(other.hasOpen(device));

        // Once it has gone, the same port opens.
        other.stop();
        ch->open();
        QVERIFY(test::opened(ch));
        return;
    }

    Channel* ch = engine.open(serialOn(ours));
    QVERIFY(test::opened(ch));
    QVERIFY(other.start(program, argumentsOf(program, theirs)));
    if (::geteuid() != 0) {
        // The terminal's exclusive mode keeps an ordinary account's program
        // out, whether it looks at locks or not.
        QTRY_VERIFY_WITH_TIMEOUT(other.ended(), Guard);
        QVERIFY2(other.exitCode() != 0, qPrintable(other.said()));
    } else if (program == QLatin1String("minicom")) {
        // Root's minicom opens it anyway: named within moments, and its
        // leaving too.
        QTRY_VERIFY2_WITH_TIMEOUT(statusTexts(engine, ch->id()).contains(named(ours, program, other.pid())),
                                  qPrintable(statusTexts(engine, ch->id()).join('\n')), Guard);
        other.stop();
        QTRY_VERIFY2_WITH_TIMEOUT(statusTexts(engine, ch->id()).contains(left(ours)),
                                  qPrintable(statusTexts(engine, ch->id()).join('\n')), Guard);
    } else {
        // Root's picocom opens it too, finds our flock and gives up; if it
        // was seen meanwhile, its leaving is said as well.
        QTRY_VERIFY_WITH_TIMEOUT(other.ended(), Guard);
        QVERIFY2(other.said().contains(QStringLiteral("cannot lock")), qPrintable(other.said()));
        QTRY_VERIFY2_WITH_TIMEOUT(!statusTexts(engine, ch->id()).contains(named(ours, program, other.pid()))
                                      || statusTexts(engine, ch->id()).contains(left(ours)),
                                  qPrintable(statusTexts(engine, ch->id()).join('\n')), Guard);
    }
    // The port stayed ours all along, and everything the device sends comes.
    QCOMPARE(ch->state(), ConnectionState::Connected);
    const qint64 before = ch->rxBytes();
    far->write("after the other program\n");
    QTRY_COMPARE_WITH_TIMEOUT(ch->rxBytes(), before + 24, Guard);
}

void SerialReadersTest::terminalProgramsUnderAnotherAccount()
{
    if (qEnvironmentVariableIsSet(CopyVariable))
        QSKIP("this is the copy");
    const QString why = ForeignClient::unavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no copy under another uid: ") + why));
    runCopy(QStringLiteral("terminalPrograms"));
}

// The device went away and came back with minicom on it: the waiting
// channel says so once, and while minicom keeps the port each later attempt
// is answered from what was found, with no look at the system's table; once
// minicom has gone, the port is taken.
void SerialReadersTest::aWaitingChannelRemembersWhoHolds()
{
    const QString why = TerminalProgram::unavailable(QStringLiteral("minicom"));
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const QString noLocks = PortHolder::lockFolderUnavailable();
    if (!noLocks.isEmpty())
        QSKIP(qPrintable(QStringLiteral("lock files cannot be written here: ") + noLocks));
    test::SocatPair pair;
    QVERIFY(pair.start());
    const QString link = pair.portA();
    Engine engine;
    Channel* ch = engine.open(serialOn(link));
    QVERIFY(test::opened(ch));
    pair.stop();
    QTRY_COMPARE(ch->state(), ConnectionState::Reconnecting);

    // A lock file keeps the channel off the port until minicom has it.
    PortHolder lock;
    QVERIFY(lock.start(PortHolder::Way::LockFile, link));
    QVERIFY(pair.start());
    TerminalProgram minicom;
    QVERIFY(minicom.start(QStringLiteral("minicom"), argumentsOf(QStringLiteral("minicom"), link)));
    QTRY_VERIFY_WITH_TIMEOUT(minicom.hasOpen(link), Guard);
    lock.stop();
    const QString held =
        QStringLiteral("串口 %1 正被其他程序占用（minicom，进程 %2），等待其释放").arg(link).arg(minicom.pid());
    QTRY_COMPARE_WITH_TIMEOUT(ch->error(), held, Guard);
    QCOMPARE(ch->state(), ConnectionState::Reconnecting);
    const SerialReaders* readers = ch->serialReaders();
    QVERIFY(readers);
    const int looks = readers->allLooks();
    const int attempts = ch->reconnectAttempts();
    QTRY_VERIFY_WITH_TIMEOUT(ch->reconnectAttempts() >= attempts + 3, Guard);
    QCOMPARE(readers->allLooks(), looks);
    QCOMPARE(ch->error(), held);
    QCOMPARE(statusTexts(engine, ch->id()).count(held), 1);

    minicom.stop();
    QTRY_COMPARE_WITH_TIMEOUT(ch->state(), ConnectionState::Connected, Guard);
}

// Once open, a port nobody else has open looks at nothing and wakes nothing
// however long it stays quiet: the far end says a line, keeps quiet for a
// while and says another, and between them no timer of this process ticks
// and no look is made. The one look after the open is the one the system's
// notice of our own open asks for.
void SerialReadersTest::aQuietPortLooksAtNothing()
{
    test::SocatPair pair;
    QVERIFY(pair.start());
    Engine engine;
    Channel* ch = engine.open(serialOn(pair.portA()));
    QVERIFY(test::opened(ch));
    const SerialReaders* readers = ch->serialReaders();
    QVERIFY(readers);
    QTRY_COMPARE_WITH_TIMEOUT(readers->allLooks(), 2, Guard);
    QVERIFY(engine.deviceOpens().watching(QFileInfo(pair.portA()).canonicalFilePath()));
    QVERIFY(!engine.deviceOpens().pulsing());

    vn::test::TimerEvents ticks;
    QProcess far;
    far.start(QStringLiteral("/usr/bin/python3"),
              {QStringLiteral("-c"), QStringLiteral("import os, sys, time\n"
                                                    "line = os.open(sys.argv[1], os.O_WRONLY | os.O_NOCTTY)\n"
                                                    "os.write(line, b'said\\n')\n"
                                                    "time.sleep(2)\n"
                                                    "os.write(line, b'quiet\\n')\n"
                                                    "sys.stdin.read()\n"),
               pair.portB()});
    QVERIFY(far.waitForStarted(10000));
    QTRY_COMPARE_WITH_TIMEOUT(ch->rxBytes(), qint64(5), Guard);
    ticks.clear();
    QTRY_COMPARE_WITH_TIMEOUT(ch->rxBytes(), qint64(11), Guard);
    QVERIFY2(ticks.count == 0, qPrintable(ticks.receivers.join(QStringLiteral(", "))));
    QCOMPARE(readers->allLooks(), 2);
    QCOMPARE(ch->state(), ConnectionState::Connected);
    test::endChild(far);
}

// A copy of ours run as root and killed with the port open left its lock
// files (naming its ended process) and the serial port library's lock for
// the link it opened the port by, and the terminal's exclusive mode on a
// pty whose other side stays open. An ordinary account is refused by the
// exclusive mode and told whose stale files lie there (a copy of this test
// under another account); root opens the port, and every one of those files
// is gone.
void SerialReadersTest::whatAKilledRootCopyLeft()
{
    if (qEnvironmentVariableIsSet(CopyVariable)) {
        const QString port = qEnvironmentVariable("VN_SERIAL_READERS_PORT");
        const QStringList files = qEnvironmentVariable("VN_SERIAL_READERS_FILES").split(QLatin1Char('\n'));
        const qint64 pid = qEnvironmentVariable("VN_SERIAL_READERS_PID").toLongLong();
        Engine engine;
        Channel* ch = engine.open(serialOn(port));
        QTRY_VERIFY_WITH_TIMEOUT(!ch->openPending(), Guard);
        QCOMPARE(ch->state(), ConnectionState::Error);
        QCOMPARE(ch->error(),
                 QStringLiteral("串口 %1 处于独占模式，却找不到占用它的程序（锁文件 %2 已过期：是账户 root 的进程 %3"
                                "（varnelle）留下的，该进程已结束；也没有 flock）：多半是打开过它的程序异常结束，"
                                "把独占模式留在了这个伪终端上，也可能是其他账户的程序正独占着它。结束仍打开着伪终端另一端的"
                                "程序（例如创建它的 socat）即可解除")
                     .arg(port, files.join(QLatin1Char(' ')))
                     .arg(pid));
        return;
    }
    if (::geteuid() != 0)
        QSKIP("only root leaves files that another account may not remove");
    const QString noLocks = PortHolder::lockFolderUnavailable();
    if (!noLocks.isEmpty())
        QSKIP(qPrintable(QStringLiteral("lock files cannot be written here: ") + noLocks));
    test::SocatPair pair;
    QVERIFY(pair.start());
    const QString device = QFileInfo(pair.portA()).canonicalFilePath();
    QCOMPARE(::chmod(QFile::encodeName(device).constData(), 0666), 0);
    struct stat node {};
    QCOMPARE(::stat(QFile::encodeName(device).constData(), &node), 0);
    const qint64 ended = endedProcess();
    const QString folder = PortHolder::lockFolder();
    const QString tail = device.mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
    // Its own files under the device's names, in the order they are looked
    // at, then the library's for the link in root's runtime folder.
    const QStringList files{
        folder + QStringLiteral("/LCK..") + QFileInfo(device).fileName(),
        folder + QStringLiteral("/LCK..") + tail,
        folder + QString::asprintf("/LCK.%03u.%03u", ::major(node.st_rdev), ::minor(node.st_rdev)),
        folder + QStringLiteral("/LCK.._root_.cache_VarnelleRun-0badf00d_Varnelle-serial-") + tail,
    };
    const auto removeAll = qScopeGuard([&files] {
        for (const QString& file : files)
            QFile::remove(file);
    });
    for (const QString& file : files) {
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(test::writeBytes(file, QByteArray::number(ended).rightJustified(10, ' ') + "\nvarnelle\nvn-host\n"));
    }
    // Its exclusive mode, which its end did not clear.
    const int held = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(held >= 0);
    QCOMPARE(::ioctl(held, TIOCEXCL), 0);
    ::close(held);

    if (ForeignClient::unavailable().isEmpty()) {
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("VN_SERIAL_READERS_PORT"), device);
        extra.insert(QStringLiteral("VN_SERIAL_READERS_FILES"), files.join(QLatin1Char('\n')));
        extra.insert(QStringLiteral("VN_SERIAL_READERS_PID"), QString::number(ended));
        runCopy(QStringLiteral("whatAKilledRootCopyLeft"), extra);
        if (QTest::currentTestFailed())
            return;
        for (const QString& file : files)
            QVERIFY2(QFileInfo::exists(file), qPrintable(file));
    }

    Engine engine;
    Channel* ch = engine.open(serialOn(device));
    QVERIFY2(test::opened(ch), qPrintable(ch->error()));
    for (const QString& file : files)
        QVERIFY2(!QFileInfo::exists(file) || test::readBytes(file) == PortHolder::ownLockContent(), qPrintable(file));
    QVERIFY(!QFileInfo::exists(files.last()));
    ch->close();
    for (const QString& file : files)
        QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
}

QTEST_GUILESS_MAIN(SerialReadersTest)
#include "SerialReadersTest.moc"
