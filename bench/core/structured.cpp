// Structured records: a stream of 1 KiB JSON documents in 4 KiB chunks, and
// one 64 KiB document delivered one byte at a time; then the heap a full list
// of records takes, the cost of keeping a frame-script result, and reads of
// the newest records of a full list.
#include "core/Channel.h"
#include "core/Engine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <utility>

using namespace vn;

namespace {

// Bytes the heap has handed out, in use now.
qint64 heapInUse()
{
    // uordblks misses blocks served by mmap, so hblkhd is added to count large allocations too.
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// A result as the channel keeps one for a frame its script decoded.
void appendScriptResult(RecordList& list, qint64 eventSeq, double temperature)
{
    // The record keeps the two-field frame three times: as compact text, as indented text and as
    // an object under value. The indented bytes are also passed to the list on their own.
    const QJsonObject frame{{QStringLiteral("温度"), temperature}, {QStringLiteral("电压"), 3.3}};
    QJsonObject record;
    record.insert(QLatin1String("event_seq"), eventSeq);
    record.insert(QLatin1String("time"), QStringLiteral("2024-05-06T07:08:09.123Z"));
    record.insert(QLatin1String("format"), QStringLiteral("script"));
    record.insert(QLatin1String("peer"), QString());
    record.insert(QLatin1String("text"), QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    const QByteArray indented = QJsonDocument(frame).toJson(QJsonDocument::Indented);
    record.insert(QLatin1String("pretty"), QString::fromUtf8(indented));
    record.insert(QLatin1String("value"), frame);
    // The record is moved in, so the list takes the object without a further copy.
    list.append(std::move(record), indented);
}

// A sensor's report of about 200 bytes, a little different each time.
QByteArray sensorDocument(int i)
{
    // The fields change with i, so documents are not identical: i = 13 gives temperature 20.75,
    // humidity 46 and door true.
    return "{\"device\":\"bench-7\",\"seq\":" + QByteArray::number(i) + ",\"temperature\":"
        + QByteArray::number(20 + i % 10 * 0.25) + ",\"humidity\":" + QByteArray::number(40 + i % 7)
        + ",\"flags\":{\"alarm\":false,\"door\":" + (i % 2 ? "true" : "false")
        + "},\"samples\":[1.5,2.25,3.125,4,5.5,6.75],\"note\":\"steady\"}";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Engine engine;
    Config config;
    config.port = QStringLiteral("loop://");
    Channel* channel = engine.open(config);
    // The parser is set before the first receive, so incoming bytes are decoded as structured
    // records from the start.
    channel->configureParser(QStringLiteral("auto"), QStringLiteral("utf-8"));

    {
        QByteArray doc("{\"device\":\"bench\",\"values\":[");
        for (int i = 0; doc.size() < 1000; ++i)
            doc += QByteArray::number(i * 1.25) + ",";
        doc += "0]}\n";
        doc = doc.left(1019) + "0]}\n";
        QByteArray stream;
        // Documents repeat until the stream reaches 8 MiB (64 MiB / 8).
        while (stream.size() < 64 * 1024 * 1024 / 8)
            stream += doc;
        QElapsedTimer t;
        t.start();
        // Fixed 4096-byte slices ignore document boundaries, so most documents arrive split across
        // two receive calls and the decoder must carry the partial one over. The last slice may be
        // shorter.
        for (qsizetype i = 0; i < stream.size(); i += 4096)
            channel->receive(stream.mid(i, 4096), QString());
        const double s = double(t.nsecsElapsed()) / 1e9;
        // The record count is the default peer's sequence, which counts every record made,
        // including any the list has since dropped.
        const auto& source = *channel->peers().at(QStringLiteral("default"));
        std::printf("structured: 1 KiB JSON documents in 4 KiB chunks through receive: %.1f MB/s (%lld records)\n",
                    double(stream.size()) / s / 1e6, static_cast<long long>(source.structured().seq()));
    }
    {
        QByteArray doc("{\"items\":[");
        // Items are added until the document is within 16 bytes of 64 KiB; the closing "0]}"
        // follows the last item's comma, so the array stays valid JSON.
        for (int i = 0; doc.size() < 65536 - 16; ++i)
            doc += "{\"i\":" + QByteArray::number(i) + "},";
        doc += "0]}";
        Source source;
        QElapsedTimer t;
        t.start();
        for (char c : doc)
            source.readDocuments(QByteArray(1, c), QStringLiteral("auto"), QStringLiteral("utf-8"), 1, QString(), false);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        std::printf("structured: one %lld-byte document in 1-byte chunks, decoder: %.1f ms (target < 50); records %lld\n",
                    static_cast<long long>(doc.size()), ms, static_cast<long long>(source.structured().seq()));
        Config other = config;
        other.port = QStringLiteral("loop://");
        // A second channel on its own loopback port starts with empty state; its figure adds the
        // journal and channel work to the decoder's.
        Channel whole(&engine, other);
        whole.configureParser(QStringLiteral("auto"), QStringLiteral("utf-8"));
        t.restart();
        for (char c : doc)
            whole.receive(QByteArray(1, c), QString());
        std::printf("structured: the same through receive (journal included): %.1f ms\n",
                    double(t.nsecsElapsed()) / 1e6);
    }
    {
        // Three times the count bound, so the list has turned over: what stays
        // is what a list holds all day.
        constexpr int Appended = 3 * RecordList::MaxRecords;
        // The source lives in the inner scope, so the heap is read while it still holds its
        // records.
        qint64 heapBefore = heapInUse();
        {
            auto source = std::make_unique<Source>();
            for (int i = 1; i <= Appended; ++i)
                source->readDocuments(sensorDocument(i), QStringLiteral("auto"), QStringLiteral("utf-8"), i, QString(), false);
            // The list keeps at most MaxRecords while seq keeps counting, so after 3 × MaxRecords
            // appends kept equals MaxRecords. The heap growth is divided by that count.
            const qint64 kept = std::min<qint64>(source->structured().seq(), RecordList::MaxRecords);
            std::printf("structured: heap per kept record of a ~200-byte document: %.0f bytes (%lld kept)\n",
                        double(heapInUse() - heapBefore) / double(kept), static_cast<long long>(kept));
        }
        // The first source is destroyed by now, so a fresh baseline keeps its memory out of the
        // second figure.
        heapBefore = heapInUse();
        {
            RecordList list;
            for (int i = 1; i <= Appended; ++i)
                appendScriptResult(list, i, 25 + i % 10);
            const qint64 kept = std::min<qint64>(list.seq(), RecordList::MaxRecords);
            std::printf("script: heap per kept frame-script result of two fields: %.0f bytes (%lld kept)\n",
                        double(heapInUse() - heapBefore) / double(kept), static_cast<long long>(kept));
        }
        {
            RecordList list;
            constexpr int Rounds = 100000;
            QElapsedTimer t;
            t.start();
            // The timing covers building each record and appending it, and appends past the bound
            // also drop the oldest.
            for (int i = 1; i <= Rounds; ++i)
                appendScriptResult(list, i, 25 + i % 10);
            std::printf("script: a frame-script result made and kept: %.2f us\n",
                        double(t.nsecsElapsed()) / 1e3 / Rounds);
        }
    }
    {
        // A full list, read as a page's tick and an agent read it: the newest
        // few after a cursor, and the whole list.
        Channel reader(&engine, config);
        // The explicit "json" parser here, unlike "auto" above, decides how the newline-separated
        // stream is split.
        reader.configureParser(QStringLiteral("json"), QStringLiteral("utf-8"));
        QByteArray stream;
        for (int i = 1; i <= 2 * RecordList::MaxRecords; ++i)
            stream += sensorDocument(i) + "\n";
        // Twice the bound is delivered in a single receive, so the list is full and has turned
        // over before the reads.
        reader.receive(stream, QString());
        const qint64 last = reader.peers().at(QStringLiteral("default"))->structured().seq();
        // The first read asks for records after the newest minus ten, so at most ten return; the
        // second starts at 0 and is capped at 500.
        for (const auto& [after, limit] : {std::pair<qint64, int>{last - 10, 100}, std::pair<qint64, int>{0, 500}}) {
            // The larger read gets fewer rounds so both loops take comparable time.
            const int rounds = limit > 100 ? 200 : 5000;
            qint64 sink = 0;
            QElapsedTimer t;
            t.start();
            // sink adds up the records each call returns, so sink / rounds is the per-call count
            // printed below.
            for (int i = 0; i < rounds; ++i)
                sink += reader.structured(after, limit, {}).value(QLatin1String("sources")).toObject()
                            .value(QLatin1String("default")).toObject().value(QLatin1String("records"))
                            .toArray().size();
            std::printf("structured(after = %s, limit %d) on a full list: %.1f us (%lld records each)\n",
                        after > 0 ? "latest - 10" : "0", limit, double(t.nsecsElapsed()) / 1e3 / rounds,
                        static_cast<long long>(sink / rounds));
        }
    }
    return 0;
}
