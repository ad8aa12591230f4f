/*
 * Tests Channel's receive path from raw chunks to readable records. Each chunk passed to receive()
 * lands in a per-peer source, keyed by peer string or "default". A parser configured beforehand
 * turns JSON or XML documents into numbered entries in a RecordList, and an optional frame script
 * turns bytes into records on a worker. Each test builds its own Engine and loopback Channel,
 * configures parser or script first, then feeds bytes and reads back through structured(),
 * scriptResults(), peers() or the engine's journal. Checks cover cursor paging, count and byte
 * bounds, size accounting, peer eviction, file-transfer mode, and how parser and script failures
 * switch themselves off.
 */
#include "core/Channel.h"
#include "core/Engine.h"
#include "core/script/FrameScriptProcessor.h"
#include "core/script/FrameScriptProgram.h"
#include "core/script/ScriptError.h"
#include "tests/support/ChannelConfigs.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QTextCodec>

#include <stdexcept>

using namespace vn;
using vn::test::errorOf;
using vn::test::loopback;

namespace {

// n small JSON documents, each its own record.
QByteArray documents(int from, int to)
{
    QByteArray out;
    // Inclusive on both ends, one document per line: documents(1, 3) gives {"i":1}, {"i":2} and
    // {"i":3}, each followed by a newline. If from is greater than to, the result is empty.
    for (int i = from; i <= to; ++i)
        out += "{\"i\":" + QByteArray::number(i) + "}\n";
    return out;
}

// A text codec that fails as a decoder may, on the first bytes it is given.
// Made once; Qt's list of codecs owns it.
class FailingCodec : public QTextCodec {
public:
    // failingDecoderReportsOnce passes this name to configureParser, which is how the channel
    // finds this codec.
    QByteArray name() const override { return "x-failing-decoder"; }
    int mibEnum() const override { return -70070; }

protected:
    QString convertToUnicode(const char*, int, ConverterState*) const override
    {
        // Every decode throws instead of returning text, so the first chunk the parser decodes
        // raises the error.
        throw std::runtime_error("解码器出错");
    }
    QByteArray convertFromUnicode(const QChar*, int, ConverterState*) const override { return {}; }
};

// Reads each record's seq in array order. A record with no integer seq yields 0, the default of
// toInteger.
QList<qint64> seqs(const QJsonArray& records)
{
    QList<qint64> out;
    for (const QJsonValue& r : records)
        out.append(r.toObject().value("seq").toInteger());
    return out;
}

} // namespace

