// A part's files read without loading them: the first entry at or after a
// moment found by halving at the part's edges and inside it, pages forward
// and back by cursor, lines that continue an entry, a huge line, a line cut
// short at the end, and the exact bytes of the .rec.

#include "core/RecordingReader.h"
#include "core/RecordingTimes.h"
#include "tests/support/RecordingMaker.h"
#include "tests/support/ScopedVariable.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <ctime>

using namespace vn;
using vn::test::RecordingMaker;

namespace {

const QString Key = QStringLiteral("serial:/dev/ttyusb0");
// Enough entries that halving has a file of many windows to halve.
constexpr int kEntries = 6000;

// Builds milliseconds since the epoch for a wall-clock time on one fixed day at a fixed UTC+8
// offset. For example, at(16, 20, 1, 123) is 16:20:01.123 at +08:00, which is the same instant as
// 08:20:01.123Z.
qint64 at(int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(2026, 12, 14), QTime(hour, minute, second, ms), QTimeZone(8 * 3600)).toMSecsSinceEpoch();
}

// Entry k comes 1 s after entry k - 1, from 10:00:00.
qint64 entryMs(int k)
{
    // For example, entryMs(3217) is 3217 s after 10:00:00, which is 10:53:37. The last entry,
    // kEntries - 1 = 5999, falls at 11:39:59.
    return at(10, 0, 0) + qint64(k) * 1000;
}

QByteArray entryText(int k)
{
    // The number makes each entry's text unique, so a single-entry read proves which entry the
    // seek landed on. The 40 dots pad every line so the file grows large.
    return QByteArray("line ") + QByteArray::number(k) + QByteArray(40, '.');
}

} // namespace

// Shares one big recording, written once in initTestCase, across the seek and paging tests.
// oddLines and recordsThatBreakTheGrammarAreCounted each build their own small part in a temporary
// directory.
class RecordingReaderTest : public QObject {
    Q_OBJECT

    test::ScopedVariable m_zone{"TZ", "Asia/Shanghai"};
    // The directory holds big.log and big.rec for the whole run.
    QTemporaryDir m_dir;
    // Opened only after the part is written, because the folder is opened on a directory that
    // already holds the files.
    platform::ReadOnlyFolder m_folder;

    // The reason text from openFile is dropped here. Callers check the reader itself, as
    // seekAtTheEdgesAndInside does with isOpen.
    RecordingLogReader logReader(const QString& name)
    {
        QString why;
        return RecordingLogReader(m_folder.openFile(name, &why));
    }

private Q_SLOTS:
    // tzset makes the C library pick up the TZ that m_zone set at construction. Asia/Shanghai is
    // UTC+8, matching at(), so local times written or parsed without an offset map to the same
    // instants.
    void initTestCase()
    {
        ::tzset();
        QVERIFY(m_dir.isValid());
        RecordingMaker part(QStringLiteral("A"), Key, entryMs(0));
        for (int k = 0; k < kEntries; ++k)
            part.rx(entryMs(k), entryText(k));
        // Writes big.log and big.rec, the two names the tests below open.
        QVERIFY(part.write(m_dir.path(), QStringLiteral("big")));
        QString why;
        QCOMPARE(m_folder.open(m_dir.path(), &why), platform::ReadOnlyFolder::Outcome::Opened);
    }

    void seekAtTheEdgesAndInside_data()
    {
        QTest::addColumn<qint64>("moment");
        // The columns hold the moment to seek to and the entry expected at or after it.
        QTest::addColumn<int>("entry"); // -1: the file's end
        QTest::newRow("long before the first") << entryMs(0) - 86400000 << 0;
        QTest::newRow("the first exactly") << entryMs(0) << 0;
        QTest::newRow("just after the first") << entryMs(0) + 1 << 1;
        QTest::newRow("inside, exactly") << entryMs(3217) << 3217;
        // Half a second before entry 4711 lies between 4710 and 4711, so seeking for the first
        // entry at or after it must give 4711.
        QTest::newRow("inside, between") << entryMs(4711) - 500 << 4711;
        QTest::newRow("the last exactly") << entryMs(kEntries - 1) << kEntries - 1;
        // One millisecond past the last entry leaves nothing at or after the moment, so seek
        // returns the file's size.
        QTest::newRow("just after the last") << entryMs(kEntries - 1) + 1 << -1;
        QTest::newRow("long after the last") << entryMs(kEntries) + 86400000 << -1;
    }
    void seekAtTheEdgesAndInside()
    {
        QFETCH(qint64, moment);
        QFETCH(int, entry);
        const RecordingLogReader reader = logReader(QStringLiteral("big.log"));
        QVERIFY(reader.isOpen());
        const qint64 offset = reader.seek(moment);
        if (entry < 0) {
            QCOMPARE(offset, reader.size());
            return;
        }
        // The offset must start a line, or the read below would begin mid-entry.
        QVERIFY(reader.isLineStart(offset));
        const RecordingLogReader::Read read = reader.read(offset, 1);
        QCOMPARE(read.entries.size(), std::size_t(1));
        QCOMPARE(read.entries[0].utcMs, entryMs(entry));
        QCOMPARE(read.entries[0].text, QString::fromLatin1(entryText(entry)));

        // The same in the .rec.
        QString why;
        const RecordingRecReader rec(m_folder.openFile(QStringLiteral("big.rec"), &why));
        const RecordingRecReader::Read records = rec.read(rec.seek(moment), 1);
        QCOMPARE(records.records.size(), std::size_t(1));
        QCOMPARE(records.records[0].record.utcMs, entryMs(entry));
        // Record bytes keep the line's trailing newline, unlike the .log text.
        QCOMPARE(records.records[0].record.bytes, entryText(entry) + '\n');
    }

