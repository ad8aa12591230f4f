// Long-poll wake-up: from a datagram arriving on a UDP channel to the
// read_events reply, p50 and p99 over 200 trials.

#include "BenchClient.h"

#include "core/Channel.h"
#include "core/Config.h"
#include "core/Engine.h"
#include "mcp/McpServer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QMetaObject>
#include <QUdpSocket>

#include <thread>

using namespace vn::bench;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vn::Engine engine;
    vn::McpServer server(&engine);
    if (!server.start(0))
        return 1;
    // The server listens on the port that start(0) got, read back here; each request below opens
    // its own connection to it.
    const quint16 port = server.serverPort();

    // Binds a throwaway UDP socket to port 0 so the system picks a free port, and the block ends
    // before the channel opens so the probe no longer holds that port.
    quint16 udpPort = 0;
    {
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        udpPort = probe.localPort();
    }
    vn::Config config;
    config.kind = QStringLiteral("udp");
    config.bind_port = udpPort;
    vn::Channel* channel = engine.open(config);
    const QString channelId = channel->id();

    constexpr int Trials = 200;
    std::vector<double> wakeUps;
    int failures = 0;
    // All locals are captured by reference; wakeUps and failures are only written here, and main
    // reads them after join.
    std::thread driver([&] {
        const QString session = initialize(port);
        const int device = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(udpPort);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

        // Starts from the journal's latest cursor so the first read_events waits for the first
        // datagram; a missing field gives 0.
        qint64 cursor = body(exchange(port, toolCall("get_status", {}), session))
                            .value("result").toObject().value("structuredContent").toObject()
                            .value("latest_cursor").toInteger();
        for (int trial = 0; trial < Trials; ++trial) {
            const QJsonObject message = toolCall(
                "read_events", {{"channel_id", channelId}, {"after", cursor}, {"wait_ms", 3000}, {"limit", 100}});
            const int fd = connectLoopback(port);
            // The request is sent but the reply not read yet, so the call is waiting on the server
            // while the datagram is sent.
            sendAll(fd, requestBytes(message, session));
            // Let the call start waiting, then the device speaks.
            std::this_thread::sleep_for(std::chrono::milliseconds(25 + trial % 20));
            // The clock starts just before sendto and stops once readAll sees the server close, so
            // each figure runs from the datagram to the whole reply; the sleep before it varies
            // from 25 to 44 ms over trials.
            const auto arrived = Clock::now();
            ::sendto(device, "x", 1, 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
            const QByteArray reply = readAll(fd);
            wakeUps.push_back(millisecondsSince(arrived));
            ::close(fd);
            const QJsonObject result = body(reply).value("result").toObject().value("structuredContent").toObject();
            // One one-byte datagram should give exactly one event; any other count is a failure.
            if (result.value("events").toArray().size() != 1)
                ++failures;
            // Without next_cursor the cursor moves on by one, e.g. 41 becomes 42.
            cursor = result.value("next_cursor").toInteger(cursor + 1);
        }
        ::close(device);
        // quit is queued onto the main thread's loop, where app lives; exec then returns and the
        // thread is joined.
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    driver.join();

    std::printf("long-poll wake-up over %d trials (byte on a UDP channel -> read_events reply): "
                "p50 %.2f ms, p99 %.2f ms, max %.2f ms, %d without the event  (target p99 <= 30 ms)\n",
                Trials, percentile(wakeUps, 50), percentile(wakeUps, 99), percentile(wakeUps, 100), failures);
    // Only a missing event fails the run; the p99 target is printed, not enforced.
    return failures == 0 ? 0 : 1;
}
