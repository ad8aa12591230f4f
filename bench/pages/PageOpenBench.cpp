// What opening a session page holds the window for: a channel opened by
// someone else (an agent, a restore) gets its page behind the one the user is
// on, as in the program soak. For each of 30 channels it times the call that
// opens it (the page is built inside it) and then every following turn of the
// event loop until the loop is idle, and it times showing each page for the
// first time. Aim: no turn over 50 ms on an idle machine, with room to spare.
#include "core/Channel.h"
#include "core/Engine.h"
#include "mcp/McpServer.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/window/Window.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double ms(qint64 nanos)
{
    return double(nanos) / 1e6;
}

// The longest single turn until nothing is left to do (a few idle turns).
qint64 longestTurnUntilIdle()
{
    qint64 longest = 0;
    int idle = 0;
    QElapsedTimer total;
    total.start();
    while (idle < 5 && total.elapsed() < 2000) {
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const qint64 took = turn.nsecsElapsed();
        longest = std::max(longest, took);
        idle = took < 200'000 ? idle + 1 : 0;
        if (took < 200'000) {
            QElapsedTimer wait;
            wait.start();
            while (wait.nsecsElapsed() < 2'000'000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
    }
    return longest;
}

struct Spread {
    double median = 0;
    double longest = 0;
};

Spread spread(std::vector<qint64> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {ms(values[values.size() / 2]), ms(values.back())};
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr int Pages = 30;
    QTemporaryDir folder;
    vn::Engine engine;
    vn::McpServer server(&engine);
    vn::Window window(&engine, &server, folder.filePath(QStringLiteral("settings.json")), nullptr);
    window.resize(1280, 800);
    window.show();
    if (auto* timer = window.findChild<QTimer*>(QStringLiteral("tickTimer")))
        timer->stop();
    longestTurnUntilIdle();

    std::vector<qint64> opens;
    std::vector<qint64> after;
    std::vector<vn::Channel*> channels;
    for (int i = 0; i < Pages; ++i) {
        vn::Config config;
        config.kind = QStringLiteral("demo");
        config.host = QStringLiteral("page-%1").arg(i);
        config.name = config.host;
        QElapsedTimer clock;
        clock.start();
        vn::Channel* channel = engine.open(config);
        opens.push_back(clock.nsecsElapsed());
        channels.push_back(channel);
        after.push_back(longestTurnUntilIdle());
    }
    std::vector<qint64> shows;
    std::vector<qint64> showAfter;
    for (vn::Channel* channel : channels) {
        vn::SessionPage* page = window.findPane(channel);
        if (!page)
            continue;
        QElapsedTimer clock;
        clock.start();
        window.showPane(page);
        QCoreApplication::sendPostedEvents();
        shows.push_back(clock.nsecsElapsed());
        showAfter.push_back(longestTurnUntilIdle());
    }
    const Spread open = spread(opens);
    const Spread next = spread(after);
    const Spread show = spread(shows);
    const Spread settle = spread(showAfter);
    std::printf("pages opened behind: %d\n", Pages);
    std::printf("  the first page's opening call: %.2f ms, longest turn after it %.2f ms\n", ms(opens.front()),
                ms(after.front()));
    std::printf("  opening call (page built): median %.2f ms, longest %.2f ms\n", open.median, open.longest);
    std::printf("  longest turn after it:      median %.2f ms, longest %.2f ms\n", next.median, next.longest);
    std::printf("first showing of a page:      median %.2f ms, longest %.2f ms\n", show.median, show.longest);
    std::printf("  longest turn after it:      median %.2f ms, longest %.2f ms\n", settle.median, settle.longest);
    for (vn::Channel* channel : channels)
        channel->close();
    return 0;
}
