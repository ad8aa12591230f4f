// The activity history: the latest records in order, each read back equal to
// the record made and written as Qt writes it, and a full history that keeps
// turning over holds no more blocks than it did when it was first full.

#include "mcp/ActivityHistory.h"
#include "mcp/ToolCallRecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <algorithm>

using namespace vn;

namespace {

// A call's record as the server leaves it; `result` is its result's text
// (a result that is no object or array).
ToolCallRecord record(qint64 seq, const QString& tool, const QString& client, const QJsonObject& arguments,
                      const QString& error, qint64 durationMs, const QString& result)
{
    ToolCallRecord made;
    made.seq = seq;
    made.time = QStringLiteral("2026-12-14T01:02:03.456Z");
    made.tool = tool;
    made.client = client;
    made.arguments = arguments;
    made.error = error;
    made.durationMs = durationMs;
    if (error.isEmpty())
        made.setResult(result);
    return made;
}

// The same with a result of compact JSON, as its answer wrote it.
ToolCallRecord jsonRecord(qint64 seq, const QJsonObject& arguments, qint64 durationMs, const QByteArray& result)
{
    ToolCallRecord made = record(seq, QStringLiteral("read_events"), QStringLiteral("codex"), arguments, QString(),
                                 durationMs, QString());
    made.setResult(result);
    return made;
}

// A record as the server makes it, its result JSON about `resultChars` long.
ToolCallRecord callRecord(qint64 seq, qsizetype resultChars)
{
    const QJsonObject arguments{{QStringLiteral("channel_id"), QStringLiteral("c%1").arg(seq % 7)},
                                {QStringLiteral("payload"), QStringLiteral("AT+CSQ\r\n")},
                                {QStringLiteral("after"), seq * 3}};
    QString result = QStringLiteral("{\"events\":[");
    while (result.size() < resultChars)
        result += QStringLiteral("{\"seq\":%1,\"dir\":\"rx\",\"text\":\"+CSQ: 23,99\\r\\n\"},").arg(seq);
    result.truncate(resultChars);
    return jsonRecord(seq, arguments, seq % 50, result.toUtf8());
}

// What a record takes as compact JSON.
qsizetype jsonBytes(const ToolCallRecord& record)
{
    QByteArray bytes;
    record.appendJson(bytes);
    return bytes.size();
}

} // namespace

class ActivityHistoryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keepsTheLatestInOrder_data();
    void keepsTheLatestInOrder();
    void recordsReadBackAsMade_data();
    void recordsReadBackAsMade();
    void turningOverTakesNoNewBlocks_data();
    void turningOverTakesNoNewBlocks();
};

void ActivityHistoryTest::keepsTheLatestInOrder_data()
{
    QTest::addColumn<qsizetype>("bound");
    QTest::addColumn<QList<qsizetype>>("sizes"); // result lengths, taken in turn
    QTest::addColumn<int>("appends");

    QTest::newRow("not yet full") << qsizetype(1000) << QList<qsizetype>{300} << 999;
    QTest::newRow("small records") << qsizetype(1000) << QList<qsizetype>{40} << 1001;
    QTest::newRow("soak-like") << qsizetype(1000) << QList<qsizetype>{4096} << 3500;
    QTest::newRow("mixed sizes") << qsizetype(100) << QList<qsizetype>{10, 8000, 300, 4000, 7} << 777;
    // Records larger than a block, alone and between ordinary ones.
    QTest::newRow("larger than a block") << qsizetype(20) << QList<qsizetype>{70000} << 61;
    QTest::newRow("some larger than a block") << qsizetype(30) << QList<qsizetype>{4000, 70000, 50, 20000, 90000}
                                              << 203;
    QTest::newRow("one record") << qsizetype(1) << QList<qsizetype>{100, 70000, 3} << 10;
}

void ActivityHistoryTest::keepsTheLatestInOrder()
{
    QFETCH(qsizetype, bound);
    QFETCH(QList<qsizetype>, sizes);
    QFETCH(int, appends);

    ActivityHistory history(bound);
    QVERIFY(history.isEmpty());
    for (int i = 1; i <= appends; ++i) {
        history.append(callRecord(i, sizes.at((i - 1) % sizes.size())));
        QCOMPARE(history.last().value(QStringLiteral("seq")).toInteger(), i);
    }

    const qsizetype kept = std::min<qsizetype>(bound, appends);
    QCOMPARE(history.size(), kept);
    const qint64 firstSeq = appends - kept + 1;
    qint64 seq = firstSeq;
    for (const QJsonObject& record : history) {
        const qsizetype index = qsizetype(seq - firstSeq);
        const QJsonObject made = callRecord(seq, sizes.at((seq - 1) % sizes.size())).json();
        QCOMPARE(record, made);
        QCOMPARE(history.at(index), record);
        ++seq;
    }
    QCOMPARE(seq, qint64(appends) + 1);

    history.clear();
    QVERIFY(history.isEmpty());
    QCOMPARE(history.blockCount(), qsizetype(0));
    QCOMPARE(history.heapBytes(), qint64(0));
    history.append(callRecord(1, 10));
    QCOMPARE(history.first().value(QStringLiteral("seq")).toInteger(), 1);
}

