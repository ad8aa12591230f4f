// An agent's filter that passes its trial yet costs the expression engine
// tens of microseconds a row, sent to a page of 4,000 rows behind another:
// the window's longest turn while the search is answered, and how long the
// answer took; beside it, in the same run, what deciding every row in the one
// turn the trial ends in costs the window's thread (as the search did before
// it went over the rows a bounded piece a turn).

#include "bench/bridge/BridgeWindow.h"
#include "bench/mcp/BenchClient.h"

#include "core/SearchFilter.h"
#include "ui/views/FontWarmup.h"
#include "ui/views/LogLines.h"
#include "ui/views/LogView.h"
#include "ui/window/LoopProbe.h"

#include <QJsonArray>
#include <QMetaObject>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>

using namespace vn::bench;

namespace {

constexpr int Rows = 4000;
constexpr int Rounds = 6;
// Each round sends the other of two filters that take the same rows, so
// that each is new to the view and goes through its trial.
const QJsonObject Filters[2] = {{{"text", ".*x.*yq"}, {"regex", true}},
                                {{"text", "(?:.*x.*yq)"}, {"regex", true}}};

double threadMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Every row decided at once on this thread, as one turn did it before.
double allRowsAtOnceMs(vn::LogView* view, const QJsonObject& settings)
{
    vn::SearchFilter filter;
    filter.restore(settings);
    filter.compile();
    view->setFilter(filter);
    const vn::LogLines& lines = view->lines();
    const double started = threadMs();
    int shown = 0;
    for (int index = 0; index < lines.size(); ++index)
        shown += lines.isShown(lines.at(index)) ? 1 : 0;
    const double spent = threadMs() - started;
    view->setFilter(vn::SearchFilter());
    return shown > 0 ? spent : -1;
}

} // namespace

int main(int argc, char** argv)
{
    BridgeWindow bench(argc, argv);
    if (!bench.start(QSize(1200, 800)))
        return 1;
    // Quadratic in the row for the engine: every start tries every split.
    const QByteArray missed = QByteArray(200, 'x') + "q\n";
    const QByteArray taken = QByteArray(200, 'x') + "yq\n";
    bench.feed(Rows, [&](int i) { return i % 10 == 0 ? taken : missed; });
    // Another page in front: the searched one lays nothing out.
    bench.window->showPane(bench.window->newConnection());
    vn::LogView* view = bench.page->logView();
    const int held = view->lines().size();

    // The fonts the window warms after it first shows take their own turns.
    while (!vn::FontWarmup::isIdle())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    std::vector<double> atOnce;
    for (int round = 0; round < Rounds; ++round)
        atOnce.push_back(allRowsAtOnceMs(view, Filters[round % 2]));

    std::vector<double> answers;
    std::atomic<int> failed{0};
    int matches = 0;
    vn::LoopProbe probe;
    const QString channelId = bench.channel->id();
    const QString viewId = bench.page->id();
    std::thread agent([&] {
        const QString session = initialize(bench.port);
        for (int round = 0; round < Rounds; ++round) {
            const auto started = Clock::now();
            const QByteArray reply = exchange(bench.port,
                                              toolCall("search_logs", {{"channel_id", channelId},
                                                                       {"view_id", viewId},
                                                                       {"filter", Filters[round % 2]},
                                                                       {"limit", 5}}),
                                              session);
            answers.push_back(millisecondsSince(started));
            const QJsonObject result = body(reply).value("result").toObject();
            if (result.value("isError").toBool())
                ++failed;
            matches = result.value("structuredContent").toObject().value("total_matches").toInt();
        }
        QMetaObject::invokeMethod(&bench.app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    const double loadBefore = loadNow();
    probe.start();
    bench.app.exec();
    const double longest = probe.takeLongestMs();
    agent.join();

    std::printf("search_logs with a filter new to the view (tens of microseconds a row, within its trial) on a page "
                "of %d rows behind another, %d calls (load %.2f before, %.2f after):\n",
                held, Rounds, loadBefore, loadNow());
    std::printf("  every row decided in one turn, as before: p50 %.1f ms, max %.1f ms of the window's thread\n",
                percentile(atOnce, 50), percentile(atOnce, 100));
    std::printf("  decided a bounded piece a turn: window's longest turn (LoopProbe) %.1f ms\n", longest);
    std::printf("  answer: p50 %.0f ms, max %.0f ms; %d matches, %d refused\n", percentile(answers, 50),
                percentile(answers, 100), matches, failed.load());
    return failed == 0 && matches == Rows / 10 ? 0 : 1;
}
