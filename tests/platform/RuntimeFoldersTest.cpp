/*
 * Checks where runtime folders are made and how long they last. A session folder from
 * XDG_RUNTIME_DIR is used only when it is 0700. Otherwise each process gets its own 0700 folder in
 * TMPDIR, named with the euid and a six-character suffix, and the folder goes when the process
 * ends cleanly. Unheld leftovers that are old are swept, a deep TMPDIR gives way to /tmp, an
 * account-wide folder lives in the cache folder, and ensurePrivateFolder's rules are checked. Most
 * cases run this same program as a child through Holder with HoldArgument: main sends the child to
 * holdFolder, which prints its folder and keeps it until its input closes.
 */
#include "platform/RuntimeFolders.h"

#include "platform/LocalSockets.h"

#include "tests/support/ForeignClient.h"
#include "tests/support/ScopedVariable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vn;

namespace {

// The uid that folders made "as another account" are expected to belong to, taken from the test
// support.
constexpr uid_t OtherAccount = test::ForeignClient::Uid;
// The first argument that makes main run the child's part instead of the tests; Holder passes it
// and main checks for it.
constexpr char HoldArgument[] = "--hold-private-runtime-folder";

// The child's part: says the process's private runtime folder (or "error"
// and why), puts a file in it, and holds it until its input closes.
int holdFolder()
{
    QString error;
    // An empty result means failure, with the reason left in error.
    const QString folder = platform::privateRuntimeFolder(&error);
    if (folder.isEmpty()) {
        // Printed as "error <why>" so said() returns the whole line and a failed pattern match
        // shows the reason.
        std::printf("error %s\n", error.toUtf8().constData());
        return 1;
    }
    // Writing a file proves the folder is usable and leaves something the tests expect to vanish
    // with it.
    QFile inside(folder + QStringLiteral("/inside"));
    if (!inside.open(QIODevice::WriteOnly))
        return 1;
    inside.close();
    // said() strips exactly this 7-character "folder " prefix.
    std::printf("folder %s\n", QFile::encodeName(folder).constData());
    // stdout is a pipe and fully buffered. Without the flush the parent would wait for a line that
    // never comes while the child waits on its input.
    std::fflush(stdout);
    std::string line;
    // Reads until end of input, which comes when Holder::end closes the write channel; returning 0
    // then ends the child normally.
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

// lstat reports a link itself rather than its target. It gives 0 when nothing exists, so S_ISDIR
// fails and a missing path still compares as "before".
mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

// lstat as above; uid_t(-1) when the path cannot be examined.
uid_t ownerOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_uid : uid_t(-1);
}

// A shared temporary folder as /tmp is: anyone may make entries, nobody may
// remove another's. Its parent lets everyone through.
bool makeShared(const QString& path)
{
    // The 01777 and 0711 modes are set by chmod because mkpath's modes are narrowed by the umask.
    // Only the last folder and its parent get them; any higher parents keep what mkpath gave.
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), 01777) == 0
           && ::chmod(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), 0711) == 0;
}

// This test program again, holding its private runtime folder.
class Holder {
public:
    // Starts the child at once with the given environment; said() does the waiting.
    explicit Holder(const QProcessEnvironment& environment)
    {
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(HoldArgument)});
    }
    // A child still running when a check fails is killed, and the destructor waits up to 20 s for
    // it.
    ~Holder()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(20000);
        }
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // The folder it said, or "error ..." as it said it.
    QString said()
    {
        // One wait may bring part of a line, so it loops until a whole line is there. Twenty
        // seconds with no output gives "<nothing said>", which matches no folder pattern and shows
        // up in the failure.
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(20000))
                return QStringLiteral("<nothing said>");
        }
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        // "folder " is 7 characters, so mid(7) leaves the path; error lines come back whole.
        return line.startsWith(QLatin1String("folder ")) ? line.mid(7) : line;
    }
    // Ends it as the program ends: cleanly.
    bool end()
    {
        // Closing the child's input ends its reading loop. The result is true only when the child
        // exits within 20 s with code 0.
        process.closeWriteChannel();
        return process.waitForFinished(20000) && process.exitCode() == 0;
    }
    // SIGKILL cannot be caught, so the child dies without running any cleanup of its own and its
    // folder stays behind as a leftover.
    void kill()
    {
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished(20000);
    }

