// The window's SSH configuration poll beside large included files. A home
// folder of the bench's own whose ~/.ssh/config includes, through one glob,
// a set of files: none (what the loaded machine alone gives), 3 and 40 files
// of 8 MB (a Host line, then comment lines), and 4000 small files. The real
// root window is built offscreen on that home; a 10 ms LoopProbe measures the
// longest turn of its event loop:
//
//   steady    the window polls while nothing changes;
//   changing  every second the top file is rewritten with a new Host name
//             (a few bytes: every include has to be read again), and the
//             bench waits until the host box lists that name.
//
// Each row also prints the processor time the window's thread spent in that
// while (the bench's own look at the host box every 20 ms among it), which a
// machine busy with other work leaves as it is: the longest turn counts the
// time the thread waited for a processor too, and the set with no included
// files shows what the machine alone gives. Each set also
// prints how long building the window took (it reads the configuration
// once) and when the host box first held every alias it lists.
//
// A set written "aN" is one included file of N Host lines of one alias each
// (40,000 make 480 KB): within what the window reads at once by size, and
// more aliases than a host list shows.
//
//   bench_ssh_config_poll [--seconds N] [--sets 0,3,40,4000,a40000]
#include "core/Engine.h"
#include "core/ssh/SshProfiles.h"
#include "mcp/McpServer.h"
#include "ui/window/LoopProbe.h"
#include "ui/window/Window.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

using namespace vn;

