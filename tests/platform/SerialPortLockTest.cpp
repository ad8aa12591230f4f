// Keeping a serial port to one program, against socat pty pairs and real
// holders: util-linux's flock on the device, lock files naming live and
// ended processes. Lock files go to a folder of the test's own, so that
// nothing here depends on who may write the system's lock folder.

#include "platform/SerialDevice.h"
#include "platform/SerialPortAlias.h"
#include "platform/SerialPortLock.h"
#include "platform/SerialPortRefusal.h"
#include "platform/SystemErrorText.h"
#include "tests/support/ForeignClient.h"
#include "tests/support/PortHolder.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vn;
using namespace vn::platform;
using vn::test::ForeignClient;
using vn::test::ForeignPortLock;
using vn::test::PortHolder;

namespace {

QString deviceOf(const QString& link)
{
    return QFileInfo(link).canonicalFilePath();
}

int openDevice(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Closed as the serial port library closes a port: out of exclusive mode
// first, which a pty whose other side stays open would otherwise keep.
void closeDevice(int fd)
{
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

// A lock file left alone for longer than Qt gives a file whose holder it
// cannot make out (thirty seconds): only a flock on it keeps it then.
bool age(const QString& file)
{
    QFile aged(file);
    return aged.open(QIODevice::ReadOnly)
        && aged.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
}

// The lock file name minicom and Qt give a path: below /dev, or whole, with
// '/' as '_'.
QString pathForm(const QString& path)
{
    QString name = path.startsWith(QLatin1String("/dev/")) ? path.mid(5) : path;
    return QStringLiteral("LCK..") + name.replace(QLatin1Char('/'), QLatin1Char('_'));
}

// lockdev's name: the device's major and minor numbers.
QString numberForm(const QString& device)
{
    struct stat node {};
    if (::stat(QFile::encodeName(device).constData(), &node) != 0)
        return QString();
    return QString::asprintf("LCK.%03u.%03u", ::major(node.st_rdev), ::minor(node.st_rdev));
}

// A folder of lasting names for a pty, as udev keeps them for USB adapters
// under /dev/serial/by-id: one link to the device.
struct ByIdFolder {
    QTemporaryDir dir;
    QString link;
    bool make(const QString& device, const QString& name = QStringLiteral("usb-Varnelle_Test_Adapter_0001-if00-port0"))
    {
        link = dir.filePath(name);
        return QFile::link(device, link);
    }
};

} // namespace

class SerialPortLockTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void holders_data();
    void holders();
    void holdingAndLettingGo();
    void aStaleFileReplacedMeanwhile_data();
    void aStaleFileReplacedMeanwhile();
    void aLockTakenMeanwhile();
    void anotherAccountsLeftover_data();
    void anotherAccountsLeftover();
    void noFolderToWrite();
    void libraryLocks_data();
    void libraryLocks();
    void refusalTexts_data();
    void refusalTexts();
    void lossReasons();
    void programNames();
};

void SerialPortLockTest::holders_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<bool>("held");
    QTest::newRow("nobody") << "nobody" << false;
    QTest::newRow("flock by another program") << "flock" << true;
    QTest::newRow("lock file under the link's name") << "link name" << true;
    QTest::newRow("lock file under the device's name") << "device name" << true;
    QTest::newRow("lock file under minicom's name of the device") << "minicom's device name" << true;
    QTest::newRow("lock file under lockdev's device numbers") << "numbers" << true;
    QTest::newRow("lock file under a by-id link's name") << "by-id name" << true;
    QTest::newRow("lock file under a by-id link's path form") << "by-id path" << true;
    QTest::newRow("lock file under an unrelated link's name") << "other link" << false;
    QTest::newRow("lock file in the serial port library's form") << "library form" << true;
    QTest::newRow("lock file in the old binary form") << "binary" << true;
    QTest::newRow("lock file of a running Qt program") << "Qt program" << true;
    QTest::newRow("lock file of an ended program") << "stale" << false;
    QTest::newRow("lock file of an ended program not reaped yet") << "zombie" << false;
    QTest::newRow("lock file of an ended program, held by a flock") << "stale, flocked" << true;
    QTest::newRow("lock file naming this process, held by nobody") << "ours, left" << false;
    QTest::newRow("garbled lock file") << "garbled" << true;
    QTest::newRow("link planted as a lock file") << "planted link" << true;
}

