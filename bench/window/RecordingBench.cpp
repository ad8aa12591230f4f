// What recording to disk costs the real window: a session page on the TCP
// client the fast-link benchmark floods (numbered 100-byte lines flat out,
// which the TCP pacing reads at about 13 MB/s), and a serial page on a pty
// fed at the rate of a 12 Mbaud line (1.2 MB/s), each with the page's
// "记录到文件" switch off and on, in turns (off, on, off, on), in one run. All
// the while a 10 ms probe timer runs on the GUI thread and a client calls
// get_status every 100 ms.
//
// Each row prints what the page's channel journaled a second, the longest
// turn of the loop (and the processor time the window thread spent in its
// longest turn, which a busy machine does not lengthen), the longest
// get_status and the machine's load; a row recording adds what the files
// hold against what was journaled while it recorded, and what it said it
// lost: every byte kept, or its loss said. The summary of a link sets the
// rows side by side: recording is to cost at most 5 % of the throughput and
// nothing of the longest turn.
//
//   bench_recording [--seconds N] [--only tcp,pty]
#include "bench/mcp/BenchClient.h"
#include "bench/window/LinkPeers.h"
#include "bench/window/LoopRuns.h"
#include "bench/window/StatusPoller.h"
#include "tests/support/TurnWork.h"

#include "core/Channel.h"
#include "core/ChannelRecorder.h"
#include "core/Engine.h"
#include "core/RecordingFormat.h"
#include "core/RecordingWriter.h"
#include "mcp/McpServer.h"
#include "ui/pages/SessionPage.h"
#include "ui/window/LoopProbe.h"
#include "ui/window/Window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace vn;
using namespace vn::bench;

namespace {

constexpr double CostTarget = 0.05;

// Writes numbered lines to a pty's master side at a steady rate from a
// thread of its own, as a device on a fast serial line would.
class PtyLinePeer {
public:
    PtyLinePeer()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        const char* name = ::ptsname(m_master);
        if (name)
            m_path = QString::fromLocal8Bit(name);
    }
    ~PtyLinePeer()
    {
        join();
        if (m_master >= 0)
            ::close(m_master);
    }
    PtyLinePeer(const PtyLinePeer&) = delete;
    PtyLinePeer& operator=(const PtyLinePeer&) = delete;

    const QString& path() const { return m_path; }

    void start(Burst& burst, double bytesPerSecond, int milliseconds)
    {
        join();
        m_thread = std::thread([this, &burst, bytesPerSecond, milliseconds] {
            const auto began = LinkClock::now();
            const auto until = began + std::chrono::milliseconds(milliseconds);
            QByteArray block;
            while (LinkClock::now() < until) {
                const double seconds = std::chrono::duration<double>(LinkClock::now() - began).count();
                const qint64 due = qint64(bytesPerSecond * seconds) - burst.sentBytes.load();
                if (due < LineMaker::LineBytes) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                block.clear();
                m_maker.append(block, std::min<qint64>(due / LineMaker::LineBytes, 40));
                if (!writeWhole(block))
                    break;
                burst.sentBytes += block.size();
                burst.lastLine = m_maker.next - 1;
            }
            block.clear();
            const qint64 closing = m_maker.appendClosing(block);
            if (writeWhole(block)) {
                burst.sentBytes += block.size();
                burst.lastLine = closing;
            }
            burst.ended = LinkClock::now();
            burst.done = true;
        });
    }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    bool writeWhole(const QByteArray& bytes)
    {
        qsizetype at = 0;
        while (at < bytes.size()) {
            const ssize_t written = ::write(m_master, bytes.constData() + at, size_t(bytes.size() - at));
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0 && errno == EAGAIN) {
                pollfd ready{m_master, POLLOUT, 0};
                ::poll(&ready, 1, 100);
                continue;
            }
            if (written <= 0)
                return false;
            at += written;
        }
        return true;
    }

    int m_master = -1;
    QString m_path;
    std::thread m_thread;
    LineMaker m_maker;
};

// What a folder of recordings holds: bytes received, and bytes said lost.
struct Recorded {
    qint64 received = 0;
    qint64 lost = 0;
    qint64 broken = 0;
};

