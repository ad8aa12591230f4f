/*
 * Checks readBounded against each kind of thing that can sit at a path. The helper place builds a
 * regular file, link, FIFO, socket, folder or device reference in a temporary folder. Table-driven
 * slots then compare the returned outcome, bytes and error text with what that kind should give,
 * with and without the NoFollow and CutAtCap options. Extra cases cover /proc files that report no
 * size, and a file this process may not read.
 */
#include "platform/BoundedFile.h"

#include "tests/support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace vn;
using Outcome = BoundedRead::Outcome;

// Lets Outcome be a column type in the QTest data tables and be pulled out with QFETCH.
Q_DECLARE_METATYPE(BoundedRead::Outcome)

namespace {

// The expected error text in whatIsRead_data spells this value out, and the cut rows expect
// exactly this many bytes, so those must change with it.
constexpr qint64 Cap = 1000;

// What sits at the path the reader is given; each kind made in `folder`.
QString place(const QString& folder, const QString& kind)
{
    // Every kind is made under the same name, so each row's path differs only in what it points
    // at.
    const QString path = folder + QStringLiteral("/config");
    const QByteArray native = QFile::encodeName(path);
    // Relative targets such as "real" or "pipe" resolve against the link's own folder, so they
    // find siblings made in `folder`.
    const auto link = [&](const QByteArray& target) { return ::symlink(target.constData(), native.constData()) == 0; };
    // Stays false for an unknown kind, so a misspelled row gets an empty path and fails its
    // QVERIFY2 rather than reading nothing.
    bool made = false;
    if (kind == QLatin1String("regular")) {
        made = vn::test::writeBytes(path, "host = 1\n");
    } else if (kind == QLatin1String("empty")) {
        made = vn::test::writeBytes(path, QByteArray());
    } else if (kind == QLatin1String("exactly the cap")) {
        made = vn::test::writeBytes(path, QByteArray(Cap, 'c'));
    } else if (kind == QLatin1String("one byte over")) {
        made = vn::test::writeBytes(path, QByteArray(Cap + 1, 'c'));
    } else if (kind == QLatin1String("64 MiB, sparse")) {
        QFile file(path);
        // Resizing without writing leaves a file 64 MiB long that reads back as zeros, which the
        // "64 MiB, cut" row relies on.
        made = file.open(QIODevice::WriteOnly) && file.resize(64 * 1024 * 1024);
    } else if (kind == QLatin1String("link to a regular file")) {
        made = vn::test::writeBytes(folder + QStringLiteral("/real"), "host = 1\n") && link("real");
    } else if (kind == QLatin1String("dangling link")) {
        made = link("gone");
    } else if (kind == QLatin1String("missing")) {
        // Nothing is created, but the path is still returned so the reader is pointed at a name
        // that does not exist.
        made = true;
    } else if (kind == QLatin1String("folder")) {
        made = ::mkdir(native.constData(), 0700) == 0;
    } else if (kind == QLatin1String("FIFO")) {
        made = ::mkfifo(native.constData(), 0600) == 0;
    } else if (kind == QLatin1String("link to a FIFO")) {
        made = ::mkfifo(QFile::encodeName(folder + QStringLiteral("/pipe")).constData(), 0600) == 0 && link("pipe");
    } else if (kind == QLatin1String("link to /dev/zero")) {
        made = link("/dev/zero");
    } else if (kind == QLatin1String("/dev/null")) {
        // Uses the system's own node rather than one in `folder`, so no config name is involved.
        return QStringLiteral("/dev/null");
    } else if (kind == QLatin1String("socket")) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than sun_path holds, so the zero-initialised address stays
        // terminated.
        std::strncpy(address.sun_path, native.constData(), sizeof address.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        made = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // Binding left a socket node at the path; closing the descriptor does not remove it, and
        // the node is what the reader meets.
        if (fd >= 0)
            ::close(fd);
    }
    return made ? path : QString();
}

} // namespace

class BoundedFileTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void whatIsRead_data();
    void whatIsRead();
    void fileLargerThanItsSizeSaysIsCutAtTheCap();
    void options_data();
    void options();
    void unreadableFileSaysWhy();
};

void BoundedFileTest::whatIsRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");

    const QString notRegular = QStringLiteral("不是普通文件，而是%1");
    const QString tooLarge = QStringLiteral("文件超出 1000 字节的大小上限");
    // Error is an empty string on every row whose outcome is Read.
    QTest::newRow("regular") << "regular" << Outcome::Read << QByteArray("host = 1\n") << QString();
    QTest::newRow("empty") << "empty" << Outcome::Read << QByteArray() << QString();
    QTest::newRow("exactly the cap") << "exactly the cap" << Outcome::Read << QByteArray(Cap, 'c') << QString();
    QTest::newRow("one byte over") << "one byte over" << Outcome::TooLarge << QByteArray() << tooLarge;
    // The file's size alone exceeds the cap, and the expected bytes are empty, as on every
    // TooLarge row.
    QTest::newRow("64 MiB") << "64 MiB, sparse" << Outcome::TooLarge << QByteArray() << tooLarge;
    QTest::newRow("link to a regular file") << "link to a regular file" << Outcome::Read << QByteArray("host = 1\n")
                                            << QString();
    QTest::newRow("missing") << "missing" << Outcome::Missing << QByteArray() << QStringLiteral("文件不存在");
    // A link whose target is gone reads as Missing, the same as no file at all, when links are
    // followed.
    QTest::newRow("dangling link") << "dangling link" << Outcome::Missing << QByteArray()
                                   << QStringLiteral("文件不存在");
    QTest::newRow("folder") << "folder" << Outcome::NotRegular << QByteArray() << notRegular.arg("文件夹");
    QTest::newRow("FIFO") << "FIFO" << Outcome::NotRegular << QByteArray() << notRegular.arg("命名管道");
    // A link is judged by what it leads to: this row and the FIFO row expect the same outcome and
    // text.
    QTest::newRow("link to a FIFO") << "link to a FIFO" << Outcome::NotRegular << QByteArray()
                                    << notRegular.arg("命名管道");
    QTest::newRow("link to /dev/zero") << "link to /dev/zero" << Outcome::NotRegular << QByteArray()
                                       << notRegular.arg("设备文件");
    QTest::newRow("/dev/null") << "/dev/null" << Outcome::NotRegular << QByteArray() << notRegular.arg("设备文件");
    QTest::newRow("socket") << "socket" << Outcome::NotRegular << QByteArray() << notRegular.arg("套接字");
}

void BoundedFileTest::whatIsRead()
{
    QFETCH(QString, kind);
    QFETCH(Outcome, outcome);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QTemporaryDir folder;
    const QString path = place(folder.path(), kind);
    // An empty path means place failed, and the kind is printed so the failing row is named.
    QVERIFY2(!path.isEmpty(), qPrintable(kind));
    // A FIFO opened for reading the ordinary way would wait here for a writer.
    const BoundedRead read = readBounded(path, Cap);
    QCOMPARE(read.outcome, outcome);
    // ok() is checked to be true exactly for Read, and false for every other outcome.
    QCOMPARE(read.ok(), outcome == Outcome::Read);
    QCOMPARE(read.bytes, bytes);
    QCOMPARE(read.error, error);
}

void BoundedFileTest::fileLargerThanItsSizeSaysIsCutAtTheCap()
{
    // The system's own files say they are empty and still hold text, as a
    // file that grows while it is read does: the reader stops past the cap.
    const QString path = QStringLiteral("/proc/self/status");
    // ConfigurationFileCap is taken to be large enough for the whole status text, which begins
    // with its Name: line.
    const BoundedRead whole = readBounded(path, ConfigurationFileCap);
    QVERIFY(whole.ok());
    QVERIFY(whole.bytes.startsWith("Name:"));
    QVERIFY(whole.bytes.size() > 20);
    // A 20-byte cap is below the text's size, checked just above, so without CutAtCap it yields
    // TooLarge and no partial bytes.
    const BoundedRead cut = readBounded(path, 20);
    QCOMPARE(cut.outcome, Outcome::TooLarge);
    QVERIFY(cut.bytes.isEmpty());
    QCOMPARE(cut.error, QStringLiteral("文件超出 20 字节的大小上限"));
}