// Looked at before the device is opened: who holds it, by any of the names
// other programs use, and stale files cleared on the way.
void SerialPortLockTest::holders()
{
    QFETCH(QString, holder);
    QFETCH(bool, held);
    test::SocatPair pair;
    QVERIFY(pair.start());
    QTemporaryDir folder;
    const QString link = pair.portA();
    const QString device = deviceOf(link);
    QVERIFY(device.startsWith(QLatin1String("/dev/pts/")));
    ByIdFolder byId;
    QVERIFY(byId.make(device));
    // A link to the pair's other side, which is another port.
    ByIdFolder unrelated;
    QVERIFY(unrelated.make(deviceOf(pair.portB()), QStringLiteral("usb-Varnelle_Test_Adapter_0002-if00-port0")));

    PortHolder other;
    QString file;
    pid_t zombie = 0;
    const QMap<QString, QString> names{
        {QStringLiteral("link name"), PortHolder::lockName(link)},
        {QStringLiteral("device name"), PortHolder::lockName(device)},
        {QStringLiteral("minicom's device name"), pathForm(device)},
        {QStringLiteral("numbers"), numberForm(device)},
        {QStringLiteral("by-id name"), PortHolder::lockName(byId.link)},
        {QStringLiteral("by-id path"), pathForm(byId.link)},
        {QStringLiteral("other link"), PortHolder::lockName(unrelated.link)},
    };
    if (holder == QLatin1String("flock")) {
        QVERIFY(other.start(PortHolder::Way::Flock, link));
    } else if (names.contains(holder)) {
        QVERIFY(other.start(PortHolder::Way::LockFile, link, names.value(holder), folder.path()));
        file = other.lockFile();
    } else if (holder == QLatin1String("stale")) {
        QVERIFY(other.start(PortHolder::Way::StaleLockFile, link, QString(), folder.path()));
        file = other.lockFile();
    } else if (holder == QLatin1String("zombie")) {
        // Ended, its files closed, but its parent has not asked for its
        // status yet: it still answers kill(pid, 0).
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        QVERIFY(child > 0);
        zombie = child;
        QTRY_VERIFY(test::readBytes(QStringLiteral("/proc/%1/stat").arg(child)).contains(") Z "));
        QCOMPARE(::kill(child, 0), 0);
        file = folder.filePath(PortHolder::lockName(link));
        QVERIFY(test::writeBytes(file, PortHolder::lockContent(child)));
    } else if (holder == QLatin1String("stale, flocked")) {
        // What a Qt program in another process namespace leaves: a number we
        // cannot see alive, on a file it holds.
        file = folder.filePath(PortHolder::lockName(link));
        QVERIFY(test::writeBytes(file, "999999999\nvarnelle\nhost\n"));
        QVERIFY(other.start(PortHolder::Way::Flock, file));
    } else if (holder == QLatin1String("library form") || holder == QLatin1String("binary")) {
        QVERIFY(other.start(PortHolder::Way::LockFile, link, QString(), folder.path()));
        QFile::remove(other.lockFile());
        if (holder == QLatin1String("library form")) {
            // Qt names its lock after the whole path, and writes pid, name, host.
            QString name = link;
            file = folder.filePath(QStringLiteral("LCK..") + name.replace(QLatin1Char('/'), QLatin1Char('_')));
            QVERIFY(test::writeBytes(file, QByteArray::number(other.pid()) + "\nsleep\nhost\n"));
        } else {
            file = folder.filePath(PortHolder::lockName(device));
            const qint32 pid = qint32(other.pid());
            QVERIFY(test::writeBytes(file, QByteArray(reinterpret_cast<const char*>(&pid), 4)));
        }
    } else if (holder == QLatin1String("Qt program")) {
        // cutecom given the link: QLockFile under the whole path's name.
        QString name = link;
        QVERIFY(other.start(PortHolder::Way::QtLockFile, link, name.replace(QLatin1Char('/'), QLatin1Char('_')),
                            folder.path()));
        file = other.lockFile();
    } else if (holder == QLatin1String("ours, left")) {
        // Left by an earlier process that had this one's number (a container
        // started again with the lock folder kept).
        file = folder.filePath(PortHolder::lockName(link));
        QVERIFY(test::writeBytes(file, QString::asprintf("%10lld\n", QCoreApplication::applicationPid()).toLatin1()));
    } else if (holder == QLatin1String("garbled")) {
        file = folder.filePath(PortHolder::lockName(link));
        QVERIFY(test::writeBytes(file, "garbage\n"));
    } else if (holder == QLatin1String("planted link")) {
        file = folder.filePath(PortHolder::lockName(device));
        QVERIFY(QFile::link(QStringLiteral("/etc/hostname"), file));
    }

    SerialPortLock lock(link, {folder.path()}, {byId.dir.path(), unrelated.dir.path()});
    const std::optional<SerialPortHolder> found = lock.heldElsewhere();
    if (zombie > 0)
        ::waitpid(zombie, nullptr, 0);
    QCOMPARE(found.has_value(), held);
    if (holder == QLatin1String("other link")) {
        QVERIFY(QFileInfo::exists(file));
    } else if (holder == QLatin1String("garbled") || holder == QLatin1String("planted link")) {
        QCOMPARE(found->unreadableLockFile, file);
        QCOMPARE(found->pid, qint64(0));
        QVERIFY(QFileInfo(file).isSymLink() || QFileInfo::exists(file));
    } else if (held) {
        QCOMPARE(found->pid, other.pid());
        QCOMPARE(found->program, other.program());
        QVERIFY(!found->thisProcess);
    } else if (!file.isEmpty()) {
        // An ended program's file is gone, and nothing took its place: the
        // next program to look finds nothing.
        QVERIFY(!QFileInfo::exists(file));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
    // A live holder's file is left as it was.
    if (holder == QLatin1String("Qt program"))
        QVERIFY(QFileInfo::exists(file));
    if (holder == QLatin1String("stale, flocked"))
        QCOMPARE(test::readBytes(file), QByteArray("999999999\nvarnelle\nhost\n"));
}

// Holding the port: the flock on the device and our lock file under every
// name of the link and of the device, naming us; all gone once let go. A Qt
// program that wants one of the files (cutecom opening the port by that
// name) finds it held, however old it is.
void SerialPortLockTest::holdingAndLettingGo()
{
    test::SocatPair pair;
    QVERIFY(pair.start());
    QTemporaryDir folder;
    const QString link = pair.portA();
    const QString device = deviceOf(link);
    // The serial port library's own file under the device's name, made and
    // held as it makes it when it opens a port directly under /dev: it stays.
    const QString libraryFile = folder.filePath(PortHolder::lockName(device));
    auto library = std::make_unique<QLockFile>(libraryFile);
    QVERIFY(library->tryLock(0));
    const QByteArray libraryContent = test::readBytes(libraryFile);
    QVERIFY(libraryContent.startsWith(QByteArray::number(::getpid()) + '\n'));

    const int fd = openDevice(link);
    QVERIFY(fd >= 0);
    auto lock = std::make_unique<SerialPortLock>(link, QStringList{folder.path()}, QStringList());
    QVERIFY(!lock->claim(fd).has_value());
    const QString ownFile = folder.filePath(PortHolder::lockName(link));
    const QStringList ownFiles{ownFile, folder.filePath(pathForm(link)), folder.filePath(pathForm(device)),
                               folder.filePath(numberForm(device))};
    QCOMPARE(lock->files(), ownFiles + QStringList{libraryFile});
    for (const QString& own : ownFiles)
        QCOMPARE(test::readBytes(own), PortHolder::ownLockContent());
    QCOMPARE(test::readBytes(libraryFile), libraryContent);
    for (const QString& file : lock->files()) {
        QVERIFY(QFileInfo(file).permissions().testFlag(QFile::ReadOther));
        const QByteArray before = test::readBytes(file);
        QVERIFY2(!PortHolder::qtProgramTakes(file), qPrintable(file));
        QVERIFY(age(file));
        QVERIFY2(!PortHolder::qtProgramTakes(file), qPrintable(file + QStringLiteral(", aged")));
        QCOMPARE(test::readBytes(file), before);
    }
    QVERIFY(PortHolder::flockRefused(link));
    int exclusive = 0;
    QCOMPARE(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, 1);
    QStringList names{PortHolder::lockName(device)};
    for (const QString& own : ownFiles)
        names.append(QFileInfo(own).fileName());
    names.sort();
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), names);
    const std::optional<SerialPortHolder> flock = SerialPortLock::flockHolder(device);
    QVERIFY(flock.has_value());
    QVERIFY(flock->thisProcess);

    // Another connection of this program, on the device's own path.
    SerialPortLock second(device, {folder.path()});
    const std::optional<SerialPortHolder> again = second.heldElsewhere();
    QVERIFY(again.has_value());
    QVERIFY(again->thisProcess);
    QCOMPARE(SerialPortRefusal::busy(device, *again).text,
             QStringLiteral("串口 %1 正被本程序的另一个连接占用").arg(device));

    // Ours go with the hold; the library's goes when the library lets go.
    lock.reset();
    for (const QString& own : ownFiles)
        QVERIFY(!QFileInfo::exists(own));
    QCOMPARE(test::readBytes(libraryFile), libraryContent);
    library.reset();
    QVERIFY(!QFileInfo::exists(libraryFile));
    closeDevice(fd);
    QVERIFY(!PortHolder::flockRefused(link));
    QVERIFY(!SerialPortLock::flockHolder(device).has_value());
}