void ActivityHistoryTest::recordsReadBackAsMade_data()
{
    QTest::addColumn<ToolCallRecord>("record");
    QTest::addColumn<QString>("result"); // the record's text of the result; null for a failed call

    const QString emoji = QStringLiteral("😀");
    const QString cutMark = QStringLiteral("\n…（结果已截断）");
    const QString odd = QStringLiteral("找到 3 条\t\"引号\" \\ \x01");
    QTest::newRow("non-ASCII")
        << record(7, QStringLiteral("search_logs"), QStringLiteral("代理 ✓"),
                  QJsonObject{{QStringLiteral("filter"),
                               QJsonObject{{QStringLiteral("text"), QStringLiteral("温度 °C ") + emoji}}}},
                  QString(), 12, odd)
        << odd;
    // The cut falls between the halves of a character outside the BMP.
    const QString longText = QString(ToolCallRecord::MaxText - 1, QLatin1Char('x')) + emoji + QString(5000, QChar(0x4e2d));
    QTest::newRow("long cut text")
        << record(8, QStringLiteral("read_all_events"), QStringLiteral("claude"), QJsonObject{}, QString(), 2001,
                  longText)
        << longText.left(ToolCallRecord::MaxText) + cutMark;
    QTest::newRow("nested arguments")
        << record(Q_INT64_C(1) << 40, QStringLiteral("open_connection"), QString(),
                  QJsonObject{{QStringLiteral("config"),
                               QJsonObject{{QStringLiteral("kind"), QStringLiteral("tcp-client")},
                                           {QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                           {QStringLiteral("network_port"), 4000},
                                           {QStringLiteral("ratio"), 0.1},
                                           {QStringLiteral("whole"), 3.0},
                                           {QStringLiteral("tiny"), -1.5e-300},
                                           {QStringLiteral("big"), Q_INT64_C(9007199254740993)},
                                           {QStringLiteral("flags"), QJsonArray{true, false, QJsonValue(), 2, "二"}},
                                           {QStringLiteral("deeper"),
                                            QJsonObject{{QStringLiteral("a"), QJsonArray{QJsonObject{{"b", -7}}}}}}}}},
                  QString(), 0, QStringLiteral("{\"ok\":true}"))
        << QStringLiteral("{\"ok\":true}");
    QTest::newRow("error")
        << record(9, QStringLiteral("send_data"), QStringLiteral("codex"),
                  QJsonObject{{QStringLiteral("payload"), QString(100000, QLatin1Char('p'))},
                              {QStringLiteral("note"), QString(20000, QChar(0x00e9))}},
                  QStringLiteral("通道不存在"), 3, QString())
        << QString();

    // Results as their answers wrote them: compact JSON, decoded and cut only
    // when the record is read.
    const QByteArray quoted = QStringLiteral("{\"name\":\"名字 \\\"q\\\"\",\"path\":\"C:\\\\x\",\"e\":\"😀\"}").toUtf8();
    QTest::newRow("JSON result") << jsonRecord(10, {}, 1, quoted) << QString::fromUtf8(quoted);
    const QByteArray accents = "{\"text\":\"" + QString(9000, QChar(0x00e9)).toUtf8() + "\"}";
    QTest::newRow("long JSON result")
        << jsonRecord(11, {}, 1, accents) << QString::fromUtf8(accents).left(ToolCallRecord::MaxText) + cutMark;
    // The cut falls between the halves of a character outside the BMP, and
    // the bytes kept end inside a character.
    const QByteArray wide = "{\"a\":\"" + QByteArray(ToolCallRecord::MaxText - 7, 'x') + emoji.toUtf8()
                            + QString(20000, QChar(0x4e2d)).toUtf8() + "\"}";
    QTest::newRow("large JSON result")
        << jsonRecord(12, {}, 1, wide) << QString::fromUtf8(wide).left(ToolCallRecord::MaxText) + cutMark;
    ToolCallRecord kept = jsonRecord(13, {}, 1, quoted);
    kept.setResult(quoted, ToolCallRecord::escapedResultText(quoted));
    QTest::newRow("JSON result with its escaped text") << kept << QString::fromUtf8(quoted);
    ToolCallRecord keptLong = jsonRecord(14, {}, 1, wide);
    keptLong.setResult(wide, ToolCallRecord::escapedResultText(wide));
    QTest::newRow("large JSON result with its escaped text")
        << keptLong << QString::fromUtf8(wide).left(ToolCallRecord::MaxText) + cutMark;
}

void ActivityHistoryTest::recordsReadBackAsMade()
{
    QFETCH(ToolCallRecord, record);
    QFETCH(QString, result);

    ActivityHistory history(3);
    history.append(callRecord(1, 4000));
    history.append(record);
    history.append(callRecord(3, 100));
    const QJsonObject read = history.at(1);
    QCOMPARE(read, record.json());
    QCOMPARE(read.value(QStringLiteral("seq")).toInteger(), record.seq);
    QCOMPARE(read.value(QStringLiteral("duration_ms")).toInteger(), record.durationMs);
    QCOMPARE(read.value(QStringLiteral("time")).toString(), record.time);
    QCOMPARE(read.value(QStringLiteral("status")).toString(),
             record.error.isEmpty() ? QStringLiteral("ok") : QStringLiteral("error"));
    QCOMPARE(read.value(QStringLiteral("error")).toString(), ToolCallRecord::cut(record.error));
    QCOMPARE(read.value(QStringLiteral("arguments")).toObject(), ToolCallRecord::recordedArguments(record.arguments));
    QCOMPARE(read.contains(QStringLiteral("result")), !result.isNull());
    QCOMPARE(read.value(QStringLiteral("result")).toString(), result);
    // Written as Qt writes the object it reads back as.
    QByteArray written;
    record.appendJson(written);
    QCOMPARE(written, QJsonDocument(read).toJson(QJsonDocument::Compact));
    QCOMPARE(*std::next(history.begin()), read);
}

void ActivityHistoryTest::turningOverTakesNoNewBlocks_data()
{
    QTest::addColumn<QList<qsizetype>>("sizes");

    // Cycles that divide the bound, so that every full history holds the same mix.
    QTest::newRow("soak-like") << QList<qsizetype>{4096};
    QTest::newRow("uneven") << QList<qsizetype>{100, 7000, 2500, 4096, 30, 8000, 1200, 5000};
    QTest::newRow("with records larger than a block") << QList<qsizetype>{4096, 3000, 5000, 70000, 4096};
}

void ActivityHistoryTest::turningOverTakesNoNewBlocks()
{
    QFETCH(QList<qsizetype>, sizes);

    constexpr qsizetype Bound = 1000;
    ActivityHistory history(Bound);
    qint64 seq = 0;
    qint64 recordBytes = 0;
    const auto add = [&] {
        ++seq;
        const ToolCallRecord record = callRecord(seq, sizes.at((seq - 1) % sizes.size()));
        recordBytes += jsonBytes(record);
        history.append(record);
    };
    // Full once and turned over once: the blocks it needs for this mix.
    for (qsizetype i = 0; i < 2 * Bound; ++i)
        add();
    qsizetype mostBlocks = 0;
    for (qsizetype i = 0; i < Bound; ++i) {
        add();
        mostBlocks = std::max(mostBlocks, history.blockCount());
    }
    QVERIFY(mostBlocks > 0);
    const qint64 taken = history.blocksTaken();

    for (int round = 0; round < 5; ++round) {
        recordBytes = 0;
        for (qsizetype i = 0; i < Bound; ++i) {
            add();
            QVERIFY2(history.blockCount() <= mostBlocks,
                     qPrintable(QStringLiteral("%1 blocks after %2 records, %3 before")
                                    .arg(history.blockCount())
                                    .arg(seq)
                                    .arg(mostBlocks)));
        }
        // What the blocks hold past the records' own bytes: the unused ends
        // of blocks, the spares and the index.
        const qint64 overhead = history.heapBytes() - recordBytes;
        QVERIFY2(overhead < recordBytes / 8 + (ActivityHistory::kMaxSpares + 1) * ActivityHistory::kBlockBytes,
                 qPrintable(QStringLiteral("%1 bytes for %2 of records").arg(history.heapBytes()).arg(recordBytes)));
    }
    // Every block it filled since was one the oldest records had emptied.
    QCOMPARE(history.blocksTaken(), taken);
    QCOMPARE(history.size(), Bound);
    QCOMPARE(history.last().value(QStringLiteral("seq")).toInteger(), seq);
    QCOMPARE(history.first().value(QStringLiteral("seq")).toInteger(), seq - Bound + 1);
}

QTEST_GUILESS_MAIN(ActivityHistoryTest)
#include "ActivityHistoryTest.moc"
