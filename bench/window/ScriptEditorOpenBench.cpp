// What an agent's set_frame_script holds the window for when the page's
// script editor is not open: the call opens it for the agent to show what it
// applied. It times the call itself, then every following turn of the event
// loop until the loop is idle (the editor built, shown and painted there when
// its opening waits for a turn of its own), and, apart, building the editor
// and its first show and paint. Aim: no turn over 15 ms on an idle machine.
#include "core/Channel.h"
#include "core/Engine.h"
#include "core/script/FrameScriptProgram.h"
#include "mcp/McpServer.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/script/ScriptEditor.h"
#include "ui/window/GuiScriptApplier.h"
#include "ui/window/Window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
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

// The longest single turn until nothing is left to do (a few idle turns). A
// turn is one pass of the loop: what was posted during it waits for the next.
qint64 longestTurnUntilIdle()
{
    qint64 longest = 0;
    int idle = 0;
    QElapsedTimer total;
    total.start();
    while (idle < 5 && total.elapsed() < 2000) {
        QElapsedTimer turn;
        turn.start();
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

void closeEditor(vn::SessionPage* page)
{
    if (vn::ScriptEditor* editor = vn::findScriptEditor(page))
        editor->close();
    longestTurnUntilIdle();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr int Rounds = 25;
    QTemporaryDir folder;
    vn::Engine engine;
    vn::McpServer server(&engine);
    vn::Window window(&engine, &server, folder.filePath(QStringLiteral("settings.json")), nullptr);
    window.resize(1280, 800);
    window.show();
    if (auto* timer = window.findChild<QTimer*>(QStringLiteral("tickTimer")))
        timer->stop();
    vn::Config config;
    config.port = QStringLiteral("loop://");
    vn::Channel* channel = engine.open(config);
    longestTurnUntilIdle();
    vn::SessionPage* page = window.findPane(channel);
    if (!page) {
        std::fprintf(stderr, "no page for the loop:// channel\n");
        return 1;
    }
    const QString code = vn::FrameScriptProgram::example();
    const QString sample = QStringLiteral("AA 55 C4\n09 E4 0C BC 0D");

    std::vector<qint64> calls;
    std::vector<qint64> after;
    qint64 firstCall = 0;
    qint64 firstAfter = 0;
    for (int round = 0; round <= Rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        vn::applyGuiScript(&window, channel, code, round % 2 == 0, sample);
        const qint64 call = clock.nsecsElapsed();
        const qint64 next = longestTurnUntilIdle();
        if (!vn::findScriptEditor(page)) {
            std::fprintf(stderr, "the call opened no editor\n");
            return 1;
        }
        if (round == 0) {
            firstCall = call;
            firstAfter = next;
        } else {
            calls.push_back(call);
            after.push_back(next);
        }
        closeEditor(page);
    }

    // The editor alone: built, shown, and its tabs painted.
    std::vector<qint64> builds;
    std::vector<qint64> shows;
    std::vector<qint64> references;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        auto* editor = new vn::ScriptEditor(page, true);
        page->setScriptEditor(editor);
        builds.push_back(clock.nsecsElapsed());
        clock.restart();
        editor->show();
        QCoreApplication::sendPostedEvents();
        editor->grab();
        shows.push_back(clock.nsecsElapsed());
        if (auto* tabs = editor->findChild<QTabWidget*>()) {
            clock.restart();
            tabs->setCurrentIndex(1);
            QCoreApplication::sendPostedEvents();
            editor->grab();
            references.push_back(clock.nsecsElapsed());
        }
        closeEditor(page);
    }

    const Spread call = spread(calls);
    const Spread next = spread(after);
    const Spread build = spread(builds);
    const Spread show = spread(shows);
    const Spread reference = spread(references);
    std::printf("set_frame_script with the editor closed, %d rounds (first round apart)\n", Rounds);
    std::printf("  the call:                  first %.2f ms, median %.2f ms, longest %.2f ms\n", ms(firstCall),
                call.median, call.longest);
    std::printf("  longest turn after it:     first %.2f ms, median %.2f ms, longest %.2f ms\n", ms(firstAfter),
                next.median, next.longest);
    std::printf("the editor alone\n");
    std::printf("  built:                     median %.2f ms, longest %.2f ms\n", build.median, build.longest);
    std::printf("  first show and paint:      median %.2f ms, longest %.2f ms\n", show.median, show.longest);
    std::printf("  reference tab shown:       median %.2f ms, longest %.2f ms\n", reference.median,
                reference.longest);
    channel->close();
    return 0;
}
