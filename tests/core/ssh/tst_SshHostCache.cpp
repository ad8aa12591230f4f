/*
 * Exercises the host-record cache against the real OpenSSH tools. parse turns client output made
 * of key/value lines (hostname, port, hostkeyalias, userknownhostsfile) plus the configured target
 * into a host, a port, the host key names and the known_hosts paths. resolve gets that output by
 * running a given client program. remove cuts matching names out of a known_hosts file after
 * writing a backup beside it. The helpers write files, list backups and ask ssh-keygen whether a
 * name is still found, so each removal is checked both byte for byte and by the tool that reads
 * these files.
 */
#include "core/ssh/SshHostCache.h"

#include "tests/core/ssh/SshTestServer.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

using vn::SshHostCache;
using vn::SshHostRecords;
using vn::SshTarget;
using vn::test::SshTestServer;
using vn::test::errorOf;

namespace {

// Gives a marker text instead of an empty array when the file cannot be opened, so a missing file
// never compares equal to expected empty or single-newline content.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// True only if the file opened, was truncated and every byte was written; callers wrap it in
// QVERIFY so a failed setup stops the case at once.
bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Lists the backup files left beside path: they are in the same directory and are named after the
// file plus the fixed backup pattern ending in .bak.
QStringList backupsOf(const QString& path)
{
    const QFileInfo info(path);
    return QDir(info.path()).entryList({info.fileName() + QStringLiteral(".varnelle-*.bak")}, QDir::Files);
}

// What ssh-keygen finds for a name in the file.
bool keygenFinds(const QString& file, const QString& name)
{
    // ssh-keygen -F prints a line containing "found" when the name matches an entry, hashed
    // entries included; a failed run leaves out empty and reads as not found.
    QByteArray out;
    SshTestServer::run(QStringLiteral("ssh-keygen"), {QStringLiteral("-F"), name, QStringLiteral("-f"), file}, &out);
    return out.contains("found");
}

// Generates one passphrase-less ed25519 key pair on first use and keeps its public line in a
// function-local static, so every entry written by these tests carries the same key text.
QByteArray hostKey()
{
    static QByteArray key;
    if (key.isEmpty()) {
        // The key files only need to live until k.pub is read; the temporary directory is removed
        // when this block ends.
        QTemporaryDir dir;
        SshTestServer::run(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                                                        QStringLiteral("-N"), QString(), QStringLiteral("-f"),
                                                        dir.filePath(QStringLiteral("k"))});
        // trimmed drops the trailing newline so the key can be put mid-line and followed by a
        // comment or a line feed.
        key = readAll(dir.filePath(QStringLiteral("k.pub"))).trimmed();
    }
    return key;
}

} // namespace

