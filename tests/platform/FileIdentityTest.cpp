#include "platform/FileIdentity.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include <unistd.h>

using vn::platform::fileIdentity;
using vn::platform::realFilePath;

namespace {

// A tree of names for one file and its folder, in a folder of the test's:
//   real/settings.json         the file
//   real/sub/                  a folder beside it
//   file-link -> real/settings.json, relative-link -> ../real/settings.json (from links/)
//   folder-link -> real, chain -> file-link, loop-a <-> loop-b
//   pending -> real/new.json   (not made yet)
//   hard.json                  a second name of real/settings.json
class Tree {
public:
    Tree()
    {
        base = QDir(dir.path()).canonicalPath();
        QDir().mkpath(at(QStringLiteral("real/sub")));
        QDir().mkpath(at(QStringLiteral("links")));
        vn::test::writeBytes(at(QStringLiteral("real/settings.json")), "{}");
        link(QStringLiteral("real/settings.json"), QStringLiteral("file-link"));
        link(QStringLiteral("../real/settings.json"), QStringLiteral("links/relative-link"));
        link(at(QStringLiteral("real")), QStringLiteral("folder-link"));
        link(QStringLiteral("file-link"), QStringLiteral("chain"));
        link(QStringLiteral("loop-b"), QStringLiteral("loop-a"));
        link(QStringLiteral("loop-a"), QStringLiteral("loop-b"));
        link(QStringLiteral("real/new.json"), QStringLiteral("pending"));
        ::link(QFile::encodeName(at(QStringLiteral("real/settings.json"))).constData(),
               QFile::encodeName(at(QStringLiteral("hard.json"))).constData());
    }

    QString at(const QString& relative) const { return base + QLatin1Char('/') + relative; }

private:
    void link(const QString& target, const QString& name)
    {
        QFile::link(target, at(name));
    }

    QTemporaryDir dir;
    QString base;
};

} // namespace

class FileIdentityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void realPaths_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("real");
        QTest::newRow("the file") << "real/settings.json" << "real/settings.json";
        QTest::newRow("a link to the file") << "file-link" << "real/settings.json";
        QTest::newRow("a relative link in another folder") << "links/relative-link" << "real/settings.json";
        QTest::newRow("a link to that link") << "chain" << "real/settings.json";
        QTest::newRow("a linked folder") << "folder-link/settings.json" << "real/settings.json";
        QTest::newRow("dot and dot-dot") << "real/./sub/../settings.json" << "real/settings.json";
        // ".." after a linked folder leaves the folder it links to, as the system reads it.
        QTest::newRow("dot-dot after a linked folder") << "folder-link/sub/../settings.json" << "real/settings.json";
        QTest::newRow("a file not made yet") << "folder-link/later.json" << "real/later.json";
        QTest::newRow("folders not made yet") << "folder-link/a/b/../c.json" << "real/a/c.json";
        QTest::newRow("a link to a file not made yet") << "pending" << "real/new.json";
        QTest::newRow("a hard link is a name of its own") << "hard.json" << "hard.json";
        QTest::newRow("a loop of links is taken as written") << "loop-a" << "loop-a";
    }

    void realPaths()
    {
        QFETCH(QString, given);
        QFETCH(QString, real);
        const Tree tree;
        QCOMPARE(realFilePath(tree.at(given)), tree.at(real));
    }

    void relativePathsFromTheWorkingFolder()
    {
        const Tree tree;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(tree.at(QStringLiteral("links"))));
        const QString real = realFilePath(QStringLiteral("../folder-link/settings.json"));
        QDir::setCurrent(previous);
        QCOMPARE(real, tree.at(QStringLiteral("real/settings.json")));
        QCOMPARE(realFilePath(QStringLiteral("/")), QStringLiteral("/"));
    }

    // Every name of one file has its identity; another file has another, and
    // a file put in place of a name (as a whole-file save does) is a new one.
    void identities()
    {
        const Tree tree;
        const auto file = fileIdentity(tree.at(QStringLiteral("real/settings.json")));
        QVERIFY(file);
        QCOMPARE(file->links, quint64(2));
        for (const char* name : {"hard.json", "file-link", "folder-link/settings.json"}) {
            const auto same = fileIdentity(tree.at(QString::fromLatin1(name)));
            QVERIFY2(same && same->sameFile(*file), name);
            QCOMPARE(same->key(), file->key());
        }
        QVERIFY(!fileIdentity(tree.at(QStringLiteral("pending"))));
        QVERIFY(!fileIdentity(tree.at(QStringLiteral("real/missing.json"))));

        QVERIFY(vn::test::writeBytes(tree.at(QStringLiteral("real/other.json")), "{}"));
        const auto other = fileIdentity(tree.at(QStringLiteral("real/other.json")));
        QVERIFY(other && !other->sameFile(*file));
        QCOMPARE(::rename(QFile::encodeName(tree.at(QStringLiteral("real/other.json"))).constData(),
                          QFile::encodeName(tree.at(QStringLiteral("real/settings.json"))).constData()),
                 0);
        const auto replaced = fileIdentity(tree.at(QStringLiteral("real/settings.json")));
        QVERIFY(replaced && replaced->sameFile(*other) && !replaced->sameFile(*file));
        // The old file lives on under its other name.
        const auto kept = fileIdentity(tree.at(QStringLiteral("hard.json")));
        QVERIFY(kept && kept->sameFile(*file));
        QCOMPARE(kept->links, quint64(1));
    }
};

QTEST_GUILESS_MAIN(FileIdentityTest)
#include "FileIdentityTest.moc"
