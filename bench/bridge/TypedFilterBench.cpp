// A user types a regular expression that backtracks without end into the
// filter box of a page holding 4,000 rows of x, one character a moment as a
// hand would, while an agent asks for the status: the window's longest turn
// meanwhile, the status calls' times, and how long after the last key the
// page had decided (the box showing why it cannot filter, or the rows gone
// over to the last).

#include "bench/bridge/BridgeWindow.h"
#include "bench/mcp/BenchClient.h"

#include "ui/views/FilterBox.h"
#include "ui/views/LogLines.h"
#include "ui/views/LogView.h"
#include "ui/window/LoopProbe.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace vn::bench;

namespace {

constexpr int Rows = 4000;
const QString Typed = QStringLiteral("(x+)+\\d");
// A hand types a character every so often.
constexpr int KeyMs = 150;
// Status calls alone first, the window idle: what the machine gives by itself.
constexpr int QuietMs = 3000;
// What the page may take, at most, before the run is called off.
constexpr int GiveUpMs = 180000;

struct Phase {
    double longest = 0;
    std::size_t longTurns = 0;
    std::vector<double> statuses;
};

} // namespace

int main(int argc, char** argv)
{
    BridgeWindow bench(argc, argv);
    if (!bench.start(QSize(1200, 800)))
        return 1;
    // The page in front: a hidden log filters nothing until it shows.
    bench.window->showPane(bench.page);
    bench.feed(Rows, [](int) { return QByteArray(100, 'x') + "\n"; });
    vn::LogView* view = bench.page->logView();
    vn::FilterBox* box = bench.page->filterBox();
    QDeadlineTimer laid(60000);
    while (!view->isRendered() && !laid.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const int held = view->lines().size();
    if (!view->isVisible() || !view->isRendered()) {
        std::printf("the page's log is not shown and laid out\n");
        return 1;
    }

    Phase quiet;
    Phase busy;
    std::atomic<Phase*> phase{&quiet};
    std::atomic<bool> done{false};
    vn::LoopProbe probe;
    const auto closePhase = [&probe](Phase& into) {
        into.longest = probe.takeLongestMs();
        into.longTurns = probe.takeNotedGaps().size();
    };

    // The hand: after the quiet phase, one character a moment; then the
    // page is watched until it has decided.
    Clock::time_point lastKey;
    double decidedMs = -1;
    int typed = 0;
    QTimer hand;
    hand.setInterval(KeyMs);
    QObject::connect(&hand, &QTimer::timeout, [&] {
        if (typed < Typed.size()) {
            if (typed == 0) {
                closePhase(quiet);
                phase = &busy;
                box->setFocus();
                box->findChild<QToolButton*>(QStringLiteral("filterRegex"))->setChecked(true);
            }
            box->insert(Typed.mid(typed, 1));
            ++typed;
            lastKey = Clock::now();
            // After the last key, the page is looked at every turn.
            if (typed == Typed.size())
                hand.setInterval(0);
            return;
        }
        const bool decided = !box->filter().error.isEmpty() || view->isRendered();
        if (decided || millisecondsSince(lastKey) > GiveUpMs) {
            decidedMs = decided ? millisecondsSince(lastKey) : -1;
            hand.stop();
            done = true;
        }
    });
    QTimer::singleShot(QuietMs, &hand, [&hand] { hand.start(); });

    std::thread watcher([&] {
        const QString session = initialize(bench.port);
        while (!done) {
            Phase* now = phase;
            const auto started = Clock::now();
            exchange(bench.port, toolCall("get_status", {}), session);
            now->statuses.push_back(millisecondsSince(started));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        QMetaObject::invokeMethod(&bench.app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    probe.noteGapsFrom(50);
    probe.start();
    const double loadBefore = loadNow();
    bench.app.exec();
    closePhase(busy);
    watcher.join();

    int shown = 0;
    for (int index = 0; index < view->lines().size(); ++index)
        shown += view->lines().isShown(view->lines().at(index)) ? 1 : 0;
    std::printf("\"%s\" typed into the filter box (regular expressions on) of a page of %d rows of 100 x, a key "
                "every %d ms (load %.2f before, %.2f after):\n",
                qPrintable(Typed), held, KeyMs, loadBefore, loadNow());
    if (decidedMs >= 0)
        std::printf("  decided %.0f ms after the last key: %s; rows shown %d\n", decidedMs,
                    box->filter().error.isEmpty() ? "no message in the box"
                                                : qPrintable(QStringLiteral("the box says \"%1\"").arg(box->filter().error)),
                    shown);
    else
        std::printf("  not decided %d s after the last key (rows shown %d)\n", GiveUpMs / 1000, shown);
    std::printf("  window's longest turn (LoopProbe): %.1f ms while typed and decided, %.1f ms before\n", busy.longest,
                quiet.longest);
    std::printf("  turns of 50 ms or more: %zu during, %zu before\n", busy.longTurns, quiet.longTurns);
    for (const auto& [name, figures] :
         {std::pair<const char*, const Phase*>{"during", &busy}, {"before", &quiet}}) {
        std::printf("  an agent's get_status %s: p50 %.1f ms, p99 %.1f ms, max %.1f ms over %zu calls\n", name,
                    percentile(figures->statuses, 50), percentile(figures->statuses, 99),
                    percentile(figures->statuses, 100), figures->statuses.size());
    }
    return decidedMs >= 0 ? 0 : 1;
}
