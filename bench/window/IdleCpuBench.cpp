// What the program costs while nothing happens, and how soon it shows the
// first line after a quiet spell. Every row prints the machine's load beside
// its figures.
//
//   window    The root window in this process, offscreen with its MCP server
//             listening, first with 2 session pages and then with 30, every
//             one on a channel that carries no traffic (the workspace's own
//             loopback page, then UDP channels bound on 127.0.0.1 that nobody
//             sends to). After the window settles, the process's CPU time is
//             read from /proc/self/stat (utime + stime) before and after a
//             quiet stretch and printed as a share of one core, with the same
//             figure from the process CPU clock (which counts finer than the
//             kernel's ticks), and the wake-ups of the whole process: the
//             context switches of all its threads (/proc/self/task/*/status)
//             a second.
//   line      The window with a TCP client page to a silent peer in front of
//             another: after --idle seconds of quiet the peer writes a line,
//             and the time until the page's log holds it is taken (a 1 ms
//             look); several times, median and longest.
//   program   With --program PATH (given once for each build to compare):
//             that program, offscreen at 1400x900 with a workspace and home
//             folder of its own, and pages an agent opened over MCP: a
//             loop:// page and TCP clients to a silent peer, 2 and then 30;
//             its CPU share and wake-ups over the quiet stretch, from
//             /proc/<pid>. The programs take turns, --rounds times.
//
//   bench_idle_cpu [--seconds N] [--settle N] [--pages 2,30] [--idle N] [--lines N]
//                  [--program PATH]... [--rounds N] [--only window,line,program]
#include "bench/mcp/BenchClient.h"
#include "bench/window/LoopRuns.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "mcp/McpServer.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/views/LogView.h"
#include "ui/window/Window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vn;
using namespace vn::bench;

namespace {

constexpr double TargetTwo = 0.2;
constexpr double TargetMany = 0.3;
constexpr double ProgramTargetTwo = 0.3;
constexpr double ProgramTargetMany = 0.4;
constexpr double TargetWakeUps = 5;

QByteArray load()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() >= 3 ? fields[0] + ' ' + fields[1] + ' ' + fields[2] : QByteArray("?");
}

