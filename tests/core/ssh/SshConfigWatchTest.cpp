#include "core/ssh/SshConfigWatch.h"
#include "core/ssh/SshProfiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using vn::SshConfigLimits;
using vn::SshConfigWatch;
using vn::SshProfiles;
using vn::test::writeBytes;

namespace {

timespec modifiedOf(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mtim;
}

timespec changedOf(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_ctim;
}

bool before(const timespec& one, const timespec& other)
{
    return one.tv_sec < other.tv_sec || (one.tv_sec == other.tv_sec && one.tv_nsec < other.tv_nsec);
}

bool setModified(const QString& path, const timespec& time)
{
    const timespec times[2] = {time, time};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// One poll, waited for: whether it read the files again.
bool pollReads(SshConfigWatch& watch)
{
    const int before = watch.reads();
    QSignalSpy looked(&watch, &SshConfigWatch::looked);
    watch.poll();
    if (!looked.wait(20000))
        qFatal("the look did not end");
    return watch.reads() > before;
}

} // namespace

// The window's SSH configuration poll: it reads the files again only when
// one of them (or what an Include pattern matches) changed, and then gives
// what a whole reading gives.
class SshConfigWatchTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();

    void theWatchGivesWhatAReadingGives_data();
    void theWatchGivesWhatAReadingGives();
    void manyAliases_data();
    void manyAliases();
    void quickReadingCountsFolderEntries();
    void oneWatchServesEveryWindow();
    void pollReadsOnlyWhatChanged_data();
    void pollReadsOnlyWhatChanged();
    void largeConfigurationIsReadOffTheThread();
    void readingIsBounded_data();
    void readingIsBounded();
    void pollsWhileALookRunsAreFolded();
    void followsTheHomeFolder();
    void theWatchSeesChangesWithoutPolling_data();
    void theWatchSeesChangesWithoutPolling();
    void aFolderThatGoesIsFollowedFromAbove();

private:
    QString path(const QString& name) const { return dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> dir;
};

void SshConfigWatchTest::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void SshConfigWatchTest::theWatchGivesWhatAReadingGives_data()
{
    QTest::addColumn<QByteArray>("top");
    QTest::addColumn<QStringList>("aliases");
    QTest::newRow("missing") << QByteArray() << QStringList();
    QTest::newRow("hosts") << QByteArray("Host web db\nHost *\nhost lab # c\n") << QStringList{"web", "db", "lab"};
    QTest::newRow("includes") << QByteArray("Host top\nInclude conf.d/* extra\nHost after\n")
                              << QStringList{"top", "a", "shared", "e", "b", "after"};
    QTest::newRow("self and mutual includes") << QByteArray("Include config conf.d/*\nHost top\n")
                                              << QStringList{"a", "shared", "e", "b", "top"};
}

void SshConfigWatchTest::theWatchGivesWhatAReadingGives()
{
    QFETCH(QByteArray, top);
    QFETCH(QStringList, aliases);
    if (!top.isNull())
        QVERIFY(writeBytes(path(QStringLiteral("config")), top));
    QVERIFY(writeBytes(path(QStringLiteral("conf.d/10-a")), "Host a shared\nInclude ../extra\n"));
    QVERIFY(writeBytes(path(QStringLiteral("conf.d/20-b")), "Host b shared\r\n"));
    QVERIFY(writeBytes(path(QStringLiteral("extra")), "Host e\nInclude conf.d/10-a\n"));
    const QString config = path(QStringLiteral("config"));

    const vn::SshConfigSnapshot read = SshProfiles::read(config);
    QCOMPARE(read.aliases, aliases);
    QCOMPARE(read.fingerprint.size(), 64);
    QVERIFY(!read.cut);
    QVERIFY(read.unchanged(config));

    SshConfigWatch watch(nullptr, config);
    QVERIFY(watch.readNow());
    QCOMPARE(watch.aliases(), aliases);
    QCOMPARE(watch.fingerprint(), read.fingerprint);
    QCOMPARE(watch.reads(), 1);
    QVERIFY(watch.cutNotice().isEmpty());
}

void SshConfigWatchTest::manyAliases_data()
{
    QTest::addColumn<int>("count"); // distinct aliases, each named twice
    QTest::newRow("within the list's bound") << 4000;
    QTest::newRow("beyond it") << 20000;
}

void SshConfigWatchTest::manyAliases()
{
    // Within what a window reads at once however many aliases the lines
    // hold (twenty thousand is under 400 KB): each is listed once, in the
    // order first met, and a host list gets no more than it can show.
    QFETCH(int, count);
    QByteArray bytes;
    QStringList expected;
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "h" + QByteArray::number(i);
        bytes += "Host " + name + (i > 0 ? " h" + QByteArray::number(i - 1) : QByteArray()) + "\n";
        if (i < SshConfigLimits().aliases)
            expected << QString::fromLatin1(name);
    }
    QVERIFY(bytes.size() < SshConfigWatch::QuickBytes);
    const QString config = path(QStringLiteral("config"));
    QVERIFY(writeBytes(config, bytes));
    const bool cut = count > SshConfigLimits().aliases;

