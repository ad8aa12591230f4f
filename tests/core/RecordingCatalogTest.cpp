// The recording folder as the catalog lists it: good parts with their times
// and connection, and everything a folder may hold besides that it passes
// over without blocking or believing it (a part cut short by a crash, a link
// planted in the folder, a FIFO, a huge line, garbage).

#include "core/RecordingCatalog.h"
#include "core/RecordingTimes.h"
#include "platform/ReadOnlyFolder.h"
#include "tests/support/RecordingMaker.h"
#include "tests/support/ScopedVariable.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimeZone>

#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

using namespace vn;
using vn::test::RecordingMaker;

namespace {

// Connection keys matched against header.key. KeyA goes to both Board A parts, so partsOf(KeyA)
// must return exactly those two, and KeyB goes only to the Link B part.
const QString KeyA = QStringLiteral("serial:/dev/ttyusb0");
const QString KeyB = QStringLiteral("tcp-client:10.0.0.2:9000::0");

// Turns a clock time on the fixed test day into epoch milliseconds at a fixed +08:00 offset, so
// the expected values do not depend on the host's zone. For example, at(16, 20, 1, 123) is the
// instant the part's JSON later prints as 16:20:01.123+08:00.
qint64 at(int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(2026, 12, 14), QTime(hour, minute, second, ms), QTimeZone(8 * 3600)).toMSecsSinceEpoch();
}

// Makes path a symbolic link to target with POSIX symlink and returns false on any failure, so the
// QVERIFY around each call stops the test rather than running it on a folder without the link.
bool link(const QString& target, const QString& path)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
}

} // namespace

// m_zone sets TZ for the object's lifetime, and initTestCase calls tzset so the C library rereads
// it before any listing renders local times.
class RecordingCatalogTest : public QObject {
    Q_OBJECT

    test::ScopedVariable m_zone{"TZ", "Asia/Shanghai"};

private Q_SLOTS:
    void initTestCase() { ::tzset(); }

    // Three parts across two days and two connections. The listing must order them by time rather
    // than by name, so Link B (18:00 on the first day) sorts between Board A's first-day part and
    // its next-day successor.
    void goodPartsInTimeOrder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The first record is an Open marker at 16:20:01.123 and the last an rx at 23:59:59.999.
        // These become firstMs and lastMs below, so a marker counts as a part's first record.
        RecordingMaker first(QStringLiteral("Board A"), KeyA, at(16, 20, 1, 123));
        first.marker(at(16, 20, 1, 123), recording::Event::Open, QStringLiteral("已连接"))
            .rx(at(16, 20, 1, 130), "U-Boot 2024.01")
            .rx(at(23, 59, 59, 999), "last of the day");
        QVERIFY(first.write(dir.path(), QStringLiteral("Board A_2026-12-14")));
        // Part number 2 with the first part's .rec named as previous. These header fields are
        // checked through partsOf below.
        RecordingMaker second(QStringLiteral("Board A"), KeyA, at(0, 0, 0) + 86400000, 2,
                              QStringLiteral("Board A_2026-12-14.rec"));
        second.rx(at(0, 0, 0, 5) + 86400000, "first of the next day");
        QVERIFY(second.write(dir.path(), QStringLiteral("Board A_2026-12-15")));
        RecordingMaker other(QStringLiteral("Link B"), KeyB, at(18, 0, 0), 1, QString(), QStringLiteral("tcp-client"));
        other.rx(at(18, 0, 0, 1), "hello");
        QVERIFY(other.write(dir.path(), QStringLiteral("Link B_2026-12-14")));

        // listFolder is the synchronous call under test. With only well-formed parts, both error
        // and skipped must stay empty.
        const RecordingListing listing = recording::listFolder(dir.path());
        QVERIFY2(listing.error.isEmpty(), qPrintable(listing.error));
        QVERIFY2(listing.skipped.isEmpty(), qPrintable(listing.skipped.join('\n')));
        QCOMPARE(listing.parts.size(), std::size_t(3));
        QCOMPARE(listing.parts[0].stem, QStringLiteral("Board A_2026-12-14"));
        QCOMPARE(listing.parts[1].stem, QStringLiteral("Link B_2026-12-14"));
        QCOMPARE(listing.parts[2].stem, QStringLiteral("Board A_2026-12-15"));