Recorded readRecordings(const QString& folder)
{
    Recorded out;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.rec")}, QDir::Files)) {
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        bool header = true;
        while (!file.atEnd()) {
            QByteArray line = file.readLine(recording::MaxRecordLine + 2);
            if (line.endsWith('\n'))
                line.chop(1);
            if (header) {
                header = false;
                continue;
            }
            recording::Record record;
            if (!recording::parseRecord(line, record)) {
                ++out.broken;
                continue;
            }
            if (record.type == 'r')
                out.received += record.bytes.size();
            else if (record.type == 'm' && record.event() == QLatin1String("lost"))
                out.lost += record.marker.value(QLatin1String("bytes")).toInteger();
        }
    }
    return out;
}

struct Row {
    double rate = 0;     // MB/s journaled
    double stall = 0;    // ms
    double turnWork = 0; // ms
    double status = 0;   // ms
};

struct Bench {
    Engine& engine;
    LoopProbe& probe;
    test::TurnWork& work;
    StatusPoller& status;
    QString folder;
    int milliseconds;
};

template <typename Peer>
Row runRow(Bench& bench, const char* link, SessionPage* page, Channel* channel, Peer& peer, double bytesPerSecond,
           bool record)
{
    QDir(bench.folder).removeRecursively();
    if (record) {
        const QString refused = page->setRecordsToFile(true);
        if (!refused.isEmpty()) {
            std::printf("%s: recording refused: %s\n", link, qPrintable(refused));
            std::exit(1);
        }
    }
    runFor(300);
    const qint64 before = channel->rxBytes();
    bench.probe.takeLongestMs();
    bench.work.takeLongestMs();
    bench.status.takeLongestMs();
    const double loadBefore = loadNow();

    Burst burst;
    peer.start(burst, bytesPerSecond, bench.milliseconds);
    const auto began = Clock::now();
    runUntil([&burst] { return burst.done.load(); }, bench.milliseconds + 120000);
    peer.join();
    const double seconds = millisecondsSince(began) / 1000.0;
    const qint64 duringBurst = channel->rxBytes() - before;
    runUntil([&] { return channel->rxBytes() - before >= burst.sentBytes; }, 30000);
    Row row;
    row.rate = double(duringBurst) / seconds / 1e6;
    row.stall = bench.probe.takeLongestMs();
    row.turnWork = bench.work.takeLongestMs();
    row.status = bench.status.takeLongestMs();
    const qint64 journaled = channel->rxBytes() - before;

    std::printf("%-4s recording %-3s  %6.2f MB/s journaled  stall %6.1f ms (window thread %5.1f ms)  "
                "get_status %6.1f ms  load %.2f",
                link, record ? "on" : "off", row.rate, row.stall, row.turnWork, row.status, loadBefore);
    if (record) {
        const qint64 lostSaid = channel->recorder() ? channel->recorder()->lostBytes() : 0;
        page->setRecordsToFile(false);
        bench.engine.recordingWriter()->finish();
        const Recorded files = readRecordings(bench.folder);
        const qint64 unaccounted = journaled - files.received - files.lost;
        std::printf("\n      files hold %.1f of %.1f MB journaled, %.1f MB said lost (queue refused %.1f MB), "
                    "%lld B unaccounted%s, %lld broken lines%s",
                    double(files.received) / 1e6, double(journaled) / 1e6, double(files.lost) / 1e6,
                    double(lostSaid) / 1e6, static_cast<long long>(unaccounted), unaccounted == 0 ? "" : " !",
                    static_cast<long long>(files.broken), files.broken == 0 ? "" : " !");
    }
    std::printf("\n");
    std::fflush(stdout);
    QDir(bench.folder).removeRecursively();
    return row;
}