    SshConfigWatch watch(nullptr, config);
    QSignalSpy changed(&watch, &SshConfigWatch::changed);
    QSignalSpy looked(&watch, &SshConfigWatch::looked);
    // A cut reading is left to the pool, so that the window hears of it
    // through changed() and says so.
    QCOMPARE(watch.readNow(), !cut);
    if (cut)
        QVERIFY(looked.wait(20000));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(watch.aliases(), expected);
    QCOMPARE(watch.cut(), cut);
    if (cut) {
        QCOMPARE(watch.cutBy(), vn::SshConfigSnapshot::Bound::Aliases);
        QCOMPARE(watch.cutNotice(), QStringLiteral("SSH 配置中的主机别名超过 4096 个，只列出前 4096 个"));
    } else {
        QVERIFY(watch.cutNotice().isEmpty());
    }
    QVERIFY(!pollReads(watch));
}

void SshConfigWatchTest::quickReadingCountsFolderEntries()
{
    // A pattern over a folder of many files costs its listing whatever it
    // matches: past the quick bound of entries the reading goes to the pool.
    const QString config = path(QStringLiteral("config"));
    QVERIFY(writeBytes(config, "Host top\nInclude many/*.conf\n"));
    QVERIFY(writeBytes(path(QStringLiteral("many/a.conf")), "Host a\n"));
    for (qint64 i = 0; i < SshConfigWatch::QuickEntries; ++i)
        QVERIFY(writeBytes(path(QStringLiteral("many/note-%1.txt").arg(i)), QByteArray()));
    SshConfigWatch watch(nullptr, config);
    QSignalSpy looked(&watch, &SshConfigWatch::looked);
    QVERIFY(!watch.readNow());
    QVERIFY(watch.looking());
    QVERIFY(looked.wait(20000));
    QCOMPARE(watch.aliases(), (QStringList{"top", "a"}));
    QVERIFY(!watch.cut());

    // Within the bound, read at once.
    QVERIFY(writeBytes(path(QStringLiteral("few/a.conf")), "Host a\n"));
    QVERIFY(writeBytes(config, "Host top\nInclude few/*.conf\n"));
    SshConfigWatch quick(nullptr, config);
    QVERIFY(quick.readNow());
    QCOMPARE(quick.aliases(), (QStringList{"top", "a"}));
}

void SshConfigWatchTest::oneWatchServesEveryWindow()
{
    // Read once when the first window is built; a window built later takes
    // that reading, and the watch's own poll keeps it current for all.
    const QString config = path(QStringLiteral("config"));
    QVERIFY(writeBytes(config, "Host one\n"));
    SshConfigWatch watch(nullptr, config);
    QSignalSpy changed(&watch, &SshConfigWatch::changed);
    QVERIFY(watch.readNow());
    QVERIFY(watch.readNow());
    QCOMPARE(watch.reads(), 1);
    QCOMPARE(changed.count(), 1);
    watch.watchChanges();
    QVERIFY(writeBytes(config, "Host one two\n"));
    QTRY_COMPARE_WITH_TIMEOUT(watch.aliases(), (QStringList{"one", "two"}), 20000);
    QCOMPARE(changed.count(), 2);
}

