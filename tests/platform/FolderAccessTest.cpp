#include "platform/FolderAccess.h"

#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

using vn::platform::FolderFailure;
using vn::platform::folderWriteFailure;
using vn::platform::makeFolders;

// Folders made and written as the system allows, and when it does not, the
// folder concerned and the system's own reason.
class FolderAccessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void missingFoldersAreMade()
    {
        QTemporaryDir top;
        const QString deep = top.filePath(QStringLiteral("a/b/c"));
        QVERIFY(!makeFolders(deep));
        QVERIFY(QFileInfo(deep).isDir());
        // Made already: nothing to do, nothing failed.
        QVERIFY(!makeFolders(deep));
    }

    // A file where a folder has to go: the file is named, not the folder
    // asked for, and the cause is that it is no folder.
    void theFolderThatCouldNotBeMadeIsNamed()
    {
        QTemporaryDir top;
        const QString file = top.filePath(QStringLiteral("file"));
        QVERIFY(vn::test::writeBytes(file, "x"));
        const FolderFailure failure = makeFolders(file + QStringLiteral("/inner/deeper"));
        QCOMPARE(failure.code, ENOTDIR);
        QCOMPARE(failure.folder, file);
        QVERIFY(!QFileInfo::exists(file + QStringLiteral("/inner")));
    }

    void aWritableFolderIsLeftAsItWas()
    {
        QTemporaryDir top;
        QVERIFY(!folderWriteFailure(top.path()));
        QCOMPARE(QDir(top.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        const QString made = top.filePath(QStringLiteral("made/here"));
        QVERIFY(!folderWriteFailure(made));
        QCOMPARE(QDir(made).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // No room for a byte (a file size limit stands in for a full disk, and
    // stops root as well): the probe writes, so it finds out.
    void noRoomForAByteIsSaid()
    {
        QTemporaryDir top;
        vn::test::FileSizeLimit nothing(0);
        const FolderFailure failure = folderWriteFailure(top.path());
        QCOMPARE(failure.code, EFBIG);
        QCOMPARE(failure.folder, top.path());
    }
};

QTEST_GUILESS_MAIN(FolderAccessTest)
#include "FolderAccessTest.moc"
