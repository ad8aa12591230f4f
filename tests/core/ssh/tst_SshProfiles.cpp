/*
 * Tests `SshProfiles::read`, which parses an ssh client configuration and its `Include` tree into
 * a list of host aliases and a fingerprint string. Each test writes files into a `QTemporaryDir`
 * through `put`, then checks the result through `listed` and `digestOf`. Together the tests expect
 * plain names to be kept in reading order, while patterns, repeated names, repeated files and
 * non-regular files are dropped. They also expect the fingerprint to change only when a file that
 * is read or matched changes.
 */
#include "core/ssh/SshProfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using vn::SshProfiles;

namespace {

// Creates missing parent directories first, so paths such as `conf.d/10-a` work in a fresh
// directory. Returns true only when the open succeeds and every byte is written.
bool put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// What a reading gives, one part at a time.
QStringList listed(const QString& path = QString())
{
    // An empty path is the default; `homeRelativeInclude` relies on it reading
    // `$HOME/.ssh/config`.
    return SshProfiles::read(path).aliases;
}

QString digestOf(const QString& path)
{
    // The tests expect 64 characters here, even for a missing file or a FIFO.
    return SshProfiles::read(path).fingerprint;
}

} // namespace

class SshProfilesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hostLines_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QStringList>("aliases");
        QTest::newRow("two names") << QByteArray("Host web db\n  HostName x\n") << QStringList{"web", "db"};
        // Wildcard and negated entries are dropped one by one rather than line by line, so `Host
        // *.lan ok` still yields `ok`.
        QTest::newRow("patterns and negations") << QByteArray("Host *\nHost !bad\nHost a?c\nHost -x\nHost *.lan ok\n")
                                                << QStringList{"ok"};
        QTest::newRow("lower-case keyword") << QByteArray("host lab\n") << QStringList{"lab"};
        QTest::newRow("comment") << QByteArray("Host a # b c\n") << QStringList{"a"};
        // `Host=a` is expected to yield no alias.
        QTest::newRow("equals sign") << QByteArray("Host=a\n") << QStringList{};
        QTest::newRow("commented line") << QByteArray("  # Host hidden\n") << QStringList{};
        // Quotes are stripped, and repeats are dropped case-sensitively: the second `a` goes, but
        // `A` stays.
        QTest::newRow("quotes and duplicates") << QByteArray("Host \"q\" a\nHost a A\n") << QStringList{"q", "a", "A"};
        QTest::newRow("crlf and indentation") << QByteArray("\tHost  win\r\n") << QStringList{"win"};
    }
    void hostLines()
    {
        QFETCH(QByteArray, config);
        QFETCH(QStringList, aliases);
        QTemporaryDir dir;
        QVERIFY(put(dir.filePath(QStringLiteral("config")), config));
        QCOMPARE(listed(dir.filePath(QStringLiteral("config"))), aliases);
    }

    void includeTrees()
    {
        QTemporaryDir dir;
        const QString top = dir.filePath(QStringLiteral("config"));
        // One `Include` with two arguments: a quoted absolute path, then `missing`, which does not
        // exist and must be ignored without error.
        QVERIFY(put(top, "Host top\nInclude conf.d/*\nInclude \"" + dir.filePath(QStringLiteral("abs")).toUtf8() + "\" missing\n"));
        QVERIFY(put(dir.filePath(QStringLiteral("conf.d/20-b")), "Host b shared\n"));
        QVERIFY(put(dir.filePath(QStringLiteral("conf.d/10-a")), "Host a shared\nInclude ../config\n"));
        QVERIFY(put(dir.filePath(QStringLiteral("abs")), "Host abs\nInclude abs\n"));
        // Glob matches are read in name order, so `10-a` comes before `20-b` even though it was
        // written later. `shared` appears once, and the includes back to `config` and `abs` are
        // not read a second time.
        QCOMPARE(listed(top), (QStringList{"top", "a", "shared", "b", "abs"}));
    }

    void whatIsNoConfigurationFileIsPassedOver()
    {
        // Polled every half second on the window's thread: a FIFO, a link to
        // a device or a huge file, at the top or included, is skipped at once.
        QTemporaryDir dir;
        const QString top = dir.filePath(QStringLiteral("config"));
        QVERIFY(put(top, "Host top\nInclude conf.d/*\n"));
        QVERIFY(put(dir.filePath(QStringLiteral("conf.d/10-a")), "Host a\n"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("conf.d/20-dir"))));
        // Beside these, the directory, the `/dev/zero` link and the 64 MiB file are all skipped.
        // The CRLF file after them must still be read.
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("conf.d/30-fifo"))).constData(), 0600), 0);
        QCOMPARE(::symlink("/dev/zero", QFile::encodeName(dir.filePath(QStringLiteral("conf.d/40-zero"))).constData()), 0);
        QFile large(dir.filePath(QStringLiteral("conf.d/50-large")));
        QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(qint64(64) * 1024 * 1024));
        large.close();
        QVERIFY(put(dir.filePath(QStringLiteral("conf.d/60-b")), "Host b\r\n"));
        QCOMPARE(listed(top), (QStringList{"top", "a", "b"}));
        // Reading twice with nothing changed must give the same fingerprint.
        QCOMPARE(digestOf(top), digestOf(top));

        const QString fifo = dir.filePath(QStringLiteral("fifo-config"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // A FIFO given as the top file yields no aliases, but still a full-length fingerprint.
        QCOMPARE(listed(fifo), QStringList());
        QCOMPARE(digestOf(fifo).size(), 64);
    }

    void includePatternsMatchAsTheClientsGlob()
    {
        QTemporaryDir dir;
        const QString top = dir.filePath(QStringLiteral("config"));
        QVERIFY(put(top, "Include conf.d/*.conf extra .dotted\n"));
        QVERIFY(put(dir.filePath(QStringLiteral("conf.d/a.conf")), "Host a\n"));
        QVERIFY(put(dir.filePath(QStringLiteral("conf.d/.swap.conf")), "Host swap\n"));
        QVERIFY(put(dir.filePath(QStringLiteral(".dotted")), "Host d\n"));
        QVERIFY(put(dir.filePath(QStringLiteral("conf.d/B.CONF")), "Host b\n"));
        QVERIFY(put(dir.filePath(QStringLiteral("extra")), "Host e\n"));
        QVERIFY(put(dir.filePath(QStringLiteral("Extra")), "Host E\n"));
        // `*` does not match the leading dot of `.swap.conf`, and matching is case-sensitive, so
        // `B.CONF` and `Extra` are not read. Explicit names are read in argument order.
        QCOMPARE(listed(top), (QStringList{"a", "e", "d"}));
    }

    void homeRelativeInclude()
    {
        QTemporaryDir home;
        const QByteArray saved = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        QVERIFY(put(home.filePath(QStringLiteral(".ssh/config")), "Include ~/.ssh/extra\n"));
        QVERIFY(put(home.filePath(QStringLiteral(".ssh/extra")), "Host fromhome\n"));
        const QStringList aliases = listed();
        // `HOME` is restored before `QCOMPARE`, because a failing compare returns from the test
        // and would otherwise leave `HOME` changed for later tests.
        qputenv("HOME", saved);
        QCOMPARE(aliases, QStringList{"fromhome"});
    }

    void mutualIncludesAreReadOnce()
    {
        QTemporaryDir dir;
        QVERIFY(put(dir.filePath(QStringLiteral("one")), "Host one\nInclude two\n"));
        QVERIFY(put(dir.filePath(QStringLiteral("two")), "Host two\nInclude one\nInclude two\n"));
        QCOMPARE(listed(dir.filePath(QStringLiteral("one"))), (QStringList{"one", "two"}));
        const QString first = digestOf(dir.filePath(QStringLiteral("one")));
        QCOMPARE(first.size(), 64);
        QCOMPARE(digestOf(dir.filePath(QStringLiteral("one"))), first);
    }

    void depthIsLimited()
    {
        QTemporaryDir dir;
        // Fourteen files chain from `f0` to `f13`, each including the next.
        for (int i = 0; i < 14; ++i)
            QVERIFY(put(dir.filePath(QStringLiteral("f%1").arg(i)),
                        QStringLiteral("Host h%1\nInclude f%2\n").arg(i).arg(i + 1).toUtf8()));
        QStringList expected;
        for (int i = 0; i < 13; ++i)
            expected << QStringLiteral("h%1").arg(i);
        // Only `h0` to `h12` are expected: `f0` is read at depth 0 and `f12` at depth 12, so `f13`
        // at depth 13 is past the limit.
        QCOMPARE(listed(dir.filePath(QStringLiteral("f0"))), expected);
    }

    void fingerprintFollowsEveryFile()
    {
        QTemporaryDir dir;
        const QString top = dir.filePath(QStringLiteral("config"));
        // A missing top file still has a fingerprint to compare against.
        QString last = digestOf(top); // missing file
        QCOMPARE(listed(top), QStringList());
        // Each call reports whether the fingerprint differs from the previous call's, then stores
        // the new one.
        const auto changed = [&] {
            const QString now = digestOf(top);
            const bool differs = now != last;
            last = now;
            return differs;
        };
        QVERIFY(put(top, "Host a\nInclude conf.d/*.conf\n"));
        QVERIFY(changed());
        QVERIFY(!changed());
        QVERIFY(put(dir.filePath(QStringLiteral("conf.d/x.conf")), "Host x\n"));
        QVERIFY(changed());
        QVERIFY(put(dir.filePath(QStringLiteral("conf.d/x.conf")), "Host y\n"));
        QVERIFY(changed());
        QVERIFY(put(dir.filePath(QStringLiteral("conf.d/other.txt")), "Host z\n"));
        QVERIFY(!changed()); // not matched by the pattern
        // Renaming a matched file changes the fingerprint even when the set of hosts read stays
        // the same.
        QVERIFY(QFile::rename(dir.filePath(QStringLiteral("conf.d/x.conf")), dir.filePath(QStringLiteral("conf.d/w.conf"))));
        QVERIFY(changed());
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("conf.d/w.conf"))));
        QVERIFY(changed());
        QCOMPARE(listed(top), QStringList{"a"});
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(SshProfilesTest)
#include "tst_SshProfiles.moc"