void BoundedFileTest::options_data()
{
    QTest::addColumn<QString>("kind");
    // Carried as an int and turned back into BoundedReadOptions in options().
    QTest::addColumn<int>("options");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QByteArray>("bytes");
    const int noFollow = int(BoundedReadOption::NoFollow);
    const int cut = int(BoundedReadOption::CutAtCap);
    QTest::newRow("regular, not followed") << "regular" << noFollow << Outcome::Read << QByteArray("host = 1\n");
    // With NoFollow the link itself is what is judged, so a link to a good file is NotRegular.
    QTest::newRow("link, not followed") << "link to a regular file" << noFollow << Outcome::NotRegular << QByteArray();
    // Unlike the followed case, where a dangling link is Missing, here it is NotRegular like any
    // other link.
    QTest::newRow("dangling link, not followed") << "dangling link" << noFollow << Outcome::NotRegular << QByteArray();
    // CutAtCap turns TooLarge into Read and keeps the first 1000 bytes.
    QTest::newRow("one byte over, cut") << "one byte over" << cut << Outcome::Read << QByteArray(Cap, 'c');
    QTest::newRow("64 MiB, cut") << "64 MiB, sparse" << cut << Outcome::Read << QByteArray(Cap, '\0');
    // Cutting applies only to regular files: a FIFO is still refused.
    QTest::newRow("FIFO, cut and not followed") << "FIFO" << (cut | noFollow) << Outcome::NotRegular << QByteArray();
}

// A lock file in a folder every account writes is read without following a
// planted link, and only as far as it matters.
void BoundedFileTest::options()
{
    QFETCH(QString, kind);
    QFETCH(int, options);
    QFETCH(Outcome, outcome);
    QFETCH(QByteArray, bytes);
    QTemporaryDir folder;
    const QString path = place(folder.path(), kind);
    QVERIFY2(!path.isEmpty(), qPrintable(kind));
    const BoundedRead read = readBounded(path, Cap, BoundedReadOptions(options));
    QCOMPARE(read.outcome, outcome);
    QCOMPARE(read.bytes, bytes);
    // The FIFO row is refused as a pipe, not a link, so only the link rows have their text checked
    // here.
    if (outcome == Outcome::NotRegular && kind != QLatin1String("FIFO"))
        QCOMPARE(read.error, QStringLiteral("不是普通文件，而是符号链接"));

    // The system's own tables, whose length nobody chooses, are read as far as the cap.
    const BoundedRead status = readBounded(QStringLiteral("/proc/self/status"), 20, BoundedReadOption::CutAtCap);
    // With CutAtCap the 20-byte read succeeds where the same read without it was TooLarge.
    QVERIFY(status.ok());
    QCOMPARE(status.bytes.size(), qsizetype(20));
    QVERIFY(status.bytes.startsWith("Name:"));
}

void BoundedFileTest::unreadableFileSaysWhy()
{
    // Root ignores the permission bits, so the read would succeed and the Failed outcome could not
    // be shown.
    if (::geteuid() == 0)
        QSKIP("running as root: file permissions do not stop this process");
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("secret"));
    QVERIFY(vn::test::writeBytes(path, "x"));
    // The owner may write but not read, so opening for reading fails.
    QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    const BoundedRead read = readBounded(path, Cap);
    QCOMPARE(read.outcome, Outcome::Failed);
    // Only the start of the message is fixed; the rest carries the system's reason.
    QVERIFY2(read.error.startsWith(QStringLiteral("无法读取文件：")), qPrintable(read.error));
}

// Builds main without a GUI application, since nothing here needs a display.
QTEST_GUILESS_MAIN(BoundedFileTest)
#include "BoundedFileTest.moc"
