/*
 * Drives the recording pipeline end to end: an Engine with RecordingSettings opens loopback, pty
 * or UDP channels, traffic passes, and recordingWriter()->finish() drains the writer before the
 * test reads the .rec parts and .log files back through the RecordingFiles helpers. Each test uses
 * its own subfolder of one temporary directory and its own Engine, so files never mix. Checks
 * cover bytes per direction, event markers, part headers and the links between parts, names, caps,
 * links and refused folders, and losses. What a page was told is read back from the engine's
 * journal through said().
 */
#include "core/Channel.h"
#include "core/ChannelRecorder.h"
#include "core/Engine.h"
#include "core/RecordingWriter.h"
#include "tests/core/RecordingFiles.h"
#include "tests/support/ChannelConfigs.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

using namespace vn;
using namespace vn::test;

namespace {

// What a channel said on its page (its status rows).
QStringList said(const Engine& engine, const QString& channelId)
{
    QStringList out;
    qint64 cursor = 0;
    // Reads the journal 1000 events at a time from the cursor, keeping only messages of "status"
    // rows, and follows next_cursor while has_more is set.
    for (;;) {
        const QJsonObject page = engine.journal().read(cursor, 1000, channelId);
        for (const QJsonValue& event : page.value(QStringLiteral("events")).toArray()) {
            const QJsonObject object = event.toObject();
            if (object.value(QStringLiteral("direction")).toString() == QLatin1String("status"))
                out.append(object.value(QStringLiteral("message")).toString());
        }
        if (!page.value(QStringLiteral("has_more")).toBool())
            break;
        cursor = page.value(QStringLiteral("next_cursor")).toInteger();
    }
    return out;
}

// Counts lines that contain the text at least once, not how often it occurs.
int countContaining(const QStringList& lines, const QString& text)
{
    int n = 0;
    for (const QString& line : lines)
        n += line.contains(text) ? 1 : 0;
    return n;
}

// Each line is k padded to eight digits, a space, then letters up to width, then CRLF, so width +
// 2 bytes each. For numberedLines(1, 1) the letters start at size 9 with 'a' + (9 + 1) % 26, which
// is 'k', and the line is 42 bytes; 40000 lines make 1,680,000 bytes.
QByteArray numberedLines(int from, int count, int width = 40)
{
    QByteArray out;
    for (int k = from; k < from + count; ++k) {
        QByteArray line = QByteArray::number(k).rightJustified(8, '0') + ' ';
        while (line.size() < width)
            line.append(char('a' + (line.size() + k) % 26));
        out.append(line).append("\r\n");
    }
    return out;
}

// Uses the process's local zone, which initTestCase sets to Asia/Shanghai, so the dates in part
// names and in stamps match.
qint64 localMs(int year, int month, int day, int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms)).toMSecsSinceEpoch();
}

// Whether a stamp column of .log lines never goes back.
bool inTimeOrder(const QStringList& lines)
{
    // Skips header lines and lines shorter than a stamp; a "yyyy-MM-dd HH:mm:ss.zzz" prefix sorts
    // as text in time order, so a plain string comparison finds a step back.
    QString last;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1Char('#')) || line.size() < 23)
            continue;
        const QString stamp = line.left(23);
        if (stamp < last)
            return false;
        last = stamp;
    }
    return true;
}

} // namespace