void SerialPortLockTest::aStaleFileReplacedMeanwhile_data()
{
    QTest::addColumn<bool>("claiming");
    QTest::newRow("looking before the open") << false;
    QTest::newRow("writing ours after the open") << true;
}

// minicom may remove the same stale file and write its own between our look
// at the file and our removal of it: its file stays, and the port is its.
void SerialPortLockTest::aStaleFileReplacedMeanwhile()
{
    QFETCH(bool, claiming);
    test::SocatPair pair;
    QVERIFY(pair.start());
    QTemporaryDir folder;
    const QString link = pair.portA();
    PortHolder ended;
    QVERIFY(ended.start(PortHolder::Way::StaleLockFile, link, QString(), folder.path()));
    const QString file = ended.lockFile();
    SerialPortLock lock(link, {folder.path()});
    PortHolder minicom;
    int taken = 0;
    lock.setBeforeTakingStale([&](const QString& stale) {
        ++taken;
        QCOMPARE(stale, file);
        QVERIFY(QFile::remove(stale));
        QVERIFY(minicom.start(PortHolder::Way::LockFile, link, QString(), folder.path()));
    });

    std::optional<SerialPortHolder> holder;
    int fd = -1;
    if (claiming) {
        fd = openDevice(link);
        QVERIFY(fd >= 0);
        holder = lock.claim(fd);
    } else {
        holder = lock.heldElsewhere();
    }
    QCOMPARE(taken, 1);
    QVERIFY(holder.has_value());
    QCOMPARE(holder->pid, minicom.pid());
    QCOMPARE(holder->program, minicom.program());
    QCOMPARE(test::readBytes(file), PortHolder::lockContent(minicom.pid()));
    QVERIFY(lock.files().isEmpty());
    // Nothing of ours stays, not even on the way.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{PortHolder::lockName(link)});
    if (fd >= 0)
        closeDevice(fd);
}