// utime + stime of a process, in seconds; -1 when the file cannot be read.
double statCpuSeconds(const QString& pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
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

// Context switches of every thread of a process, voluntary or not: each is a
// wake-up of that thread (or a preemption, which a quiet process has few of).
qint64 contextSwitches(const QString& pid)
{
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task) + QStringLiteral("/status"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return total;
}

int threadCount(const QString& pid)
{
    return int(QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

double clockCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

int sessionPages(Window& window)
{
    int count = 0;
    for (const Pane* page : std::as_const(window.pages()))
        count += page->isControl() ? 0 : 1;
    return count;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A TCP peer on 127.0.0.1 that takes connections and says nothing: the
// kernel completes them from the listening queue.
struct SilentPeer {
    int fd = -1;
    quint16 port = 0;

    SilentPeer()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~SilentPeer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;
};

// A loopback port nobody listens on at the moment of asking.
quint16 freePort()
{
    const SilentPeer probe;
    return probe.port;
}

struct Quiet {
    double statShare = 0;
    double clockShare = 0;
    double wakeUps = 0;
};

// The window in this process: the quiet stretch's CPU share and wake-ups.
Quiet measureSelf(int seconds)
{
    const QString self = QString::number(::getpid());
    const double statBefore = statCpuSeconds(self);
    const double clockBefore = clockCpuSeconds();
    const qint64 switchesBefore = contextSwitches(self);
    QElapsedTimer wall;
    wall.start();
    runFor(seconds * 1000);
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    Quiet quiet;
    quiet.statShare = 100.0 * (statCpuSeconds(self) - statBefore) / elapsed;
    quiet.clockShare = 100.0 * (clockCpuSeconds() - clockBefore) / elapsed;
    quiet.wakeUps = double(contextSwitches(self) - switchesBefore) / elapsed;
    return quiet;
}

void windowRows(Engine& engine, Window& window, const QList<int>& counts, int settle, int seconds)
{
    std::printf("window: the root window in this process (offscreen, 1280x800, MCP server listening), %d s after "
                "%d s to settle; targets <= %.1f %% (2 pages), %.1f %% (30), <= %.0f wake-ups/s (2)\n",
                seconds, settle, TargetTwo, TargetMany, TargetWakeUps);
    int added = 0;
    for (const int count : counts) {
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
        const QByteArray before = load();
        const Quiet quiet = measureSelf(seconds);
        const double target = count <= 2 ? TargetTwo : TargetMany;
        std::printf("  %2d session pages: %5.2f %% of a core (/proc/self/stat), %5.2f %% (process CPU clock), "
                    "%6.1f wake-ups/s, %d threads   load %s -> %s%s\n",
                    sessionPages(window), quiet.statShare, quiet.clockShare, quiet.wakeUps,
                    threadCount(QString::number(::getpid())), before.constData(), load().constData(),
                    quiet.statShare > target ? "  !" : "");
        std::fflush(stdout);
    }
}

// A line after a quiet spell: from the peer's write to the row in the log.
void lineRows(Engine& engine, Window& window, int idleSeconds, int lines)
{
    SilentPeer peer;
    Config tcp;
    tcp.kind = QStringLiteral("tcp-client");
    tcp.host = QStringLiteral("127.0.0.1");
    tcp.network_port = peer.port;
    tcp.name = QStringLiteral("quiet peer");
    Channel* channel = engine.open(tcp);
    SessionPage* page = nullptr;
    runUntil([&] { return (page = window.findPane(channel)) != nullptr && channel->isConnected(); },
             5000);
    const int accepted = page ? ::accept(peer.fd, nullptr, nullptr) : -1;
    if (!page || accepted < 0) {
        std::printf("line: the page to the silent peer did not connect\n");
        return;
    }
    window.showPane(page);
    std::printf("line: a line from a TCP peer after %d s of quiet, until the page's log holds it (1 ms looks)\n",
                idleSeconds);
    std::vector<double> times;
    for (int index = 0; index < lines; ++index) {
        runFor(idleSeconds * 1000);
        const QByteArray before = load();
        const QString text = QStringLiteral("after the quiet %1").arg(index);
        const QByteArray line = text.toUtf8() + "\n";
        QElapsedTimer clock;
        clock.start();
        if (::send(accepted, line.constData(), size_t(line.size()), MSG_NOSIGNAL) != line.size())
            break;
        const bool shown = runUntil([&] { return page->logView()->plainText().contains(text); }, 5000, 1);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        times.push_back(shown ? ms : 5000);
        std::printf("  line %d: %6.1f ms%s   load %s\n", index + 1, ms, shown ? "" : " (not shown)", before.constData());
        std::fflush(stdout);
    }
    if (!times.empty())
        std::printf("  median %.1f ms, longest %.1f ms\n", median(times), *std::max_element(times.begin(), times.end()));
    ::close(accepted);
}

// One run of a built program with `count` pages an agent opened.
bool programRow(const QString& program, int count, int settle, int seconds)
{
    QTemporaryDir home;
    SilentPeer peer;
    const quint16 port = freePort();
    QFile settings(home.filePath(QStringLiteral("workspace.json")));
    if (!settings.open(QIODevice::WriteOnly))
        return false;
    settings.write("{\"allow_ai_control\": true}\n");
    settings.close();
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, {QStringLiteral("--settings"), settings.fileName(), QStringLiteral("--mcp-port"),
                            QString::number(port), QStringLiteral("--window-size"), QStringLiteral("1400x900")});
    if (!process.waitForStarted(10000))
        return false;
    const QString pid = QString::number(process.processId());
    QString session;
    for (int attempt = 0; attempt < 400 && session.isEmpty(); ++attempt) {
        session = initialize(port);
        if (session.isEmpty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    bool opened = !session.isEmpty();
    for (int index = 0; opened && index < count; ++index) {
        const QJsonObject config = index == 0
            ? QJsonObject{{"kind", "serial"}, {"port", "loop://"}}
            : QJsonObject{{"kind", "tcp-client"}, {"host", "127.0.0.1"}, {"network_port", int(peer.port)},
                          {"name", QStringLiteral("silent %1").arg(index)}};
        const QJsonObject reply = body(exchange(port, toolCall(QStringLiteral("open_connection"), {{"config", config}}),
                                                session));
        opened = reply.contains(QStringLiteral("result"))
            && !reply.value(QStringLiteral("result")).toObject().value(QStringLiteral("isError")).toBool(false);
    }
    if (opened) {
        std::this_thread::sleep_for(std::chrono::seconds(settle));
        const QByteArray before = load();
        const double cpuBefore = statCpuSeconds(pid);
        const qint64 switchesBefore = contextSwitches(pid);
        QElapsedTimer wall;
        wall.start();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double elapsed = double(wall.nsecsElapsed()) / 1e9;
        const double share = 100.0 * (statCpuSeconds(pid) - cpuBefore) / elapsed;
        const double wakeUps = double(contextSwitches(pid) - switchesBefore) / elapsed;
        const double target = count <= 2 ? ProgramTargetTwo : ProgramTargetMany;
        std::printf("  %-40s %2d pages: %5.2f %% of a core, %6.1f wake-ups/s, %d threads   load %s -> %s%s\n",
                    qPrintable(program.right(40)), count, share, wakeUps, threadCount(pid), before.constData(),
                    load().constData(), share > target ? "  !" : "");
    } else {
        std::printf("  %s: the agent could not open its pages\n", qPrintable(program));
    }
    std::fflush(stdout);
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return opened;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    int seconds = 15;
    int settle = 3;
    int idle = 10;
    int lines = 5;
    int rounds = 3;
    QList<int> counts{2, 30};
    QStringList programs;
    QStringList only{QStringLiteral("window"), QStringLiteral("line"), QStringLiteral("program")};
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        const QString& name = arguments[i];
        if (name == QLatin1String("--seconds"))
            seconds = std::max(1, arguments[++i].toInt());
        else if (name == QLatin1String("--settle"))
            settle = std::max(0, arguments[++i].toInt());
        else if (name == QLatin1String("--idle"))
            idle = std::max(0, arguments[++i].toInt());
        else if (name == QLatin1String("--lines"))
            lines = std::max(1, arguments[++i].toInt());
        else if (name == QLatin1String("--rounds"))
            rounds = std::max(1, arguments[++i].toInt());
        else if (name == QLatin1String("--program"))
            programs.append(arguments[++i]);
        else if (name == QLatin1String("--only"))
            only = arguments[++i].split(QLatin1Char(','));
        else if (name == QLatin1String("--pages")) {
            counts.clear();
            for (const QString& part : arguments[++i].split(QLatin1Char(',')))
                counts.append(std::max(1, part.toInt()));
        }
    }

    if (only.contains(QLatin1String("window")) || only.contains(QLatin1String("line"))) {
        QTemporaryDir folder;
        Engine engine;
        McpServer server(&engine);
        if (!server.start(0))
            return 1;
        Window window(&engine, &server, folder.filePath(QStringLiteral("settings.json")), nullptr);
        window.resize(1280, 800);
        window.show();
        if (only.contains(QLatin1String("line"))) {
            runFor(settle * 1000);
            lineRows(engine, window, idle, lines);
        }
        if (only.contains(QLatin1String("window")))
            windowRows(engine, window, counts, settle, seconds);
    }
    if (only.contains(QLatin1String("program")) && !programs.isEmpty()) {
        std::printf("program: the built program offscreen at 1400x900, pages an agent opened (a loop:// page, TCP "
                    "clients to a silent peer), %d s after %d s to settle; targets <= %.1f %% (2 pages), %.1f %% "
                    "(30), <= %.0f wake-ups/s (2)\n",
                    seconds, settle, ProgramTargetTwo, ProgramTargetMany, TargetWakeUps);
        for (int round = 0; round < rounds; ++round) {
            for (const int count : std::as_const(counts)) {
                for (const QString& program : std::as_const(programs))
                    programRow(program, count, settle, seconds);
            }
        }
    }
    return 0;
}
