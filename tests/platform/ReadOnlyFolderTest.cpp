// A folder's files read without changing the folder: refused when the folder
// is a link or open to others' writing, left alone when missing, its regular
// files listed and opened, never a link, a FIFO or a folder in their place.

#include "platform/ReadOnlyFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace vn::platform;

namespace {

// Creates or truncates the file and writes the bytes. It is true only when the open succeeds and
// the byte count written equals the size, so an empty array counts as written (0 == 0).
bool put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Makes a symbolic link at path pointing to target with POSIX symlink, so it fails when something
// already stands at path.
bool link(const QString& target, const QString& path)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
}

// The exact reason a refused folder must give, with %1 replaced by the full path passed to open;
// QCOMPARE checks it character for character.
QString refusedFolder(const QString& path)
{
    return QStringLiteral("目录 %1 不是本用户的文件夹（可能是链接或属于其他账户），已拒绝使用").arg(path);
}

} // namespace

class ReadOnlyFolderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row names one entry of the scratch folder and the Outcome expected, kept as an int so
    // the column needs no enum registration. Modes 0700 and 0755 open; a folder anyone may write
    // is refused, and so are a link (even to the private folder) and a regular file. A missing
    // path gives Missing with no reason checked.
    void folders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("named"); // the reason is the refusal naming the path
        QTest::newRow("private") << "private" << int(ReadOnlyFolder::Outcome::Opened) << false;
        QTest::newRow("readable by others") << "readable" << int(ReadOnlyFolder::Outcome::Opened) << false;
        QTest::newRow("writable by others") << "writable" << int(ReadOnlyFolder::Outcome::Refused) << true;
        QTest::newRow("a link to a folder") << "linked" << int(ReadOnlyFolder::Outcome::Refused) << true;
        QTest::newRow("a file") << "file" << int(ReadOnlyFolder::Outcome::Refused) << true;
        QTest::newRow("missing") << "missing" << int(ReadOnlyFolder::Outcome::Missing) << false;
    }
    // Every row builds all entries, then opens only the one its row names.
    void folders()
    {
        QFETCH(QString, name);
        QFETCH(int, outcome);
        QFETCH(bool, named);
        QTemporaryDir dir;
        // chmod runs after mkdir because mkdir's mode is narrowed by the umask: with a umask of
        // 022, 0777 would become 0755 and the "writable" row would test nothing.
        for (const auto& [folder, mode] : {std::pair{"private", 0700}, {"readable", 0755}, {"writable", 0777}}) {
            QVERIFY(QDir().mkdir(dir.filePath(QLatin1String(folder))));
            QVERIFY(::chmod(QFile::encodeName(dir.filePath(QLatin1String(folder))).constData(), mode_t(mode)) == 0);
        }
        // The link points at the 0700 folder, so its refusal can only come from being a link.
        QVERIFY(link(dir.filePath(QStringLiteral("private")), dir.filePath(QStringLiteral("linked"))));
        QVERIFY(put(dir.filePath(QStringLiteral("file")), "x"));

        ReadOnlyFolder folder;
        QString why;
        const QString path = dir.filePath(name);
        QCOMPARE(int(folder.open(path, &why)), outcome);
        // isOpen must be true exactly when the outcome is Opened; a refused or missing folder
        // leaves the object unopened.
        QCOMPARE(folder.isOpen(), outcome == int(ReadOnlyFolder::Outcome::Opened));
        if (named)
            QCOMPARE(why, refusedFolder(path));
        // Nothing is made or narrowed.
        QCOMPARE(QFileInfo::exists(path), name != QLatin1String("missing"));
    }

    // Puts five entries in one folder, all with ordinary-looking names: two regular files, a link
    // leading into a second temporary folder, a FIFO and a subfolder.
    void filesAndWhatStandsInTheirPlace()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        QVERIFY(put(dir.filePath(QStringLiteral("a.rec")), "0123456789"));
        // Even an empty file with another suffix is listed, so the listing keeps regular files
        // whatever their size or suffix.
        QVERIFY(put(dir.filePath(QStringLiteral("b.log")), ""));
        QVERIFY(put(outside.filePath(QStringLiteral("secret")), "secret"));
        QVERIFY(link(outside.filePath(QStringLiteral("secret")), dir.filePath(QStringLiteral("c.rec"))));
        QVERIFY(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("d.rec"))).constData(), 0600) == 0);
        QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral("e.rec"))));

        ReadOnlyFolder folder;
        QString why;
        QCOMPARE(folder.open(dir.path(), &why), ReadOnlyFolder::Outcome::Opened);
        QStringList names;
        // A limit of 100 is well above the five entries, so nothing is cut; only a.rec and b.log
        // may come back.
        for (const FolderEntry& entry : folder.list(100))
            names.append(entry.name);
        // Sorted because the test assumes no listing order.
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("a.rec"), QStringLiteral("b.log")}));
        bool cut = false;
        // With a limit of 1, one of the two regular files is returned and cut reports that more
        // were left.
        QCOMPARE(folder.list(1, &cut).size(), std::size_t(1));
        QVERIFY(cut);

        FolderFile file = folder.openFile(QStringLiteral("a.rec"), &why);
        QVERIFY(file.isOpen());
        QCOMPARE(file.size(), qint64(10));
        // readAt takes an offset and a length: bytes 3 to 6 of "0123456789" are "3456".
        QCOMPARE(file.readAt(3, 4), QByteArray("3456"));
        // Asking 100 bytes at offset 8 returns only the 2 that remain.
        QCOMPARE(file.readAt(8, 100), QByteArray("89"));
        // An offset past the end (20 > 10) gives an empty array, not a failure.
        QCOMPARE(file.readAt(20, 4), QByteArray());
        // It grows as it is written.
        QFile more(dir.filePath(QStringLiteral("a.rec")));
        QVERIFY(more.open(QIODevice::Append));
        more.write("ab");
        more.close();
        // Two bytes appended after opening give 12, so size reports the file as it is now, not as
        // it was at opening.
        QCOMPARE(file.size(), qint64(12));

        // Names that must not open, each with its exact reason. c.rec is refused for being a link
        // although its target is a regular file, d.rec and e.rec share the not-regular reason, and
        // gone.rec was never made.
        const struct {
            const char* name;
            QString why;
        } refused[] = {
            {"c.rec", QStringLiteral("c.rec 是链接，已拒绝读取")},
            {"d.rec", QStringLiteral("d.rec 不是普通文件，已拒绝读取")},
            {"e.rec", QStringLiteral("e.rec 不是普通文件，已拒绝读取")},
            {"gone.rec", QStringLiteral("gone.rec 已不存在")},
        };
        for (const auto& each : refused) {
            QVERIFY2(!folder.openFile(QLatin1String(each.name), &why).isOpen(), each.name);
            QCOMPARE(why, each.why);
        }
        // Names that are not one plain entry of this folder: a step to the parent, dot, dot-dot,
        // the empty string and an absolute path to a real file outside. Each is refused with a
        // reason sharing one prefix, distinct from the reasons above.
        for (const QString& name : {QStringLiteral("../a.rec"), QStringLiteral("."), QStringLiteral(".."), QString(),
                                    outside.filePath(QStringLiteral("secret"))}) {
            QVERIFY2(!folder.openFile(name, &why).isOpen(), qPrintable(name));
            QVERIFY2(why.startsWith(QStringLiteral("文件名")), qPrintable(why));
        }
    }
};

// Builds main with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(ReadOnlyFolderTest)
#include "ReadOnlyFolderTest.moc"
