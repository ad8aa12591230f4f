// The recording tools over a folder of recorded parts and a live connection
// that recorded them: listed by connection or all together, read by moment
// and cursor across parts as text or exact bytes, searched with the GUI's
// filter a bounded piece a call, and refused as the connection would be when
// its protocol is closed. Every bad argument refused in the tools' words.

#include "core/Channel.h"
#include "core/Engine.h"
#include "core/RecordingReader.h"
#include "core/SearchFilter.h"
#include "mcp/McpServer.h"
#include "ServerFixture.h"
#include "ToolCalls.h"
#include "tests/support/RecordingMaker.h"
#include "tests/support/ScopedVariable.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <ctime>

using namespace vn;
using namespace vn::test;

namespace {

// What a loopback serial connection is known by.
const QString LoopKey = QStringLiteral("serial:loop://");
const QString OtherKey = QStringLiteral("tcp-client:10.0.0.2:9000::0");

qint64 at(int day, int hour, int minute, int second)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute, second), QTimeZone(8 * 3600)).toMSecsSinceEpoch();
}

QStringList texts(const QJsonArray& entries)
{
    QStringList out;
    for (const QJsonValue& entry : entries)
        out.append(entry.toObject().value("text").toString());
    return out;
}

} // namespace

class RecordingToolsTest : public ServerFixture {
    Q_OBJECT

    ScopedVariable m_zone{"TZ", "Asia/Shanghai"};
    QTemporaryDir m_dir;
    Channel* m_loop = nullptr;

    QJsonObject object(const QString& tool, const QJsonObject& arguments)
    {
        return server->call(tool, arguments).toObject();
    }
    QString refusal(const QString& tool, const QJsonObject& arguments)
    {
        return refusalOf(*server, tool, arguments);
    }

private Q_SLOTS:
    void initTestCase()
    {
        ::tzset();
        QVERIFY(m_dir.isValid());
        RecordingMaker first(QStringLiteral("Board"), LoopKey, at(14, 22, 0, 0));
        first.marker(at(14, 22, 0, 0), recording::Event::Open, QStringLiteral("已连接"));
        first.rx(at(14, 22, 30, 0), QByteArray(64, 'x'));
        for (int k = 0; k < 50; ++k)
            first.rx(at(14, 23, k, 0), "tick " + QByteArray::number(k));
        first.rx(at(14, 23, 55, 0), "WATCHDOG fired");
        QVERIFY(first.write(m_dir.path(), QStringLiteral("Board_2026-12-14")));
        RecordingMaker second(QStringLiteral("Board"), LoopKey, at(15, 0, 0, 0), 2, QStringLiteral("Board_2026-12-14.rec"));
        for (int k = 0; k < 50; ++k)
            second.rx(at(15, 0, k, 0), "tock " + QByteArray::number(k));
        second.tx(at(15, 1, 0, 0), "AT+RESET");
        second.rx(at(15, 1, 0, 1), "watchdog again");
        QVERIFY(second.write(m_dir.path(), QStringLiteral("Board_2026-12-15")));
        RecordingMaker other(QStringLiteral("Net"), OtherKey, at(14, 12, 0, 0), 1, QString(), QStringLiteral("tcp-client"));
        other.rx(at(14, 12, 0, 1), "over tcp");
        QVERIFY(other.write(m_dir.path(), QStringLiteral("Net_2026-12-14")));
        QVERIFY(RecordingMaker::writeFile(m_dir.filePath(QStringLiteral("junk.rec")), "not a recording\n"));
    }

    void init()
    {
        serve();
        RecordingSettings settings;
        settings.folder = m_dir.path();
        engine->setRecordingSettings(settings);
        m_loop = loopback();
    }
    void cleanup() { unserve(); }