void SshConfigWatchTest::pollReadsOnlyWhatChanged_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("reads");
    QTest::addColumn<QStringList>("aliases");
    const QStringList same{"top", "a", "b"};
    QTest::newRow("nothing") << "nothing" << false << same;
    QTest::newRow("an include grows") << "grow" << true << QStringList{"top", "a", "a2", "b"};
    QTest::newRow("same size, another time") << "same size" << true << QStringList{"top", "x", "b"};
    QTest::newRow("same size and time, written again") << "same time" << true << QStringList{"top", "x", "b"};
    QTest::newRow("replaced by a rename") << "rename" << true << QStringList{"top", "x", "b"};
    QTest::newRow("touched only") << "touch" << true << same;
    QTest::newRow("a new match of the pattern") << "new match" << true << QStringList{"top", "a", "b", "c"};
    QTest::newRow("a match removed") << "removed" << true << QStringList{"top", "a"};
    QTest::newRow("a file beside that the pattern does not match") << "unmatched" << false << same;
    QTest::newRow("the top file") << "top" << true << QStringList{"top2", "a", "b"};
    QTest::newRow("a missing include appears") << "appears" << true << QStringList{"top", "a", "b", "late"};
}

void SshConfigWatchTest::pollReadsOnlyWhatChanged()
{
    QFETCH(QString, change);
    QFETCH(bool, reads);
    QFETCH(QStringList, aliases);
    const QString config = path(QStringLiteral("config"));
    QVERIFY(writeBytes(config, "Host top\nInclude conf.d/*.conf late\n"));
    const QString a = path(QStringLiteral("conf.d/a.conf"));
    QVERIFY(writeBytes(a, "Host a\n"));
    QVERIFY(writeBytes(path(QStringLiteral("conf.d/b.conf")), "Host b\n"));
    SshConfigWatch watch(nullptr, config);
    QSignalSpy changed(&watch, &SshConfigWatch::changed);
    QVERIFY(watch.readNow());
    QCOMPARE(changed.count(), 1);
    const QString fingerprint = watch.fingerprint();
    // Polls of an unchanged configuration read nothing.
    for (int i = 0; i < 3; ++i)
        QVERIFY(!pollReads(watch));

    // The file system stamps changes with a clock that moves in ticks of a
    // few milliseconds: a change is made once it has moved past a's.
    const QString probe = path(QStringLiteral("probe"));
    QTRY_VERIFY(writeBytes(probe, "x") && before(changedOf(a), changedOf(probe)));
    const timespec then = modifiedOf(a);
    const timespec later{then.tv_sec + 2, then.tv_nsec};
    if (change == QLatin1String("grow")) {
        QVERIFY(writeBytes(a, "Host a a2\n"));
        QVERIFY(setModified(a, then));
    } else if (change == QLatin1String("same size")) {
        QVERIFY(writeBytes(a, "Host x\n"));
        QVERIFY(setModified(a, later));
    } else if (change == QLatin1String("same time")) {
        // Only the inode's change time tells this one.
        QVERIFY(writeBytes(a, "Host x\n"));
        QVERIFY(setModified(a, then));
    } else if (change == QLatin1String("rename")) {
        const QString fresh = path(QStringLiteral("conf.d/a.conf.new"));
        QVERIFY(writeBytes(fresh, "Host x\n"));
        QVERIFY(setModified(fresh, then));
        QCOMPARE(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(a).constData()), 0);
    } else if (change == QLatin1String("touch")) {
        QVERIFY(setModified(a, later));
    } else if (change == QLatin1String("new match")) {
        QVERIFY(writeBytes(path(QStringLiteral("conf.d/c.conf")), "Host c\n"));
    } else if (change == QLatin1String("removed")) {
        QVERIFY(QFile::remove(path(QStringLiteral("conf.d/b.conf"))));
    } else if (change == QLatin1String("unmatched")) {
        QVERIFY(writeBytes(path(QStringLiteral("conf.d/c.txt")), "Host c\n"));
    } else if (change == QLatin1String("top")) {
        QVERIFY(writeBytes(config, "Host top2\nInclude conf.d/*.conf late\n"));
    } else if (change == QLatin1String("appears")) {
        QVERIFY(writeBytes(path(QStringLiteral("late")), "Host late\n"));
    }

    QCOMPARE(pollReads(watch), reads);
    QCOMPARE(watch.aliases(), aliases);
    // What a whole reading of the files as they are now gives.
    const vn::SshConfigSnapshot now = SshProfiles::read(config);
    QCOMPARE(watch.aliases(), now.aliases);
    QCOMPARE(watch.fingerprint(), now.fingerprint);
    // Told only when the reading differs.
    QCOMPARE(changed.count(), watch.fingerprint() == fingerprint ? 1 : 2);
    // And quiet again.
    QVERIFY(!pollReads(watch));
}

