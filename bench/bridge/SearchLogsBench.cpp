// The reply time of search_logs over HTTP against a root window whose session
// page received 100,000 log lines, searched with a three-part logical filter.

#include "bench/bridge/BridgeWindow.h"
#include "bench/mcp/BenchClient.h"

#include "ui/views/LogView.h"

#include <QJsonArray>
#include <QMetaObject>

#include <thread>

using namespace vn::bench;

int main(int argc, char** argv)
{
    BridgeWindow bench(argc, argv);
    if (!bench.start())
        return 1;

    // A device printing a mix of readings, warnings and errors; the page pulls
    // them as its ticks would.
    constexpr int Lines = 100000;
    // Each line kind is picked by i % 4. Only kind 0 holds both "temperature" and "voltage", and
    // only kind 3 holds "error". Kind 2 holds "voltage" alone, so it exercises the && part without
    // matching it. For example, i = 5 gives "sensor humidity=41 n=5" and i = 7 gives "error code=7
    // n=7".
    bench.feed(Lines, [](int i) {
        QByteArray line;
        switch (i % 4) {
        // The reading varies with i % 100, so i = 107 writes "temperature=25.7".
        case 0: line = "sensor temperature=25." + QByteArray::number(i % 100) + " voltage=3.30 n=" + QByteArray::number(i); break;
        case 1: line = "sensor humidity=41 n=" + QByteArray::number(i); break;
        case 2: line = "warn voltage low n=" + QByteArray::number(i); break;
        default: line = "error code=" + QByteArray::number(i % 17) + " n=" + QByteArray::number(i); break;
        }
        // Every line ends in CRLF, as a serial device would send it.
        return line + "\r\n";
    });
    // The lines the view holds, laid out or not (the window is not shown).
    const int documentLines = bench.page->logView()->lines().size();

    const QString channelId = bench.channel->id();
    const QString viewId = bench.page->id();
    constexpr int Rounds = 100;
    std::vector<double> filtered;
    std::vector<double> paged;
    int failures = 0;
    int matches = 0;
    // The HTTP calls block until answered, so they run on their own thread while main turns the
    // window's event loop in app.exec().
    std::thread driver([&] {
        // One session is opened here and reused by every call of every round.
        const QString session = initialize(bench.port);
        for (int i = 0; i < Rounds; ++i) {
            // Alternating the case option makes every call re-filter the view.
            const QJsonObject filter{{"text", "temperature && voltage || error"}, {"logical", true},
                                     {"case_sensitive", i % 2 == 0}};
            // The time covers the whole HTTP round trip, not only the search.
            auto started = Clock::now();
            QByteArray reply = exchange(bench.port, toolCall("search_logs", {{"channel_id", channelId}, {"view_id", viewId},
                                                                             {"filter", filter}, {"limit", 200}}),
                                        session);
            filtered.push_back(millisecondsSince(started));
            const QJsonObject result = body(reply).value("result").toObject().value("structuredContent").toObject();
            // This is overwritten each round, so the count printed is that of round 99, which
            // searches case-insensitively.
            matches = result.value("total_matches").toInt();
            // A first page (offset 0, up to 200 rows) that is empty counts as a failure.
            if (result.value("rows").toArray().isEmpty())
                ++failures;
            started = Clock::now();
            // The next page sends no filter, only the snapshot returned by the call above, and
            // asks for rows 200 to 399.
            reply = exchange(bench.port, toolCall("search_logs", {{"channel_id", channelId}, {"view_id", viewId},
                                                                  {"offset", 200}, {"limit", 200},
                                                                  {"snapshot", result.value("snapshot")}}),
                             session);
            paged.push_back(millisecondsSince(started));
            // Only an error reply counts as a failure here; an empty second page does not.
            if (body(reply).value("result").toObject().value("isError").toBool())
                ++failures;
        }
        // This is queued because it is called from the driver thread; quit then runs on the main
        // thread and lets exec return.
        QMetaObject::invokeMethod(&bench.app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    bench.app.exec();
    // The thread is joined before the vectors are read, so every round's times are in place.
    driver.join();

    // Percentile 100 is the slowest round.
    std::printf("search_logs with a three-part filter over a page fed %d lines (%d lines kept, %d matching): "
                "p50 %.2f ms, p99 %.2f ms, max %.2f ms over %d rounds  (target < 50 ms)\n",
                Lines, documentLines, matches, percentile(filtered, 50), percentile(filtered, 99),
                percentile(filtered, 100), Rounds);
    std::printf("search_logs next page with the snapshot: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                percentile(paged, 50), percentile(paged, 99), percentile(paged, 100));
    if (failures > 0)
        std::printf("%d calls failed\n", failures);
    return failures > 0 ? 1 : 0;
}
