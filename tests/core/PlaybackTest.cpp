// A recording played back as a channel: every byte to the journal and the
// decoders as it first came, at its recorded pace or faster, paused, moved to
// a time, on into the parts after it; hostile files refused with their cause,
// broken lines skipped and said; nothing sent, nothing recorded again.

#include "core/Channel.h"
#include "core/Engine.h"
#include "core/PlaybackFile.h"
#include "core/PlaybackLink.h"
#include "core/RecordingWriter.h"
#include "tests/core/HandMadeRecording.h"
#include "tests/core/RecordingFiles.h"
#include "tests/support/ChannelConfigs.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TimerEvents.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

using namespace vn;
using namespace vn::test;
using Phase = PlaybackLink::Phase;
using recording::Event;

namespace {

// 2026-12-14 16:20:01 in Shanghai.
constexpr qint64 T0 = 1797236401000;

// Every event of a channel the journal holds, oldest first.
QList<QJsonObject> eventsOf(const Engine& engine, const QString& channelId)
{
    QList<QJsonObject> out;
    qint64 cursor = 0;
    for (;;) {
        const QJsonObject page = engine.journal().read(cursor, 1000, channelId);
        for (const QJsonValue& event : page.value(QStringLiteral("events")).toArray())
            out.append(event.toObject());
        if (!page.value(QStringLiteral("has_more")).toBool())
            break;
        cursor = page.value(QStringLiteral("next_cursor")).toInteger();
    }
    return out;
}

QByteArray journaled(const Engine& engine, const QString& channelId, const QString& direction)
{
    QByteArray out;
    for (const QJsonObject& event : eventsOf(engine, channelId)) {
        if (event.value(QStringLiteral("direction")).toString() == direction)
            out.append(Journal::payload(event));
    }
    return out;
}

QStringList said(const Engine& engine, const QString& channelId)
{
    QStringList out;
    for (const QJsonObject& event : eventsOf(engine, channelId)) {
        if (event.value(QStringLiteral("direction")).toString() == QLatin1String("status"))
            out.append(event.value(QStringLiteral("message")).toString());
    }
    return out;
}

int countStarting(const QStringList& lines, const QString& start)
{
    int n = 0;
    for (const QString& line : lines)
        n += line.startsWith(start) ? 1 : 0;
    return n;
}

QByteArray numberedLines(int from, int count)
{
    QByteArray out;
    for (int k = from; k < from + count; ++k)
        out.append("line " + QByteArray::number(k).rightJustified(6, '0') + " of the night\r\n");
    return out;
}

Channel* play(Engine& engine, const QString& path, PlaybackSpeed speed)
{
    Channel* channel = engine.open(Config::playback(path), false);
    if (channel->playback())
        channel->playback()->setSpeed(speed);
    return channel;
}

void sendAndEcho(Channel* channel, const QByteArray& bytes)
{
    const qint64 before = channel->rxBytes();
    channel->send(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(channel->rxBytes(), before + bytes.size(), 30000);
}

} // namespace

class PlaybackTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString& name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TZ", "Asia/Shanghai");
        tzset();
        QVERIFY(m_dir.isValid());
    }

    // Numbered lines, binary frames, @wave lines and JSON records recorded by
    // the recorder from the loopback, played back as fast as it goes: the
    // journal's received and sent bytes are the recording's, byte for byte,
    // and the plot's samples and the JSON records come out as they did.
    void roundTripAsFastAsItGoes()
    {
        const QString folder = path(QStringLiteral("round"));
        RecordingSettings settings;
        settings.folder = folder;
        Engine recorder;
        recorder.setRecordingSettings(settings);
        Config config = loopback();
        config.name = QStringLiteral("Board A");
        Channel* original = recorder.open(config, true);
        QTRY_VERIFY(original->isConnected());
        original->configureParser(QStringLiteral("json"), QStringLiteral("utf-8"));

        QByteArray traffic = numberedLines(1, 3000);
        for (int k = 0; k < 300; ++k)
            traffic.append("{\"seq\":" + QByteArray::number(k) + ",\"volts\":" + QByteArray::number(k * 3) + "}\r\n");
        for (int k = 0; k < 600; ++k)
            traffic.append("@wave sine=" + QByteArray::number(k % 17) + ",square=" + QByteArray::number(k % 2) + "\r\n");
        const QByteArray random = randomBytes(60 * 80, 5);
        for (int k = 0; k < 80; ++k)
            traffic.append('\x7e').append(random.mid(k * 60, 60)).append('\x7e');
        traffic.append('\n').append(numberedLines(3001, 500));
        for (qsizetype at = 0; at < traffic.size(); at += 4096)
            sendAndEcho(original, traffic.mid(at, 4096));
        original->close();
        recorder.recordingWriter()->finish();
        const QList<RecPart> parts = readFolder(folder);
        QCOMPARE(parts.size(), 1);
        QCOMPARE(parts.first().bytes('r'), traffic);

        // A player whose new pages record: a playback is never recorded again.
        const QString elsewhere = path(QStringLiteral("round-player"));
        Engine player;
        RecordingSettings recordEverything;
        recordEverything.folder = elsewhere;
        recordEverything.recordNewPages = true;
        player.setRecordingSettings(recordEverything);
        Channel* playing = player.open(Config::playback(folder + QLatin1Char('/') + parts.first().name));
        PlaybackLink* link = playing->playback();
        QVERIFY(link);
        link->setSpeed(PlaybackSpeed::Fastest);
        playing->configureParser(QStringLiteral("json"), QStringLiteral("utf-8"));
        QTRY_COMPARE_WITH_TIMEOUT(link->phase(), Phase::Ended, 60000);

        QCOMPARE(journaled(player, playing->id(), QStringLiteral("rx")), traffic);
        QCOMPARE(journaled(player, playing->id(), QStringLiteral("rx")),
                 journaled(recorder, original->id(), QStringLiteral("rx")));
        QCOMPARE(journaled(player, playing->id(), QStringLiteral("tx")), traffic);
        QCOMPARE(playing->rxBytes(), qint64(traffic.size()));
        QCOMPARE(playing->txBytes(), qint64(traffic.size()));
        QVERIFY(playing->peers().find(QString()));
        QCOMPARE(playing->peers().find(QString())->sampleCount(), qint64(600));
        QCOMPARE(playing->peers().find(QString())->sampleCount(), original->peers().find(QString())->sampleCount());
        QCOMPARE(playing->peers().find(QString())->structured().seq(),
                 original->peers().find(QString())->structured().seq());
        QCOMPARE(playing->peers().find(QString())->structured().seq(), qint64(300));
        QVERIFY(!playing->recording());
        QVERIFY(!QDir(elsewhere).exists() || QDir(elsewhere).entryList(QDir::Files).isEmpty());
        QCOMPARE(link->skippedLines(), 0);
        QCOMPARE(link->positionMs(), link->endMs());

        // What the recording said is said again; the playback says its own.
        const QStringList notes = said(player, playing->id());
        QVERIFY(notes.first().startsWith(QStringLiteral("正在读取记录文件 ")));
        QCOMPARE(countStarting(notes, QStringLiteral("回放 ") + parts.first().name + QStringLiteral("：")), 1);
        QVERIFY(notes.contains(QStringLiteral("已连接")));
        QVERIFY(notes.contains(QStringLiteral("连接已关闭")));
        QCOMPARE(countStarting(notes, QStringLiteral("回放结束：")), 1);

        // What agents read of it.
        const QJsonObject described = playing->describe().value(QStringLiteral("playback")).toObject();
        QCOMPARE(described.value(QStringLiteral("state")).toString(), QStringLiteral("ended"));
        QCOMPARE(described.value(QStringLiteral("speed")).toString(), QStringLiteral("max"));
        QCOMPARE(described.value(QStringLiteral("file")).toString(), folder + QLatin1Char('/') + parts.first().name);
        QCOMPARE(described.value(QStringLiteral("parts")).toInt(), 1);
        QVERIFY(described.value(QStringLiteral("position")).toString().endsWith(QStringLiteral("+08:00")));
        QCOMPARE(playing->accessKind(), QStringLiteral("serial"));
    }

    // The pace is the recorded times' at the chosen speed, read from a clock
    // the test moves: nothing is handed over before its time, each record at
    // its time; paused, the position stands and nothing wakes.
    void pacedByTheRecordedTimes()
    {
        const QString file = path(QStringLiteral("paced.rec"));
        QVERIFY(HandMadeRecording()
                    .received(T0, "a")
                    .received(T0 + 1000, "b")
                    .received(T0 + 1500, "c")
                    .received(T0 + 4000, "d")
                    .save(file));
        Engine engine;
        qint64 clock = 0;
        Channel* channel = engine.open(Config::playback(file));
        PlaybackLink* link = channel->playback();
        link->setClock([&clock] { return clock; });
        link->setSpeed(PlaybackSpeed::Double);
        QSignalSpy delivered(link, &PlaybackLink::delivered);
        const auto got = [&] { return journaled(engine, channel->id(), QStringLiteral("rx")); };

        QTRY_COMPARE(got(), QByteArray("a"));
        QCOMPARE(link->positionMs(), T0);
        const auto at = [&](qint64 ms) {
            clock = ms;
            link->playDue();
            return got();
        };
        QCOMPARE(at(499), QByteArray("a"));
        QCOMPARE(at(500), QByteArray("ab"));
        QCOMPARE(link->positionMs(), T0 + 1000);
        QCOMPARE(at(749), QByteArray("ab"));
        QCOMPARE(at(750), QByteArray("abc"));

        clock = 800;
        link->setPaused(true);
        QCOMPARE(link->phase(), Phase::Paused);
        QCOMPARE(link->positionMs(), T0 + 1600);
        {
            TimerEvents timers;
            QTest::qWait(300);
            QCOMPARE(timers.count, 0);
        }
        QCOMPARE(at(100000), QByteArray("abc"));
        QCOMPARE(link->positionMs(), T0 + 1600);

        // Resumed at 100000, "d" is 2400 recorded ms away: 1200 at 2×.
        link->setPaused(false);
        QCOMPARE(at(101199), QByteArray("abc"));
        QCOMPARE(at(101200), QByteArray("abcd"));
        QTRY_COMPARE(link->phase(), Phase::Ended);

        // Each record went at its time or after, where the playback stood.
        QCOMPARE(delivered.size(), 4);
        const QList<qint64> recorded{T0, T0 + 1000, T0 + 1500, T0 + 4000};
        for (int k = 0; k < delivered.size(); ++k) {
            QCOMPARE(delivered[k][0].toLongLong(), recorded[k]);
            QCOMPARE(delivered[k][1].toLongLong(), recorded[k]);
        }
    }

    // On the real clock, at 10×: no record leaves before its time, and the
    // playback ends. How late it is depends on the machine and is not judged.
    void neverEarlyOnTheRealClock()
    {
        const QString file = path(QStringLiteral("tenfold.rec"));
        HandMadeRecording made;
        for (int k = 0; k < 40; ++k)
            made.received(T0 + 20 * k, QByteArray::number(k) + "\n");
        QVERIFY(made.save(file));
        Engine engine;
        Channel* channel = play(engine, file, PlaybackSpeed::Tenfold);
        QSignalSpy delivered(channel->playback(), &PlaybackLink::delivered);
        QTRY_COMPARE_WITH_TIMEOUT(channel->playback()->phase(), Phase::Ended, 30000);
        QCOMPARE(delivered.size(), 40);
        for (int k = 0; k < delivered.size(); ++k) {
            QCOMPARE(delivered[k][0].toLongLong(), T0 + 20 * k);
            QVERIFY(delivered[k][1].toLongLong() >= delivered[k][0].toLongLong());
        }
    }

    // Moved to a time, the playback goes on from the first record at it or
    // after, and the views hear of the jump as a stream that starts afresh.
    void movesToATime()
    {
        const QString file = path(QStringLiteral("seek.rec"));
        HandMadeRecording made;
        for (int k = 0; k < 3000; ++k)
            made.received(T0 + 10 * k, "record " + QByteArray::number(k) + "\n");
        QVERIFY(made.save(file));
        Engine engine;
        Channel* channel = play(engine, file, PlaybackSpeed::Fastest);
        PlaybackLink* link = channel->playback();
        link->setPaused(true);
        QTRY_COMPARE(link->phase(), Phase::Paused);
        QCOMPARE(link->startMs(), T0);
        QCOMPARE(link->endMs(), T0 + 29990);
        const qint64 before = engine.journal().lastSeq();

        link->seek(T0 + 12345);
        QCOMPARE(link->positionMs(), T0 + 12345);
        link->setPaused(false);
        QTRY_COMPARE_WITH_TIMEOUT(link->phase(), Phase::Ended, 30000);
        QList<QJsonObject> after;
        for (const QJsonObject& event : eventsOf(engine, channel->id())) {
            if (event.value(QStringLiteral("seq")).toInteger() > before)
                after.append(event);
        }
        QVERIFY(!after.isEmpty());
        QCOMPARE(after.first().value(QStringLiteral("direction")).toString(), QStringLiteral("status"));
        QCOMPARE(after.first().value(QStringLiteral("message")).toString(),
                 QStringLiteral("回放跳到 2026-12-14 16:20:13.345"));
        QVERIFY(after.first().value(QStringLiteral("stream_reset")).toBool());
        QByteArray rest;
        for (const QJsonObject& event : after) {
            if (event.value(QStringLiteral("direction")).toString() == QLatin1String("rx"))
                rest.append(Journal::payload(event));
        }
        QVERIFY(rest.startsWith("record 1235\n"));
        QVERIFY(rest.endsWith("record 2999\n"));

        // Out of the span, the edge; moved back after the end, it plays again.
        link->seek(T0 - 5000);
        QCOMPARE(link->positionMs(), T0);
        QCOMPARE(link->phase(), Phase::Playing);
        QTRY_COMPARE_WITH_TIMEOUT(link->phase(), Phase::Ended, 30000);
    }

    // The line a time begins at, found by halving, for every kind of line
    // around it: equal times, broken lines, a line far over the bound.
    void findsTheLineOfATime()
    {
        const QString file = path(QStringLiteral("halving.rec"));
        HandMadeRecording made;
        QList<qint64> times;
        for (int k = 0; k < 5000; ++k) {
            const qint64 ms = T0 + 7 * (k / 3);
            times.append(ms);
            made.received(ms, QByteArray(k % 50, 'x'));
            if (k % 400 == 7)
                made.line("not a record at all");
            if (k == 2500)
                made.line(QByteArray(200 * 1024, 'y'));
        }
        QVERIFY(made.save(file));
        PlaybackFile part;
        QString why;
        QVERIFY2(part.open(file, &why), qPrintable(why));
        QCOMPARE(part.firstTime(), T0);
        QCOMPARE(part.lastTime(), times.last());
        for (const qint64 wanted : {T0 - 1, T0, T0 + 1, T0 + 700, T0 + 5831, T0 + 5832, times.last(), times.last() + 1}) {
            const qint64 offset = part.offsetOfTime(wanted);
            recording::Record record;
            const PlaybackFile::Read read = part.next(record, &why);
            if (wanted > times.last()) {
                QCOMPARE(offset, part.size());
                QCOMPARE(read, PlaybackFile::Read::End);
                continue;
            }
            QCOMPARE(read, PlaybackFile::Read::Record);
            // The first of the times at or after the one wanted.
            const qint64 expected = *std::find_if(times.begin(), times.end(), [&](qint64 t) { return t >= wanted; });
            QCOMPARE(record.utcMs, expected);
            const qsizetype firstIndex = times.indexOf(expected);
            QCOMPARE(record.bytes, QByteArray(firstIndex % 50, 'x'));
        }
    }

    // A part's end goes on into the part that names it as the one before,
    // found among the folder's files by their headers, a stranger's part that
    // names it too and a link left in the folder passed over.
    void continuesIntoTheNextParts()
    {
        const QString folder = path(QStringLiteral("parts"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(HandMadeRecording(1).received(T0, "one\n").marker(T0 + 1, Event::Rotate, QStringLiteral("日期已变更，接下来写入下一部分")).save(folder + QStringLiteral("/night.rec")));
        QVERIFY(HandMadeRecording(2, QStringLiteral("night.rec")).received(T0 + 10, "two\n").save(folder + QStringLiteral("/night-2.rec")));
        QVERIFY(HandMadeRecording(3, QStringLiteral("night-2.rec")).received(T0 + 20, "three\n").save(folder + QStringLiteral("/zz-night-3.rec")));
        QVERIFY(HandMadeRecording(2, QStringLiteral("night.rec"), QStringLiteral("serial:/dev/ttyusb9"))
                    .received(T0 + 10, "stranger\n")
                    .save(folder + QStringLiteral("/a-stranger.rec")));
        QVERIFY(HandMadeRecording(9, QStringLiteral("zz-night-3.rec")).received(T0 + 30, "linked\n").save(path(QStringLiteral("outside.rec"))));
        QVERIFY(QFile::link(path(QStringLiteral("outside.rec")), folder + QStringLiteral("/link.rec")));

        Engine engine;
        Channel* channel = play(engine, folder + QStringLiteral("/night.log"), PlaybackSpeed::Fastest);
        QTRY_COMPARE_WITH_TIMEOUT(channel->playback()->phase(), Phase::Ended, 30000);
        QCOMPARE(journaled(engine, channel->id(), QStringLiteral("rx")), QByteArray("one\ntwo\nthree\n"));
        QCOMPARE(channel->playback()->parts().size(), std::size_t(3));
        QCOMPARE(channel->playback()->part(), 2);
        const QStringList notes = said(engine, channel->id());
        QVERIFY(notes.contains(QStringLiteral("回放继续下一部分：night-2.rec（第 2 部分，共 3 个）")));
        QVERIFY(notes.contains(QStringLiteral("回放继续下一部分：zz-night-3.rec（第 3 部分，共 3 个）")));
        QVERIFY(notes.contains(QStringLiteral("日期已变更，接下来写入下一部分")));

        // Begun at a later part, it plays that part and what follows.
        Channel* later = play(engine, folder + QStringLiteral("/night-2.rec"), PlaybackSpeed::Fastest);
        QTRY_COMPARE_WITH_TIMEOUT(later->playback()->phase(), Phase::Ended, 30000);
        QCOMPARE(journaled(engine, later->id(), QStringLiteral("rx")), QByteArray("two\nthree\n"));

        // Moved to a time of the last part, it plays from there.
        Channel* moved = play(engine, folder + QStringLiteral("/night.rec"), PlaybackSpeed::Fastest);
        moved->playback()->setPaused(true);
        QTRY_COMPARE(moved->playback()->phase(), Phase::Paused);
        moved->playback()->seek(T0 + 15);
        QCOMPARE(moved->playback()->part(), 1);
        moved->playback()->setPaused(false);
        QTRY_COMPARE_WITH_TIMEOUT(moved->playback()->phase(), Phase::Ended, 30000);
        QVERIFY(journaled(engine, moved->id(), QStringLiteral("rx")).endsWith("three\n"));
        QVERIFY(!journaled(engine, moved->id(), QStringLiteral("rx")).contains("two\n"));
    }

    // What a channel's markers said comes back as its notices; a reconnect
    // starts the streams afresh; a transfer's bytes skip the decoders as
    // they did; the peers are the recorded ones.
    void markersAndPeersAsTheyCame()
    {
        const QString file = path(QStringLiteral("markers.rec"));
        QVERIFY(HandMadeRecording()
                    .marker(T0, Event::Open, QStringLiteral("已连接"))
                    .received(T0 + 1, "@wave v=1\n")
                    .marker(T0 + 2, Event::Notice, QStringLiteral("客户端已连接"), QStringLiteral("10.0.0.7:5000"))
                    .received(T0 + 3, "from a client\n", QStringLiteral("10.0.0.7:5000"))
                    .marker(T0 + 4, Event::TransferStart, QStringLiteral("文件传输开始：fw.bin"))
                    .received(T0 + 5, "@wave v=2\n")
                    .sent(T0 + 6, "block")
                    .marker(T0 + 7, Event::TransferEnd, QStringLiteral("文件传输结束：完成"))
                    .marker(T0 + 8, Event::Reconnect, QStringLiteral("已重新连接"))
                    .received(T0 + 9, "@wave v=3\n")
                    .save(file));
        Engine engine;
        Channel* channel = play(engine, file, PlaybackSpeed::Fastest);
        QTRY_COMPARE_WITH_TIMEOUT(channel->playback()->phase(), Phase::Ended, 30000);
        const QList<QJsonObject> events = eventsOf(engine, channel->id());
        QStringList seen;
        for (const QJsonObject& event : events) {
            const QString direction = event.value(QStringLiteral("direction")).toString();
            const QString peer = event.value(QStringLiteral("peer")).toString();
            seen.append(direction + u' ' + (direction == QLatin1String("status") ? event.value(QStringLiteral("message")).toString()
                                                                                 : QString::fromUtf8(Journal::payload(event)).trimmed())
                        + (peer.isEmpty() ? QString() : u' ' + peer)
                        + (event.value(QStringLiteral("stream_reset")).toBool() ? QStringLiteral(" reset") : QString())
                        + (event.value(QStringLiteral("message")).toString() == QLatin1String("file-transfer") ? QStringLiteral(" transfer") : QString()));
        }
        const QStringList middle = seen.mid(2, seen.size() - 3);
        QCOMPARE(middle, (QStringList{
                             QStringLiteral("status 已连接 reset"),
                             QStringLiteral("rx @wave v=1"),
                             QStringLiteral("status 客户端已连接（10.0.0.7:5000）"),
                             QStringLiteral("rx from a client 10.0.0.7:5000"),
                             QStringLiteral("status 文件传输开始：fw.bin"),
                             QStringLiteral("rx @wave v=2 transfer"),
                             QStringLiteral("tx block transfer"),
                             QStringLiteral("status 文件传输结束：完成"),
                             QStringLiteral("status 已重新连接 reset"),
                             QStringLiteral("rx @wave v=3"),
                         }));
        // The transfer's line never reached the plot.
        QCOMPARE(channel->peers().find(QString())->sampleCount(), qint64(2));
        QVERIFY(channel->peers().find(QStringLiteral("10.0.0.7:5000")));
        QVERIFY(!channel->transferActive());
    }

    // Nothing is sent from a playback: the send is refused with the reason.
    void sendingIsRefused()
    {
        const QString file = path(QStringLiteral("quiet.rec"));
        QVERIFY(HandMadeRecording().received(T0, "x").received(T0 + 3600000, "y").save(file));
        Engine engine;
        Channel* channel = play(engine, file, PlaybackSpeed::Original);
        QTRY_VERIFY(channel->isConnected());
        QCOMPARE(errorOf([&] { channel->send("AT\r\n"); }), QStringLiteral("回放记录为只读数据源，不能发送"));
        QCOMPARE(channel->txBytes(), 0);
        QVERIFY(!channel->kindTraits().takesSends());
    }

    // Files that are no recording, or not there, are refused with the cause
    // and the path; nothing is read of what is not a regular file.
    void hostileFilesRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("thing");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << "missing.rec" << QByteArray() << "" << "记录文件不存在：%1";
        QTest::newRow("missing beside a log") << "lonely.log" << QByteArray("# 记录\n") << "" << "找不到 %2 对应的 .rec 文件：%1";
        QTest::newRow("a fifo") << "fifo.rec" << QByteArray() << "fifo" << "记录文件不是普通文件：%1";
        QTest::newRow("a folder") << "folder.rec" << QByteArray() << "folder" << "记录文件不是普通文件：%1";
        QTest::newRow("a link") << "link.rec" << QByteArray() << "zero" << "记录文件是符号链接，不会跟随：%1";
        QTest::newRow("empty") << "empty.rec" << QByteArray("") << "" << "记录文件是空的：%1";
        QTest::newRow("text") << "text.rec" << QByteArray("hello\nworld\n") << ""
                              << "不是 Varnelle 记录文件（缺少 VNREC 文件头）：%1";
        QTest::newRow("binary") << "binary.rec" << randomBytes(4096, 3) << ""
                                << "不是 Varnelle 记录文件（缺少 VNREC 文件头）：%1";
        QTest::newRow("later version") << "v2.rec" << QByteArray("VNREC 2 {\"format\":\"varnelle-recording\",\"version\":2}\n")
                                       << "" << "记录文件版本不受支持，本程序读取版本 1：%1";
        QTest::newRow("header no json") << "nojson.rec" << QByteArray("VNREC 1 {not json\n") << ""
                                        << "记录文件头不是 JSON 对象：%1";
        QTest::newRow("header too long") << "long.rec" << QByteArray("VNREC 1 {\"x\":\"" + QByteArray(70000, 'a'))
                                         << "" << "记录文件头超过 65536 字节：%1";
        QTest::newRow("header cut short") << "cut.rec" << QByteArray("VNREC 1 {\"format\":") << ""
                                          << "记录文件头不完整：%1";
    }
    void hostileFilesRefused()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, thing);
        QFETCH(QString, message);
        const QString given = path(QStringLiteral("hostile/") + name);
        const QString rec = PlaybackFile::recOf(given);
        if (!thing.isEmpty())
            QVERIFY(placeInTheWay(thing, rec));
        else if (!content.isNull())
            QVERIFY(writeBytes(given, content));
        Engine engine;
        Channel* channel = engine.open(Config::playback(given));
        QTRY_VERIFY(channel->hasFailed());
        QCOMPARE(channel->error(), QString(message).replace(QStringLiteral("%2"), given).replace(QStringLiteral("%1"), rec));
        QCOMPARE(channel->playback()->phase(), Phase::Failed);
        QCOMPARE(channel->rxBytes(), 0);
    }

    // A file this account may not read is refused where it is opened (root
    // reads anything, so the check needs another account's rights).
    void unreadableRefused()
    {
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        const QString file = path(QStringLiteral("secret.rec"));
        QVERIFY(HandMadeRecording().received(T0, "x").save(file));
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0) == 0);
        Engine engine;
        Channel* channel = engine.open(Config::playback(file));
        QVERIFY(channel->hasFailed());
        QVERIFY(channel->error().startsWith(QStringLiteral("无法读取记录文件 ") + file));
    }

    // Lines that break the grammar are skipped, the first said with its cause
    // and place, all of them counted; the rest plays as it was.
    void brokenLinesSkippedAndSaid()
    {
        const QString file = path(QStringLiteral("broken.rec"));
        QByteArray tail;
        recording::appendBytesLine(tail, T0 + 9, 'r', {}, "cut short\n");
        tail.chop(6);
        HandMadeRecording made;
        made.received(T0, "one\n")
            .line(QByteArray::number(T0 + 1) + " r - !!!not base64!!!")
            .received(T0 + 2, "two\n")
            .line(QByteArray::number(T0 + 3) + " x - b25l")
            .line(QByteArray::number(T0 + 3) + " r")
            .line("")
            .line(QByteArray::number(T0 + 4) + " m - {\"message\":\"no event\"}")
            .line(QByteArray::number(T0 + 4) + " r - " + QByteArray(200 * 1024, 'A'))
            .received(T0 + 5, "three\n")
            .line(QByteArray::number(T0 + 6) + " r - dGhyZWU=\r");
        made.text.append(tail);
        QVERIFY(made.save(file));
        const qint64 firstBroken = made.text.indexOf("\n" + QByteArray::number(T0 + 1)) + 1;

        Engine engine;
        Channel* channel = play(engine, file, PlaybackSpeed::Fastest);
        QTRY_COMPARE_WITH_TIMEOUT(channel->playback()->phase(), Phase::Ended, 30000);
        QCOMPARE(journaled(engine, channel->id(), QStringLiteral("rx")), QByteArray("one\ntwo\nthree\n"));
        QCOMPARE(channel->playback()->skippedLines(), 8);
        const QStringList notes = said(engine, channel->id());
        QVERIFY(notes.contains(QStringLiteral("回放跳过了 broken.rec 中无法读取的一行（第 %1 字节处）：记录行的 base64 无效")
                                   .arg(firstBroken)));
        QVERIFY(notes.contains(QStringLiteral("回放共跳过了 broken.rec 中 8 行无法读取的记录")));
        QCOMPARE(countStarting(notes, QStringLiteral("回放结束：")), 1);
        QVERIFY(notes.last().endsWith(QStringLiteral("，共跳过 8 行无法读取的记录")));
        QCOMPARE(channel->describe().value(QStringLiteral("playback")).toObject().value(QStringLiteral("skipped_lines")).toInt(), 8);
    }

    // As fast as it goes, one turn of the loop hands over a bounded amount,
    // and the rest follows in later turns.
    void boundedPerTurn()
    {
        const QString file = path(QStringLiteral("flood.rec"));
        HandMadeRecording made;
        const QByteArray piece = randomBytes(1000, 9);
        for (int k = 0; k < 3000; ++k)
            made.received(T0, piece);
        QVERIFY(made.save(file));
        Engine engine;
        Channel* channel = play(engine, file, PlaybackSpeed::Fastest);
        PlaybackLink* link = channel->playback();
        link->setPaused(true);
        QTRY_COMPARE(link->phase(), Phase::Paused);
        // The reader reads ahead meanwhile, more than a turn takes.
        QTRY_VERIFY_WITH_TIMEOUT(link->readAhead() > PlaybackLink::TurnRecords, 30000);
        QSignalSpy delivered(link, &PlaybackLink::delivered);
        link->setPaused(false);
        QVERIFY(delivered.size() > 0);
        QVERIFY(delivered.size() <= PlaybackLink::TurnRecords);
        QVERIFY(qint64(delivered.size()) * piece.size() <= PlaybackLink::TurnBytes + piece.size());
        QTRY_COMPARE_WITH_TIMEOUT(link->phase(), Phase::Ended, 60000);
        QCOMPARE(delivered.size(), 3000);
        QCOMPARE(channel->rxBytes(), qint64(3000) * piece.size());
    }

    // Closed, the reader's thread is let go; opened again, it plays from the
    // start; a channel closed while it plays is let go at once.
    void closesAndOpensAgain()
    {
        const QString file = path(QStringLiteral("again.rec"));
        QVERIFY(HandMadeRecording().received(T0, "first\n").received(T0 + 600000, "later\n").save(file));
        Engine engine;
        Channel* channel = play(engine, file, PlaybackSpeed::Original);
        QTRY_COMPARE(journaled(engine, channel->id(), QStringLiteral("rx")), QByteArray("first\n"));
        channel->close();
        QCOMPARE(channel->playback()->phase(), Phase::Stopped);
        QCOMPARE(channel->state(), ConnectionState::Closed);
        channel->open();
        QTRY_COMPARE(journaled(engine, channel->id(), QStringLiteral("rx")), QByteArray("first\nfirst\n"));
        QCOMPARE(channel->playback()->speed(), PlaybackSpeed::Original);
        engine.remove(channel->id());
    }
};

QTEST_GUILESS_MAIN(PlaybackTest)
#include "PlaybackTest.moc"