void SshConfigWatchTest::largeConfigurationIsReadOffTheThread()
{
    // Beyond what a window reads at once when it is built: the reading is
    // left to the pool, and the aliases come with it.
    const QString config = path(QStringLiteral("config"));
    QVERIFY(writeBytes(config, "Host top\nInclude big\n"));
    QByteArray big = "Host big\n";
    big += QByteArray(SshConfigWatch::QuickBytes, '#');
    big += "\nHost big2\n";
    QVERIFY(writeBytes(path(QStringLiteral("big")), big));
    SshConfigWatch watch(nullptr, config);
    QSignalSpy changed(&watch, &SshConfigWatch::changed);
    QSignalSpy looked(&watch, &SshConfigWatch::looked);
    QVERIFY(!watch.readNow());
    QVERIFY(watch.looking());
    QCOMPARE(watch.aliases(), QStringList());
    QVERIFY(looked.wait(20000));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(watch.aliases(), (QStringList{"top", "big", "big2"}));
    QCOMPARE(watch.fingerprint(), SshProfiles::read(config).fingerprint);
    QCOMPARE(watch.reads(), 1);
    QVERIFY(!pollReads(watch));
}

void SshConfigWatchTest::readingIsBounded_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("megabytes");
    QTest::addColumn<int>("patterns");
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("listed"); // of the 12 included files' aliases
    QTest::addColumn<int>("bound");  // SshConfigSnapshot::Bound
    using Bound = vn::SshConfigSnapshot::Bound;
    QTest::newRow("within") << 100 << 100 << 100 << 1000 << 12 << int(Bound::None);
    QTest::newRow("files") << 6 << 100 << 100 << 1000 << 5 << int(Bound::Files); // the top file counts
    QTest::newRow("bytes") << 100 << 3 << 100 << 1000 << 2 << int(Bound::Bytes);
    QTest::newRow("patterns") << 100 << 100 << 1 << 1000 << 1 << int(Bound::Patterns); // h00's own Include is the second
    // Every listing of conf.d looks through its 14 entries (with "." and
    // ".."): the first and those of h00 to h05 take 98, h06's runs out.
    QTest::newRow("entries") << 100 << 100 << 100 << 100 << 7 << int(Bound::Entries);
}

void SshConfigWatchTest::readingIsBounded()
{
    QFETCH(int, files);
    QFETCH(int, megabytes);
    QFETCH(int, patterns);
    QFETCH(int, entries);
    QFETCH(int, listed);
    QFETCH(int, bound);
    const bool cut = bound != int(vn::SshConfigSnapshot::Bound::None);
    // Twelve files of a megabyte each, behind one pattern, each naming one
    // more pattern that matches nothing.
    const QString config = path(QStringLiteral("config"));
    QVERIFY(writeBytes(config, "Host top\nInclude conf.d/*\n"));
    QStringList expected{"top"};
    for (int i = 0; i < 12; ++i) {
        const QString name = QStringLiteral("h%1").arg(i, 2, 10, QLatin1Char('0'));
        QByteArray bytes = "Host " + name.toUtf8() + "\nInclude none-" + name.toUtf8() + "\n";
        bytes += QByteArray(1024 * 1024 - bytes.size() - 1, '#') + '\n';
        QVERIFY(writeBytes(path(QStringLiteral("conf.d/") + name), bytes));
        if (i < listed)
            expected << name;
    }
    SshConfigLimits limits;
    limits.files = files;
    limits.bytes = qint64(megabytes) * 1024 * 1024;
    limits.patterns = patterns;
    limits.entries = entries;
    const vn::SshConfigSnapshot read = SshProfiles::read(config, limits);
    QCOMPARE(read.aliases, expected);
    QCOMPARE(read.cut, cut);
    QCOMPARE(int(read.cutBy), bound);
    // A poll looks at no more than a reading took in.
    QVERIFY(read.files.size() <= size_t(files) + 1);
    QVERIFY(read.listings.size() <= size_t(patterns));

    SshConfigWatch watch(nullptr, config, limits);
    QSignalSpy looked(&watch, &SshConfigWatch::looked);
    watch.poll();
    QVERIFY(looked.wait(20000));
    QCOMPARE(watch.aliases(), expected);
    QCOMPARE(watch.cut(), cut);
    QCOMPARE(watch.cutNotice().isEmpty(), !cut);
    QVERIFY(!pollReads(watch));
}