// A lock file another program wrote between the look and the claim wins:
// nothing of ours stays.
void SerialPortLockTest::aLockTakenMeanwhile()
{
    test::SocatPair pair;
    QVERIFY(pair.start());
    QTemporaryDir folder;
    const QString link = pair.portA();
    SerialPortLock lock(link, {folder.path()});
    QVERIFY(!lock.heldElsewhere().has_value());
    PortHolder minicom;
    QVERIFY(minicom.start(PortHolder::Way::LockFile, link, QFileInfo(deviceOf(link)).fileName(), folder.path()));
    const int fd = openDevice(link);
    QVERIFY(fd >= 0);
    const std::optional<SerialPortHolder> holder = lock.claim(fd);
    QVERIFY(holder.has_value());
    QCOMPARE(holder->pid, minicom.pid());
    QVERIFY(lock.files().isEmpty());
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{QFileInfo(minicom.lockFile()).fileName()});
    QCOMPARE(test::readBytes(minicom.lockFile()), PortHolder::lockContent(minicom.pid()));
    closeDevice(fd);
}

void SerialPortLockTest::anotherAccountsLeftover_data()
{
    QTest::addColumn<QString>("form");
    QTest::newRow("the link's base name") << "link name";
    QTest::newRow("the link's path (minicom's and Qt's form)") << "link path";
    QTest::newRow("the device's base name") << "device name";
    QTest::newRow("the device's path (minicom's pts form)") << "device path";
    QTest::newRow("the device's numbers") << "numbers";
}

// A lock file that root's program left when it was killed, naming its ended
// process, in a folder anyone may write but nobody may clear of another's
// files: an ordinary account passes it over, opens and holds the port under
// the other names, and is told of the file; the file stays as it was.
void SerialPortLockTest::anotherAccountsLeftover()
{
    QFETCH(QString, form);
    const QString why = ForeignClient::unavailable();
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no program under another uid: ") + why));
    test::SocatPair pair;
    QVERIFY(pair.start());
    const QString device = deviceOf(pair.portA());
    QCOMPARE(::chmod(QFile::encodeName(device).constData(), 0666), 0);
    ByIdFolder byId;
    QVERIFY(byId.make(device));
    QCOMPARE(::chmod(QFile::encodeName(byId.dir.path()).constData(), 0755), 0);
    // Like /run/lock: anyone may add, only the owner remove.
    QTemporaryDir folder;
    QCOMPARE(::chmod(QFile::encodeName(folder.path()).constData(), 01777), 0);

    const QMap<QString, QString> names{
        {QStringLiteral("link name"), PortHolder::lockName(byId.link)},
        {QStringLiteral("link path"), pathForm(byId.link)},
        {QStringLiteral("device name"), PortHolder::lockName(device)},
        {QStringLiteral("device path"), pathForm(device)},
        {QStringLiteral("numbers"), numberForm(device)},
    };
    PortHolder ended;
    QVERIFY(ended.start(PortHolder::Way::StaleLockFile, byId.link, names.value(form), folder.path()));
    const QString file = ended.lockFile();
    const QByteArray content = test::readBytes(file);
    QCOMPARE(QFileInfo(file).ownerId(), 0u);

    ForeignPortLock user;
    QVERIFY(user.start(byId.link, {folder.path()}, {byId.dir.path()}, true));
    const QStringList said = user.lines();
    QVERIFY2(said.mid(0, 2) == QStringList({QStringLiteral("free"), QStringLiteral("claimed")}),
             qPrintable(said.join(QLatin1Char('\n'))));
    QVERIFY2(said.contains(QStringLiteral("leftover %1	root	%2").arg(file).arg(ended.pid())),
             qPrintable(said.join(QLatin1Char('\n'))));
    QVERIFY(!said.contains(QStringLiteral("file ") + file));
    // Every other name is the user's now: a program that looks by it finds
    // the user's process.
    for (const QString& name : names) {
        if (name == names.value(form))
            continue;
        QVERIFY2(said.contains(QStringLiteral("file ") + folder.filePath(name)), qPrintable(name));
    }
    QVERIFY(PortHolder::flockRefused(device));
    QCOMPARE(test::readBytes(file), content);

    user.stop();
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(file).fileName()});
    QCOMPARE(test::readBytes(file), content);
}

