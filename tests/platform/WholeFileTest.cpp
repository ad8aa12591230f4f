/*
 * Checks WholeFile's one-shot save, its streamed write and its copy. In every case the target is
 * replaced only once all content has been written and committed, and any failure leaves the folder
 * exactly as before, with no temporary file. Failures are caused for real: a per-process file size
 * limit stands in for a full disk, alongside a folder without write permission and a folder
 * standing where the file should be. The last test checks that a save refuses to follow a link
 * that another account placed in a sticky, world-writable folder, and follows it in every other
 * case.
 */
#include "platform/WholeFile.h"

#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

using namespace vn;
using vn::test::FileSizeLimit;
using vn::test::randomBytes;
using vn::test::readBytes;
using vn::test::writeBytes;

namespace {

// Which way a save row is made to fail; FolderInPlace puts a directory at the target path.
enum class Failure { None, SizeLimit, ReadOnlyFolder, FolderInPlace };

// QSaveFile keeps up to 16 KiB in its buffer before the first real write:
// contents on both sides of that reach the disk at different moments.
constexpr qsizetype SmallContent = 100;
// 100 bytes stays below QSaveFile's 16384-byte buffer, while 40000 bytes goes past it, so the two
// sizes reach the disk at different moments.
constexpr qsizetype LargeContent = 40000;

// Checked byte for byte after each failure, to show the earlier file was left untouched.
const QByteArray OldContent("the earlier file, which a failed write must leave alone\n");

// Lists every entry, hidden ones included, so that any leftover temporary file shows up in the
// comparisons.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Folder permissions do not stop root.
bool folderPermissionsHold()
{
    return ::geteuid() != 0;
}

} // namespace

// Lets Failure serve as a column type in QTest data tables.
Q_DECLARE_METATYPE(Failure)

class WholeFileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void save_data();
    void save();
    void streamStopsAtTheFirstFailure();
    void streamCommitsTheWholeContent();
    void copyKeepsPermissionsAndNeverReplaces();
    void copyUnderSizeLimitLeavesNothing();
    void linkInASharedFolder_data();
    void linkInASharedFolder();
};

void WholeFileTest::save_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<qsizetype>("size");

    // Two targets times two sizes times three failure modes give 12 rows; the folder-in-place row
    // below makes 13.
    for (const bool existing : {false, true}) {
        const char* target = existing ? "existing" : "missing";
        for (const qsizetype size : {SmallContent, LargeContent}) {
            const QByteArray content = size == SmallContent ? "small" : "large";
            QTest::addRow("%s, written, %s", target, content.constData()) << existing << Failure::None << size;
            QTest::addRow("%s, size limit, %s", target, content.constData()) << existing << Failure::SizeLimit << size;
            QTest::addRow("%s, read-only folder, %s", target, content.constData())
                << existing << Failure::ReadOnlyFolder << size;
        }
    }
    QTest::newRow("folder in the file's place") << true << Failure::FolderInPlace << SmallContent;
}

void WholeFileTest::save()
{
    QFETCH(bool, existing);
    QFETCH(Failure, failure);
    QFETCH(qsizetype, size);
    if (failure == Failure::ReadOnlyFolder && !folderPermissionsHold())
        QSKIP("running as root: folder permissions do not stop this process");

    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("space"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/file.json");
    if (failure == Failure::FolderInPlace)
        QVERIFY(QDir().mkpath(path));
    else if (existing)
        QVERIFY(writeBytes(path, OldContent));
    // The folder as it stood before the save, for comparison after a failure.
    const QStringList before = entries(folder);
    const QByteArray content = randomBytes(size, quint32(size));

    QString error;
    if (failure == Failure::SizeLimit) {
        // What a full disk does, without root: the flush fails with EFBIG.
        const FileSizeLimit limit(rlim_t(size / 2));
        error = saveWhole(path, content);
    } else if (failure == Failure::ReadOnlyFolder) {
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        error = saveWhole(path, content);
        // Write permission is restored straight after the save, before any check can return early.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    } else {
        error = saveWhole(path, content);
    }

    if (failure == Failure::None) {
        QCOMPARE(error, QString());
        QCOMPARE(readBytes(path), content);
        // Only the target remains, with no temporary file beside it.
        QCOMPARE(entries(folder), QStringList{QStringLiteral("file.json")});
        return;
    }
    QVERIFY(!error.isEmpty());
    // Only the size-limit case has a fixed expected message; the others only need some message.
    if (failure == Failure::SizeLimit)
        QCOMPARE(error, QStringLiteral("文件超出允许的大小"));
    // Nothing changed: no temporary file left, the earlier file byte for byte.
    QCOMPARE(entries(folder), before);
    if (failure == Failure::FolderInPlace)
        QVERIFY(QFileInfo(path).isDir());
    else if (existing)
        QCOMPARE(readBytes(path), OldContent);
    else
        QVERIFY(!QFile::exists(path));
}

// After one failed write, the WholeFile closes and refuses every later write and the commit,
// leaving the old file and the folder as they were.
void WholeFileTest::streamStopsAtTheFirstFailure()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("received.bin"));
    QVERIFY(writeBytes(path, OldContent));
    WholeFile file(path);
    QVERIFY(file.open());
    const QByteArray block = randomBytes(128, 1);
    QVERIFY(file.write(block));
    {
        // Under QSaveFile's own buffer: only a flush of each block sees this.
        const FileSizeLimit limit(200);
        // 128 bytes were already written; this block brings the total to 256, past the 200-byte
        // limit.
        QVERIFY(!file.write(block));
    }
    QCOMPARE(file.errorText(), QStringLiteral("文件超出允许的大小"));
    QVERIFY(!file.isOpen());
    // Whatever comes after the failure is not taken either.
    QVERIFY(!file.write(block));
    QVERIFY(!file.commit());
    QCOMPARE(readBytes(path), OldContent);
    QCOMPARE(entries(folder.path()), QStringList{QStringLiteral("received.bin")});
}