private:
    QProcess process;
};

// Copies the system environment and sets TMPDIR. An empty session removes XDG_RUNTIME_DIR
// altogether, so the child sees none; otherwise the variable names the given folder.
QProcessEnvironment environmentWith(const QString& temporary, const QString& session = QString())
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    if (session.isEmpty())
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    else
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), session);
    return environment;
}

// Anchored, with the temporary path escaped so characters such as '.' match literally. For
// temporary /s/tmp and euid 1000, it accepts /s/tmp, the fixed prefix, "-1000-" and exactly six
// letters or digits.
QRegularExpression processFolderName(const QString& temporary)
{
    return QRegularExpression(QStringLiteral("^%1/varnelle-%2-[A-Za-z0-9]{6}$")
                                  .arg(QRegularExpression::escape(temporary))
                                  .arg(::geteuid()));
}

} // namespace

class RuntimeFoldersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sessionFolderWhenItIsPrivate_data();
    void sessionFolderWhenItIsPrivate();
    void whatOthersPutAtTheOldNameIsNoObstacle_data();
    void whatOthersPutAtTheOldNameIsNoObstacle();
    void everyProcessMakesAFolderOfItsOwn();
    void leftoversOfProcessesThatDiedAreRemoved();
    void aFolderTakenAwayIsMadeAnew();
    void aDeepTemporaryFolderGivesWayToTmp_data();
    void aDeepTemporaryFolderGivesWayToTmp();
    void accountFolderIsInTheCacheFolder();
    void theProcessFolderStandsInForTheSessions();
    void privateFolders_data();
    void privateFolders();
};

// Only a session folder of exactly 0700 is taken; any group bit or a shared folder sends the
// process to its own folder. Mode 0 means the variable is not set at all.
void RuntimeFoldersTest::sessionFolderWhenItIsPrivate_data()
{
    QTest::addColumn<int>("mode"); // of the session folder; 0: not set
    QTest::addColumn<bool>("taken");
    QTest::newRow("0700") << 0700 << true;
    QTest::newRow("group may enter") << 0750 << false;
    QTest::newRow("group may write") << 0770 << false;
    QTest::newRow("anyone may write") << 01777 << false;
    QTest::newRow("not set") << 0 << false;
}

void RuntimeFoldersTest::sessionFolderWhenItIsPrivate()
{
    QFETCH(int, mode);
    QFETCH(bool, taken);
    QTemporaryDir scratch;
    const QString session = scratch.filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkdir(session));
    // The "not set" row still chmods to 0, but its folder is never handed over at the next step.
    QCOMPARE(::chmod(QFile::encodeName(session).constData(), mode_t(mode)), 0);
    const QString temporary = scratch.filePath(QStringLiteral("tmp"));
    QVERIFY(makeShared(temporary));

    // A zero mode passes an empty session, which environmentWith turns into removing the variable.
    Holder holder(environmentWith(temporary, mode ? session : QString()));
    const QString folder = holder.said();
    if (taken) {
        QCOMPARE(folder, session);
        QVERIFY(holder.end());
        // The session's folder is the session's: it stays.
        QVERIFY(QFileInfo(session).isDir());
        return;
    }
    // Otherwise a folder of the process's own in the temporary folder: made
    // by it, nobody else may enter, and gone with it, with what was in it.
    QVERIFY2(processFolderName(temporary).match(folder).hasMatch(), qPrintable(folder));
    // modeOf uses lstat, so this proves a real folder, not a link to one.
    QVERIFY(S_ISDIR(modeOf(folder)));
    // Masking with 07777 drops the file-type bits and keeps the permission, set-id and sticky
    // bits.
    QCOMPARE(modeOf(folder) & 07777, mode_t(0700));
    QCOMPARE(ownerOf(folder), ::geteuid());
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/inside")));
    QVERIFY(holder.end());
    // After a clean end the folder is gone together with the file the child wrote into it.
    QVERIFY(!QFileInfo::exists(folder));
}