void SerialPortLockTest::libraryLocks_data()
{
    QTest::addColumn<QString>("file");     // "alias": the library's for a copy's link to the device; "opened":
                                           // its for the path about to be opened; "alike": another port's link
    QTest::addColumn<QString>("holder");   // "ended", "live", "root's ended" (another account's here)
    QTest::addColumn<QString>("outcome");  // "removed", "held", "kept", "leftover"
    QTest::newRow("a killed copy's, for its link") << "alias" << "ended" << "removed";
    QTest::newRow("a running copy's, for its link") << "alias" << "live" << "kept";
    QTest::newRow("another port's link") << "alike" << "ended" << "kept";
    QTest::newRow("root's killed copy's, for its link") << "alias" << "root's ended" << "leftover";
    QTest::newRow("ours to open by, its process ended") << "opened" << "ended" << "removed";
    QTest::newRow("ours to open by, a process holds it") << "opened" << "live" << "held";
    QTest::newRow("ours to open by, root's left behind") << "opened" << "root's ended" << "leftover";
}

// The serial port library's own lock files, named after the path it opens
// a port by: a copy of ours opens it by a link in its account's folder, so
// one killed with the port open leaves a file under a name that only it
// used, in whatever account's folder. One whose process has ended is taken
// away on the way (any account's, by root); one another account left stays
// and is told, as a leftover; a live one is its holder's. Before the
// library opens the port by a path, the file it will want is looked at the
// same way, its holder named.
void SerialPortLockTest::libraryLocks()
{
    QFETCH(QString, file);
    QFETCH(QString, holder);
    QFETCH(QString, outcome);
    const bool foreign = holder == QLatin1String("root's ended");
    if (foreign && !ForeignClient::unavailable().isEmpty())
        QSKIP(qPrintable(QStringLiteral("no program under another uid: ") + ForeignClient::unavailable()));
    test::SocatPair pair;
    QVERIFY(pair.start());
    const QString device = deviceOf(pair.portA());
    QCOMPARE(::chmod(QFile::encodeName(device).constData(), 0666), 0);
    QTemporaryDir folder;
    QCOMPARE(::chmod(QFile::encodeName(folder.path()).constData(), 01777), 0);
    const QString opened = QStringLiteral("/run/user/4321/") + SerialPortAlias::nameFor(device);
    QString name;
    if (file == QLatin1String("alias"))
        name = pathForm(QStringLiteral("/root/.cache/VarnelleRun-0badf00d/") + SerialPortAlias::nameFor(device));
    else if (file == QLatin1String("alike"))
        name = pathForm(QStringLiteral("/root/.cache/VarnelleRun-0badf00d/") + SerialPortAlias::nameFor(device)) + u'0';
    else
        name = pathForm(opened);
    const QString path = folder.filePath(name);
    PortHolder live;
    qint64 pid = 0;
    if (holder == QLatin1String("live")) {
        QVERIFY(live.start(PortHolder::Way::LockFile, device, name, folder.path()));
        pid = live.pid();
        QVERIFY(test::writeBytes(path, PortHolder::lockContent(pid) + "sleep\nvn-host\n"));
    } else {
        // A child that has ended and been reaped: a number no process has.
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        QVERIFY(child > 0);
        QCOMPARE(::waitpid(child, nullptr, 0), child);
        pid = child;
        QVERIFY(test::writeBytes(path, PortHolder::lockContent(pid) + "varnelle\nvn-host\n"));
    }
    const QByteArray content = test::readBytes(path);
    const bool library = file == QLatin1String("opened");

    if (foreign) {
        ForeignPortLock user;
        QVERIFY(user.start(device, {folder.path()}, {}, false, library ? opened : QString()));
        const QStringList said = user.lines();
        QVERIFY2(said.contains(QStringLiteral("leftover %1	root	%2").arg(path).arg(pid)), qPrintable(said.join('\n')));
        if (library)
            QVERIFY2(said.contains(QStringLiteral("library free")), qPrintable(said.join('\n')));
        user.stop();
        QCOMPARE(test::readBytes(path), content);
        return;
    }

    SerialPortLock lock(device, {folder.path()}, {});
    QVERIFY(!lock.heldElsewhere().has_value());
    const std::optional<SerialPortHolder> held = library ? lock.libraryLockHolder(opened) : std::nullopt;
    if (library)
        QCOMPARE(lock.libraryLockFile(opened), path);
    if (outcome == QLatin1String("removed")) {
        QVERIFY(!held.has_value());
        QVERIFY(!QFileInfo::exists(path));
        const std::vector<SerialPortLeftover> stale = lock.stale();
        QCOMPARE(int(stale.size()), 1);
        QCOMPARE(stale.front().file, path);
        QCOMPARE(stale.front().pid, pid);
        QCOMPARE(stale.front().program, QStringLiteral("varnelle"));
        QVERIFY(stale.front().removed);
    } else if (outcome == QLatin1String("held")) {
        QVERIFY(held.has_value());
        QCOMPARE(held->pid, pid);
        QCOMPARE(test::readBytes(path), content);
    } else {
        QVERIFY(!held.has_value());
        QCOMPARE(test::readBytes(path), content);
        QVERIFY(lock.stale().empty());
    }
}

