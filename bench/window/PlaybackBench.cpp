// What playing a recording back costs the real window: a session page
// playing a recording of numbered 100-byte lines (a TCP flood as the
// recorder keeps it, pieces of 4 KiB) as fast as it goes, and a recording of
// a 12 Mbaud line (1.2 MB/s) at 10×, beside the TCP flood bench_fast_link
// drives (the fastest link, read under the same pacing), all in one run. A
// 10 ms probe timer runs on the GUI thread throughout.
//
// Each row prints what the page's channel journaled a second, the longest
// turn of the loop and the processor time the window thread spent in its
// longest turn (which a busy machine does not lengthen), and the machine's
// load; a playback row adds whether it kept the chosen pace. The targets: a
// playback as fast as it goes takes no longer a turn than the TCP flood, and
// every byte recorded is journaled.
//
//   bench_playback [--mib N] [--seconds N]
#include "bench/mcp/BenchClient.h"
#include "bench/window/LinkPeers.h"
#include "bench/window/LoopRuns.h"
#include "tests/support/TurnWork.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "core/PlaybackLink.h"
#include "core/RecordingFormat.h"
#include "mcp/McpServer.h"
#include "ui/pages/SessionPage.h"
#include "ui/window/LoopProbe.h"
#include "ui/window/Window.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

using namespace vn;
using namespace vn::bench;

namespace {

constexpr qint64 T0 = 1797236401000;

struct Row {
    double rate = 0;     // MB/s journaled
    double stall = 0;    // the longest turn, ms
    double turnWork = 0; // the window thread's processor time in it, ms
    double load = 0;
};

// A recording of numbered lines: `bytes` of them in pieces of `piece`, at
// `bytesPerSecond` of recorded time.
bool writeRecording(const QString& path, qint64 bytes, qsizetype piece, double bytesPerSecond)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    recording::Header header;
    header.program = QStringLiteral("Varnelle bench");
    header.page = QStringLiteral("flood");
    header.kind = QStringLiteral("tcp-client");
    header.key = QStringLiteral("tcp-client:127.0.0.1:9000:127.0.0.1:9001");
    header.encoding = QStringLiteral("utf-8");
    header.display = QStringLiteral("text");
    QByteArray out;
    recording::appendHeaderLine(out, header);
    LineMaker lines;
    QByteArray block;
    for (qint64 at = 0; at < bytes; at += piece) {
        block.clear();
        lines.append(block, piece / LineMaker::LineBytes);
        recording::appendBytesLine(out, T0 + qint64(double(at) * 1000.0 / bytesPerSecond), 'r', {}, block);
        if (out.size() > 4 * 1024 * 1024) {
            if (file.write(out) != out.size())
                return false;
            out.clear();
        }
    }
    return file.write(out) == out.size();
}

void print(const char* what, const Row& row)
{
    std::printf("%-22s %7.2f MB/s journaled  stall %6.1f ms (window thread %5.1f ms)  load %.2f", what, row.rate,
                row.stall, row.turnWork, row.load);
}