    void listedByConnection()
    {
        const QJsonObject mine = object("list_recordings", {{"channel_id", m_loop->id()}});
        QCOMPARE(mine.value("folder").toString(), m_dir.path());
        QCOMPARE(mine.value("key").toString(), LoopKey);
        const QJsonArray parts = mine.value("parts").toArray();
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0].toObject().value("file").toString(), QStringLiteral("Board_2026-12-14.log"));
        QCOMPARE(parts[0].toObject().value("first_time").toString(), QStringLiteral("2026-12-14T22:00:00.000+08:00"));
        QCOMPARE(parts[1].toObject().value("previous").toString(), QStringLiteral("Board_2026-12-14.rec"));
        QVERIFY(parts[1].toObject().value("size").toInteger() > 0);

        const QJsonObject all = object("list_recordings", {});
        const QJsonArray connections = all.value("connections").toArray();
        QCOMPARE(connections.size(), 2);
        QCOMPARE(connections[0].toObject().value("key").toString(), OtherKey);
        QCOMPARE(connections[1].toObject().value("channel_ids").toArray(), QJsonArray{m_loop->id()});
        QCOMPARE(connections[1].toObject().value("parts").toArray().size(), 2);
        QCOMPARE(all.value("skipped_count").toInt(), 1);
        QVERIFY(all.value("skipped_files").toArray()[0].toString().startsWith(QStringLiteral("junk.rec：")));

        // A closed protocol hides its recordings as it hides its connections.
        server->setProtocolEnabled("tcp", false);
        QCOMPARE(object("list_recordings", {}).value("connections").toArray().size(), 1);
        server->setProtocolEnabled("serial", false);
        QCOMPARE(object("list_recordings", {}).value("connections").toArray().size(), 0);
        QCOMPARE(refusal("list_recordings", {{"channel_id", m_loop->id()}}), Closed);
        QCOMPARE(refusal("read_recording", {{"file", "Board_2026-12-14.log"}}), Closed);
        QCOMPARE(refusal("search_recordings", {{"file", "Board_2026-12-15"}, {"filter", QJsonObject{{"text", "x"}}}}),
                 Closed);
    }

    // A range across the two parts, page by page: every entry once, in order.
    void readAcrossPartsByCursor()
    {
        QJsonObject arguments{{"channel_id", m_loop->id()},
                              {"from", "2026-12-14 23:45"},
                              {"to", "2026-12-15T00:05:00+08:00"},
                              {"limit", 4}};
        QStringList read;
        int calls = 0;
        for (;;) {
            const QJsonObject page = object("read_recording", arguments);
            QCOMPARE(page.value("scope").toString(), QStringLiteral("connection"));
            read += texts(page.value("entries").toArray());
            ++calls;
            if (!page.value("has_more").toBool())
                break;
            arguments.insert("cursor", page.value("next_cursor").toString());
            QVERIFY(calls < 20);
        }
        QStringList expected;
        for (int k = 45; k < 50; ++k)
            expected.append(QStringLiteral("tick %1").arg(k));
        expected.append(QStringLiteral("WATCHDOG fired"));
        for (int k = 0; k < 5; ++k)
            expected.append(QStringLiteral("tock %1").arg(k));
        QCOMPARE(read, expected);
        QCOMPARE(calls, 3);

        // An entry says when, which way and from which file.
        const QJsonObject one = object("read_recording", {{"file", "Board_2026-12-15.log"},
                                                          {"from", "2026-12-15 01:00:00"},
                                                          {"limit", 1}});
        const QJsonObject entry = one.value("entries").toArray()[0].toObject();
        QCOMPARE(entry.value("text").toString(), QStringLiteral("AT+RESET"));
        QCOMPARE(entry.value("direction").toString(), QStringLiteral("TX"));
        QCOMPARE(entry.value("time").toString(), QStringLiteral("2026-12-15 01:00:00.000"));
        QCOMPARE(entry.value("utc_ms").toInteger(), at(15, 1, 0, 0));
        QCOMPARE(entry.value("file").toString(), QStringLiteral("Board_2026-12-15.log"));
        QVERIFY(one.value("has_more").toBool());
        // The cursor alone goes on in the same recording.
        const QJsonObject on = object("read_recording", {{"cursor", one.value("next_cursor").toString()}});
        QCOMPARE(texts(on.value("entries").toArray()), QStringList{QStringLiteral("watchdog again")});
        QVERIFY(!on.value("has_more").toBool());
    }

    void readTheExactBytes()
    {
        const QJsonObject page = object("read_recording", {{"channel_id", m_loop->id()},
                                                           {"form", "bytes"},
                                                           {"from", "2026-12-15 01:00:00"}});
        const QJsonArray records = page.value("records").toArray();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0].toObject().value("type").toString(), QStringLiteral("tx"));
        QCOMPARE(records[0].toObject().value("hex").toString(), QStringLiteral("41 54 2B 52 45 53 45 54 0D 0A"));
        QCOMPARE(records[0].toObject().value("file").toString(), QStringLiteral("Board_2026-12-15.rec"));
        QCOMPARE(records[1].toObject().value("type").toString(), QStringLiteral("rx"));
        // A marker is a marker.
        const QJsonObject first = object("read_recording", {{"file", "Board_2026-12-14.rec"}, {"form", "bytes"}, {"limit", 1}});
        QCOMPARE(first.value("records").toArray()[0].toObject().value("event").toString(), QStringLiteral("open"));
        // A text cursor is not a bytes cursor.
        QCOMPARE(refusal("read_recording", {{"cursor", first.value("next_cursor").toString()}}),
                 QStringLiteral("这个游标属于 .rec 文件（原始字节），请同时给出 form=bytes"));
    }

    void searchedAPieceACall()
    {
        QJsonObject arguments{{"channel_id", m_loop->id()}, {"filter", QJsonObject{{"text", "watchdog"}}}};
        const QJsonObject all = object("search_recordings", arguments);
        QVERIFY(all.value("done").toBool());
        QVERIFY(all.value("next_cursor").isNull());
        QCOMPARE(all.value("scanned_bytes").toInteger(), all.value("total_bytes").toInteger());
        QCOMPARE(texts(all.value("hits").toArray()),
                 (QStringList{QStringLiteral("WATCHDOG fired"), QStringLiteral("watchdog again")}));
        const QJsonObject hit = all.value("hits").toArray()[1].toObject();
        QCOMPARE(hit.value("time").toString(), QStringLiteral("2026-12-15 01:00:01.000"));
        // Its cursor reads from its line.
        const QJsonObject around = object("read_recording", {{"cursor", hit.value("cursor").toString()}, {"limit", 1}});
        QCOMPARE(texts(around.value("entries").toArray()), QStringList{QStringLiteral("watchdog again")});

        // One hit a call, going on by the cursor.
        arguments.insert("limit", 1);
        arguments.insert("filter", QJsonObject{{"text", "WATCHDOG"}, {"case_sensitive", true}});
        const QJsonObject first = object("search_recordings", arguments);
        QCOMPARE(texts(first.value("hits").toArray()), QStringList{QStringLiteral("WATCHDOG fired")});
        QVERIFY(!first.value("done").toBool());
        arguments.insert("cursor", first.value("next_cursor").toString());
        const QJsonObject rest = object("search_recordings", arguments);
        QVERIFY(rest.value("hits").toArray().isEmpty());
        QVERIFY(rest.value("done").toBool());

        // The other filters, and the engine giving up.
        QCOMPARE(texts(object("search_recordings", {{"file", "Board_2026-12-15.log"},
                                                    {"filter", QJsonObject{{"text", "tock 4\\d"}, {"regex", true}}}})
                           .value("hits").toArray())
                     .size(),
                 10);
        QCOMPARE(texts(object("search_recordings", {{"channel_id", m_loop->id()},
                                                    {"from", "2026-12-15"},
                                                    {"filter", QJsonObject{{"text", "tock 1 || reset"}, {"logical", true},
                                                                           {"whole_word", true}}}})
                           .value("hits").toArray()),
                 (QStringList{QStringLiteral("tock 1"), QStringLiteral("AT+RESET")}));
        QCOMPARE(refusal("search_recordings", {{"channel_id", m_loop->id()},
                                               {"filter", QJsonObject{{"text", "(x+)+\\d"}, {"regex", true}}}}),
                 SearchFilter::kUndecidedText);
    }

    // (A raw string holding an opening parenthesis alone is written out:
    // moc reads it as the start of a declaration.)
    void refusals_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QString>("refusal"); // empty: the call succeeds

        QTest::newRow("list: channel null") << "list_recordings" << QByteArray(R"({"channel_id":null})")
                                            << "参数 channel_id 需要字符串，收到的是 null";
        QTest::newRow("list: channel empty") << "list_recordings" << QByteArray(R"({"channel_id":""})") << EmptyId;
        QTest::newRow("list: channel unknown") << "list_recordings" << QByteArray(R"({"channel_id":"nope"})")
                                               << "连接不存在，请选择连接或调用 list_connections；收到的是 “nope”";

        QTest::newRow("read: nothing named") << "read_recording" << QByteArray("{}")
                                             << "需要 channel_id、file 或 cursor 之一；先调用 list_recordings 查看有哪些记录";
        QTest::newRow("read: both named") << "read_recording"
                                          << QByteArray(R"({"channel_id":"$loop","file":"Board_2026-12-14.log"})")
                                          << "channel_id 和 file 只能给出一个：channel_id 指一个连接的全部记录，file 指其中一个记录文件";
        QTest::newRow("read: a file") << "read_recording" << QByteArray(R"({"file":"Board_2026-12-14"})") << QString();
        QTest::newRow("read: no such file") << "read_recording" << QByteArray(R"({"file":"none.log"})")
                                            << "没有名为 “none.log” 的记录文件；先调用 list_recordings 查看有哪些记录";
        QTest::newRow("read: a path") << "read_recording" << QByteArray(R"({"file":"../etc/passwd"})")
                                      << "file 需要 list_recordings 列出的文件名，收到的是 “../etc/passwd”";
        QTest::newRow("read: file a number") << "read_recording" << QByteArray(R"({"file":7})")
                                             << "参数 file 需要字符串，收到的是 7";
        QTest::newRow("read: form outside the set")
            << "read_recording" << QByteArray(R"({"file":"Net_2026-12-14.log","form":"hex"})")
            << "未知的读取形式 form：“hex”不是可选值；可选：text、bytes";
        QTest::newRow("read: from words") << "read_recording" << QByteArray(R"({"channel_id":"$loop","from":"yesterday"})")
                                          << "参数 from 需要时间，例如 2026-12-14 16:20:01 或 2026-12-14T16:20:01+08:00，收到的是 \"yesterday\"";
        QTest::newRow("read: to a number") << "read_recording" << QByteArray(R"({"channel_id":"$loop","to":1797236401123})")
                                           << "参数 to 需要字符串，收到的是 1797236401123";
        QTest::newRow("read: from after to")
            << "read_recording" << QByteArray(R"({"channel_id":"$loop","from":"2026-12-15","to":"2026-12-14"})")
            << "from 必须早于 to，收到的是 from 2026-12-15T00:00:00.000+08:00，to 2026-12-14T00:00:00.000+08:00";
        QTest::newRow("read: limit 0") << "read_recording" << QByteArray(R"({"channel_id":"$loop","limit":0})")
                                       << "limit 范围 1..1000，收到的是 0";
        QTest::newRow("read: limit 1001") << "read_recording" << QByteArray(R"({"channel_id":"$loop","limit":"1001"})")
                                          << "limit 范围 1..1000，收到的是 1001";
        QTest::newRow("read: limit 2.5") << "read_recording" << QByteArray(R"({"channel_id":"$loop","limit":2.5})")
                                         << "参数 limit 需要整数（32 位），收到的是 2.5";
        QTest::newRow("read: a cursor no call gave") << "read_recording" << QByteArray(R"({"cursor":"abc"})")
                                                     << "cursor 无效：请使用 read_recording 或 search_recordings 给出的游标，收到的是 “abc”";
        QTest::newRow("read: a cursor inside a line") << "read_recording" << QByteArray(R"({"cursor":"$inside"})")
                                                      << "游标无效：Board_2026-12-14.log 中没有从该位置开始的一行";
        QTest::newRow("read: a cursor of another recording")
            << "read_recording" << QByteArray(R"({"channel_id":"$loop","cursor":"$othercursor"})")
            << "游标不属于所选的记录（它指向 “Net_2026-12-14.log”）；继续读取时请给出同一个 channel_id 或 file";

        QTest::newRow("search: no filter") << "search_recordings" << QByteArray(R"({"channel_id":"$loop"})")
                                           << "需要 filter，例如 {\"text\": \"watchdog\"}";
        QTest::newRow("search: empty text") << "search_recordings" << QByteArray(R"({"channel_id":"$loop","filter":{}})")
                                            << "filter.text 不能为空";
        QTest::newRow("search: filter a string") << "search_recordings" << QByteArray(R"({"channel_id":"$loop","filter":"x"})")
                                                 << "参数 filter 需要 JSON 对象，收到的是 \"x\"";
        QTest::newRow("search: a switch as text")
            << "search_recordings" << QByteArray(R"({"channel_id":"$loop","filter":{"text":"x","regex":"yes"}})")
            << "参数 filter.regex 需要布尔值 true 或 false，收到的是 \"yes\"";
        QTest::newRow("search: a key it has not")
            << "search_recordings" << QByteArray(R"({"channel_id":"$loop","filter":{"text":"x","fuzzy":true}})")
            << "未知的 filter 键：“fuzzy”不是可选值；可选：text、case_sensitive、whole_word、regex、logical";
        QTest::newRow("search: no expression")
            << "search_recordings" << QByteArray("{\"channel_id\":\"$loop\",\"filter\":{\"text\":\"(\",\"regex\":true}}")
            << "正则表达式无效：missing closing parenthesis";
        QTest::newRow("search: limit 501")
            << "search_recordings" << QByteArray(R"({"channel_id":"$loop","filter":{"text":"x"},"limit":501})")
            << "limit 范围 1..500，收到的是 501";
        QTest::newRow("search: a bytes cursor")
            << "search_recordings" << QByteArray(R"({"cursor":"$reccursor","filter":{"text":"x"}})")
            << "搜索在 .log 文件中进行：这个游标属于 .rec 文件，请使用 search_recordings 或文本读取给出的游标";
        QTest::newRow("search: a file") << "search_recordings"
                                        << QByteArray(R"({"file":"Net_2026-12-14.rec","filter":{"text":"tcp"}})")
                                        << QString();
    }
    void refusals()
    {
        QFETCH(QString, tool);
        QFETCH(QByteArray, arguments);
        QFETCH(QString, refusal);
        const QList<std::pair<QString, QString>> names{
            {"$loop", m_loop->id()},
            {"$inside", RecordingCursor{QStringLiteral("Board_2026-12-14.log"), 5}.text()},
            {"$othercursor", RecordingCursor{QStringLiteral("Net_2026-12-14.log"), 0}.text()},
            {"$reccursor", RecordingCursor{QStringLiteral("Board_2026-12-14.rec"), 0}.text()},
        };
        QString text = QString::fromUtf8(arguments);
        for (const auto& [name, value] : names)
            text.replace(name, value);
        const QJsonObject given = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString said = this->refusal(tool, given);
        QCOMPARE(said, refusal.isEmpty() ? QStringLiteral("(no failure)") : refusal);
    }
};

QTEST_GUILESS_MAIN(RecordingToolsTest)
#include "RecordingToolsTest.moc"