// Each private slot is one test. A slot ending in _data supplies rows to the slot of the same
// name, which reads them with QFETCH.
class ReceiveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recordsAndCursors_data()
    {
        QTest::addColumn<int>("created");
        QTest::addColumn<qint64>("cursor");
        QTest::addColumn<int>("limit");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("hasMore");
        QTest::addColumn<qint64>("next");
        QTest::addColumn<qint64>("oldest");
        QTest::addColumn<bool>("gap");
        // 600 documents get seq 1..600 and only the newest 500 are kept, so oldest is 101. Cursor
        // 0 lies before 101, which sets gap, and limit 500 returns all 500 with nothing more.
        QTest::newRow("600 created, 500 kept") << 600 << qint64(0) << 500 << qint64(101) << 500 << false << qint64(600) << qint64(101) << true;
        // Records come after the cursor: after 4 with limit 3 gives 5, 6, 7, next_cursor 7, and
        // has_more because 8..10 remain.
        QTest::newRow("limit 3 after 4") << 10 << qint64(4) << 3 << qint64(5) << 3 << true << qint64(7) << qint64(1) << false;
        // A cursor equal to the last seq returns nothing; next_cursor stays at 10 and no gap is
        // reported.
        QTest::newRow("at the end") << 10 << qint64(10) << 3 << qint64(0) << 0 << false << qint64(10) << qint64(1) << false;
        // A cursor past the end is not an error. It behaves like the end: no records, next_cursor
        // 10, no gap.
        QTest::newRow("ahead") << 10 << qint64(99) << 3 << qint64(0) << 0 << false << qint64(10) << qint64(1) << false;
    }

    void recordsAndCursors()
    {
        QFETCH(int, created);
        QFETCH(qint64, cursor);
        QFETCH(int, limit);
        QFETCH(qint64, first);
        QFETCH(int, count);
        QFETCH(bool, hasMore);
        QFETCH(qint64, next);
        QFETCH(qint64, oldest);
        QFETCH(bool, gap);
        Engine engine;
        Channel ch(&engine, loopback());
        ch.configureParser(QStringLiteral("json"), QStringLiteral("utf-8"));
        ch.receive(documents(1, created), QString());
        // The empty cursors object means no per-source override, so only cursor and limit decide
        // the page.
        const QJsonObject result = ch.structured(cursor, limit, QJsonObject());
        QCOMPARE(result.value("mode").toString(), QStringLiteral("json"));
        const QJsonObject entry = result.value("sources").toObject().value("default").toObject();
        const QList<qint64> got = seqs(entry.value("records").toArray());
        QCOMPARE(got.size(), count);
        // first is checked only when records came back.
        if (count)
            QCOMPARE(got.first(), first);
        QCOMPARE(entry.value("has_more").toBool(), hasMore);
        QCOMPARE(entry.value("next_cursor").toInteger(), next);
        QCOMPARE(entry.value("oldest_cursor").toInteger(), oldest);
        QCOMPARE(entry.value("gap").toBool(), gap);
    }

    void perSourceCursorsAndErrors()
    {
        Engine engine;
        Channel ch(&engine, loopback());
        ch.configureParser(QStringLiteral("auto"), QStringLiteral("utf-8"));
        ch.receive(documents(1, 10), QString());
        // A second peer gets its own source with its own numbering, separate from the default
        // source's ten records.
        ch.receive(documents(1, 4), QStringLiteral("10.0.0.1:5"));
        // default's cursor 8 replaces the global 0 and returns 9 and 10. The peer has no entry, so
        // it pages from 0 and returns all four.
        const QJsonObject r = ch.structured(0, 500, QJsonObject{{"default", 8}});
        const QJsonObject s = r.value("sources").toObject();
        QCOMPARE(seqs(s.value("default").toObject().value("records").toArray()), (QList<qint64>{9, 10}));
        QCOMPARE(seqs(s.value("10.0.0.1:5").toObject().value("records").toArray()).size(), 4);
        const QJsonObject rec = s.value("10.0.0.1:5").toObject().value("records").toArray().first().toObject();
        QCOMPARE(rec.value("peer").toString(), QStringLiteral("10.0.0.1:5"));
        // Records of the default source carry an empty peer.
        QCOMPARE(s.value("default").toObject().value("records").toArray().first().toObject()
                     .value("peer").toString(), QString());

        const QString range = QStringLiteral("解析游标 >= 0，limit 范围 1..500，收到的是 ");
        // limit must be 1..500 and the global cursor non-negative. Each violation throws with the
        // offending value appended to the same message.
        QCOMPARE(errorOf([&] { ch.structured(0, 0, {}); }), range + "limit 0");
        QCOMPARE(errorOf([&] { ch.structured(0, 501, {}); }), range + "limit 501");
        QCOMPARE(errorOf([&] { ch.structured(-1, 5, {}); }), range + "after -1");
        // Per-source cursors are JSON doubles and are checked separately, with the key named in
        // the message.
        QCOMPARE(errorOf([&] { ch.structured(0, 5, QJsonObject{{"default", -3.0}}); }),
                 QStringLiteral("解析游标不能为负数，收到的是 cursors.default -3"));
        // -1e19, beyond qint64's range, is still rejected as negative and printed in exponent
        // form.
        QCOMPARE(errorOf([&] { ch.structured(0, 5, QJsonObject{{"default", -1e19}}); }),
                 QStringLiteral("解析游标不能为负数，收到的是 cursors.default -1e+19"));
        // A huge cursor gives an empty page, not an error. The fractional 2.5 still returns all
        // four peer records, the same as cursor 0.
        const QJsonObject ahead = ch.structured(0, 5, QJsonObject{{"default", 1e19}, {"10.0.0.1:5", 2.5}});
        QVERIFY(ahead.value("sources").toObject().value("default").toObject().value("records").toArray().isEmpty());
        QCOMPARE(ahead.value("sources").toObject().value("10.0.0.1:5").toObject().value("records").toArray().size(), 4);
        // With no script configured, results report disabled and no error, yet the default source
        // is still listed with an empty record array.
        const QJsonObject script = ch.scriptResults(0, 10, {});
        QCOMPARE(script.value("enabled").toBool(), false);
        QCOMPARE(script.value("error").toString(), QString());
        QVERIFY(script.value("sources").toObject().value("default").toObject()
                    .value("records").toArray().isEmpty());
    }

    void emptyListCounters()
    {
        RecordList list;
        QVERIFY(list.empty());
        // Before any append, oldestSeq is 1.
        QCOMPARE(list.oldestSeq(), 1);
        Engine engine;
        Channel ch(&engine, loopback());
        ch.configureParser(QStringLiteral("json"), QStringLiteral("utf-8"));
        // One document past the list's byte bound: it is numbered, and the
        // bound trims it at once.
        ch.receive("{\"s\":\"" + QByteArray(RecordList::MaxBytes, 'x') + "\"}\n", QString());
        // seq counts appends even when the trim leaves nothing kept.
        QCOMPARE(ch.peers().at("default")->structured().seq(), 1);
        QVERIFY(ch.peers().at("default")->structured().empty());
        for (qint64 cursor : {0, 1, 2, 20}) {
            const QJsonObject e = ch.structured(cursor, 5, {}).value("sources").toObject()
                                      .value("default").toObject();
            // With seq 1 and nothing kept, oldest_cursor is 2 and next_cursor is 1. Only cursor 0
            // is below the lost record 1, so only it reports a gap.
            QCOMPARE(e.value("oldest_cursor").toInteger(), 2);
            QCOMPARE(e.value("next_cursor").toInteger(), 1);
            QCOMPARE(e.value("gap").toBool(), cursor < 1);
        }
    }

    void byteLimitTrims()
    {
        Engine engine;
        Channel ch(&engine, loopback());
        ch.configureParser(QStringLiteral("json"), QStringLiteral("utf-8"));
        const QByteArray big = "{\"s\":\"" + QByteArray(200000, 'a') + "\"}";
        for (int i = 0; i < 5; ++i)
            ch.receive(big, QString());
        const RecordList& list = ch.peers().at("default")->structured();
        QVERIFY(list.bytes() <= RecordList::MaxBytes);
        // Five records were numbered, but the byte bound let only the newest three stay.
        QCOMPARE(list.seq(), 5);
        QCOMPARE(qint64(list.size()), 3);
        qint64 sum = 0;
        for (std::size_t i = 0; i < list.size(); ++i)
            sum += list.countedSize(i);
        // Per-record counted sizes add up to bytes(), so the running total follows every trim.
        QCOMPARE(sum, list.bytes());
    }

    // Record sizes are counted, not serialized: the count must match.
    void recordSizesMatchIndentedJson()
    {
        Engine engine;
        Channel ch(&engine, loopback());
        ch.configureParser(QStringLiteral("auto"), QStringLiteral("utf-8"));
        // In auto mode this single chunk, with no separators, splits into eight documents: six
        // JSON values, one XML document with declaration, comment and entities, and a final array
        // of escaped code points.
        ch.receive(QStringLiteral(
                       "{}[]{\"a\":{}}[[],[{}]]{\"s\":\"x\\ny\\t\\\"q\\u0001 中文 😀\"}"
                       "{\"n\":[1.5,-2,1e300,0.1,12345678901234567],\"t\":true,\"f\":null}"
                       "<?xml version=\"1.0\"?><!-- c --><r a=\"&quot;\"><v>2 &lt; 3</v>\n\t<w/></r>"
                       "[\"\\u007f\",\"\\ud83d\\ude00\"]")
                       .toUtf8(),
                   QString());
        const RecordList& list = ch.peers().at("default")->structured();
        QCOMPARE(int(list.size()), 8);
        for (std::size_t i = 0; i < list.size(); ++i)
            QCOMPARE(list.countedSize(i), qint64(QJsonDocument(list.object(i)).toJson(QJsonDocument::Indented).size()));
    }

    // Records are kept as JSON text and made objects again when read: what
    // comes back must write out as what went in, whatever its size or numbers.
    void recordsReadBackAsAppended_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("small") << QJsonValue(QJsonObject{{"a", 1}}) << QStringLiteral("{\"a\":1}");
        // The 5000-character array and 9000-character text make this record large, per the row
        // name.
        QTest::newRow("an eighth of a block and more")
            << QJsonValue(QJsonArray{QString(5000, QLatin1Char('x'))}) << QString(9000, QLatin1Char('y'));
        QTest::newRow("escapes and other scripts")
            << QJsonValue(QJsonObject{{"s", QStringLiteral("\"\\\n\t\u0001 中文 😀")}})
            << QStringLiteral("引号\"与\\反斜杠\r\n");
        // A script's numbers are doubles; Qt writes a whole one of 2^53 or
        // more as 1e+16 and reads that back as an integer.
        QTest::newRow("numbers of a script")
            << QJsonValue(QJsonObject{{"big", 1e16}, {"ns", 1.7e18}, {"u64", 1234567890123456768.0},
                                      {"huge", 1e19}, {"tiny", 1.5e-7}, {"third", 1.0 / 3}, {"minus", -0.0},
                                      {"whole", 25.0}, {"i", 12345678901234567LL}})
            << QStringLiteral("frame");
        // A null value leaves the indented text empty, so "pretty" is an empty string.
        QTest::newRow("no value") << QJsonValue() << QStringLiteral("<r/>");
    }

    void recordsReadBackAsAppended()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, text);
        QJsonObject record{{"event_seq", 7}, {"time", "2024-05-06T07:08:09.123Z"}, {"peer", "10.0.0.1:5"},
                           {"text", text}, {"format", "json"}, {"value", value}};
        QByteArray indented;
        if (value.isObject())
            indented = QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented);
        else if (value.isArray())
            indented = QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented);
        record.insert("pretty", QString::fromUtf8(indented));
        RecordList list;
        // The first append has no indented text supplied. The second passes it precomputed.
        list.append(QJsonObject{{"first", true}});
        list.append(record, indented);
        // The list numbers records as it appends them. The expectation gets seq 2 only after
        // append, so the record passed in carried none.
        record.insert("seq", 2);
        QCOMPARE(list.size(), std::size_t(2));
        const QJsonObject back = list.object(1);
        // The whole record must come back identical, every field and number included.
        QCOMPARE(QJsonDocument(back).toJson(QJsonDocument::Compact), QJsonDocument(record).toJson(QJsonDocument::Compact));
        QCOMPARE(back.value("value").toObject().value("u64").toDouble(), value.toObject().value("u64").toDouble());
        QCOMPARE(list.countedSize(1), qint64(QJsonDocument(record).toJson(QJsonDocument::Indented).size()));
        // The first record reads back with seq 1 added.
        QCOMPARE(list.object(0), (QJsonObject{{"first", true}, {"seq", 1}}));
    }

    // Many records of many sizes, some of their own and most in shared
    // blocks, trimmed by count and by bytes: every kept one is still itself.
    void boundsTrimAcrossBlocks()
    {
        const auto recordOf = [](qint64 n) {
            // Mostly small, now and then past an eighth of a block, rarely
            // large enough for the byte bound to trim.
            const qsizetype size = n % 97 == 0 ? 300000 : n % 13 == 0 ? 9000 + n % 7000 : 20 + n * 37 % 3000;
            return QJsonObject{{"event_seq", n}, {"text", QString(size, QChar(char16_t(u'a' + n % 26)))}};
        };
        RecordList list;
        for (qint64 n = 1; n <= 2000; ++n) {
            list.append(recordOf(n));
            QVERIFY(qint64(list.size()) <= RecordList::MaxRecords);
            QVERIFY(list.bytes() <= RecordList::MaxBytes);
            // Full checks run only at every 250th append and at 97, the first very large record.
            if (n % 250 != 0 && n != 97)
                continue;
            QCOMPARE(list.seq(), n);
            // Kept records are contiguous. With seq n and k records kept, the oldest is n - k + 1.
            QCOMPARE(list.oldestSeq(), n - qint64(list.size()) + 1);
            qint64 sum = 0;
            for (std::size_t i = 0; i < list.size(); ++i) {
                const qint64 seq = list.oldestSeq() + qint64(i);
                // Each kept record is rebuilt from its seq and compared, so a record read from the
                // wrong place or block fails here.
                QJsonObject expected = recordOf(seq);
                expected.insert("seq", seq);
                QCOMPARE(list.object(i), expected);
                sum += list.countedSize(i);
            }
            QCOMPARE(sum, list.bytes());
        }
        QVERIFY(list.size() < std::size_t(RecordList::MaxRecords));   // the byte bound trimmed too
    }

    void sourceEviction()
    {
        Engine engine;
        Channel ch(&engine, loopback());
        for (int i = 10; i < 42; ++i)
            ch.receive("@wave a=1\n", QStringLiteral("10.0.0.%1:1").arg(i));
        QCOMPARE(ch.peers().size(), std::size_t(32));
        const SourcePtr keptByReader = ch.peers().begin()->second;
        QCOMPARE(ch.peers().begin()->first, QStringLiteral("10.0.0.10:1"));
        ch.receive("@wave a=1\n", QStringLiteral("10.0.0.99:1"));
        QCOMPARE(ch.peers().size(), std::size_t(32));
        QVERIFY(!ch.peers().contains("10.0.0.10:1"));
        QVERIFY(ch.peers().contains("10.0.0.99:1"));
        QCOMPARE(keptByReader->samples().size(), std::size_t(1));   // a reader's copy stays alive
    }

    void fileTransferOwnsBytes()
    {
        Engine engine;
        Channel ch(&engine, loopback());
        QObject owner;
        // While a transfer is active for owner, bytes are counted and signalled but reach no peer
        // source.
        ch.beginTransfer(&owner);
        QSignalSpy received(&ch, &Channel::bytesReceived);
        QSignalSpy added(&engine, &Engine::eventAdded);
        ch.receive("@wave a=1\n", QString());
        // An empty chunk adds no signal and no event.
        ch.receive(QByteArray(), QString());
        QCOMPARE(received.count(), 1);
        QCOMPARE(added.count(), 1);
        QVERIFY(ch.peers().empty());
        // The ten bytes of "@wave a=1\n" are still counted.
        QCOMPARE(ch.rxBytes(), 10);
        const QJsonArray log = engine.journal().read(0, 10).value("events").toArray();
        QCOMPARE(log.size(), 1);
        // The one journal event is marked file-transfer.
        QCOMPARE(log[0].toObject().value("message").toString(), QStringLiteral("file-transfer"));
    }

    void parserConfiguration()
    {
        Engine engine;
        Channel ch(&engine, loopback());
        // Mode names are case sensitive. The message lists the accepted values off, auto, json and
        // xml.
        QCOMPARE(errorOf([&] { ch.configureParser(QStringLiteral("JSON"), QStringLiteral("utf-8")); }),
                 QStringLiteral("解析格式无效：“JSON”不是可选值；可选：off、auto、json、xml"));
        // An unknown codec is rejected with a list of available codecs that begins with utf-8.
        QVERIFY(errorOf([&] { ch.configureParser(QStringLiteral("auto"), QStringLiteral("no-such-codec")); })
                    .startsWith(QStringLiteral("不支持的解析编码：“no-such-codec”；可用 utf-8、")));
        // The failed calls leave the mode at its default, off.
        QCOMPARE(ch.parserMode(), QStringLiteral("off"));
        ch.configureParser(QStringLiteral("auto"), QStringLiteral("GB18030"));
        // These two bytes, decoded as GB18030, must give the character checked below.
        ch.receive(QByteArray("{\"t\":\"\xd6\xd0\"}"), QString());
        const RecordList& records = ch.peers().at("default")->structured();
        QCOMPARE(records.size(), std::size_t(1));
        QCOMPARE(records.object(0).value("value").toObject().value("t").toString(), QStringLiteral("中"));
    }

    // receive() runs from Qt slots: a decoder that cannot work reports once,
    // stays off, and the raw bytes are journaled all the same.
    void failingDecoderReportsOnce()
    {
        // Static, so the codec is created once per process even if this test runs again.
        static FailingCodec* const failing = new FailingCodec;
        Engine engine;
        Channel ch(&engine, loopback());
        ch.configureParser(QStringLiteral("auto"), QString::fromLatin1(failing->name()));
        // Decoding the first chunk throws. The channel turns parsing off and journals one status,
        // yet the wave lines of both chunks are still sampled.
        ch.receive("{\"x\":1}\n@wave a=1\n", QString());
        ch.receive("{\"x\":2}\n@wave a=2\n", QString());
        QCOMPARE(ch.parserMode(), QStringLiteral("off"));
        QCOMPARE(ch.peers().at("default")->samples().size(), std::size_t(2));
        QVERIFY(ch.peers().at("default")->structured().empty());
        QStringList directions;
        for (const QJsonValue& v : engine.journal().read(0, 10).value("events").toArray())
            directions.append(v.toObject().value("direction").toString() + QLatin1Char(':')
                              + v.toObject().value("message").toString());
        // The status follows the first chunk's rx, and the second chunk adds no second status
        // because parsing is already off.
        QCOMPARE(directions, (QStringList{QStringLiteral("rx:"),
                                          QStringLiteral("status:结构化解析已停用：解码器出错"),
                                          QStringLiteral("rx:")}));
    }

    void scriptConfiguration()
    {
        Engine engine;
        Config tcp;
        tcp.kind = QStringLiteral("tcp-client");
        Channel network(&engine, tcp);
        // Scripts are refused on a tcp-client channel. The loopback channel below accepts them.
        QCOMPARE(errorOf([&] { network.configureScript(QStringLiteral("void main(uint8_t *data, int length) {}"), true); }),
                 QStringLiteral("脚本解析仅适用于串口会话"));
        Channel serial(&engine, loopback());
        serial.configureScript(FrameScriptProgram::example(), true);
        serial.receive(QByteArray::fromHex("AA55C409E40CBC0D01AA55C409E40CBC0D"), QString());
        // Frames are counted on a worker, so the count is polled until it reaches 2.
        QTRY_COMPARE(serial.scriptFrames(), 2);
        // With enabled false the text is stored without being rejected, and the frame count
        // resets.
        serial.configureScript(QStringLiteral("not a script at all"), false);
        QCOMPARE(serial.scriptCode(), QStringLiteral("not a script at all"));
        QCOMPARE(serial.scriptFrames(), 0);
        QCOMPARE(serial.scriptEnabled(), false);
        // A new channel starts with the example program as its script code.
        QCOMPARE(Channel(&engine, loopback()).scriptCode(), FrameScriptProgram::example());

        serial.holdScript(QStringLiteral("kept"));
        try {
            // Enabling a broken script throws ScriptError and leaves the held code and the
            // disabled state as they were.
            serial.configureScript(QStringLiteral("int main() {}"), true);
            QFAIL("a broken script was accepted");
        } catch (const ScriptError& e) {
            QVERIFY(!e.display().isEmpty());
        }
        QCOMPARE(serial.scriptCode(), QStringLiteral("kept"));
        QCOMPARE(serial.scriptEnabled(), false);
    }

    void scriptFramesBecomeRecords()
    {
        Engine engine;
        Channel ch(&engine, loopback());
        ch.configureScript(FrameScriptProgram::example(), true);
        QVERIFY(ch.scriptEnabled());
        // Enabling creates a processor, which the chunks below go through.
        QVERIFY(ch.scriptProcessor());
        // Two frames, one split across chunks, with junk between.
        ch.receive(QByteArray::fromHex("AA55C409E40CBC0D01AA55C4"), QString());
        ch.receive(QByteArray::fromHex("09E40CBC0D"), QString());
        QTRY_COMPARE(ch.scriptFrames(), 2);
        const QJsonObject result = ch.scriptResults(0, 10, {});
        QCOMPARE(result.value("enabled").toBool(), true);
        const QJsonArray records = result.value("sources").toObject().value("default").toObject()
                                       .value("records").toArray();
        QCOMPARE(records.size(), 2);
        const QJsonObject first = records[0].toObject();
        QCOMPARE(first.value("format").toString(), QStringLiteral("script"));
        QCOMPARE(first.value("peer").toString(), QString());
        QCOMPARE(first.value("value").toObject().value(QStringLiteral("温度")).toDouble(), 25.0);
        QCOMPARE(first.value("value").toObject().value(QStringLiteral("电压")).toDouble(), 3.3);
        // event_seq numbers the frames in order, 1 then 2.
        QCOMPARE(first.value("event_seq").toInteger(), 1);
        QCOMPARE(records[1].toObject().value("event_seq").toInteger(), 2);
        // text is the value's JSON text, so parsing it gives the value back.
        QCOMPARE(QJsonDocument::fromJson(first.value("text").toString().toUtf8()).object(),
                 first.value("value").toObject());
        const RecordList& list = ch.peers().at("default")->script();
        for (std::size_t i = 0; i < list.size(); ++i)
            QCOMPARE(list.countedSize(i), qint64(QJsonDocument(list.object(i)).toJson(QJsonDocument::Indented).size()));
    }

    void scriptFailureSwitchesOff()
    {
        Engine engine;
        Channel ch(&engine, loopback());
        // The script divides by zero on its first run, so it fails on the worker.
        ch.configureScript(QStringLiteral("void main(uint8_t data[], int length) { int z = 0; emit(\"q\", length / z); }"), true);
        ch.receive("abc\n@wave a=1\n", QString());
        // The switch-off happens asynchronously, so the check is polled.
        QTRY_VERIFY(!ch.scriptEnabled());
        QVERIFY(!ch.scriptError().isEmpty());
        const QJsonArray log = engine.journal().read(0, 10).value("events").toArray();
        // The last journal event is the switch-off, with the script's error appended.
        QCOMPARE(log.last().toObject().value("message").toString(),
                 QStringLiteral("脚本解析已停用：") + ch.scriptError());
        QCOMPARE(ch.scriptResults(0, 5, {}).value("error").toString(), ch.scriptError());
        QCOMPARE(ch.peers().at("default")->samples().size(), std::size_t(1));   // raw decoding goes on
        ch.receive("more", QString());
        // Once off, further chunks submit no batches to the processor.
        QCOMPARE(ch.scriptProcessor()->pendingBatches(), 0);
    }

    // Chunks faster than the worker: the one that overflows its queue is
    // journaled, then the switch-off, and it is still decoded for wave lines.
    void scriptQueueFull()
    {
        Engine engine;
        Channel ch(&engine, loopback());
        ch.configureScript(FrameScriptProgram::example(), true);
        for (int i = 0; i < 130; ++i)
            ch.receive("@wave a=1\n", QString());
        // Overflow switches the script off at once, without waiting on the worker.
        QVERIFY(!ch.scriptEnabled());
        const QJsonArray log = engine.journal().read(0, 1000).value("events").toArray();
        // 130 rx events plus one status. Index 128 is the rx of the 129th chunk, the one that
        // overflows; the status follows at 129, and the 130th chunk's rx comes last.
        QCOMPARE(log.size(), 131);
        QCOMPARE(log[128].toObject().value("direction").toString(), QStringLiteral("rx"));
        QCOMPARE(log[129].toObject().value("message").toString(),
                 QStringLiteral("脚本解析已停用：脚本处理队列已满，解析已停用；原始收发数据继续记录"));
        QCOMPARE(ch.scriptError(), QStringLiteral("脚本处理队列已满，解析已停用；原始收发数据继续记录"));
        QCOMPARE(ch.peers().at("default")->samples().size(), std::size_t(130));
        QCOMPARE(ch.scriptProcessor()->pendingBatches(), 128);   // the last chunk was not submitted
    }
};

// Runs under a QCoreApplication. The moc include below is needed because the Q_OBJECT class is
// declared in this source file.
QTEST_GUILESS_MAIN(ReceiveTest)
#include "ReceiveTest.moc"