void WholeFileTest::streamCommitsTheWholeContent()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("received.bin"));
    QVERIFY(writeBytes(path, OldContent));
    const QByteArray content = randomBytes(10000, 2);
    {
        WholeFile file(path);
        QVERIFY(file.open());
        for (qsizetype at = 0; at < content.size(); at += 128) {
            // Writes in 128-byte slices, and the final slice is 10000 − 78×128 = 16 bytes;
            // std::min keeps that slice inside the content.
            QVERIFY(file.write(QByteArrayView(content).sliced(at, std::min<qsizetype>(128, content.size() - at))));
            // The target is replaced only at the commit.
            QCOMPARE(readBytes(path), OldContent);
        }
        QVERIFY(file.commit());
        // An empty errorText after a successful commit means no failure was recorded.
        QCOMPARE(file.errorText(), QString());
    }
    QCOMPARE(readBytes(path), content);

    // A file dropped before its commit leaves the target as it was.
    {
        // Destroyed at the closing brace without a commit, so its partial content must disappear.
        WholeFile dropped(path);
        QVERIFY(dropped.open());
        QVERIFY(dropped.write("partial"));
    }
    QCOMPARE(readBytes(path), content);
    QCOMPARE(entries(folder.path()), QStringList{QStringLiteral("received.bin")});
}

// copyWhole copies both content and permissions, and it fails rather than overwrite an existing
// target or create one from a missing source.
void WholeFileTest::copyKeepsPermissionsAndNeverReplaces()
{
    QTemporaryDir folder;
    const QString source = folder.filePath(QStringLiteral("known_hosts"));
    const QByteArray content = randomBytes(30000, 3);
    QVERIFY(writeBytes(source, content));
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    // Owner read and write only, so that a copy made with ordinary new-file permissions would
    // differ from the source.
    QVERIFY(QFile::setPermissions(source, owner));
    const QString backup = folder.filePath(QStringLiteral("known_hosts.bak"));
    QCOMPARE(copyWhole(source, backup), QString());
    QCOMPARE(readBytes(backup), content);
    QCOMPARE(QFile::permissions(backup), QFile::permissions(source));

    QVERIFY(writeBytes(backup, OldContent));
    // The backup now exists, so the copy fails and leaves its content as it was.
    QVERIFY(!copyWhole(source, backup).isEmpty());
    QCOMPARE(readBytes(backup), OldContent);
    // A missing source gives an error and leaves no empty target behind.
    QVERIFY(!copyWhole(folder.filePath(QStringLiteral("missing")), folder.filePath(QStringLiteral("copy"))).isEmpty());
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("copy"))));
}