namespace {

constexpr qint64 LargeFileBytes = 8'000'000;
constexpr qint64 SmallFileBytes = 200;
// From this many files on, a set is made of small ones.
constexpr int SmallFromCount = 1000;

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray includedFile(int index, qint64 size)
{
    QByteArray bytes = QStringLiteral("Host inc%1\n  HostName 10.0.%2.%3\n")
                           .arg(index, 4, 10, QLatin1Char('0'))
                           .arg(index / 250)
                           .arg(index % 250 + 1)
                           .toUtf8();
    const QByteArray filler = "# kept for the record: an option the client reads, a comment it skips\n";
    bytes.reserve(size);
    while (bytes.size() + filler.size() <= size)
        bytes += filler;
    bytes += QByteArray(size - bytes.size() - 1, '#');
    bytes += '\n';
    return bytes;
}

// One Host line of one alias each, "Host a00000" on: 12 bytes a line.
QByteArray manyAliases(int count)
{
    QByteArray bytes;
    bytes.reserve(qsizetype(count) * 12);
    for (int index = 0; index < count; ++index)
        bytes += "Host a" + QByteArray::number(index).rightJustified(5, '0') + '\n';
    return bytes;
}

QByteArray topFile(const QString& name)
{
    return "Host " + name.toUtf8() + "\n  HostName 127.0.0.1\nInclude conf.d/*.conf\n";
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

// Processor time of the calling thread, in milliseconds.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

QStringList hosts(QComboBox* box)
{
    QStringList items;
    for (int index = 0; index < box->count(); ++index)
        items.append(box->itemText(index));
    return items;
}

// `count` included files, or with `aliases` one file of that many aliases.
void runSet(int count, int aliases, int seconds)
{
    QTemporaryDir home;
    const QString ssh = home.filePath(QStringLiteral(".ssh"));
    QDir().mkpath(ssh + QStringLiteral("/conf.d"));
    const qint64 size = count >= SmallFromCount ? SmallFileBytes : LargeFileBytes;
    for (int index = 0; index < count; ++index) {
        if (!writeFile(ssh + QStringLiteral("/conf.d/%1.conf").arg(index, 4, 10, QLatin1Char('0')),
                       includedFile(index, size))) {
            std::fprintf(stderr, "bench_ssh_config_poll: cannot write the included files\n");
            return;
        }
    }
    if (aliases > 0 && !writeFile(ssh + QStringLiteral("/conf.d/0000.conf"), manyAliases(aliases))) {
        std::fprintf(stderr, "bench_ssh_config_poll: cannot write the included file\n");
        return;
    }
    // The host box lists the top file's alias and the included ones, up to
    // what a host list shows.
    const int listed = std::min(1 + (aliases > 0 ? aliases : count), SshConfigLimits().aliases);
    writeFile(ssh + QStringLiteral("/config"), topFile(QStringLiteral("top-0")));
    qputenv("HOME", QFile::encodeName(home.path()));

    QTemporaryDir folder;
    Engine engine;
    McpServer server(&engine);
    LoopProbe probe;
    probe.start();
    QElapsedTimer building;
    building.start();
    auto window = std::make_unique<Window>(&engine, &server, folder.filePath(QStringLiteral("settings.json")), nullptr);
    const double builtMs = double(building.nsecsElapsed()) / 1e6;
    window->resize(1280, 800);
    window->show();
    auto* box = window->findChild<QComboBox*>(QStringLiteral("sshHost"));
    if (!box) {
        std::fprintf(stderr, "bench_ssh_config_poll: no host box\n");
        return;
    }
    const bool complete = runUntil([&] { return box->count() == listed; }, 120000);
    const double completeMs = double(building.nsecsElapsed()) / 1e6;
    const QString sizeText = size == LargeFileBytes ? QStringLiteral("8 MB") : QStringLiteral("%1 B").arg(size);
    if (aliases > 0)
        std::printf("1 included file of %d aliases (%.0f KB), %d listed:\n", aliases,
                    double(manyAliases(aliases).size()) / 1e3, listed);
    else
        std::printf("%d included files of %s (%.0f MB in all):\n", count, qPrintable(sizeText),
                    double(count) * double(size) / 1e6);
    std::printf("  window built in %.1f ms; host box %s after %.0f ms\n", builtMs,
                complete ? "complete" : "INCOMPLETE", completeMs);
    runFor(1000);

    probe.takeLongestMs();
    double cpu = threadCpuMs();
    runFor(seconds * 1000);
    const double steady = probe.takeLongestMs();
    std::printf("  steady:   longest loop turn %8.1f ms over %d s of polls every 500 ms; window thread busy %.0f ms\n",
                steady, seconds, threadCpuMs() - cpu);

    double longestSeen = 0.0;
    int seen = 0;
    QElapsedTimer phase;
    phase.start();
    cpu = threadCpuMs();
    for (int change = 1; change <= seconds; ++change) {
        const QString name = QStringLiteral("top-%1").arg(change);
        QElapsedTimer clock;
        clock.start();
        writeFile(ssh + QStringLiteral("/config"), topFile(name));
        if (runUntil([&] { return hosts(box).contains(name); }, 120000)) {
            ++seen;
            longestSeen = std::max(longestSeen, double(clock.nsecsElapsed()) / 1e6);
        }
        runFor(int(std::max<qint64>(0, 1000 - clock.elapsed())));
    }
    const double changing = probe.takeLongestMs();
    std::printf("  changing: longest loop turn %8.1f ms over %.1f s; window thread busy %.0f ms; %d of %d changes "
                "listed, the slowest after %.0f ms; list %s\n",
                changing, double(phase.elapsed()) / 1000.0, threadCpuMs() - cpu, seen, seconds, longestSeen,
                hosts(box).size() == listed ? "whole" : "NOT WHOLE");
    std::fflush(stdout);
    window.reset();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray home = qgetenv("HOME");
    QApplication app(argc, argv);

    int seconds = 3;
    QStringList sets{QStringLiteral("0"), QStringLiteral("3"), QStringLiteral("40"), QStringLiteral("4000"),
                     QStringLiteral("a40000")};
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--seconds"))
            seconds = std::max(1, arguments[++i].toInt());
        else if (arguments[i] == QLatin1String("--sets")) {
            sets = arguments[++i].split(QLatin1Char(','), Qt::SkipEmptyParts);
        }
    }
    std::printf("SSH configuration poll of the real window (offscreen), ~/.ssh/config including every file "
                "of conf.d by one glob\n");
    std::fflush(stdout);
    for (const QString& set : std::as_const(sets)) {
        if (set.startsWith(QLatin1Char('a')))
            runSet(0, std::max(1, set.mid(1).toInt()), seconds);
        else
            runSet(std::max(0, set.toInt()), 0, seconds);
    }
    qputenv("HOME", home);
    return 0;
}
