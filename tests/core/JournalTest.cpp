/*
 * Exercises vn::Journal, an in-memory event log in which each append gets the next sequence number
 * (starting at 1) and is kept as compact JSON bytes. Events are checked through object(), json(),
 * payload() and the per-position accessors, by index from the oldest held event. read(after,
 * limit, channel, predicate) pages from a cursor and reports next_cursor, latest_cursor,
 * oldest_cursor, has_more, gap and cursor_reset_required. The later tests push the journal past
 * MaxEvents and MaxBytes to check trimming, per-channel tallies, the byte-budget queries and that
 * byte arrays handed out stay intact after their events are trimmed.
 */
#include "core/Fail.h"
#include "core/Journal.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <vector>

using vn::Journal;

namespace {

// Appends count one-byte "x" receive events with protocol "serial", so one event's payload size is
// always 1 byte; the trim tests use it to flood the journal past MaxEvents.
void fill(Journal& j, int count, const QString& channel = QStringLiteral("c1"))
{
    for (int i = 0; i < count; ++i)
        j.append(channel, QStringLiteral("rx"), QByteArray("x"), QString(), QString(), false,
                 QStringLiteral("serial"));
}

// Positions count from the oldest held event, so eventCount() - 1 is the newest; callers append
// first, so the journal is never empty here.
QJsonObject newest(const Journal& j)
{
    return j.object(j.eventCount() - 1);
}

// Gives the text of the exception read() throws, or an empty string when read() succeeds; the page
// itself is discarded.
QString readError(const Journal& j, qint64 after, int limit)
{
    try {
        j.read(after, limit);
    } catch (const std::exception& e) {
        return vn::errorText(e);
    }
    return QString();
}

} // namespace

class JournalTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void eventFormat()
    {
        Journal j;
        j.append(QStringLiteral("c1"), QStringLiteral("rx"), QByteArray("Hi\n"), QStringLiteral("1.2.3.4:5"),
                 QString(), false, QString());
        const QJsonObject e = newest(j);
        QCOMPARE(e.value("seq").toInteger(), 1);
        // Hex is lower case, two digits per byte, single spaces between: "Hi\n" gives "48 69 0a".
        QCOMPARE(e.value("hex").toString(), QStringLiteral("48 69 0a"));
        QCOMPARE(e.value("text").toString(), QStringLiteral("Hi\n"));
        QCOMPARE(e.value("size").toInteger(), 3);
        QCOMPARE(e.value("peer").toString(), QStringLiteral("1.2.3.4:5"));
        // protocol and stream_reset are left out entirely when the protocol is empty and the reset
        // flag is false, rather than stored empty.
        QVERIFY(!e.contains("protocol"));
        QVERIFY(!e.contains("stream_reset"));
        // The timestamp is UTC with millisecond precision and a trailing Z.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                    .match(e.value("time").toString()).hasMatch());

        j.append(QStringLiteral("c1"), QStringLiteral("status"), QByteArray(), QString(),
                 QStringLiteral("connected"), true, QStringLiteral("serial"));
        const QJsonObject s = newest(j);
        QCOMPARE(s.value("hex").toString(), QString());
        QCOMPARE(s.value("size").toInteger(), 0);
        QCOMPARE(s.value("protocol").toString(), QStringLiteral("serial"));
        QCOMPARE(s.value("stream_reset").toBool(), true);

        // 0xff is not valid UTF-8, so the text member shows U+FFFD while the hex keeps the exact
        // byte; the NUL survives as QChar(0) in the text.
        j.append(QStringLiteral("c1"), QStringLiteral("rx"), QByteArray("\xff\x00", 2), QString(), QString(), false,
                 QString());
        const QJsonObject bad = newest(j);
        QCOMPARE(bad.value("text").toString(), QString(QChar(0xfffd)) + QChar(0));
        QCOMPARE(bad.value("hex").toString(), QStringLiteral("ff 00"));
        // Read back from the hex, every byte value included.
        QCOMPARE(Journal::payload(e), QByteArray("Hi\n"));
        QCOMPARE(Journal::payload(s), QByteArray());
        QCOMPARE(Journal::payload(bad), QByteArray("\xff\x00", 2));
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all += char(b);
        // This is the fourth append, so it gets seq 4, and all 256 byte values round-trip through
        // the hex.
        QCOMPARE(j.append(QStringLiteral("c1"), QStringLiteral("rx"), all, QString(), QString(), false, QString()), 4);
        QCOMPARE(Journal::payload(newest(j)), all);
        // payload() needs only the hex member and accepts upper-case digits: "4A 6b" gives "J" and
        // "k".
        QCOMPARE(Journal::payload(QJsonObject{{"hex", "4A 6b"}}), QByteArray("Jk"));
        QCOMPARE(j.lastSeq(), 4);
    }

    // The counted size must equal the serialized one for every character.
    void sizeMatchesCompactJson()
    {
        // compactSize() computes the serialized length from an object without writing it; the
        // check compares it with the stored bytes for payloads with escapes, control characters,
        // multibyte text and byte sequences that are not valid UTF-8.
        Journal j;
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all.append(char(b));
        QList<QByteArray> payloads{QByteArray(), all, QByteArray("\"\\/\x7f"),
                                   QStringLiteral("中文 ü 😀").toUtf8(), QByteArray("\xed\xa0\x80\xf0\x9f")};
        QString every;
        // Every UTF-16 code unit from 1 to 0xFFFF, lone surrogates included, is converted to UTF-8
        // so the text member covers every escaping case.
        for (int c = 1; c < 0x10000; ++c)
            every.append(QChar(c));
        payloads.append(every.toUtf8());
        for (const QByteArray& data : payloads) {
            for (bool reset : {false, true}) {
                // Quote, newline, tab and non-ASCII in channel and message make escaping in those
                // members count too; reset toggles whether stream_reset and protocol are present
                // at all.
                j.append(QStringLiteral("id\"\n中"), QStringLiteral("rx"), data, QStringLiteral("::1:80"),
                         QStringLiteral("msg\t"), reset, reset ? QStringLiteral("serial") : QString());
                QCOMPARE(j.json(j.eventCount() - 1).size(), Journal::compactSize(newest(j)));
            }
        }
    }

    // Each event is kept as bytes: read back, it is the object the journal
    // always made, and its bytes are what Qt's writer makes of that object.
    void eventsReadBackAsAppended_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("streamReset");
        QTest::addColumn<QString>("protocol");
        // Descending byte values, 255 down to 0.
        QByteArray binary;
        for (int b = 0; b < 256; ++b)
            binary += char(255 - b);
        QTest::newRow("text") << "c1" << "rx" << QByteArray("temp=25.5 \"ok\" back\\slash\r\n") << QString()
                              << QString() << false << "serial";
        QTest::newRow("binary") << "c1" << "rx" << binary << QString() << QString() << false << "tcp-client";
        QTest::newRow("invalid UTF-8") << "c1" << "rx" << QByteArray("\xed\xa0\x80\xf0\x9f\xc3", 6) << QString()
                                       << QString() << false << QString();
        QTest::newRow("empty payload") << "c1" << "status" << QByteArray() << QString() << "connected" << false
                                       << "serial";
        QTest::newRow("no protocol") << "c1" << "tx" << QByteArray("AT\r") << QString() << "gui" << false << QString();
        QTest::newRow("stream reset") << "c2" << "status" << QByteArray() << QString() << "reconnected" << true
                                      << "ssh";
        QTest::newRow("unicode peer and message")
            << QStringLiteral("通道\t\"1\"") << "rx" << QStringLiteral("温度 ✓ 😀").toUtf8()
            << QStringLiteral("[::1]:80 设备") << QStringLiteral("已连接 \b\f\x01 😀") << false << "udp";
        // Large events are read back by the journal's own reader, not Qt's parser.
        static const char awkward[] = "\"q\" \\ \x01\x1f\x7f\t\r\n 温度 ✓ 😀 \xff\x00 ";
        QByteArray large;
        // sizeof counts the terminating NUL, hence the - 1; the NUL written inside the literal is
        // kept. Each pass appends a longer slice of binary until the payload reaches at least 4000
        // bytes.
        while (large.size() < 4000)
            large += QByteArray(awkward, sizeof awkward - 1) + binary.left(large.size() % 256);
        QTest::newRow("large text and binary") << "c1" << "rx" << large << "127.0.0.1:9" << QString() << false << "tcp";
        QTest::newRow("large with unicode peer and message")
            << QStringLiteral("通道\\2") << "tx" << large << QStringLiteral("设备 😀")
            << QStringLiteral("\u00e9 \u20ac \x02") << true << "udp";
        QTest::newRow("large with lone surrogates")
            << "c3" << "rx" << large << QString(QChar(0xdbff)) << QString(QChar(0xdfff)) << false << QString();
        // Peer and message contain quote-comma sequences that would open a new member if they were
        // not escaped; the test checks that text still holds the real payload.
        QTest::newRow("a message that looks like a member")
            << "c1" << "rx" << QByteArray("real\n") << QStringLiteral(",\"text\":\"x")
            << QStringLiteral("\",\"text\":\"fake\n\n") << false << "serial";
        QTest::newRow("lone surrogates")
            << "c3" << "rx" << QByteArray("x") << QString(QChar(0xd800)) + QStringLiteral("a")
            << QStringLiteral("b") + QChar(0xdc00) + QChar(0xd83d) << true << "demo";
    }
    void eventsReadBackAsAppended()
    {
        QFETCH(QString, channel);
        QFETCH(QString, direction);
        QFETCH(QByteArray, data);
        QFETCH(QString, peer);
        QFETCH(QString, message);
        QFETCH(bool, streamReset);
        QFETCH(QString, protocol);
        Journal j;
        // Events of another channel on both sides keep the tested event from being first or last,
        // and the channel-filtered read below must skip them.
        fill(j, 2, QStringLiteral("other"));
        const qint64 seq = j.append(channel, direction, data, peer, message, streamReset, protocol);
        fill(j, 2, QStringLiteral("other"));
        // Five events are held and none are trimmed, so seq minus oldestSeq() is the event's
        // index.
        const std::size_t position = std::size_t(seq - j.oldestSeq());

        // The event as the journal has always made it, members added one by one.
        QJsonObject expected;
        expected.insert("channel_id", channel);
        expected.insert("direction", direction);
        expected.insert("hex", QString::fromLatin1(data.toHex(' ')));
        expected.insert("message", message);
        expected.insert("peer", peer);
        if (!protocol.isEmpty())
            expected.insert("protocol", protocol);
        expected.insert("seq", seq);
        expected.insert("size", qint64(data.size()));
        if (streamReset)
            expected.insert("stream_reset", true);
        expected.insert("text", QString::fromUtf8(data));
        // The time cannot be predicted, so it is taken from the journal and only its format is
        // checked below.
        expected.insert("time", QString::fromLatin1(j.timeOf(position)));

        // The stored bytes must match Qt's compact writer byte for byte, not just parse to an
        // equal object.
        QCOMPARE(j.json(position), QJsonDocument(expected).toJson(QJsonDocument::Compact));
        QCOMPARE(j.object(position), expected);
        QCOMPARE(j.channelOf(position), channel);
        QCOMPARE(j.protocolOf(position), protocol);
        QCOMPARE(j.payloadSize(position), qint64(data.size()));
        QCOMPARE(j.textOf(position), QString::fromUtf8(data));
        QCOMPARE(Journal::payload(j.object(position)), data);
        const QJsonArray byChannel = j.read(0, 1000, channel).value("events").toArray();
        QCOMPARE(byChannel.size(), 1);
        QCOMPARE(byChannel.first().toObject(), expected);
        // after is exclusive: read(seq - 1, 1) returns exactly the event numbered seq.
        QCOMPARE(j.read(seq - 1, 1).value("events").toArray().first().toObject(), expected);
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                    .match(QString::fromLatin1(j.timeOf(position))).hasMatch());
    }

    void emptyRead()
    {
        Journal j;
        const QJsonObject r = j.read(0, 500);
        QCOMPARE(r.value("events").toArray().size(), 0);
        QCOMPARE(r.value("next_cursor").toInteger(), 0);
        QCOMPARE(r.value("latest_cursor").toInteger(), 0);
        // With nothing held, oldest_cursor is 1, the seq the first event will get, while next and
        // latest stay at 0.
        QCOMPARE(r.value("oldest_cursor").toInteger(), 1);
        QCOMPARE(r.value("has_more").toBool(), false);
        QCOMPARE(r.value("gap").toBool(), false);
        QCOMPARE(r.value("cursor_reset_required").toBool(), false);
    }

    void badArguments_data()
    {
        QTest::addColumn<qint64>("after");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("fails");
        // Valid limits are 1..1000 inclusive and after must be at least 0; rows on both sides of
        // each bound.
        QTest::newRow("limit 0") << qint64(0) << 0 << true;
        QTest::newRow("limit 1001") << qint64(0) << 1001 << true;
        QTest::newRow("after -1") << qint64(-1) << 10 << true;
        QTest::newRow("limit 1000") << qint64(0) << 1000 << false;
        // A cursor past the three held events is not an argument error; read() reports it in its
        // result instead.
        QTest::newRow("limit 1") << qint64(5) << 1 << false;
    }

    void badArguments()
    {
        QFETCH(qint64, after);
        QFETCH(int, limit);
        QFETCH(bool, fails);
        Journal j;
        fill(j, 3);
        // The refusal names the value that is out of range.
        const QString given = after < 0 ? QStringLiteral("after %1").arg(after) : QStringLiteral("limit %1").arg(limit);
        QCOMPARE(readError(j, after, limit),
                 fails ? QStringLiteral("after >= 0，limit 范围 1..1000，收到的是 ") + given : QString());
    }

    void cursors_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<qint64>("after");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("returned");
        QTest::addColumn<qint64>("firstSeq");
        QTest::addColumn<qint64>("next");
        QTest::addColumn<bool>("hasMore");
        QTest::addColumn<bool>("gap");
        QTest::addColumn<bool>("reset");
        // after 0 with limit 3 gives seqs 1 to 3, next_cursor 3, and has_more because seqs 4 to 10
        // remain.
        QTest::newRow("more than limit") << 10 << qint64(0) << 3 << 3 << qint64(1) << qint64(3) << true << false << false;
        QTest::newRow("exactly limit") << 10 << qint64(7) << 3 << 3 << qint64(8) << qint64(10) << false << false << false;
        // At the end nothing is returned and next_cursor stays at the cursor given.
        QTest::newRow("at end") << 10 << qint64(10) << 5 << 0 << qint64(0) << qint64(10) << false << false << false;
        // A cursor beyond the newest seq asks the reader to reset, and next_cursor falls back to
        // the newest seq, 10.
        QTest::newRow("ahead of journal") << 10 << qint64(50) << 5 << 0 << qint64(0) << qint64(10) << false << false << true;
        // One event past the count bound trims seq 1; a reader at 0 never saw it, so gap is set
        // and the page starts at seq 2.
        QTest::newRow("trimmed: gap") << 20001 << qint64(0) << 2 << 2 << qint64(2) << qint64(3) << true << true << false;
        // The reader at 1 had already read seq 1, so its trimming is no loss.
        QTest::newRow("trimmed: no gap") << 20001 << qint64(1) << 2 << 2 << qint64(2) << qint64(3) << true << false << false;
        // Five events over the bound leave seq 6 oldest; a cursor at 15000 is well inside and gets
        // a full page of 1000.
        QTest::newRow("trimmed: middle") << 20005 << qint64(15000) << 1000 << 1000 << qint64(15001) << qint64(16000) << true << false << false;
    }

    void cursors()
    {
        QFETCH(int, stored);
        QFETCH(qint64, after);
        QFETCH(int, limit);
        QFETCH(int, returned);
        QFETCH(qint64, firstSeq);
        QFETCH(qint64, next);
        QFETCH(bool, hasMore);
        QFETCH(bool, gap);
        QFETCH(bool, reset);
        Journal j;
        fill(j, stored);
        QVERIFY(j.eventCount() <= std::size_t(Journal::MaxEvents));
        const QJsonObject r = j.read(after, limit);
        const QJsonArray events = r.value("events").toArray();
        QCOMPARE(events.size(), returned);
        if (returned) {
            QCOMPARE(events.first().toObject().value("seq").toInteger(), firstSeq);
            for (int i = 1; i < events.size(); ++i)
                QCOMPARE(events[i].toObject().value("seq").toInteger(), firstSeq + i);
        }
        QCOMPARE(r.value("next_cursor").toInteger(), next);
        QCOMPARE(r.value("has_more").toBool(), hasMore);
        QCOMPARE(r.value("gap").toBool(), gap);
        QCOMPARE(r.value("cursor_reset_required").toBool(), reset);
        // latest_cursor is always the newest seq held, whatever page was returned.
        QCOMPARE(r.value("latest_cursor").toInteger(), qint64(stored));
    }

    void channelAndFilter()
    {
        Journal j;
        // Even i goes to channel a, odd i to b; seq is i + 1. Only i == 2, on channel a, is "tcp".
        for (int i = 0; i < 6; ++i)
            j.append(i % 2 ? QStringLiteral("b") : QStringLiteral("a"), QStringLiteral("rx"),
                     QByteArray::number(i), QString(), QString(), false,
                     i == 2 ? QStringLiteral("tcp") : QStringLiteral("udp"));
        int calls = 0;
        const auto noTcp = [&calls](const QString& channel, const QString& protocol) {
            ++calls;
            return channel == QLatin1String("a") && protocol != QLatin1String("tcp");
        };
        const QJsonObject r = j.read(0, 10, QStringLiteral("a"), noTcp);
        QCOMPARE(r.value("events").toArray().size(), 2);   // "0" and "4"
        QCOMPARE(r.value("events").toArray().at(1).toObject().value("text").toString(), QStringLiteral("4"));
        // Channel a holds i 0, 2 and 4, and the predicate ran exactly those three times, so the
        // channel test is applied before the predicate.
        QCOMPARE(calls, 3);                                 // never for channel b
        const QJsonObject none = j.read(0, 10, QString(), [](const QString&, const QString&) { return false; });
        QCOMPARE(none.value("events").toArray().size(), 0);
        // Even with nothing returned, the cursor moves past all six scanned events, so a reader
        // does not rescan them.
        QCOMPARE(none.value("next_cursor").toInteger(), 6);
        QCOMPARE(none.value("has_more").toBool(), false);
        // A channel never seen matches nothing and has lost nothing.
        const QJsonObject unknown = j.read(0, 10, QStringLiteral("c"));
        QCOMPARE(unknown.value("events").toArray().size(), 0);
        QCOMPARE(unknown.value("gap").toBool(), false);
        const QJsonObject limited = j.read(0, 1, QStringLiteral("b"));
        // Channel b's events are seqs 2, 4 and 6; limit 1 returns seq 2, and 4 and 6 remain.
        QCOMPARE(limited.value("next_cursor").toInteger(), 2);
        QCOMPARE(limited.value("has_more").toBool(), true);
    }

    // A reader of one channel learns of its own losses only; a reader of all
    // channels of any.
    void gapOfOneChannel_data()
    {
        QTest::addColumn<QByteArray>("ownBefore");   // own events before the flood
        QTest::addColumn<int>("readOwn");            // how many of them the reader had read
        QTest::addColumn<QByteArray>("ownAfter");    // own events after the flood
        QTest::addColumn<bool>("channelGap");
        QTest::addColumn<bool>("allGap");
        QTest::addColumn<qint64>("lostBytes");
        // A channel that had read all its own events before they were trimmed reports no gap, but
        // an unfiltered read from the same cursor does, because busy events were lost.
        QTest::newRow("idle, read, pushed out by others") << QByteArray("ab") << 2 << QByteArray() << false << true
                                                          << qint64(0);
        QTest::newRow("new channel after others' traffic") << QByteArray() << 0 << QByteArray("c") << false << true
                                                           << qint64(0);
        // Of "abc" only "a" was read, so "b" and "c" went unread: dropped 3 minus read 1 gives 2
        // lost bytes.
        QTest::newRow("own unread events dropped") << QByteArray("abc") << 1 << QByteArray("d") << true << true
                                                   << qint64(2);
        QTest::newRow("own kept, others dropped") << QByteArray() << 0 << QByteArray("ef") << false << true
                                                  << qint64(0);
    }
    void gapOfOneChannel()
    {
        QFETCH(QByteArray, ownBefore);
        QFETCH(int, readOwn);
        QFETCH(QByteArray, ownAfter);
        QFETCH(bool, channelGap);
        QFETCH(bool, allGap);
        QFETCH(qint64, lostBytes);
        Journal j;
        // Each own event carries one byte, so byte counts and event counts agree in the tally
        // checks.
        const auto own = [&j](char byte) {
            j.append(QStringLiteral("own"), QStringLiteral("rx"), QByteArray(1, byte), QString(), QString(), false,
                     QStringLiteral("ssh"));
        };
        // Three busy events first, so the starting cursor 3 is a real seq before any own event.
        fill(j, 3, QStringLiteral("busy"));
        qint64 cursor = j.lastSeq();
        for (qsizetype i = 0; i < ownBefore.size(); ++i) {
            own(ownBefore.at(i));
            // The cursor follows only the first readOwn own events, as if the reader stopped
            // there.
            if (i < readOwn)
                cursor = j.lastSeq();
        }
        // MaxEvents + 10 events push out everything appended before the flood, every ownBefore
        // event included.
        fill(j, Journal::MaxEvents + 10, QStringLiteral("busy"));
        for (const char byte : ownAfter)
            own(byte);
        const QJsonObject mine = j.read(cursor, 1000, QStringLiteral("own"));
        QCOMPARE(mine.value("gap").toBool(), channelGap);
        QCOMPARE(j.read(cursor, 1000).value("gap").toBool(), allGap);
        QCOMPARE(mine.value("events").toArray().size(), ownAfter.size());
        // What the reader lost, from the channel's tally.
        const Journal::Tally tally = j.tally(QStringLiteral("own"));
        // The tally counts every payload byte ever appended to the channel; droppedBytes counts
        // those since trimmed.
        QCOMPARE(tally.bytes, qint64(ownBefore.size() + ownAfter.size()));
        QCOMPARE(tally.droppedBytes, qint64(ownBefore.size()));
        if (channelGap)
            QCOMPARE(tally.droppedBytes - readOwn, lostBytes);
        // The channel filter with a predicate keeps the same rule.
        QCOMPARE(j.read(cursor, 1000, QStringLiteral("own"), [](const QString&, const QString&) { return false; })
                     .value("gap")
                     .toBool(),
                 channelGap);
    }

    void bytesOfTheNewest()
    {
        Journal j;
        // a's events get odd seqs 1 to 19 with 100 bytes each, b's get even seqs 2 to 20 with 7
        // bytes each.
        for (int i = 0; i < 10; ++i) {
            j.append(QStringLiteral("a"), QStringLiteral("rx"), QByteArray(100, 'a'), QString(), QString(), false,
                     QString());
            j.append(QStringLiteral("b"), QStringLiteral("rx"), QByteArray(7, 'b'), QString(), QString(), false,
                     QString());
        }
        // The newest 250 bytes of "a" begin with its eighth event (seq 15).
        QCOMPARE(j.cursorForNewest(QStringLiteral("a"), 250), qint64(14));
        // a's events at or before seq 14 are seqs 1 to 13, seven of them: 7 × 100 = 700; b's are
        // seqs 2 to 14: 7 × 7 = 49.
        QCOMPARE(j.bytesThrough(QStringLiteral("a"), 14), qint64(700));
        QCOMPARE(j.bytesThrough(QStringLiteral("b"), 14), qint64(49));
        QCOMPARE(j.bytesThrough(QStringLiteral("a"), j.lastSeq()), qint64(1000));
        // Asking for more than is held gives the start of what is held.
        QCOMPARE(j.cursorForNewest(QStringLiteral("b"), 1000000), qint64(0));
        // An unknown channel has nothing through any seq.
        QCOMPARE(j.bytesThrough(QStringLiteral("none"), 3), qint64(0));

        // Each channel's newest event, for a reader to see it has nothing new.
        QCOMPARE(j.tally(QStringLiteral("a")).lastSeq, qint64(19));
        QCOMPARE(j.tally(QStringLiteral("b")).lastSeq, qint64(20));
        // An unknown channel's tally has lastSeq 0.
        QCOMPARE(j.tally(QStringLiteral("none")).lastSeq, qint64(0));

        // What the events after a cursor take of the bounds, all channels'.
        qint64 last3 = 0;
        // heldAfter counts stored JSON sizes, not payload sizes, so the expected figure is summed
        // from json().
        for (std::size_t i = j.eventCount() - 3; i < j.eventCount(); ++i)
            last3 += j.json(i).size();
        // After seq 17 come seqs 18, 19 and 20: three events.
        QCOMPARE(j.heldAfter(17).events, qint64(3));
        QCOMPARE(j.heldAfter(17).bytes, last3);
        // totalBytes is the sum of all held JSON sizes, so the whole journal after cursor 0 equals
        // it.
        QCOMPARE(j.heldAfter(0).bytes, j.totalBytes());
        QCOMPARE(j.heldAfter(j.lastSeq()).events, qint64(0));
        // Counted only until the bytes pass what is asked.
        QCOMPARE(j.heldAfter(0, 1).events, qint64(1));
    }

    void trimByBytes()
    {
        Journal j;
        // Each stored event also holds the payload as hex and text, so 40 of these run well past
        // MaxBytes and force trimming by bytes rather than by count.
        const QByteArray chunk(100000, 'a');
        for (int i = 0; i < 40; ++i)
            j.append(QStringLiteral("c"), QStringLiteral("rx"), chunk, QString(), QString(), false, QString());
        QVERIFY(j.totalBytes() <= Journal::MaxBytes);
        qint64 sum = 0;
        for (std::size_t i = 0; i < j.eventCount(); ++i)
            sum += j.json(i).size();
        QCOMPARE(sum, j.totalBytes());
        const qint64 oldest = j.object(0).value("seq").toInteger();
        QCOMPARE(oldest, j.oldestSeq());
        // Seqs 1 to 40 are contiguous, so the oldest held seq is 40 minus the number held plus 1.
        QCOMPARE(oldest, qint64(40 - j.eventCount() + 1));
        // A cursor just before the oldest held event lost nothing; one step earlier it needed a
        // trimmed event, so gap is set.
        QCOMPARE(j.read(oldest - 1, 1).value("gap").toBool(), false);
        QCOMPARE(j.read(oldest - 2, 1).value("gap").toBool(), true);

        // One event bigger than the whole journal is stored and trimmed at once.
        QCOMPARE(j.append(QStringLiteral("c"), QStringLiteral("rx"), QByteArray(3000000, 'b'), QString(), QString(),
                          false, QString()),
                 41);
        QCOMPARE(j.eventCount(), std::size_t(0));
        QCOMPARE(j.totalBytes(), 0);
        // With nothing held, oldest_cursor is the seq the next event will get, 42, as the empty
        // journal reports 1.
        QCOMPARE(j.read(0, 5).value("oldest_cursor").toInteger(), 42);
    }

    // Events share storage with their neighbours: what a reader still holds
    // (an answer on its way) stays as it was while the journal turns over
    // and later events are written beside it, and each ends in a 0 as any
    // byte array does.
    void heldEventsOutliveTheTrim()
    {
        Journal j;
        std::vector<std::pair<qint64, QByteArray>> held;
        QByteArray copies;
        for (int i = 0; i < 3 * Journal::MaxEvents; ++i) {
            // Payload lengths vary from 1 to 97 repeats so events of many sizes sit side by side
            // in storage.
            const QByteArray data = QByteArray::number(i).repeated(1 + i % 97);
            const qint64 seq = j.append(QStringLiteral("c%1").arg(i % 3), QStringLiteral("rx"), data, QString(),
                                        QString(), false, QString());
            const std::size_t position = std::size_t(seq - j.oldestSeq());
            // The reference aliases the stored bytes; the NUL check reads one byte past size(),
            // which QByteArray keeps as a terminating 0.
            const QByteArray& json = j.json(position);
            QCOMPARE(json.constData()[json.size()], '\0');
            // Every 1000th event of the first two thirds is kept both as a QByteArray sharing the
            // journal's data and as a deep copy built from raw bytes.
            if (i % 1000 == 0 && i < 2 * Journal::MaxEvents) {
                held.emplace_back(seq, json);
                copies += QByteArray(json.constData(), json.size()) + '\n';
            }
        }
        // By now every kept event has been trimmed from the journal.
        QVERIFY(j.oldestSeq() > held.back().first);
        QByteArray now;
        for (const auto& [seq, json] : held) {
            QVERIFY(QJsonDocument::fromJson(json).object().value("seq").toInteger() == seq);
            now += json + '\n';
        }
        // The shared arrays still parse to their own seq and match the deep copies byte for byte.
        QCOMPARE(now, copies);
    }
};

QTEST_GUILESS_MAIN(JournalTest)
#include "JournalTest.moc"