        const RecordingPart& part = listing.parts[0];
        QCOMPARE(part.recFile, QStringLiteral("Board A_2026-12-14.rec"));
        QCOMPARE(part.logFile, QStringLiteral("Board A_2026-12-14.log"));
        // recBytes and logBytes must equal exactly what the maker wrote to each file.
        QCOMPARE(part.recBytes, qint64(first.rec.size()));
        QCOMPARE(part.logBytes, qint64(first.log.size()));
        QCOMPARE(part.header.key, KeyA);
        QCOMPARE(part.header.page, QStringLiteral("Board A"));
        QCOMPARE(part.firstMs, at(16, 20, 1, 123));
        QCOMPARE(part.lastMs, at(23, 59, 59, 999));
        QVERIFY(!part.cutShort);
        QVERIFY(part.note.isEmpty());
        // overlaps takes a millisecond window. 23:00–23:30 lies inside 16:20:01.123–23:59:59.999,
        // so it overlaps.
        QVERIFY(part.overlaps(at(23, 0, 0), at(23, 30, 0)));
        // A window whose end equals firstMs exactly does not count as overlapping.
        QVERIFY(!part.overlaps(at(10, 0, 0), at(16, 20, 1, 123)));
        // A window of -1 to -1 counts as overlapping this part.
        QVERIFY(part.overlaps(-1, -1));

        // json() reports the .log name under "file", both times as ISO text with the +08:00
        // offset, and size equal to bytes().
        const QJsonObject json = part.json();
        QCOMPARE(json.value("file").toString(), part.logFile);
        QCOMPARE(json.value("first_time").toString(), QStringLiteral("2026-12-14T16:20:01.123+08:00"));
        QCOMPARE(json.value("last_time").toString(), QStringLiteral("2026-12-14T23:59:59.999+08:00"));
        QCOMPARE(json.value("size").toInteger(), part.bytes());

