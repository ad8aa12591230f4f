#include "platform/WholeFileWriter.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

#include <memory>

using namespace vn;
using vn::test::readBytes;
using vn::test::writeBytes;

// Whole files written on a thread of their own, for a window that must not
// wait for the disk.
class WholeFileWriterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theLastBytesGivenArePutInPlace();
    void foldersAreMadeAndPathsKeptApart();
    void aFailureIsReportedOnceOnTheWritersThread();
    void finishReportsFailuresBeforeItReturns();
    void nothingHandedOverIsLostWithTheWriter();
};

void WholeFileWriterTest::theLastBytesGivenArePutInPlace()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("settings.json"));
    WholeFileWriter writer;
    // Some of these are written, the rest replaced while they wait: the file
    // ends with the last either way, never an older one written after it.
    for (int version = 0; version < 200; ++version)
        writer.save(path, QByteArray("version ") + QByteArray::number(version));
    writer.finish();
    QVERIFY(!writer.busy());
    QCOMPARE(readBytes(path), QByteArray("version 199"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.json"});
}

void WholeFileWriterTest::foldersAreMadeAndPathsKeptApart()
{
    QTemporaryDir folder;
    const QString first = folder.filePath(QStringLiteral("a/b/first.json"));
    const QString second = folder.filePath(QStringLiteral("second.json"));
    WholeFileWriter writer;
    QSignalSpy failed(&writer, &WholeFileWriter::failed);
    writer.save(first, "1");
    writer.save(second, "2");
    writer.save(first, "3");
    writer.finish();
    QCOMPARE(readBytes(first), QByteArray("3"));
    QCOMPARE(readBytes(second), QByteArray("2"));
    QCoreApplication::processEvents();
    QCOMPARE(failed.count(), 0);
}

void WholeFileWriterTest::aFailureIsReportedOnceOnTheWritersThread()
{
    QTemporaryDir folder;
    // A file where the folder should be: neither the folder nor the file can
    // be made, whoever runs the test.
    writeBytes(folder.filePath(QStringLiteral("blocker")), "a file, not a folder");
    const QString path = folder.filePath(QStringLiteral("blocker/settings.json"));
    WholeFileWriter writer;
    QSignalSpy failed(&writer, &WholeFileWriter::failed);
    Qt::HANDLE reportedOn = nullptr;
    connect(&writer, &WholeFileWriter::failed, this, [&reportedOn] { reportedOn = QThread::currentThreadId(); });
    writer.save(path, "lost");
    QVERIFY(failed.wait());
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), path);
    QVERIFY(!failed.at(0).at(1).toString().isEmpty());
    QCOMPARE(reportedOn, QThread::currentThreadId());
    QCoreApplication::processEvents();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(readBytes(folder.filePath(QStringLiteral("blocker"))), QByteArray("a file, not a folder"));
}

void WholeFileWriterTest::finishReportsFailuresBeforeItReturns()
{
    QTemporaryDir folder;
    writeBytes(folder.filePath(QStringLiteral("blocker")), "x");
    WholeFileWriter writer;
    QSignalSpy failed(&writer, &WholeFileWriter::failed);
    writer.save(folder.filePath(QStringLiteral("blocker/one.json")), "1");
    writer.save(folder.filePath(QStringLiteral("fine.json")), "2");
    writer.finish();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(readBytes(folder.filePath(QStringLiteral("fine.json"))), QByteArray("2"));
    // The report the writer's thread had posted finds nothing left to say.
    QCoreApplication::processEvents();
    QCOMPARE(failed.count(), 1);
}

void WholeFileWriterTest::nothingHandedOverIsLostWithTheWriter()
{
    QTemporaryDir folder;
    const QByteArray large(4 << 20, 'w');
    {
        auto writer = std::make_unique<WholeFileWriter>();
        for (int index = 0; index < 5; ++index)
            writer->save(folder.filePath(QStringLiteral("file-%1").arg(index)), large + QByteArray::number(index));
    }
    for (int index = 0; index < 5; ++index)
        QCOMPARE(readBytes(folder.filePath(QStringLiteral("file-%1").arg(index))), large + QByteArray::number(index));
}

QTEST_GUILESS_MAIN(WholeFileWriterTest)
#include "WholeFileWriterTest.moc"
