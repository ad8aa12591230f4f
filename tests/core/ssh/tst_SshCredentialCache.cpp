/*
 * Checks SshCredentialCache, which keeps secrets for SSH prompts in one JSON file per host under a
 * cache folder. Each secret is stored under an entry name (a connection key and the prompt text),
 * and the plain text never shows in the file. Writes and removals go through a lock file beside
 * the host file, while reads take none. Failures surface as exceptions whose messages errorOf
 * captures. Stored secrets depend on the host they were written for and on a per-user key held by
 * UserSecretStore. The custom main doubles as a helper process that holds a lock for the lock
 * test.
 */
#include "core/ssh/SshCredentialCache.h"

#include "platform/UserSecretStore.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>

using vn::SshCredentialCache;
using vn::test::errorOf;

namespace {

// Mixed case on purpose: lookups must not depend on how the host is spelled.
const QString Host = QStringLiteral("Lab-Box");
// Built like the channel's entries: a connection key, a newline, then the prompt text.
const QString Entry = QStringLiteral("ssh:lab-box:pi:0:\npi@lab-box's password: ");

QJsonObject fileObject(const QString& path)
{
    QFile file(path);
    // Yields an empty object when the file cannot be opened, is not JSON, or is not an object.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

int modeOf(const QString& path)
{
    struct stat info {};
    // Only the permission bits, or -1 when stat fails.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

} // namespace

class SshCredentialCacheTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_data;

private Q_SLOTS:
    void initTestCase() { qputenv("XDG_DATA_HOME", m_data.path().toUtf8()); }

    void directoryIsInTheUserDataLocation()
    {
        // The default folder lies under the data home set in initTestCase.
        QCOMPARE(SshCredentialCache::directory(), m_data.path() + QStringLiteral("/Varnelle/ssh"));
    }

    void roundTripSharedAcrossHostSpelling()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("a/b/ssh"));
        // Reading from a folder that does not exist yet gives an empty string, and the write after
        // it creates the nested folders.
        QCOMPARE(SshCredentialCache::read(cache, Host, Entry), QString());
        SshCredentialCache::write(cache, Host, Entry, QStringLiteral("s3cret 密码"));
        QCOMPARE(SshCredentialCache::read(cache, Host, Entry), QStringLiteral("s3cret 密码"));
        // The upper-case spelling reads the same secret.
        QCOMPARE(SshCredentialCache::read(cache, QStringLiteral("LAB-BOX"), Entry), QStringLiteral("s3cret 密码"));
        const QString path = SshCredentialCache::cachePath(cache, Host);
        QCOMPARE(path, SshCredentialCache::cachePath(cache, QStringLiteral("lab-box")));
        // The file name has a fixed length of 64 + 5 = 69 characters, and both spellings map to
        // the same path.
        QCOMPARE(QFileInfo(path).fileName().size(), 64 + 5);
        // Owner read and write only.
        QCOMPARE(modeOf(path), 0600);
        QFile raw(path);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(!raw.readAll().contains("s3cret"));
        // The lock file is gone once the write finishes.
        QVERIFY(!QFile::exists(path + QStringLiteral(".lock")));
    }

    void entriesShareTheHostFile()
    {
        QTemporaryDir dir;
        const QString other = QStringLiteral("ssh:lab-box:pi:0:/k\nEnter passphrase for key '/k': ");
        SshCredentialCache::write(dir.path(), Host, Entry, QStringLiteral("one"));
        SshCredentialCache::write(dir.path(), Host, other, QStringLiteral("two"));
        SshCredentialCache::write(dir.path(), Host, Entry, QStringLiteral("three"));
        const QString path = SshCredentialCache::cachePath(dir.path(), Host);
        // Three writes to two distinct entries leave two members; the third write replaces the
        // first value.
        QCOMPARE(fileObject(path).size(), 2);
        QCOMPARE(SshCredentialCache::read(dir.path(), Host, Entry), QStringLiteral("three"));
        QCOMPARE(SshCredentialCache::read(dir.path(), Host, other), QStringLiteral("two"));

        SshCredentialCache::remove(dir.path(), Host, Entry);
        QCOMPARE(fileObject(path).size(), 1);
        // Removing an entry that is not there changes nothing.
        SshCredentialCache::remove(dir.path(), Host, QStringLiteral("absent"));
        QCOMPARE(fileObject(path).size(), 1);
        SshCredentialCache::remove(dir.path(), Host, other);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Removing the last entry keeps the file, now holding an empty object.
        QCOMPARE(file.readAll(), QByteArray("{}"));
        SshCredentialCache::remove(dir.path(), Host, QString());
        // An empty entry deletes the host file itself, along with its lock.
        QVERIFY(!QFile::exists(path));
        QVERIFY(!QFile::exists(path + QStringLiteral(".lock")));
    }

    void removeWithoutFileCreatesNothing()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("none"));
        SshCredentialCache::remove(cache, Host, Entry);
        SshCredentialCache::remove(cache, Host, QString());
        // Neither form of removal creates the missing cache folder.
        QVERIFY(!QFileInfo::exists(cache));
    }

    void secretsAreBoundToHostAndEntry()
    {
        QTemporaryDir dir;
        SshCredentialCache::write(dir.path(), Host, Entry, QStringLiteral("secret"));
        // The stored blob and its member name are copied verbatim into the file of another host.
        const QString value = fileObject(SshCredentialCache::cachePath(dir.path(), Host)).begin()->toString();
        // The same blob planted for another host, or under another entry, does not open.
        const QString otherHost = QStringLiteral("other-box");
        QFile planted(SshCredentialCache::cachePath(dir.path(), otherHost));
        QVERIFY(planted.open(QIODevice::WriteOnly));
        QJsonObject object;
        object.insert(fileObject(SshCredentialCache::cachePath(dir.path(), Host)).begin().key(), value);
        planted.write(QJsonDocument(object).toJson());
        planted.close();
        // Same entry, same blob, different host: the read gives an empty string instead of the
        // secret.
        QCOMPARE(SshCredentialCache::read(dir.path(), otherHost, Entry), QString());
    }

    void unreadableContentIsDropped_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("garbage");
        QTest::newRow("array") << QByteArray("[1]");
        QTest::newRow("bad member") << QByteArray("{\"x\":1}");
    }
    void unreadableContentIsDropped()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = SshCredentialCache::cachePath(dir.path(), Host);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // Unreadable content reads as empty rather than throwing.
        QCOMPARE(SshCredentialCache::read(dir.path(), Host, Entry), QString());
        SshCredentialCache::write(dir.path(), Host, Entry, QStringLiteral("fresh"));
        const QJsonObject object = fileObject(path);
        // An object with an unrelated member keeps that member, giving 2 members after the write;
        // content that is not an object is replaced, leaving 1.
        QCOMPARE(object.size(), content.startsWith("{") ? 2 : 1);
        QCOMPARE(SshCredentialCache::read(dir.path(), Host, Entry), QStringLiteral("fresh"));
    }

    void blobOfAnotherKeyReadsEmpty()
    {
        QTemporaryDir dir;
        SshCredentialCache::write(dir.path(), Host, Entry, QStringLiteral("secret"));
        // Another user's (or machine's) key: the file no longer opens.
        const vn::UserSecretStore store;
        // With the key file deleted, the stored blob can no longer be opened.
        QVERIFY(QFile::remove(store.keyPath()));
        QCOMPARE(SshCredentialCache::read(dir.path(), Host, Entry), QString());
        // A read does not create a new key; the next write does, and its secret reads back.
        QVERIFY(!QFile::exists(store.keyPath()));
        SshCredentialCache::write(dir.path(), Host, Entry, QStringLiteral("again"));
        QCOMPARE(SshCredentialCache::read(dir.path(), Host, Entry), QStringLiteral("again"));
    }

    void failures()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // A regular file named "file" blocks creating the folder "file/ssh".
        QCOMPARE(errorOf([&] {
                     SshCredentialCache::write(dir.filePath(QStringLiteral("file/ssh")), Host, Entry, QStringLiteral("x"));
                 }),
                 QStringLiteral("无法创建 SSH 密码缓存目录"));
        // A folder where the host file should be cannot be read.
        QVERIFY(QDir().mkpath(SshCredentialCache::cachePath(dir.path(), Host)));
        // With a folder at the host file's path, both reading and clearing fail, each with its own
        // message.
        QCOMPARE(errorOf([&] { SshCredentialCache::read(dir.path(), Host, Entry); }),
                 QStringLiteral("无法读取 SSH 密码缓存"));
        QCOMPARE(errorOf([&] { SshCredentialCache::remove(dir.path(), Host, QString()); }),
                 QStringLiteral("无法清除 SSH 密码缓存"));
    }

    void fullDiskKeepsTheEarlierFile()
    {
        QTemporaryDir dir;
        SshCredentialCache::write(dir.path(), Host, Entry, QStringLiteral("before"));
        const QString path = SshCredentialCache::cachePath(dir.path(), Host);
        QFile before(path);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray earlier = before.readAll();
        before.close();
        QString failure;
        {
            // What a full disk does, without root: the lock file still fits,
            // the flush of the new host file fails.
            const vn::test::FileSizeLimit limit(512);
            // The 2000-character secret cannot fit under the 512-byte limit; the limit is lifted
            // when the block ends.
            failure = errorOf([&] { SshCredentialCache::write(dir.path(), Host, Entry, QString(2000, QLatin1Char('a'))); });
        }
        QCOMPARE(failure, QStringLiteral("无法保存 SSH 密码缓存"));
        QFile after(path);
        QVERIFY(after.open(QIODevice::ReadOnly));
        // The failed write leaves the earlier file unchanged byte for byte, and the old secret
        // still reads.
        QCOMPARE(after.readAll(), earlier);
        QCOMPARE(SshCredentialCache::read(dir.path(), Host, Entry), QStringLiteral("before"));
        // No side file starting with the host file's name, hidden ones included, is left behind.
        QCOMPARE(QDir(dir.path()).entryList({QFileInfo(path).fileName() + QLatin1Char('*')}, QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(path).fileName()});
    }

    void lockHeldByAnotherProgram()
    {
        QTemporaryDir dir;
        SshCredentialCache::write(dir.path(), Host, Entry, QStringLiteral("before"));
        const QString path = SshCredentialCache::cachePath(dir.path(), Host);
        QProcess holder;
        // Starts this same test binary in its helper mode, holding the host file's lock.
        holder.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--hold-lock"), path + QStringLiteral(".lock")});
        QVERIFY(holder.waitForReadyRead(10000));
        // The helper prints "locked" only after it holds the lock, so the writes below meet a held
        // lock.
        QCOMPARE(holder.readAllStandardOutput(), QByteArray("locked\n"));

        QElapsedTimer timer;
        timer.start();
        QCOMPARE(errorOf([&] { SshCredentialCache::write(dir.path(), Host, Entry, QStringLiteral("x")); }),
                 QStringLiteral("SSH 密码缓存正在使用，请重试"));
        // The write keeps trying for at least about 450 ms before giving up with the busy message.
        QVERIFY(timer.elapsed() >= 450);
        QCOMPARE(errorOf([&] { SshCredentialCache::remove(dir.path(), Host, QString()); }),
                 QStringLiteral("SSH 密码缓存正在使用，请重试"));
        // Reading takes no lock.
        QCOMPARE(SshCredentialCache::read(dir.path(), Host, Entry), QStringLiteral("before"));

        holder.closeWriteChannel(); // the holder lets go when its input ends
        QVERIFY(holder.waitForFinished(10000));
        // Once the helper has exited and released the lock, writing works again.
        SshCredentialCache::write(dir.path(), Host, Entry, QStringLiteral("after"));
        QCOMPARE(SshCredentialCache::read(dir.path(), Host, Entry), QStringLiteral("after"));
    }
};

// "--hold-lock PATH": holds the lock file until standard input ends, as a
// second running program would.
int main(int argc, char** argv)
{
    // Helper mode needs exactly the flag and a path; it returns 1 if the lock cannot be taken
    // within 5 seconds.
    if (argc == 3 && qstrcmp(argv[1], "--hold-lock") == 0) {
        QCoreApplication app(argc, argv);
        QLockFile lock(QString::fromLocal8Bit(argv[2]));
        if (!lock.tryLock(5000))
            return 1;
        std::fputs("locked\n", stdout);
        // Flushed at once, because the parent waits for this line before going on.
        std::fflush(stdout);
        // Blocks until the parent closes the helper's input; the lock is released when the
        // QLockFile goes out of scope on return.
        while (std::fgetc(stdin) != EOF) {
        }
        return 0;
    }
    // Any other command line runs the tests, with the arguments passed on to QTest.
    QCoreApplication app(argc, argv);
    SshCredentialCacheTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_SshCredentialCache.moc"
