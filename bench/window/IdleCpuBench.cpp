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
//             /proc/<pid>. Then the scenes of --with: "ssh", a loop:// page
//             and an SSH page logged in to a private sshd on 127.0.0.1 (this
//             bench starts it, as the tests do; its ssh reaches the program
//             through PATH), its shell quiet at the prompt; "wait", the 2
//             pages and an agent's read_events on the loop:// page that waits
//             (wait_ms 10000, asked again as soon as it is answered) all
//             through the quiet stretch; "serial", serial pages instead, 2
//             and then 30, each on one end of a socat pty pair this bench
//             makes, whose other end nobody opens. The programs take turns,
//             --rounds times.
//
//   bench_idle_cpu [--seconds N] [--settle N] [--pages 2,30] [--idle N] [--lines N]
//                  [--program PATH]... [--rounds N] [--with ssh,wait,serial]
//                  [--only window,line,program]
#include "bench/mcp/BenchClient.h"
#include "bench/window/LoopRuns.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "mcp/McpServer.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/views/LogView.h"
#include "ui/window/Window.h"

#ifdef VN_BENCH_PRIVATE_SSHD
#include "tests/core/ssh/SshTestServer.h"
#endif

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <pwd.h>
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
constexpr double SerialTargetWakeUps = 8;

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
        while (sessionPages(window) < count && engine.channels().size() < size_t(Engine::MaxChannels)) {
            Config udp;
            udp.kind = QStringLiteral("udp");
            udp.bind_host = QStringLiteral("127.0.0.1");
            udp.bind_port = 0;
            udp.name = QStringLiteral("idle %1").arg(++added);
            engine.open(udp);
            runUntil([&] { return sessionPages(window) >= int(engine.channels().size()); }, 2000);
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

// What the agent opens in the program besides, and what it does meanwhile.
struct Scene {
    QString name;
    int pages = 2;           // a loop:// page, then TCP clients to a silent peer
    bool ssh = false;        // the second page is an SSH page instead
    bool waitingRead = false; // an agent's read waits on the loop:// page all along
    bool serial = false;     // every page a serial page on a pty pair instead
};

// socat pty pairs, one end of each for a serial page; the other end stays
// unopened, so the pages stay quiet.
class PtyPairs {
public:
    explicit PtyPairs(int count)
    {
        for (int index = 0; index < count; ++index) {
            const QString a = m_dir.filePath(QStringLiteral("ttyA%1").arg(index));
            auto socat = std::make_unique<QProcess>();
            socat->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            socat->start(QStringLiteral("socat"),
                         {QStringLiteral("pty,raw,echo=0,link=%1").arg(a),
                          QStringLiteral("pty,raw,echo=0,link=%1").arg(m_dir.filePath(QStringLiteral("ttyB%1").arg(index)))});
            if (!socat->waitForStarted(5000))
                return;
            m_socats.push_back(std::move(socat));
            m_ports.append(a);
        }
        for (const QString& port : std::as_const(m_ports)) {
            for (int look = 0; look < 500 && !QFileInfo::exists(port); ++look)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~PtyPairs()
    {
        // Each socat this bench started, by its process, and no other.
        for (const auto& socat : m_socats) {
            socat->kill();
            socat->waitForFinished(5000);
        }
    }
    PtyPairs(const PtyPairs&) = delete;
    PtyPairs& operator=(const PtyPairs&) = delete;

    const QStringList& ports() const { return m_ports; }

private:
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_socats;
    QStringList m_ports;
};

// Where the SSH pages of the "ssh" scene log in: a private sshd, and an
// "ssh" first on the program's PATH that runs the real one with the
// server's client configuration (its key and known host, nothing of the
// user's own files).
struct SshPeer {
    QString user;
    quint16 port = 0;
    QString key;
    QString pathFolder;
};

QJsonObject callResult(quint16 port, const QString& tool, const QJsonObject& arguments, const QString& session)
{
    return body(exchange(port, toolCall(tool, arguments), session)).value(QStringLiteral("result")).toObject();
}

// Waits until the channel is connected and its terminal has been quiet for a
// second (the remote shell's prompt drawn).
bool sshSettled(quint16 port, const QString& session, const QString& id)
{
    qint64 lastRx = -1;
    int quiet = 0;
    for (int look = 0; look < 300; ++look) {
        const QJsonArray connections = callResult(port, QStringLiteral("list_connections"), {}, session)
                                           .value(QStringLiteral("structuredContent")).toObject()
                                           .value(QStringLiteral("result")).toArray();
        for (const QJsonValue& value : connections) {
            const QJsonObject connection = value.toObject();
            if (connection.value(QStringLiteral("id")).toString() != id)
                continue;
            const QString state = connection.value(QStringLiteral("state")).toString();
            if (state == QLatin1String("error") || state == QLatin1String("closed"))
                return false;
            const qint64 rx = connection.value(QStringLiteral("rx_bytes")).toInteger();
            quiet = state == QLatin1String("connected") && rx > 0 && rx == lastRx ? quiet + 1 : 0;
            lastRx = rx;
        }
        if (quiet >= 10)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// An agent's read that waits on a quiet channel, asked again as soon as it
// is answered, on a thread of its own until stopped.
class WaitingReader {
public:
    WaitingReader(quint16 port, const QString& session, const QString& channelId, qint64 after)
        : m_thread([this, port, session, channelId, after] {
            const QByteArray request = requestBytes(
                toolCall(QStringLiteral("read_events"),
                         {{"channel_id", channelId}, {"after", after}, {"wait_ms", 10000}, {"limit", 100}}),
                session);
            while (!m_stop) {
                const int fd = connectLoopback(port);
                if (fd < 0)
                    break;
                {
                    const std::lock_guard lock(m_mutex);
                    m_fd = fd;
                }
                if (!m_stop && sendAll(fd, request) && !readAll(fd).isEmpty())
                    ++answers;
                const std::lock_guard lock(m_mutex);
                m_fd = -1;
                ::close(fd);
            }
        })
    {
    }
    ~WaitingReader()
    {
        m_stop = true;
        {
            const std::lock_guard lock(m_mutex);
            if (m_fd >= 0)
                ::shutdown(m_fd, SHUT_RDWR);
        }
        m_thread.join();
    }
    WaitingReader(const WaitingReader&) = delete;
    WaitingReader& operator=(const WaitingReader&) = delete;

    std::atomic<int> answers{0};

private:
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    int m_fd = -1;
    std::thread m_thread;
};

// One run of a built program with the pages an agent opened for the scene.
bool programRow(const QString& program, const Scene& scene, const SshPeer& sshPeer, const QStringList& ptys,
                int settle, int seconds)
{
    const int count = scene.pages;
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
    if (scene.ssh)
        environment.insert(QStringLiteral("PATH"), sshPeer.pathFolder + u':' + environment.value(QStringLiteral("PATH")));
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
    QString loopId;
    QString sshId;
    for (int index = 0; opened && index < count; ++index) {
        QJsonObject config = index == 0
            ? QJsonObject{{"kind", "serial"}, {"port", "loop://"}}
            : QJsonObject{{"kind", "tcp-client"}, {"host", "127.0.0.1"}, {"network_port", int(peer.port)},
                          {"name", QStringLiteral("silent %1").arg(index)}};
        if (index == 1 && scene.ssh)
            config = QJsonObject{{"kind", "ssh"}, {"ssh_host", "127.0.0.1"}, {"ssh_port", int(sshPeer.port)},
                                 {"ssh_user", sshPeer.user}, {"ssh_identity", sshPeer.key}};
        if (scene.serial)
            config = QJsonObject{{"kind", "serial"}, {"port", ptys.value(index)},
                                 {"name", QStringLiteral("quiet serial %1").arg(index)}};
        const QJsonObject result = callResult(port, QStringLiteral("open_connection"), {{"config", config}}, session);
        opened = !result.isEmpty() && !result.value(QStringLiteral("isError")).toBool(false);
        if (!opened)
            std::printf("  %s: %s\n", qPrintable(program),
                        qPrintable(result.value(QStringLiteral("content")).toArray().at(0).toObject()
                                       .value(QStringLiteral("text")).toString()));
        const QString id = result.value(QStringLiteral("structuredContent")).toObject().value(QStringLiteral("id")).toString();
        if (index == 0)
            loopId = id;
        else if (scene.ssh && index == 1)
            sshId = id;
    }
    if (opened && scene.ssh && !sshSettled(port, session, sshId)) {
        std::printf("  %s: the SSH page did not log in\n", qPrintable(program));
        opened = false;
    }
    if (opened) {
        std::this_thread::sleep_for(std::chrono::seconds(settle));
        std::unique_ptr<WaitingReader> reader;
        if (scene.waitingRead) {
            const qint64 cursor = callResult(port, QStringLiteral("get_status"), {}, session)
                                      .value(QStringLiteral("structuredContent")).toObject()
                                      .value(QStringLiteral("latest_cursor")).toInteger();
            reader = std::make_unique<WaitingReader>(port, session, loopId, cursor);
            // Held by the program before the stretch begins.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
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
        const double wakeTarget = scene.serial ? SerialTargetWakeUps : count <= 2 ? TargetWakeUps : 1e9;
        const int answered = reader ? reader->answers.load() : 0;
        reader.reset();
        std::printf("  %-40s %-16s: %5.2f %% of a core, %6.1f wake-ups/s, %d threads   load %s -> %s%s\n",
                    qPrintable(program.right(40)), qPrintable(scene.name), share, wakeUps, threadCount(pid),
                    before.constData(), load().constData(), share > target || wakeUps > wakeTarget ? "  !" : "");
        if (scene.waitingRead && answered > seconds / 10 + 1)
            std::printf("    (the waiting read was answered %d times: something arrived)\n", answered);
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
    QStringList with{QStringLiteral("ssh"), QStringLiteral("wait"), QStringLiteral("serial")};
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
        else if (name == QLatin1String("--with"))
            with = arguments[++i].split(QLatin1Char(','), Qt::SkipEmptyParts);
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
                    "clients to a silent peer; or serial pages on pty pairs), %d s after %d s to settle; targets <= "
                    "%.1f %% (2 pages), %.1f %% (30), <= %.0f wake-ups/s (2), <= %.0f (serial pages)\n",
                    seconds, settle, ProgramTargetTwo, ProgramTargetMany, TargetWakeUps, SerialTargetWakeUps);
        std::vector<Scene> scenes;
        for (const int count : std::as_const(counts))
            scenes.push_back({QStringLiteral("%1 pages").arg(count), count, false, false});
        SshPeer sshPeer;
#ifdef VN_BENCH_PRIVATE_SSHD
        vn::test::SshTestServer sshd;
        QTemporaryDir tools;
        if (with.contains(QLatin1String("ssh"))) {
            const QString ssh = QStandardPaths::findExecutable(QStringLiteral("ssh"));
            sshPeer.key = sshd.start() ? sshd.addClientKey(QStringLiteral("bench_key"), QString()) : QString();
            QFile wrapper(tools.filePath(QStringLiteral("ssh")));
            if (!sshPeer.key.isEmpty() && sshd.trustHostKey() && !ssh.isEmpty() && wrapper.open(QIODevice::WriteOnly)) {
                wrapper.write(QStringLiteral("#!/bin/sh\nunset SSH_AUTH_SOCK\nexec '%1' -F '%2' \"$@\"\n")
                                  .arg(ssh, sshd.path(QStringLiteral("ssh_config")))
                                  .toUtf8());
                wrapper.close();
                wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                sshPeer.port = sshd.port();
                const passwd* account = ::getpwuid(::geteuid());
                sshPeer.user = account ? QString::fromLocal8Bit(account->pw_name) : QStringLiteral("root");
                sshPeer.pathFolder = tools.path();
                scenes.push_back({QStringLiteral("ssh page"), 2, true, false});
            } else {
                std::printf("  (no SSH row: the private sshd could not start: %s)\n", qPrintable(sshd.errorString()));
            }
        }
#else
        if (with.contains(QLatin1String("ssh")))
            std::printf("  (no SSH row: this bench was built without the tests' private sshd)\n");
#endif
        if (with.contains(QLatin1String("wait")))
            scenes.push_back({QStringLiteral("waiting read"), 2, false, true});
        std::unique_ptr<PtyPairs> ptys;
        if (with.contains(QLatin1String("serial"))) {
            ptys = std::make_unique<PtyPairs>(*std::max_element(counts.begin(), counts.end()));
            for (const int count : std::as_const(counts)) {
                if (count <= ptys->ports().size())
                    scenes.push_back({QStringLiteral("%1 serial pages").arg(count), count, false, false, true});
                else
                    std::printf("  (no row of %d serial pages: only %lld pty pairs could be made)\n", count,
                                static_cast<long long>(ptys->ports().size()));
            }
        }
        const QStringList noPtys;
        for (int round = 0; round < rounds; ++round) {
            for (const Scene& scene : scenes) {
                for (const QString& program : std::as_const(programs))
                    programRow(program, scene, sshPeer, ptys ? ptys->ports() : noPtys, settle, seconds);
            }
        }
    }
    return 0;
}