void SshConfigWatchTest::pollsWhileALookRunsAreFolded()
{
    const QString config = path(QStringLiteral("config"));
    QVERIFY(writeBytes(config, "Host one\n"));
    SshConfigWatch watch(nullptr, config);
    QSignalSpy looked(&watch, &SshConfigWatch::looked);
    watch.poll();
    watch.poll();
    watch.poll();
    // The first look, and one more for the polls that came meanwhile.
    QTRY_COMPARE(looked.count(), 2);
    QVERIFY(!watch.looking());
    QCOMPARE(watch.reads(), 1);
    QCOMPARE(watch.aliases(), QStringList{"one"});
    QTest::qWait(50);
    QCOMPARE(looked.count(), 2);
}

void SshConfigWatchTest::followsTheHomeFolder()
{
    // The default configuration is the current home folder's.
    const QByteArray saved = qgetenv("HOME");
    QTemporaryDir other;
    QVERIFY(writeBytes(path(QStringLiteral(".ssh/config")), "Host first\nInclude ~/.ssh/more\n"));
    QVERIFY(writeBytes(path(QStringLiteral(".ssh/more")), "Host more\n"));
    QVERIFY(writeBytes(other.filePath(QStringLiteral(".ssh/config")), "Host second\n"));
    qputenv("HOME", QFile::encodeName(dir->path()));
    SshConfigWatch watch;
    QVERIFY(watch.readNow());
    QCOMPARE(watch.aliases(), (QStringList{"first", "more"}));
    QVERIFY(!pollReads(watch));
    qputenv("HOME", QFile::encodeName(other.path()));
    const bool read = pollReads(watch);
    const QStringList aliases = watch.aliases();
    qputenv("HOME", saved);
    QVERIFY(read);
    QCOMPARE(aliases, QStringList{"second"});
}

void SshConfigWatchTest::theWatchSeesChangesWithoutPolling_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("aliases");
    QTest::newRow("the top file edited in place") << "edit" << QStringList{"top", "extra", "a", "b", "mid"};
    QTest::newRow("the top file replaced by a rename") << "rename" << QStringList{"renamed", "a", "b"};
    QTest::newRow("an included file edited") << "include" << QStringList{"top", "a2", "b"};
    QTest::newRow("an included file replaced by a rename") << "include rename" << QStringList{"top", "a3", "b"};
    QTest::newRow("a new match of the glob") << "new match" << QStringList{"top", "a", "b", "c"};
    QTest::newRow("a named include created later") << "late" << QStringList{"top", "a", "b", "late"};
    QTest::newRow("a folder of includes created later") << "late folder" << QStringList{"top", "a", "b", "deep"};
    QTest::newRow("an included file removed") << "removed" << QStringList{"top", "a"};
}

