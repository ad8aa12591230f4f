#include "core/Channel.h"
#include "core/Engine.h"
#include "core/SerialFarewell.h"
#include "core/SerialReaders.h"
#include "tests/support/ChannelConfigs.h"
#include "tests/support/PortHolder.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <ctime>
#include <fcntl.h>
#include <unistd.h>

using namespace vn;
using vn::test::errorOf;
using vn::test::PortHolder;
using vn::test::serialOn;
using vn::test::openPeer;

namespace {

QList<QJsonObject> statusEvents(const Engine& engine, const QString& channelId)
{
    QList<QJsonObject> out;
    const auto events = engine.journal().read(0, 1000, channelId).value("events").toArray();
    for (const QJsonValue& v : events)
        if (v.toObject().value("direction").toString() == QLatin1String("status"))
            out.append(v.toObject());
    return out;
}

QByteArray readAtLeast(QSerialPort& port, int count)
{
    QByteArray got;
    QDeadlineTimer deadline(5000);
    // Both ends live on this thread: keep the event loop running so the
    // channel's own port can flush while we wait.
    while (got.size() < count && !deadline.hasExpired()) {
        QTest::qWait(5);
        got += port.readAll();
    }
    return got;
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

// Reads `count` bytes from the port as the program holding it would (the
// flock and the lock file of the holders here do not keep us out).
QByteArray readAsHolder(const QString& path, int count)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray got;
    QDeadlineTimer deadline(10000);
    while (got.size() < count && !deadline.hasExpired()) {
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, n);
        else
            QTest::qWait(5);
    }
    ::close(fd);
    return got;
}

QString lockFile(const QString& path)
{
    return PortHolder::lockFolder() + QLatin1Char('/') + PortHolder::lockName(path);
}

// minicom's and Qt's name for a path: below /dev (or whole), '/' as '_'.
QString pathLockFile(const QString& path)
{
    QString name = path.startsWith(QLatin1String("/dev/")) ? path.mid(5) : path;
    return PortHolder::lockFolder() + QStringLiteral("/LCK..") + name.replace(QLatin1Char('/'), QLatin1Char('_'));
}

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

class SerialChannelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void settingsReadBack_data()
    {
        QTest::addColumn<int>("baud");
        QTest::newRow("9600") << 9600;
        QTest::newRow("460800") << 460800;
        QTest::newRow("non-standard 250000") << 250000;
        QTest::newRow("non-standard 123457") << 123457;
    }

    void settingsReadBack()
    {
        QFETCH(int, baud);
        test::SocatPair pair;
        QVERIFY(pair.start());
        Engine engine;
        Channel* ch = engine.open(serialOn(pair.portA(), baud));
        QTRY_COMPARE(ch->state(), ConnectionState::Connected);
        QCOMPARE(ch->error(), QString());
        QCOMPARE(ch->appliedBaudrate(), baud);
        QCOMPARE(ch->serialGeneration(), 1);
        // The path is opened and shown exactly as written.
        QCOMPARE(ch->name(), pair.portA());

        // Reuse of the connected port applies new settings on the open port.
        Config next = serialOn(pair.portA(), 57600);
        next.parity = QStringLiteral("E");
        next.bytesize = 7;
        next.stopbits = 2.0;
        next.dtr = true;
        next.rts = true;
        QCOMPARE(engine.open(next), ch);
        QCOMPARE(ch->appliedBaudrate(), 57600);
        QCOMPARE(ch->config().parity, QStringLiteral("E"));
        QCOMPARE(ch->serialGeneration(), 1);
        QTRY_COMPARE(ch->state(), ConnectionState::Connected);
    }

    void trafficBothWays()
    {
        test::SocatPair pair;
        QVERIFY(pair.start());
        Engine engine;
        Channel* ch = engine.open(serialOn(pair.portA()));
        QTRY_COMPARE(ch->state(), ConnectionState::Connected);
        auto peer = openPeer(pair.portB());
        QVERIFY(peer);

        QByteArray payload("\x00\xff\x00\r\n@wave a=1\n\xff", 16);
        QCOMPARE(payload.size(), 16);
        peer->write(payload);
        QVERIFY(peer->waitForBytesWritten(2000));
        QTRY_COMPARE(ch->rxBytes(), qint64(payload.size()));
        const auto events = engine.journal().read(0, 100, ch->id()).value("events").toArray();
        QByteArray journaled;
        for (const QJsonValue& v : events)
            if (v.toObject().value("direction").toString() == QLatin1String("rx"))
                journaled += QByteArray::fromHex(v.toObject().value("hex").toString().toLatin1());
        QCOMPARE(journaled, payload);
        QCOMPARE(ch->peers().at("default")->samples().size(), std::size_t(1));

        QSignalSpy drained(ch, &Channel::outputDrained);
        const QByteArray out("\xff\x00\x01\x00\xfe", 5);
        QCOMPARE(ch->send(out, QString(), QStringLiteral("test")).value("bytes_sent").toInteger(), 5);
        QCOMPARE(readAtLeast(*peer, 5), out);
        QTRY_VERIFY(drained.count() >= 1);
        QCOMPARE(ch->txBytes(), 5);
    }

    void unplugAndReplug()
    {
        test::SocatPair pair;
        QVERIFY(pair.start());
        Engine engine;
        Channel* ch = engine.open(serialOn(pair.portA()));
        QTRY_COMPARE(ch->state(), ConnectionState::Connected);
        ch->receive("@wave half=", QString());   // a half line before the loss

        // The ports are not in the system's list, but their nodes exist.
        engine.checkSerialDevices(engine.ports());
        QTRY_COMPARE(ch->state(), ConnectionState::Connected);

        pair.stop();
        engine.checkSerialDevices(engine.ports());
        QTRY_COMPARE(ch->state(), ConnectionState::Reconnecting);
        const QString prefix = QStringLiteral("串口 %1 已断开，等待设备恢复").arg(pair.portA());
        QVERIFY2(ch->error().startsWith(prefix), qPrintable(ch->error()));
        QVERIFY(!ch->serialPortOpen());
        QCOMPARE(ch->appliedBaudrate(), 0);
        QTRY_VERIFY(ch->reconnectAttempts() >= 3);
        // Failing attempts and repeated driver errors journal nothing more:
        // two later attempts, seen to have run, added no status. Nor does a
        // vanished device leave the event loop spinning on errors meanwhile
        // (this process's own processor time, which a busy machine only lowers).
        const int statuses = int(statusEvents(engine, ch->id()).size());
        const int attempts = ch->reconnectAttempts();
        const double cpuBefore = cpuSeconds();
        QTRY_VERIFY(ch->reconnectAttempts() >= attempts + 2);
        QVERIFY2(cpuSeconds() - cpuBefore < 0.3, "the event loop kept busy while the device was gone");
        QCOMPARE(int(statusEvents(engine, ch->id()).size()), statuses);
        QCOMPARE(ch->state(), ConnectionState::Reconnecting);
        QVERIFY(engine.journal().lastSeq() < 20);

        QVERIFY(pair.start());
        QTRY_COMPARE_WITH_TIMEOUT(ch->state(), ConnectionState::Connected, 20000);
        QCOMPARE(ch->serialGeneration(), 2);
        const QJsonObject last = statusEvents(engine, ch->id()).last();
        QCOMPARE(last.value("message").toString(), QStringLiteral("connected"));
        QCOMPARE(last.value("stream_reset").toBool(), true);
        QVERIFY(ch->peers().at("default")->pendingWaveBytes() == 0);

        auto peer = openPeer(pair.portB());
        QVERIFY(peer);
        peer->write("1\n@wave after=2\n");
        QTRY_COMPARE(ch->peers().at("default")->samples().size(), std::size_t(1));
        QCOMPARE(ch->peers().at("default")->rejectedLines(), 0);
    }

    // The port-list check: a port the list still names (in any letter case,
    // or by its system location) stays; one gone from list and disk is missing.
    void portListCheck()
    {
        test::SocatPair pair;
        QVERIFY(pair.start());
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("MyPort"));
        QVERIFY(QFile::link(pair.portA(), link));
        Engine engine;
        Channel* ch = engine.open(serialOn(link));
        QTRY_COMPARE(ch->state(), ConnectionState::Connected);
        QVERIFY(QFile::remove(link));   // the device lives on, its path is gone

        auto listed = [](const QString& name, const QString& location) {
            return QJsonArray{QJsonObject{{"port", name}, {"system_location", location}}};
        };
        engine.checkSerialDevices(listed(link.toLower(), QString()));
        QTRY_COMPARE(ch->state(), ConnectionState::Connected);
        engine.checkSerialDevices(listed(QStringLiteral("ttyS0"), link));
        QTRY_COMPARE(ch->state(), ConnectionState::Connected);
        engine.checkSerialDevices(listed(QStringLiteral("ttyS0"), link.toLower()));
        QCOMPARE(ch->state(), ConnectionState::Reconnecting);
        QCOMPARE(ch->error(), QStringLiteral("串口 %1 已断开，等待设备恢复").arg(link));

        QVERIFY(QFile::link(pair.portA(), link));
        QTRY_COMPARE(ch->state(), ConnectionState::Connected);
        QCOMPARE(ch->serialGeneration(), 2);
        QCOMPARE(statusEvents(engine, ch->id()).last().value("stream_reset").toBool(), true);
    }

    // New settings for a port whose device has just gone, before its own
    // error notice arrived: the apply fails, and the loss is handled as one.
    void reapplyOnVanishedDevice()
    {
        test::SocatPair pair;
        QVERIFY(pair.start());
        Engine engine;
        Channel* ch = engine.open(serialOn(pair.portA()));
        QTRY_COMPARE(ch->state(), ConnectionState::Connected);
        pair.stop();
        const QString refused = errorOf([&] { engine.open(serialOn(pair.portA(), 9600)); });
        QVERIFY2(refused.startsWith(QStringLiteral("驱动拒绝串口参数：")), qPrintable(refused));
        QVERIFY(!ch->serialPortOpen());
        QCOMPARE(ch->state(), ConnectionState::Reconnecting);
        QCOMPARE(int(statusEvents(engine, ch->id()).size()), 3);   // connecting, connected, reconnecting
        QVERIFY(pair.start());
        QTRY_COMPARE_WITH_TIMEOUT(ch->state(), ConnectionState::Connected, 20000);
    }

    void closeStopsReconnecting()
    {
        test::SocatPair pair;
        QVERIFY(pair.start());
        Engine engine;
        Channel* ch = engine.open(serialOn(pair.portA()));
        QTRY_COMPARE(ch->state(), ConnectionState::Connected);
        pair.stop();   // no port-list check here: the driver's own error reports the loss
        QTRY_COMPARE(ch->state(), ConnectionState::Reconnecting);
        // The real reason, not whatever error number an earlier call left behind.
        QCOMPARE(ch->error(), QStringLiteral("串口 %1 已断开，等待设备恢复（设备已移除）").arg(pair.portA()));
        // Later attempts, seen to have run, journal nothing more and keep no
        // processor busy.
        const double cpuBefore = cpuSeconds();
        const int failed = ch->reconnectAttempts();
        QTRY_VERIFY(ch->reconnectAttempts() >= failed + 2);
        QVERIFY(cpuSeconds() - cpuBefore < 0.25);
        QCOMPARE(int(statusEvents(engine, ch->id()).size()), 3);   // connecting, connected, reconnecting
        ch->close();
        const int attempts = ch->reconnectAttempts();
        // No retry is left armed, so the device's return opens nothing.
        QVERIFY(!ch->reconnectTimer().isActive());
        QVERIFY(pair.start());
        QCoreApplication::processEvents();
        QVERIFY(!ch->reconnectTimer().isActive());
        QCOMPARE(ch->state(), ConnectionState::Closed);
        QCOMPARE(ch->reconnectAttempts(), attempts);
        ch->open();
        QTRY_COMPARE(ch->state(), ConnectionState::Connected);
    }

    // Another program holding the port: picocom's flock, minicom's lock file
    // named after the link it was given, another connection of ours; a lock
    // file of a program that has ended is no hold.
    void heldElsewhere_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<bool>("opens");
        QTest::newRow("flock by another program") << "flock" << false;
        QTest::newRow("lock file of a live program") << "lock file" << false;
        QTest::newRow("lock file of an ended program") << "stale" << true;
        QTest::newRow("lock file of a running Qt program") << "Qt program" << false;
        QTest::newRow("another connection of ours") << "ours" << false;
    }

    void heldElsewhere()
    {
        QFETCH(QString, holder);
        QFETCH(bool, opens);
        const QString why = PortHolder::lockFolderUnavailable();
        if (holder != QLatin1String("flock") && holder != QLatin1String("ours") && !why.isEmpty())
            QSKIP(qPrintable(QStringLiteral("lock files cannot be written here: ") + why));
        test::SocatPair pair;
        QVERIFY(pair.start());
        const QString link = pair.portA();
        const QString device = QFileInfo(link).canonicalFilePath();
        Engine engine;
        PortHolder other;
        Channel* first = nullptr;
        QString expected;
        if (holder == QLatin1String("flock")) {
            QVERIFY(other.start(PortHolder::Way::Flock, link));
            expected = QStringLiteral("串口 %1 正被其他程序占用（flock，进程 %2）").arg(link).arg(other.pid());
        } else if (holder == QLatin1String("lock file")) {
            QVERIFY(other.start(PortHolder::Way::LockFile, link));
            expected = QStringLiteral("串口 %1 正被其他程序占用（sleep，进程 %2）").arg(link).arg(other.pid());
        } else if (holder == QLatin1String("stale")) {
            QVERIFY(other.start(PortHolder::Way::StaleLockFile, link));
        } else if (holder == QLatin1String("Qt program")) {
            // cutecom given the link: QLockFile under the whole path's name.
            QString name = link;
            QVERIFY(other.start(PortHolder::Way::QtLockFile, link, name.replace(QLatin1Char('/'), QLatin1Char('_'))));
            expected = QStringLiteral("串口 %1 正被其他程序占用（%2，进程 %3）").arg(link, other.program()).arg(other.pid());
        } else {
            first = engine.open(serialOn(device));
            QTRY_COMPARE(first->state(), ConnectionState::Connected);
            expected = QStringLiteral("串口 %1 正被本程序的另一个连接占用").arg(link);
        }
        auto peer = openPeer(pair.portB());
        QVERIFY(peer);

        Channel* ch = engine.open(serialOn(link));
        if (opens) {
            QTRY_COMPARE(ch->state(), ConnectionState::Connected);
            QCOMPARE(ch->refusal(), platform::SerialPortRefusal::Cause::None);
            // The ended program's file has made way for ours.
            QCOMPARE(test::readBytes(other.lockFile()), PortHolder::ownLockContent());
            return;
        }
        QCOMPARE(ch->state(), ConnectionState::Error);
        QCOMPARE(ch->error(), expected);
        QCOMPARE(ch->refusal(), platform::SerialPortRefusal::Cause::Busy);
        QVERIFY(!ch->serialPortOpen());
        QCOMPARE(statusEvents(engine, ch->id()).last().value("message").toString(), expected);
        // Refused before the device was touched: nothing of ours was written
        // and the holder's file is as it was.
        if (!first)
            QVERIFY(!QFileInfo::exists(lockFile(device)));
        if (holder == QLatin1String("Qt program"))
            QVERIFY(test::readBytes(other.lockFile()).startsWith(QByteArray::number(other.pid()) + '\n'));
        else if (!other.lockFile().isEmpty())
            QCOMPARE(test::readBytes(other.lockFile()), PortHolder::lockContent(other.pid()));
        // Nothing of ours has the device open but the connection that holds
        // it, and what the far end sends is there for the holder to read.
        QCOMPARE(descriptorsOn(device), first ? 1 : 0);
        const QByteArray sent("for the holder\n");
        peer->write(sent);
        if (first) {
            QTRY_COMPARE(first->rxBytes(), qint64(sent.size()));
        } else {
            QCOMPARE(readAsHolder(link, sent.size()), sent);
        }
        QCOMPARE(ch->rxBytes(), 0);

        // Once it lets go, the same port opens.
        other.stop();
        if (first)
            first->close();
        ch->open();
        QTRY_COMPARE(ch->state(), ConnectionState::Connected);
    }

    // While a channel has the port, other programs see it held both ways:
    // flock fails, and the lock files under every name of the link and of
    // the device (minicom's "LCK..pts_N" too) name our process number.
    // Closing, or the channel going, lets go of both.
    void holdsItsPort()
    {
        test::SocatPair pair;
        QVERIFY(pair.start());
        const QString link = pair.portA();
        const QString device = QFileInfo(link).canonicalFilePath();
        auto engine = std::make_unique<Engine>();
        Channel* ch = engine->open(serialOn(link));
        QTRY_COMPARE(ch->state(), ConnectionState::Connected);
        QVERIFY(PortHolder::flockRefused(link));
        const QString why = PortHolder::lockFolderUnavailable();
        const QStringList files{lockFile(link), lockFile(device), pathLockFile(link), pathLockFile(device)};
        if (why.isEmpty()) {
            for (const QString& file : files) {
                QCOMPARE(test::readBytes(file), PortHolder::ownLockContent());
                // A Qt program (cutecom) given a path whose lock name is this one leaves it be.
                QVERIFY2(!PortHolder::qtProgramTakes(file), qPrintable(file));
                QCOMPARE(test::readBytes(file), PortHolder::ownLockContent());
            }
        }
        ch->close();
        QVERIFY(!PortHolder::flockRefused(link));
        for (const QString& file : files)
            QVERIFY(!QFileInfo::exists(file));

        ch->open();
        QTRY_COMPARE(ch->state(), ConnectionState::Connected);
        QVERIFY(PortHolder::flockRefused(link));
        engine.reset();
        QVERIFY(!PortHolder::flockRefused(link));
        for (const QString& file : files)
            QVERIFY(!QFileInfo::exists(file));
        if (!why.isEmpty())
            QSKIP(qPrintable(QStringLiteral("the lock files were not checked: ") + why));
    }

    // A port directly under /dev, the usual case: the name the serial port
    // library would give its own lock file is one of ours. The library opens
    // the port by a name of this account's own, so every file under the
    // port's names is ours, and a Qt program meeting it leaves it be.
    void portDirectlyUnderDev()
    {
        if (::geteuid() != 0)
            QSKIP("only root makes a name directly under /dev; the same case runs in platform_serial_port_lock");
        const QString why = PortHolder::lockFolderUnavailable();
        if (!why.isEmpty())
            QSKIP(qPrintable(QStringLiteral("lock files cannot be written here: ") + why));
        test::SocatPair pair;
        QVERIFY(pair.start());
        const QString device = QFileInfo(pair.portA()).canonicalFilePath();
        const QString name = QStringLiteral("/dev/ttyVN%1").arg(::getpid());
        QVERIFY(QFile::link(device, name));
        const auto removeName = qScopeGuard([&name] { QFile::remove(name); });
        Engine engine;
        Channel* ch = engine.open(serialOn(name));
        QTRY_COMPARE(ch->state(), ConnectionState::Connected);

        const QStringList files{lockFile(name), lockFile(device), pathLockFile(device)};
        for (const QString& file : files) {
            QCOMPARE(test::readBytes(file), PortHolder::ownLockContent());
            QVERIFY2(!PortHolder::qtProgramTakes(file), qPrintable(file));
            QCOMPARE(test::readBytes(file), PortHolder::ownLockContent());
        }
        ch->close();
        for (const QString& file : files)
            QVERIFY(!QFileInfo::exists(file));
    }

    // A program that opens the port despite our locks and its exclusive mode
    // (root may; here a reader of the test's) takes bytes meant for us. The
    // channel keeps the port through the reads that come back empty, and its
    // page says which program reads too, and when it has gone.
    void anotherReaderIsNamed()
    {
        if (::geteuid() != 0)
            QSKIP("only root opens a port that another program holds in exclusive mode");
        test::SocatPair pair;
        QVERIFY(pair.start());
        const QString device = QFileInfo(pair.portA()).canonicalFilePath();
        Engine engine;
        Channel* ch = engine.open(serialOn(pair.portA()));
        QTRY_COMPARE(ch->state(), ConnectionState::Connected);

        // It reads on through the empty reads of a raw line, as a terminal
        // program does.
        QProcess reader;
        reader.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import os, sys, time\n"
                                     "line = os.open(sys.argv[1], os.O_RDONLY | os.O_NOCTTY)\n"
                                     "while True:\n"
                                     "    os.read(line, 256) or time.sleep(0.01)\n"),
                      device});
        QVERIFY(reader.waitForStarted(10000));
        // The device keeps talking: whoever reads first gets each line.
        QSerialPort far;
        far.setPortName(pair.portB());
        QVERIFY(far.open(QIODevice::ReadWrite));
        QTimer talk;
        int line = 0;
        QObject::connect(&talk, &QTimer::timeout, &far, [&] { far.write(QByteArray::number(++line) + "\r\n"); });
        talk.start(100);
        const QString named = QStringLiteral("串口 %1 同时被其他程序打开着（python3，进程 %2）：收到的数据会被它读走一部分，"
                                             "本程序收到的不全；请关闭该程序")
                                  .arg(pair.portA())
                                  .arg(reader.processId());
        const auto statusText = [&] {
            QStringList all;
            for (const QJsonObject& event : statusEvents(engine, ch->id()))
                all.append(event.value("message").toString());
            return all.join('\n');
        };
        const auto said = [&](const QString& text) {
            for (const QJsonObject& event : statusEvents(engine, ch->id())) {
                if (event.value("message").toString() == text)
                    return true;
            }
            return false;
        };
        // A look every few seconds; the bound is only a guard against a hang,
        // as a machine busy with a whole suite stretches every look.
        constexpr int Guard = 100000;
        QTRY_VERIFY2_WITH_TIMEOUT(said(named), qPrintable(statusText()), Guard);
        // Two seconds' lines more, each to whichever reads first.
        const int namedAt = line;
        QTRY_VERIFY_WITH_TIMEOUT(line >= namedAt + 20, Guard);
        QTRY_COMPARE(ch->state(), ConnectionState::Connected);

        reader.kill();
        QVERIFY(reader.waitForFinished(10000));
        QTRY_VERIFY2_WITH_TIMEOUT(said(QStringLiteral("其他程序已关闭串口 %1，收到的数据不再被分走").arg(pair.portA())),
                                  qPrintable(statusText()), Guard);
        talk.stop();
        // Kept all along: no loss, no wait for the device, and said once.
        QTRY_COMPARE(ch->state(), ConnectionState::Connected);
        QStringList states;
        int times = 0;
        for (const QJsonObject& event : statusEvents(engine, ch->id())) {
            states.append(event.value("message").toString());
            times += event.value("message").toString() == named ? 1 : 0;
        }
        QVERIFY2(!states.join('\n').contains(QStringLiteral("已断开")), qPrintable(states.join('\n')));
        QCOMPARE(times, 1);
    }

    // A channel waiting for its device does not take the port from a program
    // that opened it meanwhile: it keeps waiting and says who holds it, and
    // takes the port once it is free.
    void reconnectLeavesAHeldPort()
    {
        const QString why = PortHolder::lockFolderUnavailable();
        if (!why.isEmpty())
            QSKIP(qPrintable(QStringLiteral("lock files cannot be written here: ") + why));
        test::SocatPair pair;
        QVERIFY(pair.start());
        const QString link = pair.portA();
        Engine engine;
        Channel* ch = engine.open(serialOn(link));
        QTRY_COMPARE(ch->state(), ConnectionState::Connected);
        pair.stop();
        QTRY_COMPARE(ch->state(), ConnectionState::Reconnecting);

        // minicom, given the link, takes the port as it comes back.
        PortHolder minicom;
        QVERIFY(minicom.start(PortHolder::Way::LockFile, link));
        QVERIFY(pair.start());
        const QString held = QStringLiteral("串口 %1 正被其他程序占用（sleep，进程 %2），等待其释放").arg(link).arg(minicom.pid());
        QTRY_COMPARE_WITH_TIMEOUT(ch->error(), held, 10000);
        QCOMPARE(ch->state(), ConnectionState::Reconnecting);
        QVERIFY(!ch->serialPortOpen());
        const int attempts = ch->reconnectAttempts();
        QTRY_VERIFY(ch->reconnectAttempts() >= attempts + 3);
        QCOMPARE(ch->state(), ConnectionState::Reconnecting);
        // Said once, however many attempts meet the same holder.
        int saidHeld = 0;
        for (const QJsonObject& event : statusEvents(engine, ch->id()))
            saidHeld += event.value("message").toString() == held ? 1 : 0;
        QCOMPARE(saidHeld, 1);
        QCOMPARE(test::readBytes(minicom.lockFile()), PortHolder::lockContent(minicom.pid()));

        minicom.stop();
        QTRY_COMPARE_WITH_TIMEOUT(ch->state(), ConnectionState::Connected, 10000);
        QCOMPARE(ch->refusal(), platform::SerialPortRefusal::Cause::None);
        QCOMPARE(test::readBytes(lockFile(link)), PortHolder::ownLockContent());
    }

    void refusals()
    {
        Engine engine;
        Channel* missing = engine.open(serialOn(QStringLiteral("/dev/ttyDoesNotExist42")));
        QCOMPARE(missing->state(), ConnectionState::Error);
        QVERIFY(!missing->error().isEmpty());
        QVERIFY(!missing->serialPortOpen());

        test::SocatPair pair;
        QVERIFY(pair.start());
        Config bad = serialOn(pair.portA());
        bad.bytesize = 9;
        try {
            engine.open(bad);
            QFAIL("bad line settings were accepted");
        } catch (const std::exception& e) {
            QCOMPARE(errorText(e), QStringLiteral("串口参数无效，请检查波特率、数据位、校验、停止位和流控："
                                                  "数据位“9”不是可选值；可选：5、6、7、8"));
        }
        Channel* ch = engine.open(serialOn(pair.portA()));
        try {
            ch->close();
            ch->applySerial(serialOn(pair.portA()));
            QFAIL("applySerial without an open port");
        } catch (const std::exception& e) {
            QCOMPARE(errorText(e), QStringLiteral("串口未打开"));
        }
    }

    void lastWordsFollowTheAnswer_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("the channel stays open") << "open";
        QTest::newRow("the channel closes first") << "close";
        QTest::newRow("the channel goes first") << "remove";
        QTest::newRow("the engine ends first") << "engine";
    }

    // Words that must follow the far end's answer are journaled at once and
    // written once it has said something. A close or the channel's end
    // meanwhile returns at once and leaves the port open, with its lock, until
    // the answer; an engine that ends says them without it.
    void lastWordsFollowTheAnswer()
    {
        QFETCH(QString, how);
        test::SocatPair pair;
        QVERIFY(pair.start());
        auto engine = std::make_unique<Engine>();
        Channel* ch = engine->open(serialOn(pair.portA()));
        QVERIFY(test::opened(ch));
        auto peer = openPeer(pair.portB());
        QVERIFY(peer);
        const QString device = QFileInfo(pair.portA()).canonicalFilePath();
        const QByteArray words(2, '\x18');

        ch->sendAfterReply(words, QStringLiteral("file-transfer"), std::chrono::milliseconds(60000));
        const QJsonArray events = engine->journal().read(0, 1000, ch->id()).value("events").toArray();
        QCOMPARE(events.last().toObject().value("direction").toString(), QStringLiteral("tx"));
        QCOMPARE(ch->txBytes(), qint64(words.size()));
        QCOMPARE(ch->outputPending(), qint64(words.size()));
        QCOMPARE(errorOf([&] { ch->send("x"); }), QStringLiteral("串口正在传输文件，请在传输完成后发送"));

        if (how == QLatin1String("engine")) {
            engine.reset();
            QCOMPARE(descriptorsOn(device), 0);
            QCOMPARE(readAtLeast(*peer, 2), words);
            return;
        }
        if (how == QLatin1String("close"))
            ch->close();
        else if (how == QLatin1String("remove"))
            engine->remove(ch->id());
        const bool kept = how != QLatin1String("open");
        QCOMPARE(engine->serialFarewells().of(device) != nullptr, kept);
        QCOMPARE(descriptorsOn(device), 1);

        peer->write("A");
        QCOMPARE(readAtLeast(*peer, 2), words);
        if (kept) {
            QTRY_VERIFY(engine->serialFarewells().empty());
            QCOMPARE(descriptorsOn(device), 0);
            QVERIFY(!PortHolder::flockRefused(device));
            return;
        }
        QTRY_COMPARE(ch->outputPending(), qint64(0));
        QTRY_COMPARE(ch->rxBytes(), qint64(1));
        QCOMPARE(errorOf([&] { ch->send("x"); }), QString());
    }
};

QTEST_GUILESS_MAIN(SerialChannelTest)
#include "SerialChannelTest.moc"
