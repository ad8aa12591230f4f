// A private folder held open and the files written in it under a lock: made
// 0700 or refused, links never followed, a file held by one writer refused to
// another however it is named, and a write that fails leaving nothing of
// itself behind.

#include "platform/PrivateFolder.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

using namespace vn;
using namespace vn::platform;

namespace {

// Uses lstat, so for a link the link's own mode is read, not its target's. The 07777 mask keeps
// the permission, setuid, setgid and sticky bits and drops the file type. Returns -1 when lstat
// fails.
int modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

} // namespace

class PrivateFolderTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Opens a PrivateFolder at name under the test folder just to create it, and returns its path
    // on success or an empty string otherwise. The error text is dropped.
    QString made(const QString& name)
    {
        const QString path = m_dir.filePath(name);
        PrivateFolder folder;
        QString error;
        return folder.open(path, &error) ? path : QString();
    }

private Q_SLOTS:
    // Every slot builds inside this one folder, so each slot uses names of its own.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void madePrivate()
    {
        // Two missing parent levels are made by open itself.
        const QString path = m_dir.filePath(QStringLiteral("a/b/recordings"));
        PrivateFolder folder;
        QString error;
        QVERIFY2(folder.open(path, &error), qPrintable(error));
        QCOMPARE(modeOf(path), 0700);
        // pathOf joins the folder path and the name with a single slash.
        QCOMPARE(folder.pathOf(QStringLiteral("x.rec")), path + QStringLiteral("/x.rec"));
        // One of ours that others could enter is narrowed.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
        PrivateFolder again;
        // Opening a folder of ours that others could enter narrows it back to 0700, rather than
        // refusing it.
        QVERIFY(again.open(path, &error));
        QCOMPARE(modeOf(path), 0700);
    }

    // Each row gives what is placed at the path and a text that the error must contain.
    void refused_data()
    {
        QTest::addColumn<QString>("thing");
        QTest::addColumn<QString>("cause");
        QTest::newRow("a link") << "link" << "不是本用户的文件夹";
        QTest::newRow("a file") << "file" << "不是文件夹";
        QTest::newRow("below a file") << "below" << "不是文件夹";
    }

    void refused()
    {
        QFETCH(QString, thing);
        QFETCH(QString, cause);
        QString path = m_dir.filePath(QStringLiteral("refused-") + thing);
        if (thing == QLatin1String("link")) {
            QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("real"))));
            // A link is refused even though it points at a real folder.
            QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("real")), path));
        } else {
            QVERIFY(test::writeBytes(path, "x"));
            // Here the parent in the path is a regular file.
            if (thing == QLatin1String("below"))
                path += QStringLiteral("/inside");
        }
        PrivateFolder folder;
        QString error;
        QVERIFY(!folder.open(path, &error));
        QVERIFY(!folder.isOpen());
        // The error must hold the cause text and name a path inside the test folder, so the
        // message says where it failed.
        QVERIFY2(error.contains(cause) && error.contains(m_dir.path()), qPrintable(error));
    }

    void createdOnceAndHeld()
    {
        PrivateFolder folder;
        QString error;
        QVERIFY(folder.open(m_dir.filePath(QStringLiteral("create")), &error));
        // Starts at -1, so a success that sets it to 0 shows.
        int cause = -1;
        HeldFile file = folder.create(QStringLiteral("one.rec"), &cause);
        QVERIFY(file.isOpen());
        QCOMPARE(cause, 0);
        QCOMPARE(modeOf(folder.pathOf(QStringLiteral("one.rec"))), 0600);
        // write returns 0 on success and an errno value on failure, as EFBIG later shows.
        QCOMPARE(file.write("abc\n"), 0);
        QCOMPARE(file.size(), qint64(4));
        QCOMPARE(file.readAt(0, 3), QByteArray("abc"));
        // Never made twice.
        QVERIFY(!folder.create(QStringLiteral("one.rec"), &cause).isOpen());
        QCOMPARE(cause, EEXIST);
        // Held: another writer, by whatever name, is refused until it is let go.
        PrivateFolder other;
        // The trailing slash spells the same folder another way. The lock follows the file, not
        // the PrivateFolder object, so this second opener is still refused.
        QVERIFY(other.open(m_dir.filePath(QStringLiteral("create/")), &error));
        QVERIFY(!other.append(QStringLiteral("one.rec"), &cause).isOpen());
        // EWOULDBLOCK shows the lock is tried without waiting.
        QCOMPARE(cause, EWOULDBLOCK);
        // Removal is refused too while the file is held.
        QVERIFY(!other.removeUnheld(QStringLiteral("one.rec"), QString()));
        // Closing lets the lock go, so the other folder's append now succeeds.
        file.close();
        HeldFile reopened = other.append(QStringLiteral("one.rec"), &cause);
        QVERIFY(reopened.isOpen());
        // append keeps what is there and writes after it, which is why the size starts at 4.
        QCOMPARE(reopened.size(), qint64(4));
        QCOMPARE(reopened.write("def\n"), 0);
        // Both writes are seen through the first folder's path, so the two objects name one file.
        QCOMPARE(test::readBytes(folder.pathOf(QStringLiteral("one.rec"))), QByteArray("abc\ndef\n"));
    }

    void linksAndOthersAreNotFollowed()
    {
        // The folder is made and closed first, so the link can be planted before it is opened
        // again.
        const QString path = made(QStringLiteral("links"));
        QVERIFY(!path.isEmpty());
        const QString victim = m_dir.filePath(QStringLiteral("victim"));
        QVERIFY(test::writeBytes(victim, "precious"));
        QVERIFY(QFile::link(victim, path + QStringLiteral("/planted.rec")));
        QVERIFY(QDir().mkpath(path + QStringLiteral("/sub")));
        PrivateFolder folder;
        QString error;
        QVERIFY(folder.open(path, &error));
        int cause = 0;
        // The link counts as an existing name. It is not followed to create a file through it.
        QVERIFY(!folder.create(QStringLiteral("planted.rec"), &cause).isOpen());
        QCOMPARE(cause, EEXIST);
        QVERIFY(!folder.append(QStringLiteral("planted.rec"), &cause).isOpen());
        // append refuses the link itself with ELOOP instead of opening the target.
        QCOMPARE(cause, ELOOP);
        QVERIFY(!folder.append(QStringLiteral("sub"), &cause).isOpen());
        QCOMPARE(cause, EISDIR);
        // isLink and exists see the link, but head reads nothing through it.
        QVERIFY(folder.isLink(QStringLiteral("planted.rec")));
        QVERIFY(folder.exists(QStringLiteral("planted.rec")));
        QVERIFY(folder.head(QStringLiteral("planted.rec"), 8).isEmpty());
        QVERIFY(!folder.removeUnheld(QStringLiteral("planted.rec"), QString()));
        // Listed are the regular files only.
        for (const FolderEntry& entry : folder.list())
            QVERIFY(entry.name != QLatin1String("planted.rec") && entry.name != QLatin1String("sub"));
        // After every call, the file the link points at still holds its bytes.
        QCOMPARE(test::readBytes(victim), QByteArray("precious"));
    }

    void removedWhenUnheld()
    {
        PrivateFolder folder;
        QString error;
        QVERIFY(folder.open(m_dir.filePath(QStringLiteral("remove")), &error));
        int cause = 0;
        {
            // Both held files end with this block, which lets their locks go so removeUnheld can
            // take them.
            HeldFile rec = folder.create(QStringLiteral("old.rec"), &cause);
            HeldFile log = folder.create(QStringLiteral("old.log"), &cause);
            QCOMPARE(rec.write("r"), 0);
            QCOMPARE(log.write("l"), 0);
        }
        QCOMPARE(folder.list().size(), std::size_t(2));
        // head returns at most 8 bytes. The file has one.
        QCOMPARE(folder.head(QStringLiteral("old.rec"), 8), QByteArray("r"));
        // Removes both names at once, and succeeds only because neither is held.
        QVERIFY(folder.removeUnheld(QStringLiteral("old.rec"), QStringLiteral("old.log")));
        QVERIFY(folder.list().empty());
    }

    // A write the system refuses part of the way leaves the file as the last
    // whole write left it.
    void failedWriteLeavesNothing()
    {
        PrivateFolder folder;
        QString error;
        QVERIFY(folder.open(m_dir.filePath(QStringLiteral("fail")), &error));
        int cause = 0;
        HeldFile file = folder.create(QStringLiteral("part.rec"), &cause);
        QCOMPARE(file.write(QByteArray(1000, 'a')), 0);
        {
            // The limit lasts only for this block. 1000 bytes already written plus 8000 more goes
            // past 4096, so the system refuses part of the write.
            const test::FileSizeLimit limit(4096);
            QCOMPARE(file.write(QByteArray(8000, 'b')), EFBIG);
        }
        // The file is 1000 bytes both to the held file and on disk, so whatever part of the failed
        // write landed was cut off again.
        QCOMPARE(file.size(), qint64(1000));
        QCOMPARE(QFileInfo(folder.pathOf(QStringLiteral("part.rec"))).size(), qint64(1000));
        // The next write goes where the file ends, leaving no hole.
        QCOMPARE(file.write("c"), 0);
        QCOMPARE(test::readBytes(folder.pathOf(QStringLiteral("part.rec"))), QByteArray(1000, 'a') + "c");
    }
};

// Runs with a core application and no GUI.
QTEST_GUILESS_MAIN(PrivateFolderTest)
#include "PrivateFolderTest.moc"