// A watched configuration is read again when the system says a file or a
// folder changed, however the change was made; no timer runs meanwhile.
void SshConfigWatchTest::theWatchSeesChangesWithoutPolling()
{
    QFETCH(QString, change);
    QFETCH(QStringList, aliases);
    const QString config = path(QStringLiteral("config"));
    QVERIFY(writeBytes(config, "Host top\nInclude conf.d/*.conf late later.d/*.conf\n"));
    QVERIFY(writeBytes(path(QStringLiteral("conf.d/a.conf")), "Host a\n"));
    QVERIFY(writeBytes(path(QStringLiteral("conf.d/b.conf")), "Host b\n"));
    SshConfigWatch watch(nullptr, config);
    QVERIFY(watch.readNow());
    QCOMPARE(watch.aliases(), (QStringList{"top", "a", "b"}));
    watch.watchChanges();
    // The look that follows the new watches finds nothing new.
    QTRY_VERIFY(!watch.looking());
    QVERIFY(!watch.polling());
    QCOMPARE(watch.reads(), 1);
    QVERIFY(watch.watchedFiles().contains(config));
    QVERIFY(watch.watchedFolders().contains(path(QStringLiteral("conf.d"))));
    QVERIFY(!watch.findChild<QTimer*>(QStringLiteral("sshConfigTimer"))->isActive());

    const auto replace = [](const QString& file, const QByteArray& text) {
        const QString written = file + QStringLiteral(".new");
        return writeBytes(written, text) && ::rename(QFile::encodeName(written).constData(),
                                                     QFile::encodeName(file).constData()) == 0;
    };
    if (change == QLatin1String("edit")) {
        QVERIFY(writeBytes(config, "Host top extra\nInclude conf.d/*.conf late later.d/*.conf\nHost mid\n"));
    } else if (change == QLatin1String("rename")) {
        QVERIFY(replace(config, "Host renamed\nInclude conf.d/*.conf\n"));
    } else if (change == QLatin1String("include")) {
        QVERIFY(writeBytes(path(QStringLiteral("conf.d/a.conf")), "Host a2\n"));
    } else if (change == QLatin1String("include rename")) {
        QVERIFY(replace(path(QStringLiteral("conf.d/a.conf")), "Host a3\n"));
    } else if (change == QLatin1String("new match")) {
        QVERIFY(writeBytes(path(QStringLiteral("conf.d/c.conf")), "Host c\n"));
    } else if (change == QLatin1String("late")) {
        QVERIFY(writeBytes(path(QStringLiteral("late")), "Host late\n"));
    } else if (change == QLatin1String("late folder")) {
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("later.d")));
        QVERIFY(writeBytes(path(QStringLiteral("later.d/deep.conf")), "Host deep\n"));
    } else if (change == QLatin1String("removed")) {
        QVERIFY(QFile::remove(path(QStringLiteral("conf.d/b.conf"))));
    }
    QTRY_COMPARE_WITH_TIMEOUT(watch.aliases(), aliases, 20000);
    // A second change after the first is seen too: the watches follow what
    // the new reading looked at.
    QTRY_VERIFY(!watch.looking());
    QVERIFY(writeBytes(path(QStringLiteral("conf.d/z.conf")), "Host z\n"));
    const QStringList withZ = SshProfiles::read(config).aliases;
    QVERIFY(withZ.contains(QStringLiteral("z")));
    QTRY_COMPARE_WITH_TIMEOUT(watch.aliases(), withZ, 20000);
    QVERIFY(!watch.polling());
}

void SshConfigWatchTest::aFolderThatGoesIsFollowedFromAbove()
{
    // The configuration's folder removed and made again: meanwhile the
    // folder above is watched, and the file is read once it is back.
    const QString config = path(QStringLiteral("gone/config"));
    QVERIFY(writeBytes(config, "Host one\n"));
    SshConfigWatch watch(nullptr, config);
    QVERIFY(watch.readNow());
    watch.watchChanges(50);
    QTRY_VERIFY(!watch.looking());
    QVERIFY(!watch.polling());
    QVERIFY(watch.watchedFolders().contains(path(QStringLiteral("gone"))));
    QVERIFY(QDir(path(QStringLiteral("gone"))).removeRecursively());
    // Gone, the configuration's folder is followed through the one above.
    QTRY_COMPARE_WITH_TIMEOUT(watch.aliases(), QStringList(), 20000);
    QTRY_VERIFY(watch.watchedFolders().contains(dir->path()));
    QVERIFY(writeBytes(config, "Host back\n"));
    QTRY_COMPARE_WITH_TIMEOUT(watch.aliases(), QStringList{"back"}, 20000);
}

QTEST_GUILESS_MAIN(SshConfigWatchTest)
#include "SshConfigWatchTest.moc"
