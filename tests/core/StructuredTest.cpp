/*
 * Tests how a Channel finds JSON and XML documents in streamed text mixed with log lines and
 * colour escapes, and keeps them as records of the default source. Fixture builds an Engine and a
 * loopback Channel, sets the parser mode with utf-8, feeds data under an empty peer name, and
 * reads the default source's structured records back. The cases check that the records stay the
 * same under any chunking, and that parser modes, nesting depth limits and reconfiguring behave as
 * expected. Further cases check that endless or unclosed text is dropped at a size limit and
 * counted, and that stray brackets hold back only what they seem to enclose.
 */
#include "core/Channel.h"
#include "core/Engine.h"

#include <QJsonArray>
#include <QTest>

#include <algorithm>
#include <vector>

using namespace vn;

namespace {

// engine is declared before channel so it is built first, since channel is given its address.
struct Fixture {
    Engine engine;
    Channel channel;
    explicit Fixture(const char* mode = "auto")
        : channel(&engine, [] {
            Config c;
            c.port = QStringLiteral("loop://");
            return c;
        }())
    {
        // The modes test shows "auto" finds both kinds, "json" and "xml" find one kind each, and
        // "off" finds none.
        channel.configureParser(QLatin1String(mode), QStringLiteral("utf-8"));
    }
    void feed(const QByteArray& data) { channel.receive(data, QString()); }
    std::vector<QJsonObject> records()
    {
        std::vector<QJsonObject> out;
        // When the default source has not been created, nothing is listed and records is empty.
        if (const Source* source = channel.peers().find(QStringLiteral("default"))) {
            for (std::size_t i = 0; i < source->structured().size(); ++i)
                out.push_back(source->structured().object(i));
        }
        return out;
    }
    QStringList texts()
    {
        QStringList out;
        for (const QJsonObject& r : records())
            out.append(r.value("format").toString() + QLatin1Char(':') + r.value("text").toString());
        return out;
    }
};

// Holds colour escapes, a closing brace and an escaped quote inside a string, a bare < and >, an
// XML declaration and comment, an array, a malformed object, and non-ASCII text.
const QByteArray mixed =
    "boot \x1b[1;32mOK\x1b[0m\r\n"
    "\x1b[32m{\"t\":1,\"s\":\"a}b\\\"c\",\"n\":[1,{\"x\":null}]}\x1b[0m\r\n"
    "noise < 3 and > 2\n"
    "<?xml version=\"1.0\"?><!-- c --><r a=\"1\"><v>2</v></r>\r\n"
    "[1,2]{\"bad\":}{\"z\":\"中文\"}\n";

// The colour escapes and the malformed {"bad":} give no record; mixedStream swaps in the XML entry
// with its declaration.
const QStringList mixedRecords{
    QStringLiteral("json:{\"t\":1,\"s\":\"a}b\\\"c\",\"n\":[1,{\"x\":null}]}"),
    QStringLiteral("xml:<r a=\"1\"><v>2</v></r>"),
    QStringLiteral("json:[1,2]"),
    QStringLiteral("json:{\"z\":\"中文\"}"),
};

QByteArray nested(int depth, char open, char close)
{
    // For example, nested(3, '[', ']') gives "[[[]]]".
    return QByteArray(depth, open) + QByteArray(depth, close);
}

QByteArray nestedXml(int depth)
{
    QByteArray out;
    for (int i = 0; i < depth; ++i)
        out += "<e>";
    for (int i = 0; i < depth; ++i)
        out += "</e>";
    return out;
}

} // namespace

class StructuredTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void logTextAroundJson()
    {
        Fixture f;
        f.feed("some log {\"t\":1}\r\n");
        QCOMPARE(f.texts(), QStringList{QStringLiteral("json:{\"t\":1}")});
        const QJsonObject r = f.records().front();
        // seq numbers the source's records from 1, and event_seq is the number of the receive that
        // completed the document, as completingChunk shows.
        QCOMPARE(r.value("seq").toInteger(), 1);
        QCOMPARE(r.value("event_seq").toInteger(), 1);
        QCOMPARE(r.value("peer").toString(), QString());
        QCOMPARE(r.value("value").toObject().value("t").toInt(), 1);
        QVERIFY(r.value("pretty").toString().contains(QStringLiteral("\"t\": 1")));
        // Log text around a closed document stays pending in nothing.
        QVERIFY(f.channel.peers().at("default")->pendingTextChars() == 0);
    }

    void mixedStream()
    {
        Fixture f;
        f.feed(mixed);
        // The XML declaration goes with the document, so its text is whole.
        QStringList expected = mixedRecords;
        expected[1] = QStringLiteral("xml:<?xml version=\"1.0\"?><!-- c --><r a=\"1\"><v>2</v></r>");
        QCOMPARE(f.texts(), expected);
        const QJsonObject xml = f.records()[1];
        // XML records carry no parsed value, only text and pretty.
        QVERIFY(xml.value("value").isNull());
        QVERIFY(xml.value("pretty").toString().contains(QStringLiteral("<v>2</v>")));
        // The malformed object takes no number, so the array is 3 and the last object is 4.
        QCOMPARE(f.records()[2].value("seq").toInteger(), 3);
        QCOMPARE(f.records()[3].value("seq").toInteger(), 4);
    }

    // Every two-chunk split, colour sequences cut included, gives the same records.
    void splitAtEveryOffset()
    {
        Fixture whole;
        whole.feed(mixed);
        const QStringList expected = whole.texts();
        // Cuts at 0 and at size feed one empty chunk.
        for (int cut = 0; cut <= mixed.size(); ++cut) {
            Fixture f;
            f.feed(mixed.left(cut));
            f.feed(mixed.mid(cut));
            QCOMPARE(f.texts(), expected);
        }
        Fixture bytes;
        // One byte per feed splits every colour escape and every multibyte character.
        for (char c : mixed)
            bytes.feed(QByteArray(1, c));
        QCOMPARE(bytes.texts(), expected);
    }

    void colourCutBeforeDocuments()
    {
        Fixture f;
        f.feed("\x1b[3");
        f.feed("2m{\"a\":1}\x1b[");
        f.feed("0m{\"b\":2}\n");
        QCOMPARE(f.texts(), (QStringList{QStringLiteral("json:{\"a\":1}"), QStringLiteral("json:{\"b\":2}")}));
    }

    void completingChunk()
    {
        Fixture f;
        f.feed("{\"a\":");
        f.feed("[1,");
        QVERIFY(f.records().empty());
        f.feed("2]}");
        QCOMPARE(f.records().size(), std::size_t(1));
        // The document is credited to the third feed, the one that closed it.
        QCOMPARE(f.records().front().value("event_seq").toInteger(), 3);
    }

    void modes()
    {
        Fixture json("json");
        json.feed("<a>text</a>{\"j\":1}");
        QCOMPARE(json.texts(), QStringList{QStringLiteral("json:{\"j\":1}")});
        Fixture xml("xml");
        xml.feed("{\"j\":1}<a>text</a>");
        QCOMPARE(xml.texts(), QStringList{QStringLiteral("xml:<a>text</a>")});
        Fixture off("off");
        off.feed("{\"j\":1}");
        QVERIFY(off.records().empty());
    }

    void depthLimits()
    {
        Fixture f;
        // A depth of 128 is accepted and 129 is abandoned, while the document after it is still
        // found, giving two records in all.
        f.feed(nested(128, '[', ']') + "\n");
        QCOMPARE(f.records().size(), std::size_t(1));
        f.feed(nested(129, '{', '}') + "{\"after\":1}");
        QCOMPARE(f.texts().last(), QStringLiteral("json:{\"after\":1}"));
        QCOMPARE(f.records().size(), std::size_t(2));

        Fixture x("xml");
        x.feed(nestedXml(128));
        QCOMPARE(x.records().size(), std::size_t(1));
        x.feed(nestedXml(129) + "<ok/>");
        QCOMPARE(x.texts().last(), QStringLiteral("xml:<ok/>"));
    }

    void xmlAbandons()
    {
        Fixture f("xml");
        // The DOCTYPE gives up the document begun at the declaration, and <note> then starts a new
        // one, so the record holds only the element.
        f.feed("<?xml version=\"1.0\"?><!DOCTYPE note><note>x</note>");
        QCOMPARE(f.texts(), QStringList{QStringLiteral("xml:<note>x</note>")});

        Fixture lone;
        // In auto mode an unclosed element holds the JSON inside it as its content; once closed,
        // both come out as one XML record.
        lone.feed("<open>{\"held\":1}");
        QVERIFY(lone.records().empty());   // held back by the unclosed element
        lone.feed("</open>{\"next\":2}");
        QCOMPARE(lone.texts(), (QStringList{QStringLiteral("xml:<open>{\"held\":1}</open>"),
                                            QStringLiteral("json:{\"next\":2}")}));

        Fixture space;
        // A < followed by a space opens no element, so the JSON after it is found.
        space.feed("a < b {\"c\":1}");
        QCOMPARE(space.texts(), QStringList{QStringLiteral("json:{\"c\":1}")});
    }

    void reconfigureForgetsHalfDocument()
    {
        Fixture f;
        f.feed("{\"x\":1}{\"half\":");
        // Reconfiguring forgets the half object, so "2}" opens nothing; seq keeps counting, giving
        // 2 for y.
        f.channel.configureParser(QStringLiteral("json"), QStringLiteral("utf-8"));
        f.feed("2}{\"y\":3}");
        QCOMPARE(f.texts(), (QStringList{QStringLiteral("json:{\"x\":1}"), QStringLiteral("json:{\"y\":3}")}));
        QCOMPARE(f.records().back().value("seq").toInteger(), 2);
    }

    void endlessDocumentDropped()
    {
        Fixture f;
        QByteArray array("[");
        while (array.size() < 70000)
            array += "1,";
        f.feed(array.left(60000));
        // All 60000 characters of the open array stay pending.
        QCOMPARE(f.channel.peers().at("default")->pendingTextChars(), 60000);
        f.feed(array.mid(60000));
        // Passing the limit drops the pending text, so the closing "1]" later opens nothing and
        // only the fresh object is found.
        QVERIFY(f.channel.peers().at("default")->pendingTextChars() == 0);
        f.feed("1]{\"fresh\":1}");
        QCOMPARE(f.texts(), QStringList{QStringLiteral("json:{\"fresh\":1}")});
    }

    // A quote left open inside a stray bracket holds everything after it as
    // one string until the limit drops it whole: the records in it are lost,
    // and the source counts every character that went, as the read reports.
    void unclosedTextIsCounted()
    {
        Fixture f;
        const QString peer = QStringLiteral("10.0.0.7:5000");
        f.channel.receive("{\"early\":1}\r\n", peer);
        const QByteArray stray = "sensor log[\"unterminated\r\n";
        f.feed(stray);
        // Counts the pending characters from the bracket to the end of the stray line.
        qint64 held = stray.size() - stray.indexOf('[');
        qint64 dropped = 0;
        int lost = 0;
        int after = 0;
        // Follows the limit by hand: each line adds to held until held passes 65536, that line
        // goes with the rest, and dropped takes the whole count, while later lines are found and
        // counted in after.
        for (int i = 0; i < 8000; ++i) {
            const QByteArray line = "{\"a\":" + QByteArray::number(i) + "}\r\n";
            f.feed(line);
            if (dropped > 0) {
                ++after;
                continue;
            }
            ++lost;
            held += line.size();
            if (held > 65536)
                dropped = held;
        }
        QVERIFY(dropped > 65536);
        QVERIFY(after > 1000);
        QCOMPARE(f.channel.peers().at("default")->droppedChars(), dropped);
        // Fewer than all found records are kept: the count is capped at 500, ending with the
        // newest.
        QCOMPARE(qsizetype(f.records().size()), qsizetype(std::min(after, 500)));
        QCOMPARE(f.records().back().value("text").toString(), QStringLiteral("{\"a\":7999}"));

        const QJsonObject read = f.channel.structured(0, 1, {});
        QCOMPARE(read.value("dropped_chars").toInteger(), dropped);
        const QJsonObject sources = read.value("sources").toObject();
        QCOMPARE(sources.value("default").toObject().value("dropped_chars").toInteger(), dropped);
        // The counts are per source, and the peer's source dropped nothing.
        QCOMPARE(sources.value(peer).toObject().value("dropped_chars").toInteger(), 0);
        // Frame-script results have no such count.
        QVERIFY(!f.channel.scriptResults(0, 1, {}).contains("dropped_chars"));
        QVERIFY(lost > 0);

        // Text of no document, and a document that closes, drop nothing.
        Fixture quiet;
        // "[1,2" stays pending across feeds and closes in the next one, so nothing is dropped.
        quiet.feed("log text without brackets\r\n{\"a\":1}\r\n[1,2");
        quiet.feed("]\r\n");
        QCOMPARE(quiet.records().size(), std::size_t(2));
        QCOMPARE(quiet.channel.structured(0, 1, {}).value("dropped_chars").toInteger(), 0);
    }

    // A bracket in log text that does not open a document gives up only
    // itself: the documents after it are found once the span it seemed to
    // open has closed, whichever chunks carry it. One never closed holds
    // them back, as an unfinished document does.
    void strayBrackets_data()
    {
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QStringList>("found");
        const QString a2 = QStringLiteral("json:{\"a\":2}");
        const QString a3 = QStringLiteral("json:{\"a\":3}");
        const QString a4 = QStringLiteral("json:{\"a\":4}");
        // The [ in the first chunk holds all three documents back until the ] arrives in the
        // fourth chunk.
        QTest::newRow("opening closed by a later line")
            << QByteArrayList{"reading buffer[2 of sensor\r\n", "{\"a\":2}\r\n{\"a\":3}\r\n", "{\"a\":4}\r\n",
                              "buffer 2 done]\r\n"}
            << QStringList{a2, a3, a4};
        QTest::newRow("opening never closed")
            << QByteArrayList{"reading buffer[2 of sensor\r\n", "{\"a\":2}\r\n{\"a\":3}\r\n"} << QStringList{};
        // A closing bracket with nothing open is skipped.
        QTest::newRow("closing before the documents")
            << QByteArrayList{"index 3] ok\r\n{\"a\":2}\r\n"} << QStringList{a2};
        // "[x," is not JSON, so the array gives up and the objects inside, the nested one
        // included, are found alone.
        QTest::newRow("objects inside an array that is not JSON")
            << QByteArrayList{"[x, {\"a\":2}, {\"b\":{\"c\":[1]}}]\r\n"}
            << QStringList{a2, QStringLiteral("json:{\"b\":{\"c\":[1]}}")};
        QTest::newRow("a valid array stays one record")
            << QByteArrayList{"[{\"a\":2},{\"a\":3}]\r\n"}
            << QStringList{QStringLiteral("json:[{\"a\":2},{\"a\":3}]")};
        // A [ and a { each open a span; the ] closes in the first chunk and the } in the second,
        // and documents inside and after are found.
        QTest::newRow("two stray openings of both kinds")
            << QByteArrayList{"a[b{c {\"a\":2} d]", " e} {\"a\":3}\r\n"} << QStringList{a2, a3};
        // The mismatched } and ] give nothing from that span, and only the object after it is
        // found.
        QTest::newRow("kinds that do not match")
            << QByteArrayList{"{\"a\":[1,2}] {\"a\":4}"} << QStringList{a4};
        QTest::newRow("a bracket inside a string is no stray")
            << QByteArrayList{"{\"s\":\"[\"}{\"a\":2}"}
            << QStringList{QStringLiteral("json:{\"s\":\"[\"}"), a2};
    }

    void strayBrackets()
    {
        QFETCH(QByteArrayList, chunks);
        QFETCH(QStringList, found);
        Fixture f;
        for (const QByteArray& chunk : chunks)
            f.feed(chunk);
        QCOMPARE(f.texts(), found);

        // Cut anywhere, one byte at a time included, the same records.
        const QByteArray whole = chunks.join();
        // Every two-chunk split of the joined text, with empty chunks at both ends.
        for (int cut = 0; cut <= whole.size(); ++cut) {
            Fixture split;
            split.feed(whole.left(cut));
            split.feed(whole.mid(cut));
            QCOMPARE(split.texts(), found);
        }
        Fixture bytes;
        for (char c : whole)
            bytes.feed(QByteArray(1, c));
        QCOMPARE(bytes.texts(), found);
    }

    // A big document arriving one byte at a time is found once, whole.
    void bigDocumentByteByByte()
    {
        Fixture f;
        QByteArray doc("{\"items\":[");
        // Each item's string holds "<x>{[", which must open nothing. The document stays under the
        // 65536 characters at which the tests above see pending text dropped.
        for (int i = 0; doc.size() < 65000; ++i)
            doc += "{\"i\":" + QByteArray::number(i) + ",\"s\":\"<x>{[\"},";
        doc += "0]}";
        // Feeds a Source directly, with 7 given as the event number, so event_seq must come from
        // that argument.
        Source source;
        for (char c : doc)
            source.readDocuments(QByteArray(1, c), QStringLiteral("auto"), QStringLiteral("utf-8"), 7, QString(), false);
        QCOMPARE(source.structured().size(), std::size_t(1));
        const QJsonObject record = source.structured().object(0);
        // The text is ASCII, so a matching length means no byte was lost across the one-byte
        // reads.
        QCOMPARE(record.value("text").toString().size(), doc.size());
        QCOMPARE(record.value("event_seq").toInteger(), 7);
    }
};

QTEST_GUILESS_MAIN(StructuredTest)
#include "StructuredTest.moc"