// Where no lock folder lets us write, the flock alone holds the port.
void SerialPortLockTest::noFolderToWrite()
{
    test::SocatPair pair;
    QVERIFY(pair.start());
    QTemporaryDir scratch;
    const QString missing = scratch.filePath(QStringLiteral("no-such-folder"));
    const QString notAFolder = scratch.filePath(QStringLiteral("file"));
    QVERIFY(test::writeBytes(notAFolder, "x"));
    const int fd = openDevice(pair.portA());
    QVERIFY(fd >= 0);
    {
        SerialPortLock lock(pair.portA(), {missing, notAFolder});
        QVERIFY(!lock.heldElsewhere().has_value());
        QVERIFY(!lock.claim(fd).has_value());
        QVERIFY(lock.files().isEmpty());
        QVERIFY(PortHolder::flockRefused(pair.portA()));
    }
    closeDevice(fd);
    QVERIFY(!PortHolder::flockRefused(pair.portA()));
    QVERIFY(!QFileInfo::exists(missing));
}

void SerialPortLockTest::refusalTexts_data()
{
    QTest::addColumn<int>("cause");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    using Cause = SerialPortRefusal::Cause;
    const QString port = QStringLiteral("/dev/ttyUSB0");
    SerialPortHolder minicom;
    minicom.pid = 4242;
    minicom.program = QStringLiteral("minicom");
    SerialPortHolder nameless;
    nameless.pid = 4242;
    SerialPortHolder garbled;
    garbled.unreadableLockFile = QStringLiteral("/run/lock/LCK..ttyUSB0");
    const SerialPortRefusal named = SerialPortRefusal::busy(port, minicom);
    QTest::newRow("held, named") << int(named.cause) << named.text
                                 << "串口 /dev/ttyUSB0 正被其他程序占用（minicom，进程 4242）";
    const SerialPortRefusal numbered = SerialPortRefusal::busy(port, nameless);
    QTest::newRow("held, number only") << int(numbered.cause) << numbered.text
                                       << "串口 /dev/ttyUSB0 正被其他程序占用（进程 4242）";
    const SerialPortRefusal unknown = SerialPortRefusal::busy(port, SerialPortHolder{});
    QTest::newRow("held exclusively") << int(unknown.cause) << unknown.text << "串口 /dev/ttyUSB0 正被其他程序占用";
    const SerialPortRefusal file = SerialPortRefusal::busy(port, garbled);
    QTest::newRow("held by a garbled file")
        << int(file.cause) << file.text
        << "串口 /dev/ttyUSB0 正被其他程序占用（从锁文件 /run/lock/LCK..ttyUSB0 读不出有效的进程号；"
           "确认没有程序在用这个串口后，可删除该文件）";
    // Exclusive mode with nobody found holding the port: what clears it
    // depends on whether it is a pty (whose other side keeps it) or a device.
    const QString leftExclusive =
        "串口 /dev/ttyUSB0 处于独占模式，却找不到占用它的程序（没有锁文件，也没有 flock）：多半是打开过它的程序已结束"
        "而内核仍保持着独占模式，也可能是其他账户的程序正独占着它。拔下设备再插上即可解除";
    const SerialPortRefusal busy = SerialPortRefusal::fromSystemError(port, port, EBUSY);
    QTest::newRow("device busy") << int(busy.cause) << busy.text << leftExclusive;
    test::SocatPair pair;
    QVERIFY(pair.start());
    const QString pty = deviceOf(pair.portA());
    const SerialPortRefusal ptyBusy = SerialPortRefusal::fromSystemError(pair.portA(), pty, EBUSY);
    QTest::newRow("pty busy") << int(ptyBusy.cause) << ptyBusy.text
                              << QStringLiteral("串口 %1 处于独占模式，却找不到占用它的程序（没有锁文件，也没有 flock）："
                                                "多半是打开过它的程序异常结束，把独占模式留在了这个伪终端上，也可能是其他账户"
                                                "的程序正独占着它。结束仍打开着伪终端另一端的程序（例如创建它的 socat）即可解除")
                                     .arg(pty);
    // Exclusive mode where only lock files of ended programs lie: not "no
    // lock files", but which they are and whose, those left in place (this
    // account may not remove them) and those taken away on the way.
    const std::vector<SerialPortLeftover> rootsFiles{
        {QStringLiteral("/run/lock/LCK..ttyUSB0"), QStringLiteral("root"), 4242, QStringLiteral("varnelle")},
        {QStringLiteral("/run/lock/LCK.188.000"), QStringLiteral("root"), 4242, QStringLiteral("varnelle")},
    };
    const SerialPortRefusal staleLeft = SerialPortRefusal::fromSystemError(port, port, EBUSY, rootsFiles);
    QTest::newRow("exclusive, stale files left")
        << int(staleLeft.cause) << staleLeft.text
        << "串口 /dev/ttyUSB0 处于独占模式，却找不到占用它的程序（锁文件 /run/lock/LCK..ttyUSB0 /run/lock/LCK.188.000 "
           "已过期：是账户 root 的进程 4242（varnelle）留下的，该进程已结束；也没有 flock）：多半是打开过它的程序已结束"
           "而内核仍保持着独占模式，也可能是其他账户的程序正独占着它。拔下设备再插上即可解除";
    std::vector<SerialPortLeftover> mixed = rootsFiles;
    mixed.push_back({QStringLiteral("/run/lock/LCK..ttyUSB0.old"), QStringLiteral("alice"), 77, QString(), true});
    const SerialPortRefusal staleMixed =
        SerialPortRefusal::fromOpenError(pty, pty, qt_error_string(EBUSY), false, mixed);
    QTest::newRow("exclusive, stale files of two programs")
        << int(staleMixed.cause) << staleMixed.text
        << QStringLiteral("串口 %1 处于独占模式，却找不到占用它的程序（锁文件 /run/lock/LCK..ttyUSB0 /run/lock/LCK.188.000 "
                          "已过期：是账户 root 的进程 4242（varnelle）留下的；过期的锁文件 /run/lock/LCK..ttyUSB0.old 已删除："
                          "是账户 alice 的进程 77 留下的，这些进程都已结束；也没有 flock）：多半是打开过它的程序异常结束，"
                          "把独占模式留在了这个伪终端上，也可能是其他账户的程序正独占着它。结束仍打开着伪终端另一端的程序"
                          "（例如创建它的 socat）即可解除")
               .arg(pty);
    // The library's own lock file is one it cannot take: named, with the
    // command that clears it.
    const SerialPortRefusal libraryLeft = SerialPortRefusal::libraryLeftover(
        port, {QStringLiteral("/run/lock/LCK.._home_a b_.cache_Varnelle-serial-ttyUSB0"), QStringLiteral("root"), 4242,
               QStringLiteral("varnelle")});
    QTest::newRow("library's lock file left by another account")
        << int(libraryLeft.cause) << libraryLeft.text
        << "无法打开串口 /dev/ttyUSB0：串口库的锁文件 /run/lock/LCK.._home_a b_.cache_Varnelle-serial-ttyUSB0 是账户 root "
           "的进程 4242（varnelle）留下的（该进程已结束），本账户无权删除它，串口库因此不肯打开这个串口。可执行 sudo rm "
           "'/run/lock/LCK.._home_a b_.cache_Varnelle-serial-ttyUSB0' 删除后再打开";
    // The serial port library says a lock of its own is taken as a permission error.
    const SerialPortRefusal library = SerialPortRefusal::fromOpenError(
        port, port, QStringLiteral("Permission error while locking the device"), true);
    QTest::newRow("library's lock taken") << int(library.cause) << library.text << "串口 /dev/ttyUSB0 正被其他程序占用";
    const SerialPortRefusal busyText = SerialPortRefusal::fromOpenError(port, port, qt_error_string(EBUSY), true);
    QTest::newRow("busy as the library words it") << int(busyText.cause) << busyText.text << leftExclusive;
    const SerialPortRefusal missing = SerialPortRefusal::fromOpenError(port, port, qt_error_string(ENOENT), false);
    QTest::newRow("missing") << int(missing.cause) << missing.text << "串口 /dev/ttyUSB0 不存在";
    const SerialPortRefusal gone = SerialPortRefusal::fromSystemError(port, port, ENXIO);
    QTest::newRow("gone") << int(gone.cause) << gone.text << "无法打开串口 /dev/ttyUSB0：设备不存在或已移除";
    const SerialPortRefusal tty = SerialPortRefusal::fromOpenError(port, port, qt_error_string(ENOTTY), false);
    QTest::newRow("not a terminal") << int(tty.cause) << tty.text
                                    << "无法打开串口 /dev/ttyUSB0：设备不支持终端操作，不是串口";
    const SerialPortRefusal io = SerialPortRefusal::fromSystemError(port, port, EIO);
    QTest::newRow("device error") << int(io.cause) << io.text
                                  << "无法打开串口 /dev/ttyUSB0：设备读写出错，设备可能已断开";
    const SerialPortRefusal own = SerialPortRefusal::fromOpenError(port, port, QStringLiteral("Unknown error"), false);
    QTest::newRow("library's own words") << int(own.cause) << own.text << "无法打开串口 /dev/ttyUSB0：Unknown error";

    // What a path names that is no port, before anything is opened.
    QTemporaryDir scratch;
    const QString pipe = scratch.filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString nul = QStringLiteral("/dev/tty") + QChar(0) + QStringLiteral("S0");
    const struct {
        const char* row;
        QString path;
        QString shown;
        QString expected;
    } nodes[] = {
        {"a regular file", QStringLiteral("/etc/passwd"), QStringLiteral("/etc/passwd"),
         QStringLiteral("无法打开串口 /etc/passwd：不是串口设备，而是普通文件")},
        {"a folder", scratch.path(), scratch.path(), QStringLiteral("无法打开串口 %1：不是串口设备，而是文件夹").arg(scratch.path())},
        {"a named pipe", pipe, pipe, QStringLiteral("无法打开串口 %1：不是串口设备，而是命名管道").arg(pipe)},
        {"nothing", QStringLiteral("/dev/vn-no-such-tty"), QStringLiteral("/dev/vn-no-such-tty"),
         QStringLiteral("串口 /dev/vn-no-such-tty 不存在")},
        // The system would read "/dev/tty" and open the controlling terminal.
        {"a NUL in the path", nul, QStringLiteral("“/dev/tty\\x00S0”"),
         QStringLiteral("串口 “/dev/tty\\x00S0” 不存在：设备路径中不能有 NUL 字符")},
    };
    for (const auto& node : nodes) {
        const std::optional<SerialPortRefusal> refused = SerialPortRefusal::notADevice(node.path, node.shown);
        QVERIFY(refused.has_value());
        QTest::newRow(node.row) << int(refused->cause) << refused->text << node.expected;
    }
    QVERIFY(!SerialPortRefusal::notADevice(pty, pty).has_value());
    QCOMPARE(SerialPortRefusal::notADevice(QStringLiteral("/etc/passwd"), QString())->cause, Cause::Other);
    QCOMPARE(SerialPortRefusal::notADevice(nul, QString())->cause, Cause::Missing);
    // Causes, in the order of the texts above.
    QCOMPARE(named.cause, Cause::Busy);
    QCOMPARE(file.cause, Cause::Busy);
    QCOMPARE(library.cause, Cause::Busy);
    QCOMPARE(missing.cause, Cause::Missing);
    QCOMPARE(gone.cause, Cause::Missing);
    QCOMPARE(tty.cause, Cause::Other);
    QCOMPARE(SerialPortRefusal::fromSystemError(port, port, EACCES).cause, Cause::Permission);
    QCOMPARE(busy.cause, Cause::Busy);
    QCOMPARE(ptyBusy.cause, Cause::Busy);
    QCOMPARE(staleLeft.cause, Cause::Busy);
    QCOMPARE(libraryLeft.cause, Cause::Permission);
}