// Four things another account could leave at the fixed name.
void RuntimeFoldersTest::whatOthersPutAtTheOldNameIsNoObstacle_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("folder of another account") << "other account";
    QTest::newRow("link to a private folder") << "link";
    QTest::newRow("folder others may enter") << "open folder";
    QTest::newRow("a file") << "file";
}

void RuntimeFoldersTest::whatOthersPutAtTheOldNameIsNoObstacle()
{
    // The name the folder had when it was the same for every process of an
    // account: another account that made it first shut out this one.
    QFETCH(QString, planted);
    QTemporaryDir scratch;
    const QString temporary = scratch.filePath(QStringLiteral("tmp"));
    QVERIFY(makeShared(temporary));
    // The temporary folder plus the fixed prefix and the euid, with no random suffix.
    const QString old = temporary + QStringLiteral("/varnelle-") + QString::number(::geteuid());
    const QByteArray native = QFile::encodeName(old);
    if (planted == QLatin1String("other account")) {
        // Skipped, with the support's reason, where nothing can act as another account.
        if (const QString missing = test::ForeignClient::unavailable(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        QVERIFY(test::makeFolderAsOtherAccount(old));
        QCOMPARE(ownerOf(old), OtherAccount);
    } else if (planted == QLatin1String("link")) {
        const QString target = scratch.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkdir(target));
        // The target is private, so only the link itself could make it unacceptable.
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0700), 0);
        QCOMPARE(::symlink(QFile::encodeName(target).constData(), native.constData()), 0);
    } else if (planted == QLatin1String("open folder")) {
        QVERIFY(QDir().mkdir(old));
        QCOMPARE(::chmod(native.constData(), 0777), 0);
    } else {
        QFile file(old);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Taken with lstat, so for the link row it is the link's own mode that must stay.
    const mode_t before = modeOf(old);

    Holder holder(environmentWith(temporary));
    const QString folder = holder.said();
    // The new folder carries the random suffix, so whatever sits at the fixed name never blocks
    // it.
    QVERIFY2(processFolderName(temporary).match(folder).hasMatch(), qPrintable(folder));
    QCOMPARE(modeOf(folder) & 07777, mode_t(0700));
    QCOMPARE(ownerOf(folder), ::geteuid());
    QVERIFY(holder.end());
    // What was planted is left as it was found.
    QCOMPARE(modeOf(old), before);
}