void WholeFileTest::copyUnderSizeLimitLeavesNothing()
{
    QTemporaryDir folder;
    const QString source = folder.filePath(QStringLiteral("config.json"));
    QVERIFY(writeBytes(source, randomBytes(SmallContent, 4)));
    const QString backup = folder.filePath(QStringLiteral("config.json.bak"));
    QString error;
    {
        // A 10-byte limit against 100 bytes of content: the copy fails with EFBIG and leaves
        // neither a partial backup nor a temporary file.
        const FileSizeLimit limit(10);
        error = copyWhole(source, backup);
    }
    QCOMPARE(error, QStringLiteral("文件超出允许的大小"));
    QCOMPARE(entries(folder.path()), QStringList{QStringLiteral("config.json")});
}

void WholeFileTest::linkInASharedFolder_data()
{
    QTest::addColumn<bool>("sticky");        // the folder is world-writable; sticky or not
    QTest::addColumn<bool>("folderOfOther"); // the folder belongs to the other account
    QTest::addColumn<bool>("linkOfOther");   // the link belongs to the other account
    QTest::addColumn<bool>("chained");       // reached through a link of this account's first
    // The row's expected outcome: whether the save writes through the link to the target.
    QTest::addColumn<bool>("followed");

    // The kernel's rule: in a sticky world-writable folder a link is followed
    // only for its owner or when it belongs to the folder's owner.
    QTest::newRow("planted by another account") << true << false << true << false << false;
    // Our own link pointing at the planted one must not make the planted one followed.
    QTest::newRow("planted, behind a link of ours") << true << false << true << true << false;
    // The link belongs to the folder's owner, so it is followed even though the folder is sticky.
    QTest::newRow("the folder owner's own link") << true << true << true << false << true;
    QTest::newRow("our own link") << true << false << false << false << true;
    QTest::newRow("folder without the sticky bit") << false << false << true << false << true;
}

void WholeFileTest::linkInASharedFolder()
{
    QFETCH(bool, sticky);
    QFETCH(bool, folderOfOther);
    QFETCH(bool, linkOfOther);
    QFETCH(bool, chained);
    QFETCH(bool, followed);
    if (::geteuid() != 0)
        QSKIP("links of another account need root (lchown)");
    // An account id other than this process's, given to the folder or the link as each row asks.
    constexpr uid_t Other = 65534;

    // A shared folder like /tmp, and a file of ours elsewhere that a link there names.
    QTemporaryDir root;
    const QString shared = root.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(shared));
    const QByteArray sharedNative = QFile::encodeName(shared);
    // 01777 is read, write and search for everyone plus the sticky bit; 0777 is the same without
    // the sticky bit.
    QCOMPARE(::chmod(sharedNative.constData(), sticky ? 01777 : 0777), 0);
    if (folderOfOther)
        QCOMPARE(::chown(sharedNative.constData(), Other, Other), 0);
    const QString target = root.filePath(QStringLiteral("mine/notes.txt"));
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
    QVERIFY(writeBytes(target, OldContent));
    const QByteArray link = QFile::encodeName(shared + QStringLiteral("/shot.png"));
    // The process runs as root, so the link is root's own unless lchown hands it to the other
    // account.
    QCOMPARE(::symlink(QFile::encodeName(target).constData(), link.constData()), 0);
    if (linkOfOther)
        QCOMPARE(::lchown(link.constData(), Other, Other), 0);
    // What the user named on the command line.
    QString path = shared + QStringLiteral("/shot.png");
    if (chained) {
        path = root.filePath(QStringLiteral("mine/out.png"));
        // A link in our own folder that names the link in the shared folder.
        QCOMPARE(::symlink(link.constData(), QFile::encodeName(path).constData()), 0);
    }

    const QByteArray content("picture bytes\n");
    const QString error = saveWhole(path, content);
    if (followed) {
        QCOMPARE(error, QString());
        QCOMPARE(readBytes(target), content);
        return;
    }
    // The message names the path as given, which is the chained one when chained, rather than the
    // link inside the shared folder.
    QCOMPARE(error, QStringLiteral("%1 是其他账户在共享文件夹中放置的链接，不会跟随它写入").arg(path));
    QCOMPARE(readBytes(target), OldContent);
    // The link itself stays a link and is not replaced by a new file.
    QVERIFY(QFileInfo(QString::fromLocal8Bit(link)).isSymLink());
    // Nothing new appears beside the target; out.png is there only when the row made it.
    QCOMPARE(entries(QFileInfo(target).absolutePath()), QStringList{QStringLiteral("notes.txt")}
                                                           + (chained ? QStringList{QStringLiteral("out.png")} : QStringList()));
    QCOMPARE(entries(shared), QStringList{QStringLiteral("shot.png")});
}

QTEST_GUILESS_MAIN(WholeFileTest)
#include "WholeFileTest.moc"
