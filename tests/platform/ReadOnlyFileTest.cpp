/*
 * Checks lookAtFile, which sorts a path into regular, missing, link or other without opening it.
 * ReadOnlyFile opens only a regular file: a missing one gives ENOENT, a FIFO or folder gives
 * ENODEV, and any link gives ELOOP. Then it checks that reads at offsets see bytes appended after
 * opening, that a move leaves the source closed, and that a closed file reports EBADF.
 */
#include "platform/ReadOnlyFile.h"

#include "tests/support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace vn;
using namespace vn::platform;

// Lets FileKind serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(vn::platform::FileKind)

// A regular file held open to read at offsets: what is not a regular file,
// or is a link, is told apart before anything is opened and refused when it
// is; nothing waits on a FIFO; a file that grows is read as it grows.
class ReadOnlyFileTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void kinds_data()
    {
        QTest::addColumn<QString>("thing");
        QTest::addColumn<FileKind>("kind");
        // 0 means open is expected to succeed and leave the error untouched.
        QTest::addColumn<int>("openError");
        QTest::newRow("regular") << "regular" << FileKind::Regular << 0;
        QTest::newRow("missing") << "missing" << FileKind::Missing << ENOENT;
        QTest::newRow("a fifo") << "fifo" << FileKind::NotRegular << ENODEV;
        QTest::newRow("a folder") << "folder" << FileKind::NotRegular << ENODEV;
        // A link is classed as Link and refused whatever it points at, even a device.
        QTest::newRow("a link to a device") << "zero" << FileKind::Link << ELOOP;
        QTest::newRow("a link to a file") << "link" << FileKind::Link << ELOOP;
    }
    void kinds()
    {
        QFETCH(QString, thing);
        QFETCH(FileKind, kind);
        QFETCH(int, openError);
        const QString path = m_dir.filePath(thing);
        if (thing == QLatin1String("regular"))
            QVERIFY(test::writeBytes(path, "0123456789"));
        else if (thing == QLatin1String("link"))
            QVERIFY(test::writeBytes(m_dir.filePath(QStringLiteral("target")), "x") && QFile::link(m_dir.filePath(QStringLiteral("target")), path));
        else if (thing != QLatin1String("missing"))
            QVERIFY(test::placeInTheWay(thing, path));
        // The kind is found by looking at the path, before any open.
        QCOMPARE(lookAtFile(path).kind, kind);
        ReadOnlyFile file;
        int error = 0;
        // open returns false on failure and sets the error.
        QCOMPARE(file.open(path, &error), openError == 0);
        QCOMPARE(error, openError);
        QCOMPARE(file.isOpen(), openError == 0);
    }

    void readsAtOffsetsAsTheFileGrows()
    {
        const QString path = m_dir.filePath(QStringLiteral("growing"));
        QVERIFY(test::writeBytes(path, "0123456789"));
        ReadOnlyFile file;
        QVERIFY(file.open(path, nullptr));
        QCOMPARE(file.size(), 10);
        char buffer[8] = {};
        // Asks for 8 bytes at offset 6 of a 10-byte file and gets back the 4 that remain.
        QCOMPARE(file.readAt(6, buffer, 8, nullptr), 4);
        QCOMPARE(QByteArray(buffer, 4), QByteArray("6789"));
        // Reading at the end returns 0, not an error.
        QCOMPARE(file.readAt(10, buffer, 8, nullptr), 0);
        QFile more(path);
        QVERIFY(more.open(QIODevice::Append));
        QCOMPARE(more.write("abc"), 3);
        more.close();
        // size sees the 3 bytes appended through another handle, so it is read afresh each time.
        QCOMPARE(file.size(), 13);
        QCOMPARE(file.readAt(10, buffer, 8, nullptr), 3);
        QCOMPARE(QByteArray(buffer, 3), QByteArray("abc"));
        ReadOnlyFile moved = std::move(file);
        // The moved-from file is left closed, and only the new object holds the file open.
        QVERIFY(!file.isOpen());
        QVERIFY(moved.isOpen());
        moved.close();
        int error = 0;
        // A read after close returns -1 and reports EBADF.
        QCOMPARE(moved.readAt(0, buffer, 1, &error), -1);
        QCOMPARE(error, EBADF);
    }
};

QTEST_GUILESS_MAIN(ReadOnlyFileTest)
#include "ReadOnlyFileTest.moc"
