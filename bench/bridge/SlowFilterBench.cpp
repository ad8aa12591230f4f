// An agent that keeps sending a filter that is slow on every row of a page
// holding thousands of them (yet decides each row within the expression
// engine's step limit), while another agent asks for the status: the
// window's longest turn meanwhile, how long the refusal took, and how long
// the other agent waited for its answers; then what the copy of a view's
// rows for a trial costs the window's thread.

#include "bench/bridge/BridgeWindow.h"
#include "bench/mcp/BenchClient.h"

#include "ui/views/LogLines.h"
#include "ui/views/LogView.h"
#include "ui/views/TrialLane.h"
#include "ui/views/TrialText.h"
#include "ui/window/LoopProbe.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace vn::bench;

namespace {

constexpr int Lines = 4000;
constexpr int Rounds = 8;
// The same time first with the status calls alone: what the machine and
// the window cost by themselves, beside which the searches are read.
constexpr int QuietMs = 6000;

struct Phase {
    double longest = 0;
    std::size_t longTurns = 0;
    std::vector<double> statuses;
};

struct SearchRun {
    Phase quiet;
    Phase busy;
    std::vector<double> refusals;
    int refused = 0;
};

// One agent asks for the status every 20 ms throughout; after the quiet
// phase another sends the slow searches. The window's loop runs meanwhile.
// The ids are copies: the agents' threads read them.
SearchRun searchBesideStatus(QApplication& app, quint16 port, const QString channelId, const QString viewId)
{
    // Each letter looks ahead over the rest of the row for its like, again
    // for every way back: milliseconds a row of 300, few counted steps.
    const QJsonObject slow{{"text", R"((?:(\w)(?=\w*\1))+[!?])"}, {"regex", true}};
    SearchRun run;
    std::atomic<Phase*> phase{&run.quiet};
    std::atomic<bool> done{false};

    vn::LoopProbe probe;
    const auto closePhase = [&probe](Phase& into) {
        into.longest = probe.takeLongestMs();
        into.longTurns = probe.takeNotedGaps().size();
    };
    std::thread searcher([&] {
        const QString session = initialize(port);
        std::this_thread::sleep_for(std::chrono::milliseconds(QuietMs));
        QMetaObject::invokeMethod(&probe, [&] { closePhase(run.quiet); }, Qt::BlockingQueuedConnection);
        phase = &run.busy;
        for (int i = 0; i < Rounds; ++i) {
            const auto started = Clock::now();
            const QByteArray reply = exchange(
                port, toolCall("search_logs", {{"channel_id", channelId}, {"view_id", viewId}, {"filter", slow}}),
                session);
            run.refusals.push_back(millisecondsSince(started));
            const QJsonObject result = body(reply).value("result").toObject();
            if (result.value("isError").toBool())
                ++run.refused;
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
    closePhase(run.busy);
    searcher.join();
    watcher.join();
    return run;
}

void printSearchRun(const SearchRun& run, int rows)
{
    std::printf("search_logs with a slow filter over a page of %d rows, %d calls (%d refused), beside %d s "
                "of status calls alone before them:\n",
                rows, Rounds, run.refused, QuietMs / 1000);
    std::printf("  window's longest turn (LoopProbe): %.1f ms during the searches, %.1f ms before them\n",
                run.busy.longest, run.quiet.longest);
    std::printf("  turns of 50 ms or more: %zu during, %zu before\n", run.busy.longTurns, run.quiet.longTurns);
    std::printf("  refusal reply: p50 %.1f ms, max %.1f ms\n", percentile(run.refusals, 50),
                percentile(run.refusals, 100));
    for (const auto& [name, figures] :
         {std::pair<const char*, const Phase*>{"during", &run.busy}, {"before", &run.quiet}}) {
        std::printf("  another agent's get_status %s: p50 %.1f ms, p99 %.1f ms, max %.1f ms over %zu calls\n", name,
                    percentile(figures->statuses, 50), percentile(figures->statuses, 99),
                    percentile(figures->statuses, 100), figures->statuses.size());
    }
}

// Copies every row as a trial does, in pieces of the lane's slice; returns
// the rows copied.
int copyForTrial(const vn::LogLines& lines, double& longestPiece, int& pieces)
{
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
}

// What a trial copies on the window's thread before its worker starts: this
// page's rows, and a log full of the longest rows a stream writes. False if
// the page's copy missed rows.
bool printTrialCopies(const vn::LogLines& pageLines, int rows)
{
    double pageLongest = 0;
    int pagePieces = 0;
    if (copyForTrial(pageLines, pageLongest, pagePieces) != rows)
        return false;
    vn::LogLines full;
    const QString longRow(vn::LogView::kMaxLineLength, QLatin1Char('a'));
    for (int i = 0; i < vn::LogLines::kMaxLines; ++i)
        full.append(full.open(QStringLiteral("00:00:00.000 RX  "), {}), longRow, {});
    std::vector<double> fullLongest;
    int fullPieces = 0;
    for (int i = 0; i < 10; ++i) {
        double longestPiece = 0;
        copyForTrial(full, longestPiece, fullPieces);
        fullLongest.push_back(longestPiece);
    }
    std::printf("  copy of the rows for a trial: this page %d piece(s), longest %.2f ms; %d rows of %lld characters "
                "%d pieces, longest p50 %.1f ms, max %.1f ms\n",
                pagePieces, pageLongest, int(vn::LogLines::kMaxLines),
                static_cast<long long>(vn::LogView::kMaxLineLength), fullPieces, percentile(fullLongest, 50),
                percentile(fullLongest, 100));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    BridgeWindow bench(argc, argv);
    if (!bench.start())
        return 1;
    // Rows of letters without an end mark: the expression of the searches
    // looks ahead over each of them from every letter before it gives up.
    const QByteArray row = QByteArray(300, 'a') + "\n";
    bench.feed(Lines, [&row](int) { return row; });
    const int rows = bench.page->logView()->lines().size();

    const SearchRun run = searchBesideStatus(bench.app, bench.port, bench.channel->id(), bench.page->id());
    printSearchRun(run, rows);
    if (!printTrialCopies(bench.page->logView()->lines(), rows))
        return 1;
    return run.refused == Rounds ? 0 : 1;
}