Row playBack(Window& window, LoopProbe& probe, test::TurnWork& work, const QString& file, PlaybackSpeed speed,
             qint64 recorded, bool& kept)
{
    SessionPage* page = window.openPlayback(file);
    Channel* channel = page ? page->channel() : nullptr;
    if (!channel || !channel->playback()) {
        std::fprintf(stderr, "bench_playback: %s did not open\n", qPrintable(file));
        std::exit(1);
    }
    PlaybackLink* link = channel->playback();
    link->setPaused(true);
    link->setSpeed(speed);
    runUntil([&] { return link->phase() == PlaybackLink::Phase::Paused; }, 60000);
    runFor(300);
    Row row;
    row.load = loadNow();
    probe.takeLongestMs();
    work.takeLongestMs();
    QElapsedTimer clock;
    clock.start();
    link->setPaused(false);
    runUntil([&] { return link->phase() == PlaybackLink::Phase::Ended; }, 600000, 1);
    row.rate = double(channel->rxBytes()) / (double(clock.nsecsElapsed()) / 1e9) / 1e6;
    row.stall = probe.takeLongestMs();
    row.turnWork = work.takeLongestMs();
    kept = channel->rxBytes() == recorded && !link->behind();
    return row;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    qint64 mib = 64;
    int seconds = 5;
    const QStringList args = app.arguments();
    for (int k = 1; k + 1 < args.size(); ++k) {
        if (args[k] == QLatin1String("--mib"))
            mib = args[k + 1].toLongLong();
        else if (args[k] == QLatin1String("--seconds"))
            seconds = args[k + 1].toInt();
    }

    QTemporaryDir folder;
    Engine engine;
    McpServer server(&engine);
    if (!server.start(0))
        return 1;
    auto window = std::make_unique<Window>(&engine, &server, folder.filePath(QStringLiteral("settings.json")), nullptr);
    window->resize(1280, 800);
    window->show();
    LoopProbe probe;
    probe.start();
    test::TurnWork work;

    const QString flood = folder.filePath(QStringLiteral("flood.rec"));
    const qint64 floodBytes = mib * 1024 * 1024 / 4000 * 4000;
    const QString serial = folder.filePath(QStringLiteral("serial.rec"));
    const qint64 serialBytes = qint64(1.2e6) * 20 / 1000 * 1000;
    if (!writeRecording(flood, floodBytes, 4000, 13e6) || !writeRecording(serial, serialBytes, 1000, 1.2e6))
        return 1;
    std::printf("playing recordings back in the real window (offscreen, 1280x800): %lld MiB of 100-byte numbered "
                "lines as fast as it goes, 20 s of a 12 Mbaud line at 10x, beside %d s of the TCP flood; load %.2f\n",
                mib, seconds, loadNow());
    std::printf("targets: as fast as it goes, no longer a turn than the TCP flood's; every byte journaled; "
                "'!' marks a figure off target\n\n");
    std::fflush(stdout);

    // The reference: the fastest link, under the same pacing.
    Row tcp;
    {
        TcpLinePeer peer;
        Config config;
        config.kind = QStringLiteral("tcp-client");
        config.host = QStringLiteral("127.0.0.1");
        config.network_port = peer.port();
        Channel* channel = engine.open(config, false);
        if (!runUntil([&] { return channel->isConnected() && peer.accepted(); }, 10000))
            return 1;
        if (SessionPage* page = window->findPane(channel))
            window->showPane(page);
        runFor(300);
        tcp.load = loadNow();
        probe.takeLongestMs();
        work.takeLongestMs();
        const qint64 before = channel->rxBytes();
        Burst burst;
        QElapsedTimer clock;
        clock.start();
        peer.start(burst, 0, seconds * 1000);
        runUntil([&burst] { return burst.done.load(); }, seconds * 1000 + 120000);
        peer.join();
        tcp.rate = double(channel->rxBytes() - before) / (double(clock.nsecsElapsed()) / 1e9) / 1e6;
        tcp.stall = probe.takeLongestMs();
        tcp.turnWork = work.takeLongestMs();
        engine.remove(channel->id());
        runFor(500);
    }
    print("tcp flood", tcp);
    std::printf("\n");

    bool kept = false;
    const Row fastest = playBack(*window, probe, work, flood, PlaybackSpeed::Fastest, floodBytes, kept);
    print("playback, as fast", fastest);
    std::printf("  every byte %s%s\n", kept ? "journaled" : "NOT journaled !",
                fastest.turnWork > tcp.turnWork * 1.5 + 2 ? "  longer turn than tcp !" : "");
    const Row tenfold = playBack(*window, probe, work, serial, PlaybackSpeed::Tenfold, serialBytes, kept);
    print("playback, 12 Mbaud 10x", tenfold);
    std::printf("  %s\n", kept ? "kept its pace, every byte journaled" : "fell behind or lost bytes !");
    std::printf("\nside by side: the longest turn %.1f ms (window thread %.1f ms) for the TCP flood, %.1f ms (%.1f ms) "
                "for a playback as fast as it goes\n",
                tcp.stall, tcp.turnWork, fastest.stall, fastest.turnWork);
    std::printf("load at the end %.2f\n", loadNow());
    std::fflush(stdout);
    window.reset();
    return 0;
}
