// The reply time of a read_events of 1,000 events; then 8 agents reading
// 1,000 events each at once from a journal that a 5 MB/s link keeps filling
// (events of 5,000 bytes), while get_status is called beside them.

#include "BenchClient.h"

#include "core/Channel.h"
#include "core/Config.h"
#include "core/Engine.h"
#include "mcp/McpServer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QMetaObject>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>

using namespace vn::bench;

namespace {

// 8 agents, each reading the newest 1,000 events over and over (the journal
// keeps about 400 of 5,000 bytes, so an answer is all of it) while the link
// brings 50 KB every 10 ms, and a get_status every 20 ms.
int manyAgents(QCoreApplication& app, vn::Engine& engine, vn::McpServer& server, quint16 port)
{
    // Only port reaches the clients; the server itself is not used here.
    Q_UNUSED(server);
    vn::Config config;
    config.port = QStringLiteral("loop://");
    config.name = QStringLiteral("fast");
    vn::Channel* channel = engine.open(config);
    QByteArray chunk;
    // Appends numbered lines until the chunk reaches 5,000 bytes, then cuts it to exactly 5,000,
    // so the last line is left partial.
    for (int line = 0; chunk.size() < 5000; ++line)
        chunk += "n=" + QByteArray::number(1000000 + line) + " data xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                 "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\r\n";
    chunk.truncate(5000);
    // 3,000 chunks of 5,000 bytes are in before any read starts.
    for (int i = 0; i < 3000; ++i)
        channel->receive(chunk, QString());
    const QString channelId = channel->id();
    // Fixed once, before the link starts, so every agent asks for events after the same sequence.
    const qint64 after = engine.journal().lastSeq() - 1000;
    QTimer link;
    link.setInterval(10);
    // Ten chunks every 10 ms is 50,000 bytes per 10 ms, i.e. 5 MB/s; with channel as the context
    // object the lambda stops firing if the channel is destroyed.
    QObject::connect(&link, &QTimer::timeout, channel, [channel, &chunk] {
        for (int i = 0; i < 10; ++i)
            channel->receive(chunk, QString());
    });
    link.start();
    // The longest turn of the loop, as the gaps between the firings of a
    // 1 ms timer show it: in time on the clock, and in the main thread's own
    // processor time (what a shared, busy machine does not add to).
    QElapsedTimer sinceTick;
    qint64 longestTurnNs = 0;
    qint64 longestTurnCpuNs = 0;
    // The -1 is never used: the first firing only sets the baseline, and gaps are taken from the
    // second on.
    qint64 lastCpuNs = -1;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(1);
    QObject::connect(&ticks, &QTimer::timeout, &ticks, [&] {
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        const qint64 cpuNs = qint64(cpu.tv_sec) * 1000000000 + cpu.tv_nsec;
        if (sinceTick.isValid()) {
            longestTurnNs = std::max(longestTurnNs, sinceTick.nsecsElapsed());
            // A long gap with little processor time in it, e.g. 30 ms on the clock and 2 ms of
            // CPU, means the thread was kept waiting rather than working.
            longestTurnCpuNs = std::max(longestTurnCpuNs, cpuNs - lastCpuNs);
        }
        sinceTick.start();
        lastCpuNs = cpuNs;
    });
    ticks.start();

    constexpr int Agents = 8;
    constexpr int Rounds = 12;
    std::vector<double> reads;
    std::vector<double> statuses;
    std::mutex lock;
    // Incremented from several agent threads.
    std::atomic<int> failures = 0;
    // Cleared only after every agent has joined, so the get_status figures cover the whole reading
    // period.
    std::atomic<bool> reading = true;
    // Keeps the size of whichever reply was recorded last, written under the lock.
    qsizetype replyBytes = 0;
    std::thread driver([&] {
        std::vector<std::thread> agents;
        for (int a = 0; a < Agents; ++a) {
            // Each agent opens its own session and sends the same request Rounds times.
            agents.emplace_back([&] {
                const QString session = initialize(port);
                const QJsonObject message =
                    toolCall("read_events", {{"channel_id", channelId}, {"after", after}, {"limit", 1000}});
                for (int i = 0; i < Rounds; ++i) {
                    QByteArray head;
                    const auto started = Clock::now();
                    // Returns the total bytes received, headers included, or -1 if the connection
                    // could not be made.
                    const qint64 size = exchangeDiscarding(port, message, session, head);
                    const double ms = millisecondsSince(started);
                    const std::lock_guard<std::mutex> guard(lock);
                    reads.push_back(ms);
                    replyBytes = size;
                    // A non-200 status or a reply under 1,000,000 bytes counts as a failure; -1
                    // from a failed connect falls under the size check.
                    if (!head.startsWith("HTTP/1.1 200 OK") || size < 1000000)
                        ++failures;
                }
            });
        }
        // Started after the agents, it calls get_status about every 20 ms plus the call's own time
        // until reading is cleared.
        std::thread status([&] {
            const QString session = initialize(port);
            const QJsonObject message = toolCall(QStringLiteral("get_status"), {});
            while (reading) {
                const auto started = Clock::now();
                exchange(port, message, session);
                const double ms = millisecondsSince(started);
                {
                    const std::lock_guard<std::mutex> guard(lock);
                    statuses.push_back(ms);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        for (std::thread& agent : agents)
            agent.join();
        reading = false;
        status.join();
        // Queued to the main thread so that app.exec returns and the printout runs there.
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    driver.join();
    std::printf("%d agents at once, each read_events of 1000 events of 5000 bytes (%.1f MB reply) %d times, the "
                "link bringing 5 MB/s: "
                "p50 %.1f ms, max %.1f ms; get_status meanwhile p50 %.1f ms, max %.1f ms over %zu calls; "
                "longest turn of the loop %.1f ms (%.1f ms of processor time)  (target: get_status <= 50 ms)\n",
                Agents, double(replyBytes) / 1e6, Rounds, percentile(reads, 50), percentile(reads, 100),
                percentile(statuses, 50), percentile(statuses, 100), statuses.size(), double(longestTurnNs) / 1e6,
                double(longestTurnCpuNs) / 1e6);
    // The failure count becomes part of main's exit status.
    return failures;
}

} // namespace

// First phase: one client timing a single read_events of 1,000 short events, before the loaded
// phase in manyAgents.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vn::Engine engine;
    vn::McpServer server(&engine);
    if (!server.start(0))
        return 1;
    const quint16 port = server.serverPort();

    vn::Config config;
    config.port = QStringLiteral("loop://");
    vn::Channel* channel = engine.open(config);
    // A device printing short lines: 5,000 received chunks of 48 bytes.
    const QByteArray line = "@wave temperature=25.50,voltage=3.300,n=123456\r\n";
    // 5,000 events of the 48-byte line fill the journal.
    for (int i = 0; i < 5000; ++i)
        channel->receive(line, QString());
    const QString channelId = channel->id();

    constexpr int Rounds = 100;
    std::vector<double> times;
    qsizetype replyBytes = 0;
    int failures = 0;
    std::thread driver([&] {
        const QString session = initialize(port);
        // The same request every round, so each round should return the same 1,000 events.
        const QJsonObject message = toolCall("read_events", {{"channel_id", channelId}, {"after", 1000}, {"limit", 1000}});
        for (int i = 0; i < Rounds; ++i) {
            const auto started = Clock::now();
            const QByteArray reply = exchange(port, message, session);
            times.push_back(millisecondsSince(started));
            // Size of the whole reply, headers included, as printed.
            replyBytes = reply.size();
            // Any round that returns other than exactly 1,000 events counts as a failure.
            if (body(reply).value("result").toObject().value("structuredContent").toObject()
                    .value("events").toArray().size() != 1000)
                ++failures;
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    driver.join();

    std::printf("read_events of 1000 events (%lld-byte reply, journal of %lld events): "
                "p50 %.2f ms, p99 %.2f ms, max %.2f ms over %d rounds  (target <= 10 ms)\n",
                static_cast<long long>(replyBytes), static_cast<long long>(engine.journal().eventCount()),
                percentile(times, 50), percentile(times, 99), percentile(times, 100), Rounds);
    // Flushed so this line appears before the much longer second phase starts.
    std::fflush(stdout);
    // manyAgents always runs, on the same engine and server, and the exit status is 0 only if
    // neither phase had a failure.
    return failures + manyAgents(app, engine, server, port) == 0 ? 0 : 1;
}