template <typename Peer>
void compare(Bench& bench, const char* link, SessionPage* page, Channel* channel, Peer& peer, double bytesPerSecond)
{
    Row off;
    Row on;
    const int rounds = 2;
    for (int round = 0; round < rounds; ++round) {
        for (const bool record : {false, true}) {
            const Row row = runRow(bench, link, page, channel, peer, bytesPerSecond, record);
            Row& sum = record ? on : off;
            sum.rate += row.rate / rounds;
            sum.stall = std::max(sum.stall, row.stall);
            sum.turnWork = std::max(sum.turnWork, row.turnWork);
            sum.status = std::max(sum.status, row.status);
        }
    }
    const double cost = off.rate > 0 ? 1.0 - on.rate / off.rate : 0;
    std::printf("%-4s side by side: %.2f MB/s off, %.2f MB/s on (cost %.1f %%%s); longest turn %.1f ms off, %.1f ms on "
                "(window thread %.1f / %.1f ms)%s; get_status %.1f / %.1f ms; load %.2f\n\n",
                link, off.rate, on.rate, cost * 100, cost <= CostTarget ? "" : " !", off.stall, on.stall,
                off.turnWork, on.turnWork, on.turnWork <= off.turnWork * 1.25 + 1 ? "" : " !", off.status,
                on.status, loadNow());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int seconds = 5;
    QStringList only{QStringLiteral("tcp"), QStringLiteral("pty")};
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--seconds"))
            seconds = std::max(1, arguments[++i].toInt());
        else if (arguments[i] == QLatin1String("--only"))
            only = arguments[++i].split(QLatin1Char(','));
    }

    QTemporaryDir folder;
    Engine engine;
    McpServer server(&engine);
    if (!server.start(0))
        return 1;
    auto window = std::make_unique<Window>(&engine, &server, folder.filePath(QStringLiteral("settings.json")), nullptr);
    window->resize(1280, 800);
    window->show();
    // After the window, which takes the workspace's settings as it opens.
    RecordingSettings settings;
    settings.folder = folder.filePath(QStringLiteral("recordings"));
    // One part a row: the rows measure writing, not rotation.
    settings.fileMiB = RecordingSettings::MaxFileMiB;
    settings.totalMiB = RecordingSettings::MaxTotalMiB;
    engine.setRecordingSettings(settings);

    LoopProbe probe;
    probe.start();
    test::TurnWork work;
    StatusPoller status(server.serverPort());
    Bench bench{engine, probe, work, status, settings.folder, seconds * 1000};

    std::printf("recording to disk against the real window (offscreen, 1280x800), %d s a burst of 100-byte numbered "
                "lines, into %s; load %.2f\n",
                seconds, qPrintable(settings.folder), loadNow());
    std::printf("targets: recording costs at most %.0f %% of the throughput and nothing of the longest turn; every "
                "byte journaled is in the files or said lost; '!' marks a figure off target\n\n",
                CostTarget * 100);
    std::fflush(stdout);

    if (only.contains(QLatin1String("tcp"))) {
        TcpLinePeer peer;
        Config tcp;
        tcp.kind = QStringLiteral("tcp-client");
        tcp.host = QStringLiteral("127.0.0.1");
        tcp.network_port = peer.port();
        tcp.name = QStringLiteral("fast tcp");
        Channel* channel = engine.open(tcp, false);
        if (!runUntil([&] { return channel->isConnected() && peer.accepted(); }, 10000))
            return 1;
        SessionPage* page = window->findPane(channel);
        if (!page)
            return 1;
        window->showPane(page);
        compare(bench, "tcp", page, channel, peer, 0);
        engine.remove(channel->id());
        runFor(500);
    }
    if (only.contains(QLatin1String("pty"))) {
        PtyLinePeer peer;
        if (peer.path().isEmpty())
            return 1;
        Config serial;
        serial.kind = QStringLiteral("serial");
        serial.port = peer.path();
        serial.baudrate = 12000000;
        serial.name = QStringLiteral("12 Mbaud pty");
        Channel* channel = engine.open(serial, false);
        if (!runUntil([&] { return channel->isConnected(); }, 10000)) {
            std::fprintf(stderr, "bench_recording: the pty did not open: %s\n", qPrintable(channel->error()));
            return 1;
        }
        SessionPage* page = window->findPane(channel);
        if (!page)
            return 1;
        window->showPane(page);
        // A 12 Mbaud line carries 1.2 MB/s (ten bits a byte).
        compare(bench, "pty", page, channel, peer, 1.2e6);
    }
    std::printf("load at the end %.2f\n", loadNow());
    std::fflush(stdout);
    window.reset();
    return status.failures == 0 ? 0 : 1;
}
