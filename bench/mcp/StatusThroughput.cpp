// get_status calls per second from 8 concurrent local clients, one request per
// connection, with the two demo channels open and ticking: p50, p99 and the
// longest call, the longest pause of the server's loop (a 10 ms timer's
// longest gap), and the machine's load when it started and ended.

#include "BenchClient.h"

#include "core/Engine.h"
#include "mcp/McpServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>

#include <atomic>
#include <mutex>
#include <thread>

using namespace vn::bench;

namespace {

// The longest single call must stay at or under this; it is only reported as met or MISSED, not in
// the exit status.
constexpr double LongestAimMs = 50;

// Returns the first three space-separated fields of /proc/loadavg, the 1-, 5- and 15-minute load
// averages, or "?" if the file cannot be opened.
QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.mid(0, 3).join(' ');
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vn::Engine engine;
    vn::McpServer server(&engine);
    // Both demos start before the server, so they tick on the same event loop the calls are served
    // on.
    engine.waveformDemo();
    engine.structuredDemo();
    if (!server.start(0)) {
        std::fprintf(stderr, "%s\n", qPrintable(server.lastError()));
        return 1;
    }
    const quint16 port = server.serverPort();
    const QByteArray loadBefore = loadAverage();
    // Made on the main thread, so its timer measures the server's own loop; it lives until the
    // figures are printed.
    LoopPause pause;
    constexpr int Clients = 8;
    constexpr int CallsPerClient = 2500;

    std::vector<double> latencies;
    std::mutex lock;
    std::atomic<int> failures = 0;
    double seconds = 0;
    std::thread driver([&] {
        // One session is initialized once and shared by all eight clients.
        const QString session = initialize(port);
        const QJsonObject message = toolCall(QStringLiteral("get_status"), {});
        // Taken before the client threads start, so the elapsed time includes their startup.
        const auto started = Clock::now();
        std::vector<std::thread> clients;
        for (int c = 0; c < Clients; ++c) {
            clients.emplace_back([&] {
                // Each client collects its own times without locking and merges them once, under
                // the lock, when done.
                std::vector<double> mine;
                mine.reserve(CallsPerClient);
                for (int i = 0; i < CallsPerClient; ++i) {
                    const auto t = Clock::now();
                    const QByteArray reply = exchange(port, message, session);
                    mine.push_back(millisecondsSince(t));
                    // A reply that is not 200 or that carries "isError":true counts as failed, but
                    // its time is still recorded.
                    if (!reply.startsWith("HTTP/1.1 200 OK") || reply.contains("\"isError\":true"))
                        ++failures;
                }
                const std::lock_guard<std::mutex> guard(lock);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
            });
        }
        for (std::thread& client : clients)
            client.join();
        // Set only after every client joins; e.g. 20,000 calls in 4 s gives 5,000 calls/s.
        seconds = millisecondsSince(started) / 1000.0;
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    driver.join();

    // 8 clients × 2,500 calls is 20,000 times when every client finishes.
    const double calls = static_cast<double>(latencies.size());
    std::printf("get_status, %d clients, one request per connection: %.0f calls/s (%d calls in %.2f s, %d failed)\n",
                Clients, calls / seconds, static_cast<int>(calls), seconds, failures.load());
    std::printf("  latency p50 %.2f ms, p99 %.2f ms, max %.2f ms  (target >= 5000 calls/s, p99 < 5 ms)\n",
                percentile(latencies, 50), percentile(latencies, 99), percentile(latencies, 100));
    std::printf("  the server's loop's longest pause %.1f ms (a 10 ms timer's longest gap; its thread ran %.1f ms "
                "of it)\n",
                pause.longestMs(), pause.ranMs());
    std::printf("  aim: no call over %.0f ms %s; load %s at the start, %s at the end\n", LongestAimMs,
                percentile(latencies, 100) <= LongestAimMs ? "(met)" : "(MISSED)", loadBefore.constData(),
                loadAverage().constData());
    // Only failed calls set a nonzero exit; the throughput, p99 and longest-call aims are just
    // printed.
    return failures.load() == 0 ? 0 : 1;
}
