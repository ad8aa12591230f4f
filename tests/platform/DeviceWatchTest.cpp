/*
 * Checks DeviceWatch, which watches a list of folders and emits devicesChanged when entries in
 * them appear or go. A folder that does not exist yet is watched through its nearest existing
 * parent. When that folder is made, the watch moves down to it; when it is removed, the watch
 * moves back up. watched() reports the folders actually under watch at that moment, and setFolders
 * swaps in a new list straight away. Each wait is bounded at 20 s, because file notifications can
 * arrive late.
 */
#include "platform/DeviceWatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vn::platform;

class DeviceWatchTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void defaultsAreTheDeviceFolders();
    void aNodeComingAndGoingIsReported();
    void theLinkFolderIsWatchedOnceItAppears();
    void aFolderComesUnderWatchWhenItIsMade();
};

void DeviceWatchTest::defaultsAreTheDeviceFolders()
{
    // Only the first three entries are pinned, in this order. Any later entries depend on the
    // machine.
    const QStringList folders = DeviceWatch::defaultFolders();
    QCOMPARE(folders.mid(0, 3), QStringList({QStringLiteral("/dev"), QStringLiteral("/dev/serial/by-id"),
                                             QStringLiteral("/sys/class/tty")}));
    // The device manager's records, where it keeps them.
    QCOMPARE(folders.contains(QStringLiteral("/run/udev/data")), QFileInfo(QStringLiteral("/run/udev/data")).isDir());
    // A watch built with no folders uses defaultFolders(). /dev/serial/by-id is not asserted here,
    // since a machine with no serial devices may not have it.
    DeviceWatch watch;
    QVERIFY(watch.watched().contains(QStringLiteral("/dev")));
    QVERIFY(watch.watched().contains(QStringLiteral("/sys/class/tty")));
    // Pseudo terminals come and go all day; only those followed are watched.
    QVERIFY(!watch.watched().contains(QStringLiteral("/dev/pts")));
    // complete() also holds in the test where a folder is watched only through its parent, so it
    // does not require every folder to exist.
    QVERIFY(watch.complete());
}

void DeviceWatchTest::aNodeComingAndGoingIsReported()
{
    QTemporaryDir folder;
    DeviceWatch watch(nullptr, {folder.path()});
    // An existing folder is watched as itself, with nothing added.
    QCOMPARE(watch.watched(), QStringList{folder.path()});
    // The spy is attached after construction, so only changes from here on are recorded.
    QSignalSpy changes(&watch, &DeviceWatch::devicesChanged);

    QFile node(folder.filePath(QStringLiteral("ttyUSB0")));
    QVERIFY(node.open(QIODevice::WriteOnly));
    node.close();
    // Creating a plain file in the folder counts as a node coming. wait() returns true once a new
    // emission arrives within the time limit.
    QVERIFY(changes.wait(20000));

    // Drops the creation's record. The removal must bring its own emission.
    changes.clear();
    QVERIFY(node.remove());
    QVERIFY(changes.wait(20000));
}

void DeviceWatchTest::aFolderComesUnderWatchWhenItIsMade()
{
    // A folder that is not there yet is watched through the nearest one above
    // it: its making is reported, and from then on what comes into it.
    QTemporaryDir folder;
    const QString deep = folder.filePath(QStringLiteral("links/of/ports"));
    DeviceWatch watch(nullptr, {deep});
    // None of links/of/ports exists yet, so the temporary folder, the nearest existing parent,
    // stands in for the whole chain.
    QCOMPARE(watch.watched(), QStringList{folder.path()});
    QVERIFY(watch.complete());
    QSignalSpy changes(&watch, &DeviceWatch::devicesChanged);
    // mkpath makes all three levels at once. QTRY then polls until the watch has moved down to the
    // deepest one, leaving the parent out of watched().
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("links/of/ports")));
    QTRY_COMPARE_WITH_TIMEOUT(watch.watched(), QStringList{deep}, 20000);

    changes.clear();
    // A symbolic link named ttyV0 inside the watched folder is reported just like a device node.
    QVERIFY(QFile::link(folder.filePath(QStringLiteral("links")), deep + QStringLiteral("/ttyV0")));
    QVERIFY(changes.wait(20000));
    // Removed again, it is followed from above once more.
    QVERIFY(QDir(folder.filePath(QStringLiteral("links"))).removeRecursively());
    // Removing the links tree takes the deep folder with it, so the watch falls back to the
    // temporary folder.
    QTRY_COMPARE_WITH_TIMEOUT(watch.watched(), QStringList{folder.path()}, 20000);

    // Other folders given later replace the ones watched.
    QTemporaryDir other;
    watch.setFolders({other.path()});
    // The replacement takes effect in setFolders itself, with no waiting.
    QCOMPARE(watch.watched(), QStringList{other.path()});
    changes.clear();
    // The QFile here is a temporary, so the file is closed at the end of the statement. The file
    // is still created.
    QVERIFY(QFile(other.filePath(QStringLiteral("ttyACM0"))).open(QIODevice::WriteOnly));
    QVERIFY(changes.wait(20000));
}

void DeviceWatchTest::theLinkFolderIsWatchedOnceItAppears()
{
    QTemporaryDir folder;
    const QString links = folder.filePath(QStringLiteral("serial/by-id"));
    DeviceWatch watch(nullptr, {folder.path(), links});
    // The missing links folder adds no entry of its own, because its nearest existing parent is
    // already in the list.
    QCOMPARE(watch.watched(), QStringList{folder.path()});
    QSignalSpy changes(&watch, &DeviceWatch::devicesChanged);

    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("serial/by-id")));
    // Making serial/by-id is itself a change in the watched folder.
    QVERIFY(changes.wait(20000));
    QTRY_VERIFY(watch.watched().contains(links));

    changes.clear();
    // The link points at a ttyUSB0 that was never made. The dangling link is still reported.
    QVERIFY(QFile::link(folder.filePath(QStringLiteral("ttyUSB0")),
                        links + QStringLiteral("/usb-Maker_Device_0001-if00-port0")));
    QVERIFY(changes.wait(20000));
}

// Runs with a core application and no GUI. The spies' waits need its event loop.
QTEST_GUILESS_MAIN(DeviceWatchTest)
#include "DeviceWatchTest.moc"