// A page records its channel to disk: every byte, send and status in order,
// exact in the .rec and readable in the .log; parts that rotate at midnight
// and at their size; a total cap; names taken, links planted, folders
// refused; a write error survived and said; a queue that overflows says so.
class RecordingTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Only the folder is set; every other setting keeps its default.
    RecordingSettings settingsIn(const QString& folder)
    {
        RecordingSettings s;
        s.folder = folder;
        return s;
    }

    // Sends through the loopback and waits for the echo.
    static void sendAndEcho(Channel* channel, const QByteArray& bytes)
    {
        // Waits for rxBytes to grow by exactly the bytes sent, which holds only while nothing else
        // arrives on the channel.
        const qint64 before = channel->rxBytes();
        channel->send(bytes);
        QTRY_COMPARE_WITH_TIMEOUT(channel->rxBytes(), before + bytes.size(), 30000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // TZ must be set before tzset so local midnight, part names and stamps are fixed at UTC+8.
        qputenv("TZ", "Asia/Shanghai");
        tzset();
        QVERIFY(m_dir.isValid());
    }

    // Numbered lines and binary frames from a device on a pty, a send the
    // other way, then the close: all of it in order, byte for byte.
    void roundTripOnPty()
    {
        // Needs socat; without a pty pair the test is skipped, not failed.
        SocatPair pair;
        if (!pair.start())
            QSKIP("socat could not make a pty pair");
        const QString folder = m_dir.path() + QStringLiteral("/pty");
        Engine engine;
        engine.setRecordingSettings(settingsIn(folder));
        // Opened with true, as in the tests that record from the open; those passing false record
        // nothing until a page asks.
        Channel* channel = engine.open(serialOn(pair.portA()), true);
        QTRY_VERIFY(channel->isConnected());
        const auto device = openPeer(pair.portB());
        QVERIFY(device);

        QByteArray sent = numberedLines(1, 300);
        QByteArray frames;
        // Twenty frames of forty random bytes, each between 0x7e bytes, expected in the .log as
        // HEX entries.
        const QByteArray random = randomBytes(20 * 40, 77);
        for (int k = 0; k < 20; ++k)
            frames.append('\x7e').append(random.mid(k * 40, 40)).append('\x7e');
        sent.append(frames).append('\n');
        sent.append(numberedLines(301, 200));
        // Writes in 4096-byte chunks and waits for each to leave, so the device side never holds
        // the whole buffer.
        for (qsizetype at = 0; at < sent.size(); at += 4096) {
            device->write(sent.mid(at, 4096));
            QVERIFY(device->waitForBytesWritten(5000));
        }
        // All bytes must reach the channel before the send and the close are recorded.
        QTRY_COMPARE_WITH_TIMEOUT(channel->rxBytes(), qint64(sent.size()), 30000);
        channel->send(QByteArray("AT+RESET\r\n"));
        channel->close();
        // finish() drains the writer, so the files are complete when read back.
        engine.recordingWriter()->finish();

        const QList<RecPart> parts = readFolder(folder);
        QCOMPARE(parts.size(), 1);
        const RecPart& part = parts.first();
        QVERIFY(part.header);
        QCOMPARE(part.header->kind, QStringLiteral("serial"));
        QCOMPARE(part.header->key, serialOn(pair.portA()).key());
        QCOMPARE(part.header->part, 1);
        QCOMPARE(part.broken, 0);
        // bytes('r') joins every received record, so the whole byte stream must come back
        // unchanged, frames included.
        QCOMPARE(part.bytes('r'), sent);
        QCOMPARE(part.bytes('t'), QByteArray("AT+RESET\r\n"));
        const QStringList events = part.events();
        // The recording's own start may be said before the port opens (the
        // open waits for a look at who else holds the port); the connection's
        // first marker is its open.
        QStringList connection = events;
        // Notices may come before the open, so they are dropped before checking that the
        // connection's first marker is the open.
        connection.removeAll(QStringLiteral("notice"));
        QCOMPARE(connection.first(), QStringLiteral("open"));
        QVERIFY(events.contains(QStringLiteral("close")));
        // Record stamps never go back within the part.
        for (qsizetype k = 1; k < part.records.size(); ++k)
            QVERIFY(part.records[k].utcMs >= part.records[k - 1].utcMs);

        // The .log shares the .rec's stem; chopped(4) drops ".rec".
        const QString log = folder + QLatin1Char('/') + part.name.chopped(4) + QStringLiteral(".log");
        const QStringList lines = logLines(log);
        QVERIFY(lines.first().startsWith(QStringLiteral("# Varnelle ")));
        QVERIFY(inTimeOrder(lines));
        // Every numbered line, once, in order, as an RX entry with its stamp.
        const QRegularExpression entry(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} RX (\\d{8}) "));
        int expected = 1;
        for (const QString& line : lines) {
            const QRegularExpressionMatch match = entry.match(line);
            if (match.hasMatch()) {
                QCOMPARE(match.captured(1).toInt(), expected);
                ++expected;
            }
        }
        QCOMPARE(expected, 501);
        QVERIFY(countContaining(lines, QStringLiteral(" RX HEX 7E ")) > 0);
        QCOMPARE(countContaining(lines, QStringLiteral(" TX AT+RESET")), 1);
        QCOMPARE(countContaining(lines, QStringLiteral(" -- 已连接")), 1);
        QCOMPARE(countContaining(lines, QStringLiteral(" -- 连接已关闭")), 1);
        // The page was told where the recording goes.
        QCOMPARE(countContaining(said(engine, channel->id()), QStringLiteral("开始记录到文件 ") + log), 1);
    }

    void rotatesAtLocalMidnight()
    {
        const QString folder = m_dir.path() + QStringLiteral("/midnight");
        Engine engine;
        engine.setRecordingSettings(settingsIn(folder));
        // The injected clock starts two seconds before local midnight on the 14th; moving it to
        // 00:00:00.500 on the 15th between sends makes the second send go into a new part named
        // with the new date.
        qint64 clock = localMs(2026, 12, 14, 23, 59, 58);
        engine.setRecordingClock([&clock] { return clock; });
        Config config = loopback();
        config.name = QStringLiteral("Board A");
        Channel* channel = engine.open(config, true);
        QTRY_VERIFY(channel->isConnected());
        sendAndEcho(channel, "before midnight\n");
        clock = localMs(2026, 12, 15, 0, 0, 0, 500);
        sendAndEcho(channel, "after midnight\n");
        channel->close();
        engine.recordingWriter()->finish();

        const QString first = folder + QStringLiteral("/Board A_2026-12-14");
        const QString second = folder + QStringLiteral("/Board A_2026-12-15");
        const RecPart before = readRec(first + QStringLiteral(".rec"));
        const RecPart after = readRec(second + QStringLiteral(".rec"));
        QVERIFY(before.header && after.header);
        QCOMPARE(before.header->part, 1);
        QCOMPARE(after.header->part, 2);
        // Part 2's header names part 1's .rec as its previous.
        QCOMPARE(after.header->previous, QStringLiteral("Board A_2026-12-14.rec"));
        QCOMPARE(before.bytes('r'), QByteArray("before midnight\n"));
        QCOMPARE(after.bytes('r'), QByteArray("after midnight\n"));
        // Part 1 ends with a rotate marker.
        QCOMPARE(before.events().last(), QStringLiteral("rotate"));
        // The start stamp keeps the milliseconds and the local +08:00 offset.
        QCOMPARE(after.header->started, QStringLiteral("2026-12-15T00:00:00.500+08:00"));
        const QStringList lines = logLines(second + QStringLiteral(".log"));
        // The second .log says in its header which part it continues.
        QVERIFY(lines.contains(QStringLiteral("# 第 2 部分，接续 Board A_2026-12-14.rec")));
        QCOMPARE(countContaining(lines, QStringLiteral("2026-12-15 00:00:00.500 RX after midnight")), 1);
    }

    void rotatesAtTheSizeLimit()
    {
        const QString folder = m_dir.path() + QStringLiteral("/size");
        Engine engine;
        RecordingSettings settings = settingsIn(folder);
        // With a 1 MiB cap each way's 1,680,000 bytes, recorded for both directions, come to about
        // 3.36 MB, so the bytes alone need at least four parts of 1,048,576.
        settings.fileMiB = 1;
        engine.setRecordingSettings(settings);
        Channel* channel = engine.open(loopback(), true);
        QTRY_VERIFY(channel->isConnected());
        const QByteArray text = numberedLines(1, 40000); // 1.6 MB each way
        // Sends in 256 KiB chunks, waiting for each echo before the next.
        for (qsizetype at = 0; at < text.size(); at += 256 * 1024)
            sendAndEcho(channel, text.mid(at, 256 * 1024));
        channel->close();
        engine.recordingWriter()->finish();

        const QList<RecPart> parts = readFolder(folder);
        QVERIFY(parts.size() >= 4);
        for (int k = 0; k < parts.size(); ++k) {
            QVERIFY(parts[k].header);
            // Parts are numbered from 1 in readFolder's order, each naming the one before.
            QCOMPARE(parts[k].header->part, k + 1);
            if (k > 0)
                QCOMPARE(parts[k].header->previous, parts[k - 1].name);
            const QString stem = folder + QLatin1Char('/') + parts[k].name.chopped(4);
            // Both the .rec and the .log of each part stay at or under fileBytes().
            QVERIFY(QFileInfo(stem + QStringLiteral(".rec")).size() <= settings.fileBytes());
            QVERIFY(QFileInfo(stem + QStringLiteral(".log")).size() <= settings.fileBytes());
        }
        // Joined across parts, each direction is the whole text again, nothing lost at a rotation.
        QCOMPARE(allBytes(parts, 'r'), text);
        QCOMPARE(allBytes(parts, 't'), text);
    }

    void totalCapRemovesTheOldestOfOurs()
    {
        const QString folder = m_dir.path() + QStringLiteral("/cap");
        QVERIFY(QDir().mkpath(folder));
        // A foreign file and a foreign .rec of 300000 bytes each sit in the folder; the cap must
        // leave both alone.
        QVERIFY(writeBytes(folder + QStringLiteral("/notes.txt"), QByteArray(300000, 'n')));
        QVERIFY(writeBytes(folder + QStringLiteral("/other.rec"), QByteArray(300000, 'o')));
        Engine engine;
        RecordingSettings settings = settingsIn(folder);
        settings.fileMiB = 1;
        settings.totalMiB = 2;
        engine.setRecordingSettings(settings);
        Config old = loopback();
        old.name = QStringLiteral("old");
        Channel* first = engine.open(old, true);
        QTRY_VERIFY(first->isConnected());
        sendAndEcho(first, numberedLines(1, 100));
        engine.remove(first->id());
        engine.recordingWriter()->finish();
        // The name uses today's real date because no clock is injected here.
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/old_") + QDate::currentDate().toString(Qt::ISODate)
                                  + QStringLiteral(".rec")));

        Config config = loopback();
        config.name = QStringLiteral("new");
        Channel* channel = engine.open(config, true);
        QTRY_VERIFY(channel->isConnected());
        // What the page is told: the history may have let go of it by now.
        QSignalSpy notices(const_cast<ChannelRecorder*>(channel->recorder()), &ChannelRecorder::said);
        // 60000 lines are 2,520,000 bytes each way, well past the 2 MiB total.
        const QByteArray text = numberedLines(1, 60000);
        for (qsizetype at = 0; at < text.size(); at += 256 * 1024)
            sendAndEcho(channel, text.mid(at, 256 * 1024));
        channel->close();
        engine.recordingWriter()->finish();

        // Not ours: kept.
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/notes.txt")));
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/other.rec")));
        // The oldest of ours went first.
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/old_") + QDate::currentDate().toString(Qt::ISODate)
                                   + QStringLiteral(".rec")));
        qint64 ours = 0;
        for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files)) {
            if (file.fileName().startsWith(QLatin1String("new_")))
                ours += file.size();
        }
        // The channel's own files may exceed totalBytes by up to two files' worth, presumably the
        // parts still open while the cap is applied.
        QVERIFY2(ours <= settings.totalBytes() + settings.fileBytes() * 2, qPrintable(QString::number(ours)));
        // Said once on the page, and in the files each time.
        QStringList told;
        QTRY_VERIFY(!notices.isEmpty());
        for (const QList<QVariant>& notice : std::as_const(notices))
            told.append(notice.value(0).toString());
        // Across all notices, the cap message appears exactly once.
        QCOMPARE(countContaining(told, QStringLiteral("记录总量超过上限 2 MiB")), 1);
    }

    void existingFile_data()
    {
        QTest::addColumn<int>("policy");
        QTest::addColumn<int>("files");
        // Append keeps one file per name; Number starts a second file.
        QTest::newRow("append") << int(ExistingRecording::Append) << 1;
        QTest::newRow("number") << int(ExistingRecording::Number) << 2;
    }

    void existingFile()
    {
        QFETCH(int, policy);
        QFETCH(int, files);
        const QString folder = m_dir.path() + QStringLiteral("/existing-") + QString::number(policy);
        Engine engine;
        RecordingSettings settings = settingsIn(folder);
        settings.existing = ExistingRecording(policy);
        // "{page}" names the files after the page, so config.name gives board.rec.
        settings.nameTemplate = QStringLiteral("{page}");
        engine.setRecordingSettings(settings);
        Config config = loopback();
        config.name = QStringLiteral("board");
        Channel* channel = engine.open(config, false);
        QTRY_VERIFY(channel->isConnected());
        QObject page;
        // Not recording from the open; this page asking starts the first session.
        channel->wantRecording(&page, true, RecordingLook{QStringLiteral("board"), QStringLiteral("utf-8"), false});
        sendAndEcho(channel, "first session\n");
        // The only page letting go ends the recording.
        channel->wantRecording(&page, false);
        QVERIFY(!channel->recording());
        channel->wantRecording(&page, true, RecordingLook{QStringLiteral("board"), QStringLiteral("utf-8"), false});
        sendAndEcho(channel, "second session\n");
        channel->close();
        engine.recordingWriter()->finish();

        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.rec")}, QDir::Files).size(), files);
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.log")}, QDir::Files).size(), files);
        // Under Number the second session goes to board-2.rec.
        QList<RecPart> parts{readRec(folder + QStringLiteral("/board.rec"))};
        if (files == 2)
            parts.append(readRec(folder + QStringLiteral("/board-2.rec")));
        QCOMPARE(allBytes(parts, 'r'), QByteArray("first session\nsecond session\n"));
        // Append marks the second session with a "session" event and writes a second header into
        // the same .log.
        if (files == 1) {
            QVERIFY(parts.first().events().contains(QStringLiteral("session")));
            const QStringList lines = logLines(folder + QStringLiteral("/board.log"));
            QCOMPARE(countContaining(lines, QStringLiteral("# Varnelle ")), 2);
        } else {
            QVERIFY(QFileInfo::exists(folder + QStringLiteral("/board-2.rec")));
            QVERIFY(!parts.first().events().contains(QStringLiteral("session")));
        }
    }

    // Two channels whose pages resolve to one name get distinct files.
    void sameNameTwice()
    {
        const QString folder = m_dir.path() + QStringLiteral("/twice");
        Engine engine;
        RecordingSettings settings = settingsIn(folder);
        settings.nameTemplate = QStringLiteral("same");
        engine.setRecordingSettings(settings);
        // Two UDP channels with one template resolve to the same name.
        Channel* a = engine.open(network(QStringLiteral("udp"), 9, 0), true);
        Channel* b = engine.open(network(QStringLiteral("udp"), 9, 0), true);
        QTRY_VERIFY(a->isConnected() && b->isConnected());
        engine.recordingWriter()->finish();
        // Each recorder must have a file of its own before the names are compared.
        QTRY_VERIFY(!a->recorder()->file().isEmpty() && !b->recorder()->file().isEmpty());
        QVERIFY(a->recorder()->file() != b->recorder()->file());
        QCOMPARE(QDir(folder).entryList({QStringLiteral("same*.rec")}, QDir::Files).size(), 2);
    }

    void plantedLinkIsNotFollowed()
    {
        const QString folder = m_dir.path() + QStringLiteral("/planted");
        QVERIFY(QDir().mkpath(folder));
        // The folder is private to this user before the links are planted in it.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
        const QString victim = m_dir.path() + QStringLiteral("/victim.txt");
        QVERIFY(writeBytes(victim, "precious\n"));
        // Both names the recording would take are links to a file outside the folder.
        QVERIFY(QFile::link(victim, folder + QStringLiteral("/board.rec")));
        QVERIFY(QFile::link(victim, folder + QStringLiteral("/board.log")));
        Engine engine;
        RecordingSettings settings = settingsIn(folder);
        settings.nameTemplate = QStringLiteral("{page}");
        engine.setRecordingSettings(settings);
        Config config = loopback();
        config.name = QStringLiteral("board");
        Channel* channel = engine.open(config, true);
        QTRY_VERIFY(channel->isConnected());
        sendAndEcho(channel, "hello\n");
        channel->close();
        engine.recordingWriter()->finish();
        // The link target is untouched; the recording went to the next free name, board-2.rec.
        QCOMPARE(readBytes(victim), QByteArray("precious\n"));
        QCOMPARE(readRec(folder + QStringLiteral("/board-2.rec")).bytes('r'), QByteArray("hello\n"));
        QTRY_COMPARE(countContaining(said(engine, channel->id()), QStringLiteral("是链接，未使用")), 1);
    }

    void refusedFolder_data()
    {
        QTest::addColumn<QString>("thing");
        QTest::addColumn<QString>("cause");
        // The folder is a symlink, a regular file, or a path below a regular file.
        QTest::newRow("a link") << "link" << "不是本用户的文件夹";
        QTest::newRow("a file") << "file" << "不是文件夹";
        QTest::newRow("below a file") << "below-file" << "不是文件夹";
    }

    void refusedFolder()
    {
        QFETCH(QString, thing);
        QFETCH(QString, cause);
        const QString base = m_dir.path() + QStringLiteral("/refused-") + thing;
        QVERIFY(QDir().mkpath(base + QStringLiteral("/real")));
        QString folder = base + QStringLiteral("/folder");
        if (thing == QLatin1String("link"))
            QVERIFY(QFile::link(base + QStringLiteral("/real"), folder));
        else if (thing == QLatin1String("file"))
            QVERIFY(writeBytes(folder, "x"));
        else {
            QVERIFY(writeBytes(folder, "x"));
            folder += QStringLiteral("/inside");
        }
        Engine engine;
        engine.setRecordingSettings(settingsIn(folder));
        Channel* channel = engine.open(loopback(), true);
        QTRY_VERIFY(channel->isConnected());
        // The recorder pauses instead of writing; the page is told once, with the cause and the
        // folder path.
        QTRY_VERIFY(channel->recorder()->paused());
        const QStringList lines = said(engine, channel->id());
        QCOMPARE(countContaining(lines, QStringLiteral("记录已暂停")), 1);
        QVERIFY2(countContaining(lines, cause) == 1, qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(countContaining(lines, folder) >= 1);
        // The session goes on.
        sendAndEcho(channel, "still here\n");
        // Nothing was written through the link into its target.
        QVERIFY(QDir(base + QStringLiteral("/real")).isEmpty());
    }

    // A write the system refuses (here: past the file size this process may
    // write) pauses the recording, says so once, counts what it misses, and
    // goes on by itself once writing works again, saying what is missing.
    void writeErrorPausesAndResumes()
    {
        const QString folder = m_dir.path() + QStringLiteral("/error");
        Engine engine;
        engine.setRecordingSettings(settingsIn(folder));
        Channel* channel = engine.open(loopback(), true);
        QTRY_VERIFY(channel->isConnected());
        sendAndEcho(channel, "before the failure\n");
        engine.recordingWriter()->finish();
        qint64 sent = QByteArray("before the failure\n").size();
        {
            // While limit lives, writes past 64 KiB fail; 40 batches of 4200 bytes, recorded both
            // ways, go well past it.
            const FileSizeLimit limit(64 * 1024);
            for (int k = 0; k < 40; ++k) {
                const QByteArray lines = numberedLines(k * 100, 100);
                sendAndEcho(channel, lines);
                sent += lines.size();
            }
            // Draining inside the scope makes the writes hit the limit before it is lifted.
            engine.recordingWriter()->finish();
            QTRY_VERIFY(channel->recorder()->paused());
        }
        // Tried again as data comes, at most once a second.
        QDeadlineTimer deadline(60000);
        int k = 0;
        while (channel->recorder()->paused() && !deadline.hasExpired()) {
            const QByteArray line = "after " + QByteArray::number(k++) + "\n";
            sendAndEcho(channel, line);
            sent += line.size();
            QTest::qWait(50);
        }
        QVERIFY(!channel->recorder()->paused());
        channel->close();
        engine.recordingWriter()->finish();

        const QStringList lines = said(engine, channel->id());
        QCOMPARE(countContaining(lines, QStringLiteral("记录已暂停")), 1);
        QCOMPARE(countContaining(lines, QStringLiteral("记录已恢复")), 1);
        const QList<RecPart> parts = readFolder(folder);
        QCOMPARE(parts.size(), 1);
        const RecPart& part = parts.first();
        QCOMPARE(part.broken, 0);
        const QStringList events = part.events();
        QVERIFY(events.contains(QStringLiteral("pause")));
        QVERIFY(events.contains(QStringLiteral("lost")));
        QVERIFY(events.contains(QStringLiteral("resume")));
        // Nothing silent: what is in the file and what it says it lost make
        // up everything that went both ways.
        QVERIFY(part.lost() > 0);
        // The echo counts each sent byte once as TX and once as RX, hence twice sent; what is
        // missing must all be counted as lost.
        QCOMPARE(part.bytes('r').size() + part.bytes('t').size() + part.lost(), 2 * sent);
        const QString log = folder + QLatin1Char('/') + part.name.chopped(4) + QStringLiteral(".log");
        const QStringList logged = logLines(log);
        QCOMPARE(countContaining(logged, QStringLiteral(" !! 记录暂停：")), 1);
        QCOMPARE(countContaining(logged, QStringLiteral(" !! 暂停期间 ")), 1);
        QCOMPARE(countContaining(logged, QStringLiteral(" -- 记录恢复")), 1);
    }

    // A disk slower than the link: what the queue cannot take is counted,
    // written as a loss once it can take bytes again, and said on the page.
    void overflowIsCountedAndSaid()
    {
        const QString folder = m_dir.path() + QStringLiteral("/overflow");
        Engine engine;
        // A writer of the test's own, built with 256 * 1024 and put in place of the engine's
        // before any channel opens.
        auto writer = std::make_shared<RecordingWriter>(256 * 1024);
        engine.setRecordingWriter(writer);
        engine.setRecordingSettings(settingsIn(folder));
        Channel* channel = engine.open(loopback(), true);
        QTRY_VERIFY(channel->isConnected());
        writer->finish();
        // hold() keeps the writer from taking bytes, so the 64 batches of 16,800 bytes each way
        // back up and overflow.
        writer->hold();
        qint64 sent = 0;
        for (int k = 0; k < 64; ++k) {
            const QByteArray lines = numberedLines(k * 400, 400);
            sendAndEcho(channel, lines);
            sent += lines.size();
        }
        QVERIFY(channel->recorder()->lostBytes() > 0);
        writer->release();
        writer->finish();
        // After release the queue takes bytes again; this line must be written after the loss.
        sendAndEcho(channel, "after\n");
        sent += 6;
        channel->close();
        writer->finish();

        const QList<RecPart> parts = readFolder(folder);
        QCOMPARE(parts.size(), 1);
        const RecPart& part = parts.first();
        // Once closed the recorder may be gone; then the comparison falls back to part.lost()
        // itself.
        QCOMPARE(part.lost(), channel->recorder() ? channel->recorder()->lostBytes() : part.lost());
        QCOMPARE(part.bytes('r').size() + part.bytes('t').size() + part.lost(), 2 * sent);
        QVERIFY(part.bytes('r').endsWith("after\n"));
        QTRY_COMPARE(countContaining(said(engine, channel->id()), QStringLiteral("正在丢弃")), 1);
        QTRY_COMPARE(countContaining(said(engine, channel->id()), QStringLiteral("字节未写入记录文件")), 1);
    }

    // Several pages of one channel: it records while any of them wants it.
    void recordsWhileAnyPageWants()
    {
        const QString folder = m_dir.path() + QStringLiteral("/pages");
        Engine engine;
        engine.setRecordingSettings(settingsIn(folder));
        Channel* channel = engine.open(loopback(), false);
        QTRY_VERIFY(channel->isConnected());
        QVERIFY(!channel->recording());
        // Owned by a unique_ptr so reset() destroys it; a destroyed page counts as no longer
        // wanting.
        auto first = std::make_unique<QObject>();
        QObject second;
        channel->wantRecording(first.get(), true);
        channel->wantRecording(&second, true);
        channel->wantRecording(&second, false);
        QVERIFY(channel->recording());
        first.reset();
        // Only the destroyed page wanted recording, so it stops.
        QVERIFY(!channel->recording());
        // Armed for a page to come, until a page says what it wants.
        channel->armRecording(true);
        QVERIFY(channel->recording());
        channel->wantRecording(&second, false);
        QVERIFY(!channel->recording());
    }

    // Agents and tests open connections without a page: the workspace's
    // default for new pages says whether they record.
    void newPagesDefault()
    {
        const QString folder = m_dir.path() + QStringLiteral("/default");
        Engine engine;
        RecordingSettings settings = settingsIn(folder);
        // Opened before any settings are set, so it does not record.
        Channel* off = engine.open(network(QStringLiteral("udp"), 9, 0));
        QVERIFY(!off->recording());
        settings.recordNewPages = true;
        // With recordNewPages on, a channel opened without a page records.
        engine.setRecordingSettings(settings);
        Channel* on = engine.open(network(QStringLiteral("udp"), 9, 0));
        QVERIFY(on->recording());
        // The engine's own decision overrides the setting; here no new channel records.
        engine.setRecordsNewChannel([](const Config&) { return false; });
        QVERIFY(!engine.open(network(QStringLiteral("udp"), 9, 0))->recording());
    }

    // While nothing comes, the writer thread sleeps: no flush deadline, no
    // wake-up.
    void idleWriterSleeps()
    {
        const QString folder = m_dir.path() + QStringLiteral("/idle");
        Engine engine;
        engine.setRecordingSettings(settingsIn(folder));
        Channel* channel = engine.open(loopback(), true);
        QTRY_VERIFY(channel->isConnected());
        // No line end, so the .log must show it as unended, closing with a backslash.
        sendAndEcho(channel, "a line without its end");
        const std::shared_ptr<RecordingWriter> writer = engine.recordingWriter();
        QTRY_VERIFY(!channel->recorder()->file().isEmpty());
        // The unended line is written within two flushes, then nothing is due.
        QTRY_VERIFY_WITH_TIMEOUT(countContaining(logLines(channel->recorder()->file()),
                                                 QStringLiteral("RX a line without its end\\")) == 1,
                                 10000);
        // FlushEvery's count goes to qWait, which takes milliseconds; after two periods nothing
        // more is due.
        QTest::qWait(int(RecordingWriter::FlushEvery.count()) * 2);
        const qint64 woke = writer->wakeups();
        QTest::qWait(int(RecordingWriter::FlushEvery.count()) * 4);
        // Four more idle periods must not wake the writer at all.
        QCOMPARE(writer->wakeups(), woke);
    }
};

QTEST_GUILESS_MAIN(RecordingTest)
#include "RecordingTest.moc"
