// The reply time of search_logs over HTTP against a serial page behind another
// one whose channel runs a frame script and receives frames at 20 and then 100
// a second, as an agent watching a device asks every quarter second; then that
// page's tick once it is in front, at 100 frames a second, the first tick
// catching up on the results it was not shown. VN_BENCH_ROUNDS sets the
// number of searches per rate (60).

#include "bench/bridge/BridgeWindow.h"
#include "bench/mcp/BenchClient.h"

#include "ui/pages/ScriptResultsPanel.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QMetaObject>
#include <QTimer>
#include <QTreeWidget>

#include <thread>

using namespace vn::bench;

namespace {

// One frame of the page's example script: 温度 25, 电压 3.3.
const QByteArray Frame = QByteArray::fromHex("AA55C409E40CBC0D");

qint64 resultsOf(const vn::Channel* channel)
{
    qint64 count = 0;
    for (const auto& [peer, source] : channel->peers())
        count += source ? source->script().seq() : 0;
    return count;
}

struct Figures {
    double median = 0;
    double max = 0;
    int rows = 0;
    int failures = 0;
};

// Feeds `rate` frames a second to the channel for as long as an agent searches
// the page `rounds` times, a quarter second apart.
Figures run(quint16 port, vn::Channel* channel, const QString& viewId, int rate, int rounds)
{
    QElapsedTimer clock;
    clock.start();
    qint64 fed = 0;
    QTimer feeder;
    feeder.setInterval(5);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        const qint64 due = clock.elapsed() * rate / 1000;
        for (; fed < due; ++fed)
            channel->receive(Frame, QString());
    });
    feeder.start();

    std::vector<double> times;
    Figures figures;
    // Quitting the application would close the window.
    QEventLoop loop;
    std::thread driver([&] {
        const QString session = initialize(port);
        for (int i = 0; i < rounds; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            const auto started = Clock::now();
            const QByteArray reply = exchange(
                port, toolCall("search_logs", {{"channel_id", channel->id()}, {"view_id", viewId}, {"limit", 50}}),
                session);
            times.push_back(millisecondsSince(started));
            const QJsonObject result = body(reply).value("result").toObject().value("structuredContent").toObject();
            figures.rows = result.value("total_matches").toInt();
            if (result.value("rows").toArray().isEmpty())
                ++figures.failures;
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    driver.join();
    feeder.stop();
    figures.median = percentile(times, 50);
    figures.max = percentile(times, 100);
    return figures;
}

// The page in front: its ticks, timed, while `rate` frames a second
// come in. The first ticks catch up on what came while the page was behind.
Figures tickInFront(vn::Window* window, vn::SessionPage* page, vn::Channel* channel, int rate,
                    int ticks, double* catchUp)
{
    auto* windowTicks = window->findChild<QTimer*>(QStringLiteral("tickTimer"));
    windowTicks->stop();
    window->showPane(page);
    QElapsedTimer clock;
    clock.start();
    qint64 fed = 0;
    std::vector<double> times;
    QEventLoop loop;
    QTimer ticker;
    ticker.setInterval(40);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 due = clock.elapsed() * rate / 1000;
        for (; fed < due; ++fed)
            channel->receive(Frame, QString());
        const auto started = Clock::now();
        page->tick({});
        times.push_back(millisecondsSince(started));
        if (int(times.size()) == ticks)
            loop.quit();
    });
    ticker.start();
    loop.exec();
    ticker.stop();
    windowTicks->start();
    *catchUp = times.front();
    Figures figures;
    figures.median = percentile(times, 50);
    figures.max = percentile(times, 100);
    figures.rows = page->scriptResults()->findChild<QTreeWidget*>("scriptResults")->topLevelItemCount();
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    BridgeWindow bench(argc, argv);
    if (!bench.start(QSize(1400, 900)))
        return 1;
    vn::Window* window = bench.window.get();
    vn::Channel* channel = bench.channel;
    vn::SessionPage* page = bench.page;
    page->applyScript({page->script().code, page->script().testHex, true});
    window->showPane(page);
    // The page holds a full panel of results before it goes behind another;
    // the frames come in bunches the script's queue takes.
    for (int bunch = 1; bunch <= 4; ++bunch) {
        for (int i = 0; i < 100; ++i)
            channel->receive(Frame, QString());
        QElapsedTimer waited;
        waited.start();
        while (resultsOf(channel) < bunch * 100 && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        page->tick({.whole = true});
    }
    window->showPane(window->newConnection());
    QCoreApplication::processEvents();

    const int Rounds = qEnvironmentVariableIntValue("VN_BENCH_ROUNDS") > 0 ? qEnvironmentVariableIntValue("VN_BENCH_ROUNDS") : 60;
    int failures = 0;
    for (const int rate : {20, 100}) {
        const Figures figures = run(bench.port, channel, page->id(), rate, Rounds);
        failures += figures.failures;
        if (!channel->scriptError().isEmpty())
            ++failures;
        std::printf("search_logs on a hidden serial page whose frame script gets %d frames/s (%d rows shown): "
                    "median %.2f ms, max %.2f ms over %d searches  (target median <= 15 ms)\n",
                    rate, figures.rows, figures.median, figures.max, Rounds);
    }
    std::printf("the frame script emitted %lld results%s%s\n", resultsOf(channel),
                channel->scriptError().isEmpty() ? "" : ", and stopped: ", qPrintable(channel->scriptError()));
    double catchUp = 0;
    const Figures front = tickInFront(window, page, channel, 100, 100, &catchUp);
    std::printf("the tick of that page in front at 100 frames/s (script results panel of %d rows): "
                "median %.2f ms, max %.2f ms over 100 ticks; the first, catching up: %.2f ms\n",
                front.rows, front.median, front.max, catchUp);
    if (failures > 0)
        std::printf("%d calls failed\n", failures);
    return failures > 0 ? 1 : 0;
}