        // A connection's parts by its key, after a restart as before.
        const std::vector<RecordingPart> ofA = listing.partsOf(KeyA);
        // KeyA's two parts come back in time order, so the second one holds part 2 and its
        // previous link.
        QCOMPARE(ofA.size(), std::size_t(2));
        QCOMPARE(ofA[1].header.part, 2);
        QCOMPARE(ofA[1].header.previous, QStringLiteral("Board A_2026-12-14.rec"));
        QCOMPARE(listing.partsOf(QStringLiteral("serial:/dev/ttyusb9")).size(), std::size_t(0));
        // find accepts either a .log file name or the bare stem, and returns a null result for a
        // name not in the listing.
        QCOMPARE(listing.find(QStringLiteral("Link B_2026-12-14.log"))->header.key, KeyB);
        QCOMPARE(listing.find(QStringLiteral("Link B_2026-12-14"))->header.key, KeyB);
        QVERIFY(!listing.find(QStringLiteral("nothing.log")));
    }

    // A crash can leave a last record without its newline. The part must still be listed, but
    // marked cutShort, with a note, and with lastMs taken from the last whole record (09:00:02),
    // not from the cut one.
    void aPartCutShortEndsAtItsLastWholeRecord()
    {
        QTemporaryDir dir;
        RecordingMaker part(QStringLiteral("A"), KeyA, at(9, 0, 0));
        part.rx(at(9, 0, 1), "one").rx(at(9, 0, 2), "two");
        // Appended with no newline, this line stands for a record cut off mid-write, so its time
        // must not become lastMs.
        part.rec += "1797236403871 r - QVQrUk";
        QVERIFY(part.write(dir.path(), QStringLiteral("crashed")));
        const RecordingListing listing = recording::listFolder(dir.path());
        QCOMPARE(listing.parts.size(), std::size_t(1));
        QVERIFY(listing.parts[0].cutShort);
        QCOMPARE(listing.parts[0].lastMs, at(9, 0, 2));
        QVERIFY(!listing.parts[0].note.isEmpty());
        QVERIFY(listing.parts[0].json().value("cut_short").toBool());
    }

    // Whatever else is in the folder: nothing blocks, nothing followed,
    // nothing believed, and what looked like a recording is said.
    void hostileFolder()
    {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString path = dir.path();
        RecordingMaker good(QStringLiteral("A"), KeyA, at(9, 0, 0));
        good.rx(at(9, 0, 1), "fine");
        QVERIFY(good.write(path, QStringLiteral("good")));
        // The same part is written outside the listed folder, as the target for the planted link.
        QVERIFY(good.write(elsewhere.path(), QStringLiteral("outside")));

        // Links to a recording outside, and to one inside.
        QVERIFY(link(elsewhere.filePath(QStringLiteral("outside.rec")), dir.filePath(QStringLiteral("planted.rec"))));
        QVERIFY(link(dir.filePath(QStringLiteral("good.rec")), dir.filePath(QStringLiteral("again.rec"))));
        // A FIFO, which an open would wait on.
        QVERIFY(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo.rec"))).constData(), 0600) == 0);
        // Garbage, a header that never ends, a header of another format.
        QVERIFY(RecordingMaker::writeFile(dir.filePath(QStringLiteral("garbage.rec")), QByteArray(4096, '\x7f')));
        // A header with no newline in its first 200 KiB must be skipped with the header-too-long
        // reason rather than read on.
        QVERIFY(RecordingMaker::writeFile(dir.filePath(QStringLiteral("endless.rec")),
                                          "VNREC 1 {" + QByteArray(200 * 1024, 'a')));
        QVERIFY(RecordingMaker::writeFile(dir.filePath(QStringLiteral("other.rec")), "VNREC 1 {\"format\":\"x\"}\n"));
        // A .log alone, and a part whose lines after the header are one
        // huge line without an end.
        QVERIFY(RecordingMaker::writeFile(dir.filePath(QStringLiteral("lonely.log")), "2026-12-14 09:00:00.000 RX x\n"));
        // After one good record comes 3 MiB of 'Z' with no newline. The part is still listed as
        // cutShort, with both firstMs and lastMs at its single good record, 10:00:01.
        RecordingMaker huge(QStringLiteral("A"), KeyA, at(10, 0, 0));
        huge.rx(at(10, 0, 1), "before");
        huge.rec += QByteArray(3 * 1024 * 1024, 'Z');
        QVERIFY(huge.write(path, QStringLiteral("huge")));

        QElapsedTimer clock;
        clock.start();
        // Listing must not block on the FIFO or follow either link. It must return even with the
        // huge line present.
        const RecordingListing listing = recording::listFolder(path);
        QVERIFY2(listing.error.isEmpty(), qPrintable(listing.error));
        QStringList stems;
        for (const RecordingPart& part : listing.parts)
            stems.append(part.stem);
        // Only "good" (09:00) and "huge" (10:00) remain, in time order. The links, the FIFO,
        // garbage, the foreign format, the endless header and the lone .log are all absent from
        // parts.
        QCOMPARE(stems, (QStringList{QStringLiteral("good"), QStringLiteral("huge")}));
        const RecordingPart& cut = listing.parts[1];
        QVERIFY(cut.cutShort);
        QCOMPARE(cut.firstMs, at(10, 0, 1));
        QCOMPARE(cut.lastMs, at(10, 0, 1));
        // skipped gives one reason per file that looked like a recording. The planted link and the
        // FIFO appear nowhere in it, not even by name.
        const QString skipped = listing.skipped.join('\n');
        QVERIFY2(skipped.contains(QStringLiteral("garbage.rec：不是 Varnelle 记录文件")), qPrintable(skipped));
        QVERIFY2(skipped.contains(QStringLiteral("endless.rec：记录文件头超过")), qPrintable(skipped));
        QVERIFY2(skipped.contains(QStringLiteral("other.rec：不是 Varnelle 记录文件（format")), qPrintable(skipped));
        QVERIFY2(skipped.contains(QStringLiteral("lonely.log：没有同名的 .rec 文件")), qPrintable(skipped));
        QVERIFY2(!skipped.contains(QStringLiteral("planted")) && !skipped.contains(QStringLiteral("fifo")),
                 qPrintable(skipped));

        // Read directly, a link and a FIFO are refused too.
        platform::ReadOnlyFolder folder;
        QString why;
        // ReadOnlyFolder is opened on the listed folder itself, and its openFile is tried on the
        // entries the listing passed over.
        QCOMPARE(folder.open(path, &why), platform::ReadOnlyFolder::Outcome::Opened);
        QVERIFY(!folder.openFile(QStringLiteral("planted.rec"), &why).isOpen());
        QCOMPARE(why, QStringLiteral("planted.rec 是链接，已拒绝读取"));
        QVERIFY(!folder.openFile(QStringLiteral("fifo.rec"), &why).isOpen());
        QCOMPARE(why, QStringLiteral("fifo.rec 不是普通文件，已拒绝读取"));
        // A name that climbs out with ../ to the sibling temporary folder is refused too.
        QVERIFY(!folder.openFile(QStringLiteral("../") + QFileInfo(elsewhere.path()).fileName(), &why).isOpen());
        RecordingPart part;
        // readPart goes through the same folder handle, so it fails on the link as openFile did.
        QVERIFY(!recording::readPart(folder, QStringLiteral("planted.rec"), part, &why));
    }

    // A folder reached through a symlink is refused even though its target belongs to this user
    // with mode 0700. The error names the path as given, and no parts are returned.
    void aFolderThatCannotBeTrusted()
    {
        QTemporaryDir dir;
        const QString real = dir.filePath(QStringLiteral("real"));
        QVERIFY(QDir().mkpath(real));
        QVERIFY(::chmod(QFile::encodeName(real).constData(), 0700) == 0);
        QVERIFY(link(real, dir.filePath(QStringLiteral("linked"))));

        RecordingListing listing = recording::listFolder(dir.filePath(QStringLiteral("linked")));
        QCOMPARE(listing.error, QStringLiteral("目录 %1 不是本用户的文件夹（可能是链接或属于其他账户），已拒绝使用")
                                    .arg(dir.filePath(QStringLiteral("linked"))));
        QVERIFY(listing.parts.empty());

        // Open to others' writing: refused too.
        QVERIFY(::chmod(QFile::encodeName(real).constData(), 0777) == 0);
        // The same real folder opened directly but with mode 0777 is refused for being writable by
        // others.
        listing = recording::listFolder(real);
        QVERIFY(!listing.error.isEmpty());

        // Not there yet: nothing recorded, and nothing made.
        listing = recording::listFolder(dir.filePath(QStringLiteral("none")));
        QVERIFY(listing.missing);
        QVERIFY(listing.error.isEmpty());
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("none"))));
    }

    // A newer look supersedes one still running: only its listing is taken.
    void aNewerLookSupersedes()
    {
        QTemporaryDir first;
        QTemporaryDir second;
        RecordingMaker part(QStringLiteral("A"), KeyA, at(9, 0, 0));
        part.rx(at(9, 0, 1), "x");
        QVERIFY(part.write(second.path(), QStringLiteral("only")));

        // The first look is overtaken by the second before it finishes, so listed must fire for
        // the second folder only. looks() counts one finished listing.
        RecordingCatalog catalog;
        QSignalSpy listed(&catalog, &RecordingCatalog::listed);
        catalog.look(first.path());
        catalog.look(second.path());
        QVERIFY(catalog.looking());
        // Waits up to 20 s for the listed signal.
        QVERIFY(listed.wait(20000));
        QCOMPARE(catalog.listing().folder, second.path());
        QCOMPARE(catalog.listing().parts.size(), std::size_t(1));
        QVERIFY(!catalog.looking());
        // The superseded look, once it ended, changed nothing.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(catalog.looks(), 1);
        QCOMPARE(catalog.listing().folder, second.path());
    }
};

QTEST_GUILESS_MAIN(RecordingCatalogTest)
#include "RecordingCatalogTest.moc"
