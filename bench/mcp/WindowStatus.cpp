// get_status through the real program, with its window and the demo open,
// beside the bare host (mcp-test-host --demo) in the same run: calls a second
// from 8 clients on fresh connections, the processor time a call costs the
// process and its window thread, and the machine's load beside each figure.
// The programs take turns, flood by flood, so that a busier moment of the
// machine falls on each; another build of the program (the code before a
// change) can take its turn beside them:
//
//   bench_mcp_window_status [--rounds N] [--calls N] [--program PATH]
//                           [--other PATH] [--host PATH] [--xvfb] [--no-demo]
//                           [--idle SECONDS]
//
// Before any call each program is also watched doing nothing for --idle
// seconds (4; 0 leaves it out), in turns, three times: the processor time a
// second its main thread and the whole process take while the demo's rows
// come in and, in the window, are drawn.
//
// The window runs offscreen, or on an Xvfb display of this program's own with
// --xvfb. --no-demo opens the demo in neither: what the window itself costs a
// call, apart from what showing the demo's data costs its thread. Each
// program gets a home, a workspace and a free port of its own, and is stopped
// by its PID at the end.

#include "BenchClient.h"
#include "bench/support/XvfbDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace vn::bench;

namespace {

constexpr int Clients = 8;

quint16 freePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// The processor time of the whole process (every thread, ended ones too), in
// microseconds; -1 when it cannot be read.
double processCpuMicros(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = file.readAll();
    // The fields after the name, which may hold spaces, start after its ')'.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    // utime and stime, the 14th and 15th fields of the line.
    const double ticks = fields.at(11).toDouble() + fields.at(12).toDouble();
    return ticks * 1e6 / double(::sysconf(_SC_CLK_TCK));
}

// The processor time of one thread, in microseconds, to the nanosecond.
double threadCpuMicros(qint64 pid, qint64 tid)
{
    QFile file(QStringLiteral("/proc/%1/task/%2/schedstat").arg(pid).arg(tid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toDouble() / 1e3;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Idle {
    double threadMillis = 0;  // the main (window) thread's, a second
    double processMillis = 0; // the whole process's, a second
};

struct Flood {
    double callsPerSecond = 0;
    double cpuMicros = 0;    // the process's, a call
    double threadMicros = 0; // its main (window) thread's, a call
    int failed = 0;
    QByteArray firstFailure; // the first line of the first failed answer
};

// One program under test: the real one with its window, or the bare host.
class Target {
public:
    Target(QString name, QString program, bool window, bool demo)
        : label(std::move(name))
        , m_program(std::move(program))
        , m_window(window)
        , m_demo(demo)
    {
    }
    ~Target() { stop(); }

    bool start(const QString& folder, const QString& display)
    {
        m_port = freePort();
        const QString home = folder + QLatin1Char('/') + label;
        QDir().mkpath(home);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("TMPDIR"), home);
        if (!display.isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), display);
        } else {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        m_process.setProcessEnvironment(env);
        m_process.setProgram(m_program);
        m_process.setStandardErrorFile(home + QStringLiteral("/stderr.log"));
        if (m_window) {
            m_process.setStandardOutputFile(QProcess::nullDevice());
            m_process.setArguments({QStringLiteral("--settings"), home + QStringLiteral("/settings.json"),
                                    QStringLiteral("--mcp-port"), QString::number(m_port)});
        } else {
            m_process.setArguments({QStringLiteral("--port"), QString::number(m_port)});
        }
        if (m_demo)
            m_process.setArguments(m_process.arguments() << QStringLiteral("--demo"));
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        pid = m_process.processId();
        // Whichever program it is, it serves once an initialize is answered.
        for (int attempt = 0; attempt < 600 && m_session.isEmpty(); ++attempt) {
            // No event loop runs here: a look that waits no time hears of an end.
            if (m_process.state() != QProcess::Running || m_process.waitForFinished(0))
                return false;
            m_session = initialize(m_port);
            if (m_session.isEmpty())
                QThread::msleep(50);
        }
        return !m_session.isEmpty();
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        if (m_window)
            m_process.terminate();
        else
            m_process.closeWriteChannel(); // the host ends when its input does
        if (!m_process.waitForFinished(15000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // `calls` get_status calls from Clients threads at once.
    Flood flood(int calls) const
    {
        const QJsonObject message = toolCall(QStringLiteral("get_status"), {});
        std::atomic<int> failures = 0;
        std::mutex lock;
        QByteArray firstFailure;
        const double cpuBefore = processCpuMicros(pid);
        const double threadBefore = threadCpuMicros(pid, pid);
        const auto started = Clock::now();
        std::vector<std::thread> clients;
        for (int c = 0; c < Clients; ++c) {
            clients.emplace_back([&, share = calls / Clients + (c < calls % Clients ? 1 : 0)] {
                for (int i = 0; i < share; ++i) {
                    const QByteArray reply = exchange(m_port, message, m_session);
                    if (!reply.startsWith("HTTP/1.1 200 OK") || reply.contains("\"isError\":true")) {
                        if (failures++ == 0) {
                            const std::lock_guard<std::mutex> guard(lock);
                            firstFailure = reply.isEmpty() ? QByteArray("no answer") : reply.left(200);
                        }
                    }
                }
            });
        }
        for (std::thread& client : clients)
            client.join();
        const double seconds = millisecondsSince(started) / 1000.0;
        Flood out;
        out.callsPerSecond = calls / seconds;
        out.cpuMicros = (processCpuMicros(pid) - cpuBefore) / calls;
        out.threadMicros = (threadCpuMicros(pid, pid) - threadBefore) / calls;
        out.failed = failures.load();
        out.firstFailure = firstFailure;
        return out;
    }

    // Nothing asked of it for `seconds`.
    Idle idle(double seconds) const
    {
        const double cpuBefore = processCpuMicros(pid);
        const double threadBefore = threadCpuMicros(pid, pid);
        const auto started = Clock::now();
        QThread::msleep(static_cast<unsigned long>(seconds * 1000));
        const double elapsed = millisecondsSince(started) / 1000.0;
        Idle out;
        out.threadMillis = (threadCpuMicros(pid, pid) - threadBefore) / 1000.0 / elapsed;
        out.processMillis = (processCpuMicros(pid) - cpuBefore) / 1000.0 / elapsed;
        return out;
    }

    // Empty while it runs; else how it ended.
    QString ended()
    {
        if (m_process.state() == QProcess::Running && !m_process.waitForFinished(0))
            return QString();
        return QStringLiteral("%1 ended (exit %2)").arg(label).arg(m_process.exitCode());
    }

    QString describe() const
    {
        return (m_window ? QStringLiteral("window") : QStringLiteral("bare host"))
            + (m_demo ? QStringLiteral(", demo") : QStringLiteral(", no demo"));
    }

    const QString label;
    qint64 pid = 0;
    std::vector<double> rates, cpu, thread, loads;
    std::vector<double> idleThread, idleProcess;
    int failed = 0;

private:
    const QString m_program;
    const bool m_window;
    const bool m_demo;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_session;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString here = QCoreApplication::applicationDirPath();
    QString program = here + QStringLiteral("/varnelle");
    QString other;
    QString host = here + QStringLiteral("/mcp-test-host");
    int rounds = 5;
    int calls = 20000;
    bool xvfb = false;
    bool demo = true;
    double idleSeconds = 4;
    const QStringList arguments = app.arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        const bool valued = i + 1 < arguments.size();
        if (argument == QLatin1String("--program") && valued)
            program = arguments.at(++i);
        else if (argument == QLatin1String("--other") && valued)
            other = arguments.at(++i);
        else if (argument == QLatin1String("--host") && valued)
            host = arguments.at(++i);
        else if (argument == QLatin1String("--rounds") && valued)
            rounds = std::max(1, arguments.at(++i).toInt());
        else if (argument == QLatin1String("--calls") && valued)
            calls = std::max(Clients, arguments.at(++i).toInt());
        else if (argument == QLatin1String("--xvfb"))
            xvfb = true;
        else if (argument == QLatin1String("--no-demo"))
            demo = false;
        else if (argument == QLatin1String("--idle") && valued)
            idleSeconds = std::max(0.0, arguments.at(++i).toDouble());
        else {
            std::fprintf(stderr,
                         "usage: bench_mcp_window_status [--rounds N] [--calls N] [--program PATH] [--other PATH] "
                         "[--host PATH] [--xvfb] [--no-demo] [--idle SECONDS]\n");
            return 2;
        }
    }
    for (const QString& path : {program, other, host}) {
        if (!path.isEmpty() && !QFile::exists(path)) {
            std::printf("bench_mcp_window_status: %s not built\n", qPrintable(path));
            return 1;
        }
    }

    QTemporaryDir folder;
    XvfbDisplay display;
    if (xvfb && !display.start(folder.path())) {
        std::printf("bench_mcp_window_status: Xvfb did not start (package xvfb)\n");
        return 1;
    }
    std::vector<std::unique_ptr<Target>> targets;
    targets.push_back(std::make_unique<Target>(QStringLiteral("this"), program, true, demo));
    if (!other.isEmpty())
        targets.push_back(std::make_unique<Target>(QStringLiteral("other"), other, true, demo));
    targets.push_back(std::make_unique<Target>(QStringLiteral("host"), host, false, demo));
    for (const auto& target : targets) {
        if (!target->start(folder.path(), display.name)) {
            std::printf("bench_mcp_window_status: %s did not start (see %s/%s/stderr.log)\n",
                        qPrintable(target->label), qPrintable(folder.path()), qPrintable(target->label));
            folder.setAutoRemove(false);
            return 1;
        }
    }
    if (idleSeconds > 0) {
        // Taken before any call: no agent's call is shown over the page.
        constexpr int IdleTurns = 3;
        // The start's own work (fonts, the first layout, the demo's first
        // rows) is done first.
        QThread::msleep(3000);
        std::printf("nothing called, %.0f s a turn, %s; load %.2f\n", idleSeconds, xvfb ? "under Xvfb" : "offscreen",
                    loadNow());
        for (int turn = 1; turn <= IdleTurns; ++turn) {
            for (const auto& target : targets) {
                const double load = loadNow();
                const Idle idle = target->idle(idleSeconds);
                target->idleThread.push_back(idle.threadMillis);
                target->idleProcess.push_back(idle.processMillis);
                std::printf("  turn %d   %-6s %-16s main thread %6.1f ms a second, process %6.1f ms   load %.2f\n", turn,
                            qPrintable(target->label), qPrintable(target->describe()), idle.threadMillis,
                            idle.processMillis, load);
                std::fflush(stdout);
            }
        }
        for (const auto& target : targets) {
            std::printf("  median   %-6s %-16s main thread %6.1f ms a second, process %6.1f ms\n",
                        qPrintable(target->label), qPrintable(target->describe()), median(target->idleThread),
                        median(target->idleProcess));
        }
    }
    std::printf("get_status, %d clients, one request per connection, %d calls a flood, %s; load %.2f\n", Clients,
                calls, xvfb ? "under Xvfb" : "offscreen", loadNow());
    // A first flood each, uncounted: the answer written once, the pools warm.
    for (const auto& target : targets)
        target->flood(calls / 10);

    for (int round = 1; round <= rounds; ++round) {
        for (const auto& target : targets) {
            const double load = loadNow();
            const Flood flood = target->flood(calls);
            target->rates.push_back(flood.callsPerSecond);
            target->cpu.push_back(flood.cpuMicros);
            target->thread.push_back(flood.threadMicros);
            target->loads.push_back(load);
            target->failed += flood.failed;
            std::printf("  round %d  %-6s %-16s %8.0f calls/s   CPU %6.1f µs a call (main thread %5.1f µs)   "
                        "%d failed   load %.2f\n",
                        round, qPrintable(target->label), qPrintable(target->describe()), flood.callsPerSecond,
                        flood.cpuMicros, flood.threadMicros, flood.failed, load);
            if (flood.failed > 0)
                std::printf("    the first failed: %s\n", flood.firstFailure.simplified().constData());
            if (const QString end = target->ended(); !end.isEmpty())
                std::printf("    %s\n", qPrintable(end));
            std::fflush(stdout);
        }
    }

    std::printf("medians over %d rounds:\n", rounds);
    for (const auto& target : targets) {
        std::printf("  %-6s %-16s %8.0f calls/s   CPU %6.1f µs a call (main thread %5.1f µs)   load %.2f to %.2f\n",
                    qPrintable(target->label), qPrintable(target->describe()), median(target->rates),
                    median(target->cpu), median(target->thread),
                    *std::min_element(target->loads.begin(), target->loads.end()),
                    *std::max_element(target->loads.begin(), target->loads.end()));
    }
    const Target& self = *targets.front();
    const Target& bare = *targets.back();
    if (!other.isEmpty()) {
        const Target& before = *targets.at(1);
        std::printf("this / other: %.2f× the calls a second, %.2f× the CPU a call   (aim: at least 1.4×)\n",
                    median(self.rates) / median(before.rates), median(self.cpu) / median(before.cpu));
    }
    std::printf("this / host:  %.2f× the calls a second, %.2f× the CPU a call   (aim: at least 0.9×)\n",
                median(self.rates) / median(bare.rates), median(self.cpu) / median(bare.cpu));
    int failed = 0;
    for (const auto& target : targets)
        failed += target->failed;
    if (failed > 0) {
        // What the programs said is kept for a look.
        folder.setAutoRemove(false);
        std::printf("calls failed; each program's standard error is in %s/<label>/stderr.log\n",
                    qPrintable(folder.path()));
    }
    return failed == 0 ? 0 : 1;
}
