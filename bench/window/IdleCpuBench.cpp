// What the real window costs while nothing happens: the root window shown
// offscreen with its MCP server listening, first with 2 session pages and
// then with 30, every one on a channel that carries no traffic (the
// workspace's own loopback page, then UDP channels bound on 127.0.0.1 that
// nobody sends to). After the window settles, the process's CPU time is read
// from /proc/self/stat (utime + stime) before and after a quiet stretch and
// printed as a share of one core, with the same figure from the process CPU
// clock, which counts finer than the kernel's ticks.
//
//   bench_idle_cpu [--seconds N] [--settle N] [--pages 2,30]
#include "core/Channel.h"
#include "core/Engine.h"
#include "mcp/McpServer.h"
#include "ui/pages/Pane.h"
#include "ui/window/Window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>
#include <unistd.h>

using namespace vn;

namespace {

constexpr double TargetPercent = 1.0;

// utime + stime of this process, in seconds; -1 when the file cannot be read.
double statCpuSeconds()
{
    QFile file(QStringLiteral("/proc/self/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = file.readAll();
    // The command name is in parentheses and may hold spaces; the fields
    // after its closing one start with the state (field 3).
    const int close = int(line.lastIndexOf(')'));
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = double(fields.at(11).toLongLong() + fields.at(12).toLongLong());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

double clockCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Runs the event loop until `done` holds (true) or `ms` have passed (false).
bool runUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int sessionPages(Window& window)
{
    int count = 0;
    for (Pane* page : std::as_const(window.pages()))
        count += page->isControl() ? 0 : 1;
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    int seconds = 15;
    int settle = 3;
    QList<int> counts{2, 30};
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--seconds"))
            seconds = std::max(1, arguments[++i].toInt());
        else if (arguments[i] == QLatin1String("--settle"))
            settle = std::max(0, arguments[++i].toInt());
        else if (arguments[i] == QLatin1String("--pages")) {
            counts.clear();
            for (const QString& part : arguments[++i].split(QLatin1Char(',')))
                counts.append(std::max(1, part.toInt()));
        }
    }

    QTemporaryDir folder;
    Engine engine;
    McpServer server(&engine);
    if (!server.start(0))
        return 1;
    Window window(&engine, &server, folder.filePath(QStringLiteral("settings.json")), nullptr);
    window.resize(1280, 800);
    window.show();

    std::printf("idle CPU of the real window (offscreen, 1280x800, MCP server listening), %d s after %d s to "
                "settle; target <= %.0f %% of one core\n",
                seconds, settle, TargetPercent);
    int added = 0;
    for (const int count : std::as_const(counts)) {
        while (sessionPages(window) < count && engine.channels.size() < size_t(Engine::MaxChannels)) {
            Config udp;
            udp.kind = QStringLiteral("udp");
            udp.bind_host = QStringLiteral("127.0.0.1");
            udp.bind_port = 0;
            udp.name = QStringLiteral("idle %1").arg(++added);
            engine.open(udp);
            runUntil([&] { return sessionPages(window) >= int(engine.channels.size()); }, 2000);
        }
        runFor(settle * 1000);
        const double statBefore = statCpuSeconds();
        const double clockBefore = clockCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        runFor(seconds * 1000);
        const double elapsed = double(wall.nsecsElapsed()) / 1e9;
        const double statShare = 100.0 * (statCpuSeconds() - statBefore) / elapsed;
        const double clockShare = 100.0 * (clockCpuSeconds() - clockBefore) / elapsed;
        std::printf("  %2d session pages: %5.2f %% of a core (/proc/self/stat), %5.2f %% (process CPU clock)%s\n",
                    sessionPages(window), statShare, clockShare, statShare > TargetPercent ? "  !" : "");
        std::fflush(stdout);
    }
    return 0;
}