void RuntimeFoldersTest::everyProcessMakesAFolderOfItsOwn()
{
    // No name to foresee: two processes at once each make a new folder.
    QTemporaryDir scratch;
    const QString temporary = scratch.filePath(QStringLiteral("tmp"));
    QVERIFY(makeShared(temporary));
    // Both children are started before either is read, so they run at the same time.
    Holder first(environmentWith(temporary));
    Holder second(environmentWith(temporary));
    const QString one = first.said();
    const QString two = second.said();
    QVERIFY2(processFolderName(temporary).match(one).hasMatch(), qPrintable(one));
    QVERIFY2(processFolderName(temporary).match(two).hasMatch(), qPrintable(two));
    QVERIFY(one != two);
    // One ending takes only its own folder.
    QVERIFY(first.end());
    QVERIFY(!QFileInfo::exists(one));
    QVERIFY(QFileInfo::exists(two + QStringLiteral("/inside")));
    QVERIFY(second.end());
    QVERIFY(!QFileInfo::exists(two));
    // Hidden entries are included: once both end, nothing at all remains in the temporary folder.
    QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void RuntimeFoldersTest::leftoversOfProcessesThatDiedAreRemoved()
{
    QTemporaryDir scratch;
    const QString temporary = scratch.filePath(QStringLiteral("tmp"));
    QVERIFY(makeShared(temporary));
    // Sets access and modification times `seconds` into the past, e.g. 3600 makes them an hour
    // old. AT_SYMLINK_NOFOLLOW changes a link itself, never its target.
    const auto ageBy = [](const QString& path, int seconds) {
        const timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
    };

    // A process killed long ago, one killed a moment ago, and one that runs.
    Holder killed(environmentWith(temporary));
    const QString old = killed.said();
    killed.kill();
    Holder justKilled(environmentWith(temporary));
    const QString recent = justKilled.said();
    justKilled.kill();
    Holder running(environmentWith(temporary));
    const QString live = running.said();
    for (const QString& folder : {old, recent, live})
        QVERIFY2(processFolderName(temporary).match(folder).hasMatch(), qPrintable(folder));
    QVERIFY(QFileInfo::exists(old + QStringLiteral("/inside")));
    // Only old and live are aged. old is unheld and old; recent is unheld but young; live is old
    // but held. Removal must therefore need both no holder and age.
    QVERIFY(ageBy(old, 3600));
    QVERIFY(ageBy(live, 3600));

    // The next process removes only the folder nobody holds and that is not
    // one a process has only just made.
    Holder next(environmentWith(temporary));
    // By the time the new child reports its folder, the sweep is expected to be done, since the
    // checks follow at once.
    const QString made = next.said();
    QVERIFY2(processFolderName(temporary).match(made).hasMatch(), qPrintable(made));
    QVERIFY(!QFileInfo::exists(old));
    QVERIFY(QFileInfo::exists(recent));
    QVERIFY(QFileInfo::exists(live + QStringLiteral("/inside")));
    QVERIFY(next.end());
    QVERIFY(running.end());
    // The running process's folder goes only with its own clean end.
    QVERIFY(!QFileInfo::exists(live));
}

void RuntimeFoldersTest::aFolderTakenAwayIsMadeAnew()
{
    // A cleaner of the temporary folder may remove it during a long run.
    QTemporaryDir scratch;
    const QString temporary = scratch.filePath(QStringLiteral("tmp"));
    QVERIFY(makeShared(temporary));
    // Runs in this process. An empty value offers no session folder, so the process folder in
    // TMPDIR is used.
    const test::ScopedVariable runtime("XDG_RUNTIME_DIR", QByteArray());
    const test::ScopedVariable tmp("TMPDIR", QFile::encodeName(temporary));
    QString error;
    const QString first = platform::privateRuntimeFolder(&error);
    QVERIFY2(processFolderName(temporary).match(first).hasMatch(), qPrintable(first + error));
    // While the folder exists, a second call returns the same path instead of making another.
    QCOMPARE(platform::privateRuntimeFolder(&error), first);
    QVERIFY(QDir(first).removeRecursively());
    // With the folder removed, the next call makes a new one; its random suffix gives a different
    // name.
    const QString second = platform::privateRuntimeFolder(&error);
    QVERIFY2(processFolderName(temporary).match(second).hasMatch(), qPrintable(second + error));
    QVERIFY(second != first);
    QCOMPARE(modeOf(second) & 07777, mode_t(0700));
}

// length is the length of the TMPDIR path. With the 21-byte process folder name, "just fits"
// leaves the folder exactly RuntimeEntryRoom short of MaxLocalSocketPath, and one byte more pushes
// it to /tmp.
void RuntimeFoldersTest::aDeepTemporaryFolderGivesWayToTmp_data()
{
    QTest::addColumn<int>("length"); // of the temporary folder's path
    QTest::addColumn<bool>("inTmp");
    QTest::newRow("short") << 40 << false;
    // The longest that leaves a socket its room.
    QTest::newRow("just fits") << int(platform::MaxLocalSocketPath - platform::RuntimeEntryRoom - 21) << false;
    QTest::newRow("one byte more") << int(platform::MaxLocalSocketPath - platform::RuntimeEntryRoom - 20) << true;
    QTest::newRow("deep") << 140 << true;
}

// Without a session folder and with $TMPDIR set deep, the process's folder
// goes into /tmp, where the SSH bridge's socket has room, rather than into
// $TMPDIR, where SSH would be refused.
void RuntimeFoldersTest::aDeepTemporaryFolderGivesWayToTmp()
{
    QFETCH(int, length);
    QFETCH(bool, inTmp);
    // "/varnelle-<uid>-XXXXXX" is 21 bytes for a uid of four digits.
    const int slack = 4 - int(QString::number(::geteuid()).size());
    // The base "/tmp/vn-XXXXXX" plus "/t" is 16 bytes, short enough for the 40-byte row; that row
    // then pads with 24 'd's.
    QTemporaryDir scratch(QStringLiteral("/tmp/vn-XXXXXX"));
    QString temporary = scratch.path() + QStringLiteral("/t");
    while (temporary.size() < length + slack)
        temporary += QLatin1Char('d');
    // mkpath makes the whole padded chain before the modes are set on the last folder and its
    // parent.
    QVERIFY(makeShared(temporary));

    Holder holder(environmentWith(temporary));
    const QString folder = holder.said();
    QVERIFY2(processFolderName(inTmp ? QStringLiteral("/tmp") : temporary).match(folder).hasMatch(), qPrintable(folder));
    QCOMPARE(modeOf(folder) & 07777, mode_t(0700));
    // A sample socket entry name must fit under whichever folder was chosen.
    QVERIFY(platform::localServerPathFits(folder + QStringLiteral("/ssh-0123abcd")));
    QVERIFY(holder.end());
    QVERIFY(!QFileInfo::exists(folder));
}

void RuntimeFoldersTest::accountFolderIsInTheCacheFolder()
{
    // Without a private session folder, every process of the account meets
    // in its own cache folder.
    QTemporaryDir scratch;
    // The cache folder does not exist beforehand; the 0700 check below shows the call makes it.
    const QString cache = scratch.filePath(QStringLiteral("home/.cache"));
    const test::ScopedVariable runtime("XDG_RUNTIME_DIR", QByteArray());
    const test::ScopedVariable cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache));
    QString error;
    const QString folder = platform::accountRuntimeFolder(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The folder sits directly in the cache folder: a fixed prefix, a dash and eight lowercase hex
    // digits.
    QVERIFY2(QRegularExpression(QStringLiteral("^%1/VarnelleRun-[0-9a-f]{8}$").arg(QRegularExpression::escape(cache)))
                 .match(folder)
                 .hasMatch(),
             qPrintable(folder));
    QCOMPARE(modeOf(folder) & 07777, mode_t(0700));
    // Asked again, it gives the same folder.
    QCOMPARE(platform::accountRuntimeFolder(&error), folder);

    // A private session folder is taken as it is.
    QTemporaryDir session;
    // Set to 0700 explicitly so the session folder qualifies as private.
    QCOMPARE(::chmod(QFile::encodeName(session.path()).constData(), 0700), 0);
    const test::ScopedVariable privateRuntime("XDG_RUNTIME_DIR", QFile::encodeName(session.path()));
    QCOMPARE(platform::accountRuntimeFolder(&error), session.path());
}