    // A range read page by page with the cursor it gives: every entry once,
    // in order, and nothing at or after the range's end.
    void pagesByCursor()
    {
        const RecordingLogReader reader = logReader(QStringLiteral("big.log"));
        // The page size is 97, which does not divide the 1000 entries. The last page is therefore
        // partial, and the loop must stop on atEnd rather than on a short page.
        qint64 offset = reader.seek(entryMs(100));
        // until is exclusive: entries 100 through 1099 are read, so expected ends at 1100.
        const qint64 until = entryMs(1100);
        int expected = 100;
        for (;;) {
            const RecordingLogReader::Read read = reader.read(offset, 97, until);
            for (const RecordingEntry& entry : read.entries) {
                QCOMPARE(entry.utcMs, entryMs(expected));
                QCOMPARE(entry.direction, QStringLiteral("RX"));
                QCOMPARE(entry.time.left(11), QStringLiteral("2026-12-14 "));
                ++expected;
            }
            const RecordingCursor cursor{QStringLiteral("big.log"), read.next};
            // Each page's cursor goes through its text form and back. The next page starts from
            // the parsed offset, so a bad round trip breaks the sequence.
            const std::optional<RecordingCursor> again = RecordingCursor::parse(cursor.text());
            QVERIFY(again);
            QCOMPARE(*again, cursor);
            offset = again->offset;
            if (read.atEnd)
                break;
        }
        QCOMPARE(expected, 1100);

        // And back from the end.
        const RecordingLogReader::Read before = reader.readBefore(reader.seek(entryMs(500)), 10);
        QCOMPARE(before.entries.size(), std::size_t(10));
        QCOMPARE(before.entries.front().utcMs, entryMs(490));
        QCOMPARE(before.entries.back().utcMs, entryMs(499));
        // Only entries 0, 1 and 2 lie before entry 3, so the result is short and atEnd marks the
        // file's start.
        const RecordingLogReader::Read first = reader.readBefore(reader.seek(entryMs(3)), 10);
        QCOMPARE(first.entries.size(), std::size_t(3));
        QVERIFY(first.atEnd);
    }

