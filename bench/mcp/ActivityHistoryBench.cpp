// What the activity history of 1000 tool calls holds on the heap, kept as
// objects in a QJsonArray (as it was) and as compact JSON in blocks
// (ActivityHistory), for records like the soak's: a channel id and a short
// payload as arguments, a result of about 4 KiB of JSON. Then the cost of an
// append to a full history (for the blocks, the call's record written out as
// JSON), of reading all of it (what the call log does
// when it is rebuilt), and the blocks taken while it turns over.
//
//   bench_mcp_activity_history

#include "mcp/ActivityHistory.h"
#include "mcp/McpServer.h"
#include "mcp/ToolCallRecord.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <malloc.h>
#include <vector>

using vn::ActivityHistory;
using vn::McpServer;
using vn::ToolCallRecord;

namespace {

constexpr qsizetype Bound = McpServer::MaxHistory;

qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

ToolCallRecord soakRecord(qint64 seq)
{
    const QJsonObject arguments{{QStringLiteral("channel_id"), QStringLiteral("3f9c2a1e-%1").arg(seq % 30)},
                                {QStringLiteral("payload"), QStringLiteral("AT+CSQ\r\n")}};
    QString result = QStringLiteral("{\"channel_id\":\"3f9c2a1e-%1\",\"events\":[").arg(seq % 30);
    while (result.size() < 4000)
        result += QStringLiteral("{\"seq\":%1,\"dir\":\"rx\",\"time\":\"2026-01-01T12:00:00.000\",\"text\":\"+CSQ: "
                                 "23,99\\r\\nOK\\r\\n\"},")
                      .arg(seq * 10 + result.size());
    result += QStringLiteral("{}],\"next_cursor\":%1}").arg(seq * 10);
    ToolCallRecord record;
    record.seq = seq;
    record.time = QStringLiteral("2026-12-14T01:02:03.456Z");
    record.tool = QStringLiteral("read_events");
    record.client = QStringLiteral("codex");
    record.arguments = arguments;
    record.durationMs = seq % 40;
    record.setResult(result.toUtf8());
    return record;
}

// The record as an object built member by member, as the server once kept
// them (a parsed object holds its strings less compactly).
QJsonObject builtObject(const ToolCallRecord& record)
{
    QJsonObject object;
    const QJsonObject parsed = record.json();
    for (auto it = parsed.begin(); it != parsed.end(); ++it)
        object.insert(it.key(), it.value().isString() ? QJsonValue(it.value().toString()) : it.value());
    return object;
}

// Records made ahead, so that the timings are the stores' own.
std::vector<ToolCallRecord> madeRecords(qint64 from, qsizetype count)
{
    std::vector<ToolCallRecord> records;
    records.reserve(size_t(count));
    for (qsizetype i = 0; i < count; ++i)
        records.push_back(soakRecord(from + i));
    return records;
}

} // namespace

int main()
{
    qint64 jsonBytes = 0;
    for (qint64 seq = 1; seq <= Bound; ++seq)
        jsonBytes += QJsonDocument(soakRecord(seq).json()).toJson(QJsonDocument::Compact).size();
    std::printf("%lld soak-like records: %.1f KiB of compact JSON each, %.2f MiB together\n",
                static_cast<long long>(Bound), double(jsonBytes) / double(Bound) / 1024.0,
                double(jsonBytes) / 1048576.0);

    // Both stores full and turned over twice, each record made as the server
    // makes it and dropped once stored.
    double arrayMiB = 0;
    {
        const qint64 before = heapInUse();
        QJsonArray history;
        for (qint64 seq = 1; seq <= 3 * Bound; ++seq) {
            history.append(builtObject(soakRecord(seq)));
            while (history.size() > Bound)
                history.removeFirst();
        }
        arrayMiB = double(heapInUse() - before) / 1048576.0;
        std::printf("QJsonArray of objects:  heap %.2f MiB (%.2fx the JSON)\n", arrayMiB,
                    arrayMiB * 1048576.0 / double(jsonBytes));
    }
    {
        const qint64 before = heapInUse();
        ActivityHistory history(Bound);
        for (qint64 seq = 1; seq <= 3 * Bound; ++seq)
            history.append(soakRecord(seq));
        const double mib = double(heapInUse() - before) / 1048576.0;
        std::printf("ActivityHistory blocks: heap %.2f MiB (%.2fx the JSON; its own count %.2f MiB in %lld blocks); "
                    "%.0f%% of the array's\n",
                    mib, mib * 1048576.0 / double(jsonBytes), double(history.heapBytes()) / 1048576.0,
                    static_cast<long long>(history.blockCount()), 100.0 * mib / arrayMiB);
    }

    // An append to a full history, the record already made.
    constexpr int Rounds = 5;
    const std::vector<ToolCallRecord> records = madeRecords(1, Bound);
    {
        std::vector<QJsonObject> objects;
        for (const ToolCallRecord& record : records)
            objects.push_back(builtObject(record));
        QJsonArray history;
        for (const QJsonObject& record : objects)
            history.append(QJsonObject(record));
        QElapsedTimer clock;
        clock.start();
        for (int round = 0; round < Rounds; ++round) {
            for (const QJsonObject& record : objects) {
                history.append(record);
                history.removeFirst();
            }
        }
        std::printf("append to a full QJsonArray:      %.2f us\n", double(clock.nsecsElapsed()) / 1e3 / (Rounds * Bound));
        clock.restart();
        qint64 sink = 0;
        for (const QJsonValue& value : history)
            sink += value.toObject().value(QStringLiteral("seq")).toInteger();
        std::printf("read all 1000 from the QJsonArray: %.2f ms [%lld]\n", double(clock.nsecsElapsed()) / 1e6,
                    static_cast<long long>(sink % 7));
    }
    {
        ActivityHistory history(Bound);
        for (const ToolCallRecord& record : records)
            history.append(record);
        const qint64 taken = history.blocksTaken();
        QElapsedTimer clock;
        clock.start();
        for (int round = 0; round < Rounds; ++round) {
            for (const ToolCallRecord& record : records)
                history.append(record);
        }
        std::printf("append to a full ActivityHistory (the record written out): %.2f us (blocks taken from the heap while it turned over "
                    "%d times: %lld)\n",
                    double(clock.nsecsElapsed()) / 1e3 / (Rounds * Bound), Rounds,
                    static_cast<long long>(history.blocksTaken() - taken));
        clock.restart();
        qint64 sink = 0;
        for (const QJsonObject& record : history)
            sink += record.value(QStringLiteral("seq")).toInteger();
        std::printf("read all 1000 from the ActivityHistory: %.2f ms [%lld]\n", double(clock.nsecsElapsed()) / 1e6,
                    static_cast<long long>(sink % 7));
    }
    return 0;
}