// Where the session gives no private runtime folder, the process's own is
// given to Qt in its place; it still meets other processes in the cache
// folder, and a private session folder is left as it is.
void RuntimeFoldersTest::theProcessFolderStandsInForTheSessions()
{
    QTemporaryDir scratch;
    const QString cache = scratch.filePath(QStringLiteral("home/.cache"));
    const test::ScopedVariable cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache));
    QString error;
    {
        // The inner block restores the variable before the second half sets a private session.
        const test::ScopedVariable runtime("XDG_RUNTIME_DIR", QByteArray());
        const QString meeting = platform::accountRuntimeFolder(&error);
        QVERIFY2(meeting.startsWith(cache), qPrintable(meeting + error));
        // True when it set XDG_RUNTIME_DIR to the process's own folder.
        QVERIFY(platform::standInForSessionRuntimeFolder());
        const QString own = platform::privateRuntimeFolder(&error);
        QVERIFY2(!own.isEmpty(), qPrintable(error));
        QCOMPARE(qEnvironmentVariable("XDG_RUNTIME_DIR"), own);
        QCOMPARE(modeOf(own) & 07777, mode_t(0700));
        // The account folder stays in the cache folder even though the variable now names a
        // private folder.
        QCOMPARE(platform::accountRuntimeFolder(&error), meeting);
        // Asked again, it stays the same folder.
        platform::standInForSessionRuntimeFolder();
        QCOMPARE(qEnvironmentVariable("XDG_RUNTIME_DIR"), own);
    }
    QTemporaryDir session;
    QCOMPARE(::chmod(QFile::encodeName(session.path()).constData(), 0700), 0);
    const test::ScopedVariable privateRuntime("XDG_RUNTIME_DIR", QFile::encodeName(session.path()));
    // False for an already private session folder, and the variable is left untouched.
    QVERIFY(!platform::standInForSessionRuntimeFolder());
    QCOMPARE(qEnvironmentVariable("XDG_RUNTIME_DIR"), session.path());
}

