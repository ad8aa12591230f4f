// An agent that keeps sending a filter that backtracks on every row of a page
// holding thousands of them, while another agent asks for the status: the
// window's longest turn meanwhile, how long the refusal took, and how long
// the other agent waited for its answers; then what the copy of a view's
// rows for a trial costs the window's thread.

#include "bench/mcp/BenchClient.h"

#include "core/Channel.h"
#include "core/Config.h"
#include "core/Engine.h"
#include "mcp/McpServer.h"
#include "ui/pages/Pane.h"
#include "ui/views/LogLines.h"
#include "ui/views/LogView.h"
#include "ui/views/TrialLane.h"
#include "ui/views/TrialText.h"
#include "ui/window/LoopProbe.h"
#include "ui/window/Window.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QMetaObject>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

using namespace vn::bench;

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;
    vn::Engine engine;
    vn::McpServer server(&engine);
    if (!server.start(0))
        return 1;
    const quint16 port = server.serverPort();
    auto window = std::make_unique<vn::Window>(&engine, &server, folder.filePath(QStringLiteral("settings.json")), nullptr);

    vn::Config config;
    config.port = QStringLiteral("loop://");
    vn::Channel* channel = engine.open(config);
    vn::Pane* page = window->findPane(channel);
    if (!page) {
        page = window->pages().first();
        page->setChannel(channel);
    }
    // Rows of letters without an end mark: the expression below tries every
    // way to split each of them before it gives up.
    constexpr int Lines = 4000;
    const QByteArray row(100, 'a');
    for (int i = 0; i < Lines; ++i) {
        channel->receive(row + "\n", QString());
        if (i % 500 == 499) {
            page->tick(true);
            QCoreApplication::processEvents();
        }
    }
    for (int i = 0; i < 10; ++i) {
        page->tick(true);
        QCoreApplication::processEvents();
    }
    const int rows = page->logView()->lines().size();

    const QString channelId = channel->id;
    const QString viewId = page->id;
    const QJsonObject slow{{"text", R"((\w|\w\w)+[!?])"}, {"regex", true}};
    constexpr int Rounds = 8;
    // The same time first with the status calls alone: what the machine and
    // the window cost by themselves, beside which the searches are read.
    constexpr int QuietMs = 6000;
    struct Phase {
        double longest = 0;
        std::size_t longTurns = 0;
        std::vector<double> statuses;
    };
    Phase quiet;
    Phase busy;
    std::vector<double> refusals;
    int refused = 0;
    std::atomic<Phase*> phase{&quiet};
    std::atomic<bool> done{false};

    vn::LoopProbe probe;
    const auto closePhase = [&probe](Phase& into) {
        into.longest = probe.takeLongestMs();
        into.longTurns = probe.takeNotedGaps().size();
    };
    std::thread searcher([&] {
        const QString session = initialize(port);
        std::this_thread::sleep_for(std::chrono::milliseconds(QuietMs));
        QMetaObject::invokeMethod(&probe, [&] { closePhase(quiet); }, Qt::BlockingQueuedConnection);
        phase = &busy;
        for (int i = 0; i < Rounds; ++i) {
            const auto started = Clock::now();
            const QByteArray reply = exchange(
                port, toolCall("search_logs", {{"channel_id", channelId}, {"view_id", viewId}, {"filter", slow}}),
                session);
            refusals.push_back(millisecondsSince(started));
            const QJsonObject result = body(reply).value("result").toObject();
            if (result.value("isError").toBool())
                ++refused;
        }
        done = true;
    });
    std::thread watcher([&] {
        const QString session = initialize(port);
        while (!done) {
            Phase* now = phase;
            const auto started = Clock::now();
            exchange(port, toolCall("get_status", {}), session);
            now->statuses.push_back(millisecondsSince(started));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    probe.noteGapsFrom(50);
    probe.start();
    app.exec();
    closePhase(busy);
    searcher.join();
    watcher.join();

    std::printf("search_logs with a backtracking filter over a page of %d rows, %d calls (%d refused), beside %d s "
                "of status calls alone before them:\n",
                rows, Rounds, refused, QuietMs / 1000);
    std::printf("  window's longest turn (LoopProbe): %.1f ms during the searches, %.1f ms before them\n",
                busy.longest, quiet.longest);
    std::printf("  turns of 50 ms or more: %zu during, %zu before\n", busy.longTurns, quiet.longTurns);
    std::printf("  refusal reply: p50 %.1f ms, max %.1f ms\n", percentile(refusals, 50), percentile(refusals, 100));
    for (const auto& [name, figures] : {std::pair<const char*, const Phase*>{"during", &busy}, {"before", &quiet}}) {
        std::printf("  another agent's get_status %s: p50 %.1f ms, p99 %.1f ms, max %.1f ms over %zu calls\n", name,
                    percentile(figures->statuses, 50), percentile(figures->statuses, 99),
                    percentile(figures->statuses, 100), figures->statuses.size());
    }

    // What a trial copies on the window's thread before its worker starts,
    // in pieces of the lane's slice: this page's rows, and a log full of the
    // longest rows a stream writes.
    const auto copyAll = [](const vn::LogLines& lines, double& longestPiece, int& pieces) {
        vn::TrialText text;
        qint64 from = -1;
        pieces = 0;
        longestPiece = 0;
        do {
            QDeadlineTimer deadline;
            deadline.setPreciseRemainingTime(0, vn::TrialLane::kCopySliceNanos, Qt::PreciseTimer);
            const auto started = Clock::now();
            from = lines.copyForTrial(text, from, lines.endId(), deadline);
            longestPiece = std::max(longestPiece, millisecondsSince(started));
            ++pieces;
        } while (from >= 0);
        return text.rows();
    };
    double pageLongest = 0;
    int pagePieces = 0;
    if (copyAll(page->logView()->lines(), pageLongest, pagePieces) != rows)
        return 1;
    vn::LogLines full;
    const QString longRow(vn::LogView::kMaxLineLength, QLatin1Char('a'));
    for (int i = 0; i < vn::LogLines::kMaxLines; ++i)
        full.append(full.open(QStringLiteral("00:00:00.000 RX  "), {}), longRow, {});
    std::vector<double> fullLongest;
    int fullPieces = 0;
    for (int i = 0; i < 10; ++i) {
        double longestPiece = 0;
        copyAll(full, longestPiece, fullPieces);
        fullLongest.push_back(longestPiece);
    }
    std::printf("  copy of the rows for a trial: this page %d piece(s), longest %.2f ms; %d rows of %lld characters "
                "%d pieces, longest p50 %.1f ms, max %.1f ms\n",
                pagePieces, pageLongest, int(vn::LogLines::kMaxLines),
                static_cast<long long>(vn::LogView::kMaxLineLength), fullPieces, percentile(fullLongest, 50),
                percentile(fullLongest, 100));
    return refused == Rounds ? 0 : 1;
}
