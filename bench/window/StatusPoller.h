#pragma once

// A client that calls get_status every 100 ms over the MCP endpoint from a
// thread of its own, for the benchmarks that measure the window under a
// load: what an agent waits for the state while the window works.

#include "bench/mcp/BenchClient.h"
#include "bench/window/LoopRuns.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace vn::bench {

// get_status every 100 ms from a thread of its own; the longest reply since
// the last take.
class StatusPoller {
public:
    explicit StatusPoller(quint16 port)
        : m_thread([this, port] {
            const QString session = initialize(port);
            const QJsonObject message = toolCall(QStringLiteral("get_status"), {});
            while (!m_stop) {
                const auto started = Clock::now();
                const QByteArray reply = exchange(port, message, session);
                const auto micros = qint64(millisecondsSince(started) * 1000);
                if (reply.isEmpty())
                    ++failures;
                qint64 seen = m_longest.load();
                while (micros > seen && !m_longest.compare_exchange_weak(seen, micros)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            m_ended = true;
        })
    {
    }
    // The server answers on this thread's loop: a call under way when the
    // poller stops needs the loop to run until it is answered, or the join
    // would wait for it forever.
    ~StatusPoller()
    {
        m_stop = true;
        runUntil([this] { return m_ended.load(); }, 30000);
        m_thread.join();
    }

    double takeLongestMs() { return double(m_longest.exchange(0)) / 1000.0; }

    std::atomic<int> failures{0};

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ended{false};
    std::atomic<qint64> m_longest{0};
    std::thread m_thread;
};

} // namespace vn::bench