// Missing folders are made with their parents, and folders of ours are taken whatever their mode,
// 0300 included. Links, even dangling ones, files, FIFOs and another account's folders are
// refused.
void RuntimeFoldersTest::privateFolders_data()
{
    QTest::addColumn<QString>("found");
    QTest::addColumn<bool>("taken");
    QTest::newRow("missing, with its parents") << "missing" << true;
    QTest::newRow("ours, open to others") << "open" << true;
    QTest::newRow("ours, private") << "private" << true;
    QTest::newRow("ours, not listable") << "unlistable" << true;
    QTest::newRow("a link to a folder of ours") << "link" << false;
    QTest::newRow("a link to nothing yet") << "dangling link" << false;
    QTest::newRow("a file") << "file" << false;
    QTest::newRow("a FIFO") << "fifo" << false;
    QTest::newRow("another account's") << "other account" << false;
}

void RuntimeFoldersTest::privateFolders()
{
    QFETCH(QString, found);
    QFETCH(bool, taken);
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("a/b/folder"));
    const QByteArray native = QFile::encodeName(path);
    // In the missing row not even a/b exists, so the call must make every parent.
    if (found != QLatin1String("missing"))
        QVERIFY(QDir().mkpath(scratch.filePath(QStringLiteral("a/b"))));
    // Where a link points: neither made nor changed through it.
    const QString target = scratch.filePath(QStringLiteral("target"));
    if (found == QLatin1String("open") || found == QLatin1String("private") || found == QLatin1String("unlistable")) {
        QVERIFY(QDir().mkdir(path));
        // 0300 lets the owner write and enter but not list.
        const mode_t mode = found == QLatin1String("open") ? 0777 : found == QLatin1String("private") ? 0700 : 0300;
        QCOMPARE(::chmod(native.constData(), mode), 0);
    } else if (found == QLatin1String("link") || found == QLatin1String("dangling link")) {
        // The dangling link's target is never made.
        if (found == QLatin1String("link")) {
            QVERIFY(QDir().mkdir(target));
            QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0755), 0);
        }
        QCOMPARE(::symlink(QFile::encodeName(target).constData(), native.constData()), 0);
    } else if (found == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    } else if (found == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (found == QLatin1String("other account")) {
        // chown to another uid needs root, so the row is skipped otherwise.
        if (::geteuid() != 0)
            QSKIP("giving a folder to another account needs root");
        QVERIFY(QDir().mkdir(path));
        QCOMPARE(::chown(native.constData(), OtherAccount, OtherAccount), 0);
    }
    // Taken with lstat: 0 for a missing path, and the link's own mode for a link.
    const mode_t before = modeOf(path);
    const mode_t targetBefore = modeOf(target);

    QString error;
    QCOMPARE(platform::ensurePrivateFolder(path, &error), taken);
    // The target must not be narrowed or made through the link: a 0755 target stays 0755, and a
    // target that was absent stays absent.
    QCOMPARE(modeOf(target), targetBefore);
    if (taken) {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(S_ISDIR(modeOf(path)));
        QCOMPARE(modeOf(path) & 07777, mode_t(0700));
    } else {
        // The same refusal text as ReadOnlyFolder's, with the full path.
        QCOMPARE(error, QStringLiteral("目录 %1 不是本用户的文件夹（可能是链接或属于其他账户），已拒绝使用").arg(path));
        QCOMPARE(modeOf(path), before);
    }
}

int main(int argc, char** argv)
{
    // The argument is checked before anything else, so the tests never see it; each branch builds
    // its own application object.
    if (argc > 1 && std::strcmp(argv[1], HoldArgument) == 0) {
        QCoreApplication app(argc, argv);
        return holdFolder();
    }
    QCoreApplication app(argc, argv);
    RuntimeFoldersTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "RuntimeFoldersTest.moc"