    void cursorsThatAreNone_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("no prefix") << QStringLiteral("big.log@12");
        QTest::newRow("not base64") << QStringLiteral("rc1.!!!");
        // Dropping the last two characters of a valid cursor's text leaves a payload without its
        // offset.
        QTest::newRow("no offset") << RecordingCursor{QStringLiteral("big.log"), 0}.text().chopped(2);
        // As these rows build it, a cursor is "rc1." followed by base64url of the name, a newline
        // and the offset. A name holding ".." must be refused.
        QTest::newRow("a path")
            << QStringLiteral("rc1.") + QString::fromLatin1(QByteArray("../x.log\n0").toBase64(QByteArray::Base64UrlEncoding));
        QTest::newRow("negative")
            << QStringLiteral("rc1.") + QString::fromLatin1(QByteArray("a.log\n-1").toBase64(QByteArray::Base64UrlEncoding));
    }
    void cursorsThatAreNone()
    {
        QFETCH(QString, text);
        QVERIFY(!RecordingCursor::parse(text));
    }

    // Lines without a stamp belong to the entry before; a huge line is cut
    // and the reading goes on after it; a last line without its end waits.
    void oddLines()
    {
        QTemporaryDir dir;
        RecordingMaker part(QStringLiteral("A"), Key, at(9, 0, 0));
        part.rx(at(9, 0, 1), "first");
        part.logLine("a continuation without a stamp");
        part.rx(at(9, 0, 2), QByteArray(300 * 1024, 'h'));
        part.rx(at(9, 0, 3), "after the huge one");
        // Appended with no newline, so the file ends in a cut-short line.
        part.log += "2026-12-14 09:00:04.000 RX cut sho";
        QVERIFY(part.write(dir.path(), QStringLiteral("odd")));
        platform::ReadOnlyFolder folder;
        QString why;
        QCOMPARE(folder.open(dir.path(), &why), platform::ReadOnlyFolder::Outcome::Opened);
        const RecordingLogReader reader(folder.openFile(QStringLiteral("odd.log"), &why));

        const RecordingLogReader::Read read = reader.read(0, 100, -1, 64 * 1024 * 1024);
        // The four entries are: first, the continuation, the huge one, and the one after it. The
        // cut-short line is not among them.
        QCOMPARE(read.entries.size(), std::size_t(4));
        QCOMPARE(read.entries[1].text, QStringLiteral("a continuation without a stamp"));
        // A line without its own stamp takes the time of the entry before it.
        QCOMPARE(read.entries[1].utcMs, at(9, 0, 1));
        QVERIFY(read.entries[1].direction.isEmpty());
        QVERIFY(read.entries[1].json().value("continued").toBool());
        QVERIFY(read.entries[2].cut);
        QVERIFY(read.entries[2].text.size() < 300 * 1024);
        QCOMPARE(read.entries[3].text, QStringLiteral("after the huge one"));
        QVERIFY(read.unfinished);
        QVERIFY(read.atEnd);
        // next stops before the unfinished line, so a later read from it picks that line up once
        // it is complete.
        QCOMPARE(read.next, read.entries[3].next);

        // Entered at the continuation, its time is still its entry's.
        const RecordingLogReader::Read inside = reader.read(read.entries[1].offset, 1);
        QCOMPARE(inside.entries[0].utcMs, at(9, 0, 1));
        QCOMPARE(inside.entries[0].time, QStringLiteral("2026-12-14 09:00:01.000"));
    }

    void recordsThatBreakTheGrammarAreCounted()
    {
        QTemporaryDir dir;
        RecordingMaker part(QStringLiteral("A"), Key, at(9, 0, 0));
        part.rx(at(9, 0, 1), "one");
        // The three lines added by hand are each counted as skipped: the garbage line, a line
        // whose payload is not valid, and a 200 KiB record.
        part.rec += "garbage line\n";
        part.rec += "1797236401130 r - ###\n";
        part.marker(at(9, 0, 2), recording::Event::Notice, QStringLiteral("说明"));
        part.rec += QByteArray::number(at(9, 0, 3)) + " r - " + QByteArray(200 * 1024, 'A') + "\n";
        part.tx(at(9, 0, 4), "AT");
        QVERIFY(part.write(dir.path(), QStringLiteral("rec")));
        platform::ReadOnlyFolder folder;
        QString why;
        QCOMPARE(folder.open(dir.path(), &why), platform::ReadOnlyFolder::Outcome::Opened);
        const RecordingRecReader reader(folder.openFile(QStringLiteral("rec.rec"), &why));
        const RecordingRecReader::Read read = reader.read(0, 100);
        QCOMPARE(read.records.size(), std::size_t(3));
        QCOMPARE(read.skipped, 3);
        // This is the reason for the first skipped line, the garbage one.
        QCOMPARE(read.firstSkipped, QStringLiteral("记录行的时间无效"));
        QCOMPARE(read.records[1].json().value("type").toString(), QStringLiteral("marker"));
        QCOMPARE(read.records[1].json().value("event").toString(), QStringLiteral("notice"));
        QCOMPARE(read.records[2].json().value("type").toString(), QStringLiteral("tx"));
        // tx("AT") is stored with CR LF after it, so the hex reads 41 54 then 0D 0A.
        QCOMPARE(read.records[2].json().value("hex").toString(), QStringLiteral("41 54 0D 0A"));
        QVERIFY(read.atEnd);
    }

    void momentsSomeoneNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("moment"); // -1: none
        QTest::newRow("ISO with offset") << "2026-12-14T16:20:01.123+08:00" << at(16, 20, 1, 123);
        // Z means UTC, so 08:20:01Z equals 16:20:01 at +08:00.
        QTest::newRow("ISO in UTC") << "2026-12-14T08:20:01Z" << at(16, 20, 1);
        // Without an offset, text is read in the TZ set by m_zone.
        QTest::newRow("local as the .log writes it") << "2026-12-14 16:20:01.123" << at(16, 20, 1, 123);
        QTest::newRow("local without seconds") << "2026-12-14 16:20" << at(16, 20, 0);
        // A date alone means midnight local time.
        QTest::newRow("a date alone") << "2026-12-14" << at(0, 0, 0);
        QTest::newRow("no date") << "16:20:01" << qint64(-1);
        QTest::newRow("words") << "yesterday" << qint64(-1);
        // A day that does not exist is refused rather than rolled over.
        QTest::newRow("no such day") << "2026-02-30 10:00" << qint64(-1);
        // Text after the moment makes the whole input fail.
        QTest::newRow("text after it") << "2026-12-14 16:20:01 and more" << qint64(-1);
    }
    void momentsSomeoneNames()
    {
        QFETCH(QString, text);
        QFETCH(qint64, moment);
        const std::optional<qint64> read = recording::parseMoment(text);
        // value_or(-1) turns "no moment" into the -1 that the data rows use.
        QCOMPARE(read.value_or(-1), moment);
    }
};

// Runs the tests without a GUI application. The moc include supplies the Q_OBJECT code for a class
// declared in a .cpp file.
QTEST_GUILESS_MAIN(RecordingReaderTest)
#include "RecordingReaderTest.moc"