// Each private slot is one test case; a slot ending in _data fills the table rows that the slot of
// the same name fetches.
class SshHostCacheTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Rows fix how the host key name is built: the host is lowercased, port 22 gives the bare
    // host, any other port gives [host]:port, and an alias replaces both unless it is none.
    void hostKeyNames_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("name");
        QTest::newRow("default port") << QByteArray("hostname Lab-Box\nport 22\n") << "lab" << "lab-box" << 22 << "lab-box";
        QTest::newRow("other port") << QByteArray("hostname Lab-Box\nport 2222\n") << "lab" << "lab-box" << 2222 << "[lab-box]:2222";
        // The alias keeps its case (Pinned) and is used without the port, while host still reports
        // h.
        QTest::newRow("alias") << QByteArray("hostname h\nport 2222\nhostkeyalias Pinned\n") << "lab" << "h" << 2222 << "Pinned";
        QTest::newRow("alias none") << QByteArray("hostname h\nhostkeyalias none\n") << "lab" << "h" << 22 << "h";
        // With no output, the host comes from the configured target: the user before @ is dropped
        // and Box becomes box, on the default port 22.
        QTest::newRow("no output") << QByteArray() << "pi@Box" << "box" << 22 << "box";
        // Keys are matched regardless of case and CRLF line ends are accepted: HostName H2 and
        // PORT 23 give [h2]:23.
        QTest::newRow("keys in capitals") << QByteArray("HostName H2\r\nPORT 23\n") << "x" << "h2" << 23 << "[h2]:23";
    }
    void hostKeyNames()
    {
        QFETCH(QByteArray, output);
        QFETCH(QString, configured);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, name);
        // parse needs no process and no file; it works only on the given bytes and the configured
        // name.
        const SshHostRecords records = SshHostCache::parse(output, configured);
        QCOMPARE(records.host, host);
        QCOMPARE(records.port, port);
        QCOMPARE(records.hostKeyNames, QStringList{name});
    }

    void knownHostsFiles_data()
    {
        // Needed because both ~ and %d expand to the home directory in the expected paths.
        const QString home = QDir::homePath();
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QStringList>("files");
        // The space inside /Users/A B stays part of the first path, while the space before ~
        // separates two files; ~ becomes the home directory.
        QTest::newRow("space in a path") << QByteArray("/Users/A B/.ssh/known_hosts ~/.ssh/known_hosts2")
                                         << QStringList{QStringLiteral("/Users/A B/.ssh/known_hosts"),
                                                        home + QStringLiteral("/.ssh/known_hosts2")};
        QTest::newRow("none") << QByteArray("none") << QStringList{};
        // Tokens take their values from the fixed lines below: %d home, %h box, %p 2200, %n the
        // configured pi@Box, %r the user pi.
        QTest::newRow("tokens") << QByteArray("%d/kh-%h-%p-%n-%r")
                                << QStringList{home + QStringLiteral("/kh-box-2200-pi@Box-pi")};
        // Quotes group a path, and ./, // and .. are cleaned (/a b/./c//kh becomes /a b/c/kh,
        // /x/../kh becomes /kh); the third path equals the first once cleaned and appears only
        // once.
        QTest::newRow("quoted and cleaned") << QByteArray("\"/a b/./c//kh\" /x/../kh /a b/c/kh")
                                            << QStringList{QStringLiteral("/a b/c/kh"), QStringLiteral("/kh")};
    }
    void knownHostsFiles()
    {
        QFETCH(QByteArray, value);
        QFETCH(QStringList, files);
        // The value follows fixed hostname, port and user lines, which the token row relies on for
        // %h, %p and %r.
        const SshHostRecords records = SshHostCache::parse(
            "hostname box\nport 2200\nuser pi\nuserknownhostsfile " + value + "\n", QStringLiteral("pi@Box"));
        QCOMPARE(records.knownHostsFiles, files);
    }

    void badOutputFails_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("message");
        // Both messages are compared in full, so any change of wording in the cache must be made
        // here too.
        const QString invalid = QStringLiteral("OpenSSH 主机配置无效，未清除缓存");
        const QString unresolved = QStringLiteral("known_hosts 路径包含尚未解析的变量，未清除缓存");
        // The port must be a number from 1 to 65535; 0, text and 65536 all give the same message.
        QTest::newRow("port zero") << QByteArray("hostname h\nport 0\n") << invalid;
        QTest::newRow("port text") << QByteArray("hostname h\nport x\n") << invalid;
        QTest::newRow("port too big") << QByteArray("hostname h\nport 65536\n") << invalid;
        // A hostname line with nothing after it counts as invalid rather than as no hostname.
        QTest::newRow("empty host") << QByteArray("hostname \n") << invalid;
        // Unknown %-tokens, ${...} references and relative paths are all refused with the second
        // message rather than turned into a path.
        QTest::newRow("unknown token") << QByteArray("hostname h\nuserknownhostsfile /x/%k\n") << unresolved;
        QTest::newRow("environment") << QByteArray("hostname h\nuserknownhostsfile ${HOME}/kh\n") << unresolved;
        QTest::newRow("relative") << QByteArray("hostname h\nuserknownhostsfile kh\n") << unresolved;
    }
    void badOutputFails()
    {
        QFETCH(QByteArray, output);
        QFETCH(QString, message);
        // parse runs inside errorOf, whose result must equal the row's message exactly.
        QCOMPARE(errorOf([&] { SshHostCache::parse(output, QStringLiteral("h")); }), message);
    }

    void resolveAsksTheClient()
    {
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("config"));
        // A private config gives lab a HostName, a Port and three known_hosts files: one plain,
        // one quoted because it holds a space, and one using %d.
        QVERIFY(writeAll(config, QStringLiteral("Host lab\n  HostName 10.1.2.3\n  Port 2200\n"
                                                "  UserKnownHostsFile %1/kh \"%2/with space\" %d/kh2\n")
                                     .arg(dir.path(), dir.path())
                                     .toUtf8()));
        const QString wrapper = dir.filePath(QStringLiteral("ssh"));
        // The wrapper runs ssh with -F on that config only and passes all other arguments through,
        // so the user's own configuration cannot change the result.
        QVERIFY(writeAll(wrapper, QStringLiteral("#!/bin/sh\nexec ssh -F '%1' \"$@\"\n").arg(config).toUtf8()));
        // Owner-only read, write and execute is enough for resolve to run it.
        QVERIFY(QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        SshHostRecords records = SshHostCache::resolve({QStringLiteral("lab"), QStringLiteral("pi"), 0, QString(), QString()}, wrapper);
        QCOMPARE(records.host, QStringLiteral("10.1.2.3"));
        QCOMPARE(records.port, 2200);
        QCOMPARE(records.hostKeyNames, QStringList{QStringLiteral("[10.1.2.3]:2200")});
        QCOMPARE(records.knownHostsFiles,
                 (QStringList{dir.filePath(QStringLiteral("kh")), dir.filePath(QStringLiteral("with space")),
                              QDir::homePath() + QStringLiteral("/kh2")}));
        // The connection's own port wins over the configuration.
        records = SshHostCache::resolve({QStringLiteral("lab"), QString(), 22, QString(), QString()}, wrapper);
        // With port 22 the name loses its brackets and port, as in the hostKeyNames rows.
        QCOMPARE(records.hostKeyNames, QStringList{QStringLiteral("10.1.2.3")});

        // A client that exits without output (false) gives the read-failure message; a host
        // beginning with -, which ssh would take as an option, is refused by the target check.
        QCOMPARE(errorOf([&] { SshHostCache::resolve({QStringLiteral("lab"), QString(), 0, QString(), QString()},
                                                       QStringLiteral("false")); }),
                 QStringLiteral("无法读取 OpenSSH 的有效配置，请检查主机名称和 SSH 配置文件"));
        QCOMPARE(errorOf([&] { SshHostCache::resolve({QStringLiteral("-oProxyCommand=x"), QString(), 0, QString(), QString()},
                                                       wrapper); }),
                 QStringLiteral("SSH 主机、用户名或端口无效：SSH 主机 “-oProxyCommand=x” 不能以 - 开头"));
    }

    void resolveGivesUpAfterThreeSeconds()
    {
        QTemporaryDir dir;
        const QString slow = dir.filePath(QStringLiteral("slow"));
        // The client prints nothing and sleeps for 30 s; resolve must fail with the read-failure
        // message long before that.
        QVERIFY(writeAll(slow, "#!/bin/sh\nexec sleep 30\n"));
        QVERIFY(QFile::setPermissions(slow, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(errorOf([&] { SshHostCache::resolve({QStringLiteral("h"), QString(), 0, QString(), QString()}, slow); }),
                 QStringLiteral("无法读取 OpenSSH 的有效配置，请检查主机名称和 SSH 配置文件"));
        // It gave up instead of waiting for the wrapper's 30 s sleep.
        QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
    }

    // The client is asked while the caller's loop goes on: here the client
    // answers only once a timer of this loop has spoken to it.
    void resolveLetsTheLoopTurn()
    {
        QTemporaryDir dir;
        // A named pipe blocks the client's read until something writes into it.
        const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("go")));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        const QString client = dir.filePath(QStringLiteral("ssh"));
        // The client reads one word from the FIFO and prints it as its hostname, so resolve can
        // return only after the nudge timer below has run during resolve's own wait.
        QVERIFY(writeAll(client, "#!/bin/sh\nread word < '" + fifo + "'\necho \"hostname $word\"\n"));
        QVERIFY(QFile::setPermissions(client, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        int turns = 0;
        QTimer nudge;
        // Runs on every loop turn, and turns counts how many times; only a turn taken inside
        // resolve can let the client go on.
        QObject::connect(&nudge, &QTimer::timeout, [&] {
            ++turns;
            // Until the client has the FIFO open for reading, there is no one to write to.
            const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
            // No reader yet: the open fails, and the zero-interval timer tries again on the next
            // turn.
            if (fd < 0)
                return;
            // All nine bytes, newline included, go in one write so that the client's read gets the
            // whole word.
            QCOMPARE(::write(fd, "10.9.8.7\n", 9), ssize_t(9));
            ::close(fd);
            // Stopped after the single write so the FIFO is not opened again after the client has
            // read it.
            nudge.stop();
        });
        // A zero interval fires whenever the loop is idle, so it can only fire while resolve waits
        // if resolve keeps handling events.
        nudge.start(0);
        const SshHostRecords records =
            SshHostCache::resolve({QStringLiteral("h"), QString(), 0, QString(), QString()}, client);
        QCOMPARE(records.host, QStringLiteral("10.9.8.7"));
        QVERIFY(turns > 0);
    }

    void removeEntries()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("known_hosts"));
        const QByteArray key = hostKey();
        // Hashed entries are made by ssh-keygen itself.
        const QString hashed = dir.filePath(QStringLiteral("hashed"));
        // Three lines for ssh-keygen to hash; after removal only the keep.example line should
        // remain of them.
        QVERIFY(writeAll(hashed, "[127.0.0.1]:2222 " + key + "\nlab-box " + key + "\nkeep.example " + key + "\n"));
        // ssh-keygen -H replaces each host name in the file with a salted hash that starts with
        // |1|.
        QVERIFY(SshTestServer::run(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-H"), QStringLiteral("-f"), hashed}));
        const QByteArray hashedLines = readAll(hashed);
        QVERIFY(hashedLines.startsWith("|1|"));

        // Mixes a comment that mentions lab-box, a blank line, a line with several names, an
        // indented @revoked line in capitals, an unrelated host, a bracketed port entry, the
        // hashed lines and a last line with no final line feed.
        const QByteArray original = "# comment lab-box\n\n"
                                    "a,lab-box,c " + key + " one\n"
                                    "  @revoked LAB-BOX " + key + "\n"
                                    "other " + key + "\n"
                                    "[127.0.0.1]:2222,127.0.0.1 " + key + "\n"
                                    + hashedLines + "lab-box,[127.0.0.1]:2222 " + key;
        QVERIFY(writeAll(file, original));
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));

        const int removed = SshHostCache::remove(file, {QStringLiteral("lab-box"), QStringLiteral("[127.0.0.1]:2222")});
        QCOMPARE(removed, 1 + 1 + 1 + 2 + 2);
        // Only matching names are cut from a line, and a line left with no name goes; the comment
        // and blank line stay, the plain match ignores case, and of the hashed lines only the
        // third (keep.example) stays.
        const QByteArray expected = "# comment lab-box\n\n"
                                    "a,c " + key + " one\n"
                                    "other " + key + "\n"
                                    "127.0.0.1 " + key + "\n"
                                    + hashedLines.split('\n').at(2) + "\n";
        QCOMPARE(readAll(file), expected.left(expected.size() - 1)); // still no final line feed
        const QFile::Permissions modeBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                            | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                            | QFile::WriteOther | QFile::ExeOther;
        // The rewritten file keeps the 0640 mode set above.
        QCOMPARE(QFile::permissions(file) & modeBits, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        const QStringList backups = backupsOf(file);
        QCOMPARE(backups.size(), 1);
        // The backup name is the file name, the fixed infix, 32 lowercase hex digits and .bak.
        QVERIFY(QRegularExpression(QStringLiteral("^known_hosts\\.varnelle-[0-9a-f]{32}\\.bak$")).match(backups.first()).hasMatch());
        // The backup holds the file exactly as it was before the removal.
        QCOMPARE(readAll(dir.filePath(backups.first())), original);
        QVERIFY(!keygenFinds(file, QStringLiteral("lab-box")));
        QVERIFY(!keygenFinds(file, QStringLiteral("[127.0.0.1]:2222")));
        QVERIFY(keygenFinds(file, QStringLiteral("keep.example")));
        QVERIFY(keygenFinds(file, QStringLiteral("127.0.0.1")));

        // Nothing left to remove: the file and the backups stay as they are.
        QCOMPARE(SshHostCache::remove(file, {QStringLiteral("lab-box")}), 0);
        // A call that removes nothing must not write a second backup.
        QCOMPARE(backupsOf(file).size(), 1);
    }

    // A hashed entry can be matched only by hashing the exact name: box and [BOX]:2222 hash
    // differently, so only [box]:2222 removes it.
    void hashedEntryNeedsTheExactName()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("kh"));
        QVERIFY(writeAll(file, "[box]:2222 " + hostKey() + "\n"));
        QVERIFY(SshTestServer::run(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-H"), QStringLiteral("-f"), file}));
        QCOMPARE(SshHostCache::remove(file, {QStringLiteral("box")}), 0);
        QCOMPARE(SshHostCache::remove(file, {QStringLiteral("[BOX]:2222")}), 0); // hashes are exact
        QCOMPARE(SshHostCache::remove(file, {QStringLiteral("[box]:2222")}), 1);
        QCOMPARE(readAll(file), QByteArray("\n")); // the empty last line stays
    }

    void fileEndingIsKept()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("kh"));
        // A file that ended in a line feed still ends in one, and a file that did not still does
        // not, whichever line was removed.
        QVERIFY(writeAll(file, "x k1\nbox k2\n"));
        QCOMPARE(SshHostCache::remove(file, {QStringLiteral("box")}), 1);
        QCOMPARE(readAll(file), QByteArray("x k1\n"));
        QVERIFY(writeAll(file, "box k2\nx k1"));
        QCOMPARE(SshHostCache::remove(file, {QStringLiteral("box")}), 1);
        QCOMPARE(readAll(file), QByteArray("x k1"));
    }

    // A file that does not exist counts as zero removals, and no backup or other file is created.
    void missingFileIsNoError()
    {
        QTemporaryDir dir;
        QCOMPARE(SshHostCache::remove(dir.filePath(QStringLiteral("none")), {QStringLiteral("box")}), 0);
        // The directory must still be empty after that call.
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    void fullDiskKeepsTheFileAndLeavesNoBackup()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("known_hosts"));
        const QByteArray original = "box " + hostKey() + "\nother " + hostKey() + "\n";
        QVERIFY(writeAll(file, original));
        QString failure;
        {
            // What a full disk does, without root: the backup copy cannot be written whole.
            const vn::test::FileSizeLimit limit(16);
            // The call runs inside the block so that the limit is lifted before the checks below
            // read and list the files.
            failure = errorOf([&] { SshHostCache::remove(file, {QStringLiteral("box")}); });
        }
        QCOMPARE(failure, QStringLiteral("无法备份主机指纹记录，未清除"));
        QCOMPARE(readAll(file), original);
        // Hidden widens the listing so that no leftover file of any name escapes the check; only
        // the original remains.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("known_hosts")});
    }

    void unreadableFileFails()
    {
        QTemporaryDir dir;
        // A directory sits at the file's path, so the path exists but cannot be read, unlike the
        // missing file, which is no error.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("kh"))));
        QCOMPARE(errorOf([&] { SshHostCache::remove(dir.filePath(QStringLiteral("kh")), {QStringLiteral("box")}); }),
                 QStringLiteral("无法读取主机指纹记录"));
    }
};

// Runs the cases under a QCoreApplication, so event loops such as the one in
// resolveLetsTheLoopTurn work without a display.
QTEST_GUILESS_MAIN(SshHostCacheTest)
#include "tst_SshHostCache.moc"