void SerialPortLockTest::refusalTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

// Why a port stopped working is looked at, not taken from whatever error
// number an earlier call left behind.
void SerialPortLockTest::lossReasons()
{
    test::SocatPair pair;
    QVERIFY(pair.start());
    const QString link = pair.portA();
    const int fd = openDevice(link);
    QVERIFY(fd >= 0);
    QCOMPARE(SerialDevice::whyLost(link, fd, EAGAIN), QStringLiteral("收到的数据已被读走，可能有其他程序同时在读这个串口"));
    QCOMPARE(SerialDevice::whyLost(link, fd, EIO), QStringLiteral("设备读写出错，设备可能已断开"));
    // A read cannot give these: the number is an earlier call's.
    QCOMPARE(SerialDevice::whyLost(link, fd, ENOENT), QStringLiteral("读写失败，系统没有说明原因"));
    QCOMPARE(SerialDevice::whyLost(link, fd, ENOTTY), QStringLiteral("读写失败，系统没有说明原因"));
    QCOMPARE(SerialDevice::whyLost(link, fd, 0), QStringLiteral("读写失败，系统没有说明原因"));
    QCOMPARE(SerialDevice::whyLost(QStringLiteral("/dev/vn-no-such-tty"), -1, ENOTTY), QStringLiteral("设备已移除"));

    if (::geteuid() == 0) {
        // Hung up while the node stays (what a USB bridge's reset does).
        const int other = openDevice(link);
        QVERIFY(other >= 0);
        QCOMPARE(::ioctl(other, TIOCVHANGUP), 0);
        ::close(other);
        QCOMPARE(SerialDevice::whyLost(link, fd, ENOTTY), QStringLiteral("线路已挂断：设备已断开，或对端已关闭"));
    }
    ::close(fd);
    pair.stop();
    QCOMPARE(SerialDevice::whyLost(link, -1, EIO), QStringLiteral("设备已移除"));
    if (::geteuid() != 0)
        QSKIP("hanging up a line needs root (TIOCVHANGUP)");
}

// What the system calls a process, as another account may have named it.
void SerialPortLockTest::programNames()
{
    QCOMPARE(SerialPortLock::programName(::getpid()),
             QCoreApplication::applicationFilePath().section(QLatin1Char('/'), -1).left(15));
    QCOMPARE(SerialPortLock::programName(0), QString());
    QTemporaryDir folder;
    const QString odd = folder.filePath(QStringLiteral("ev\x1b[1mil\u202e\tx"));
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), odd));
    QProcess named;
    named.start(odd, {QStringLiteral("600")});
    QVERIFY(named.waitForStarted(10000));
    QTRY_COMPARE(SerialPortLock::programName(named.processId()), QStringLiteral("ev?[1mil??x"));
    named.kill();
    named.waitForFinished(5000);
    QCOMPARE(SerialPortLock::programName(named.processId()), QString());
}

QTEST_GUILESS_MAIN(SerialPortLockTest)
#include "SerialPortLockTest.moc"
