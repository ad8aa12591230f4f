// What one session page costs in memory: a page of a real window fed 12,000
// received lines over successive ticks, shown in log mode and in terminal
// mode, with lines of "a\r\n" and with 100-character lines. Each case runs in
// a process of its own, so that one case's freed heap does not hide the next
// one's growth. The journal keeps the same events whether or not a page reads
// them; its growth alone is measured too, and the page's share is the rest.
// Aims: the page's share at most 4 MiB for the short lines, 8 MiB for the long.
//
// A last case follows the program soak's closing step: two session pages over
// a full journal, then 28 more that each read their own channel until their
// logs are full, then those 28 closed with their tabs' close buttons. It
// prints the process's resident set and the heap in use at each of the three
// points; after the closing the resident set should be within 20 % of the
// two-page figure.
#include "core/Channel.h"
#include "core/Engine.h"
#include "mcp/McpServer.h"
#include "platform/MemoryTrim.h"
#include "ui/kit/ConnectionBar.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/pages/ReceiveArea.h"
#include "ui/views/FontWarmup.h"
#include "ui/views/LogView.h"
#include "ui/window/MemoryReturn.h"
#include "ui/window/Window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

constexpr int Lines = 12000;

struct Case {
    const char* name;
    const char* mode;   // "journal" (no page reads), "log", "terminal", or "empty" (28 pages, no lines)
    bool longLines;
};

constexpr int EmptyPages = 28;

constexpr Case Cases[] = {
    {"empty-pages", "empty", false},
    {"journal-short", "journal", false}, {"log-short", "log", false}, {"terminal-short", "terminal", false},
    {"journal-long", "journal", true},   {"log-long", "log", true},   {"terminal-long", "terminal", true},
};

QByteArray lineOf(bool longLines, int index)
{
    if (!longLines)
        return QByteArrayLiteral("a\r\n");
    // 100 characters that differ from line to line, as a device's report does.
    QByteArray text = "sample " + QByteArray::number(index).rightJustified(6, '0') + " ";
    while (text.size() < 100)
        text += "temp=23.5 ";
    text.truncate(100);
    return text + "\r\n";
}

// One case in this process: the growth of the resident set in KiB.
qint64 runCase(const Case& what)
{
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
    vn::SessionPage* page = window.findPane(channel);
    if (!page)
        return -1;
    window.showPane(page);
    if (qstrcmp(what.mode, "empty") == 0) {
        // What a page costs before it shows anything: 28 more of them.
        const qint64 before = vn::residentMemoryKib();
        for (int i = 0; i < EmptyPages; ++i) {
            vn::Config more;
            more.kind = QStringLiteral("demo");
            more.host = QStringLiteral("page-%1").arg(i);
            more.name = more.host;
            engine.open(more)->close();
        }
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        return vn::residentMemoryKib() - before;
    }
    const bool reading = qstrcmp(what.mode, "journal") != 0;
    page->setTerminal(qstrcmp(what.mode, "terminal") == 0);
    for (int i = 0; i < 5; ++i) {
        page->tick({.whole = true});
        QApplication::processEvents();
    }
    const qint64 before = vn::residentMemoryKib();
    int line = 0;
    while (line < Lines) {
        for (int i = 0; i < vn::LogReader::kEventsPerRead && line < Lines; ++i, ++line)
            engine.journal().append(channel->id(), QStringLiteral("rx"), lineOf(what.longLines, line),
                                  QStringLiteral("default"), QString(), false, QStringLiteral("serial"));
        if (reading)
            page->tick({.whole = true});
        QApplication::processEvents();
    }
    for (int i = 0; i < 5; ++i) {
        if (reading)
            page->tick({.whole = true});
        QApplication::processEvents();
    }
    return vn::residentMemoryKib() - before;
}

// The soak's peers: wave lines most of the time, a JSON document now and
// then, raw bytes too.
QByteArray soakPayload(int n, int peer)
{
    if (n % 10 == 0)
        return "{\"peer\": " + QByteArray::number(peer) + ", \"n\": " + QByteArray::number(n) + ", \"v\": ["
               + QByteArray::number(n % 7) + ", " + QByteArray::number(n % 11) + "]}\n";
    if (n % 10 == 5) {
        QByteArray raw(32, '\0');
        quint32 state = quint32(n) * 2654435761u + quint32(peer);
        for (char& byte : raw) {
            state = state * 1664525u + 1013904223u;
            byte = char(state >> 24);
        }
        return raw;
    }
    return "@wave a=" + QByteArray::number(n) + ",b=" + QByteArray::number((n % 100) / 7.0, 'f', 3) + ",peer"
           + QByteArray::number(peer) + "=1\n";
}

// One turn of the window's tick, as its timer runs it: every page reads.
void windowTick(vn::Window& window)
{
    for (vn::Pane* page : std::as_const(window.pages()))
        page->tick({});
    QApplication::processEvents();
}

struct Point {
    qint64 rss = 0;
    qint64 heap = 0;
};

// What the process holds once the heap's free pages went back, as the
// window's memory return does after a page closes.
Point settled()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    vn::returnFreeMemoryToSystem();
    return {vn::residentMemoryKib(), vn::heapInUseKib()};
}

// Ends the process at once after the named point (VN_BENCH_STOP_AT: two,
// thirty or closed), leaving what is live then as heaptrack's leaks.
void stopAt(const char* point)
{
    if (qgetenv("VN_BENCH_STOP_AT") == point) {
        std::fflush(stdout);
        std::exit(0);
    }
}

// Two session pages over a full journal, 28 more that fill their logs, then
// those 28 closed: the three points on stdout.
int runClosing()
{
    constexpr int Kept = 2;
    constexpr int Added = 28;
    constexpr int Rounds = 60;        // each page's log takes more rows than it keeps
    constexpr int PerRound = 100;     // events of each channel a round: the journal keeps them all
    QTemporaryDir folder;
    vn::Engine engine;
    vn::McpServer server(&engine);
    vn::Window window(&engine, &server, folder.filePath(QStringLiteral("settings.json")), nullptr);
    window.resize(1280, 800);
    window.show();
    if (auto* timer = window.findChild<QTimer*>(QStringLiteral("tickTimer")))
        timer->stop();
    auto* memory = window.findChild<vn::MemoryReturn*>(QStringLiteral("memoryReturn"));
    if (!memory)
        return 1;

    QList<vn::Channel*> channels;
    auto openPage = [&](int index) {
        vn::Config config;
        config.kind = QStringLiteral("demo");
        config.host = QStringLiteral("soak-%1").arg(index);
        config.name = config.host;
        vn::Channel* channel = engine.open(config);
        channel->close();   // the bench writes its events
        channels.append(channel);
        return window.findPane(channel) != nullptr;
    };
    auto feed = [&](int rounds, int perRound) {
        static int n = 0;
        for (int round = 0; round < rounds; ++round) {
            for (int i = 0; i < perRound; ++i, ++n) {
                for (int peer = 0; peer < channels.size(); ++peer)
                    engine.journal().append(channels.at(peer)->id(), QStringLiteral("rx"), soakPayload(n, peer),
                                          QStringLiteral("default"), QString(), false, QStringLiteral("tcp"));
            }
            // The pages read 500 events of their channel a tick at most.
            for (int tick = 0; tick < perRound * channels.size() / vn::LogReader::kEventsPerRead + 2; ++tick)
                windowTick(window);
        }
    };

    for (int i = 0; i < Kept; ++i) {
        if (!openPage(i))
            return 1;
    }
    window.showPane(window.findPane(channels.first()));
    // A full journal on the two pages' channels, read by both.
    feed(vn::Journal::MaxEvents / (Kept * 500) + 2, 500);
    // The fonts' warm-up is over, as it is a few seconds after a start: what
    // it keeps belongs to the two-page figure, not to the pages opened later.
    const QDeadlineTimer warmed(120000);
    while (!vn::FontWarmup::isIdle() && !warmed.hasExpired())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const Point two = settled();
    stopAt("two");

    for (int i = Kept; i < Kept + Added; ++i) {
        if (!openPage(i))
            return 1;
    }
    window.showPane(window.findPane(channels.first()));
    feed(Rounds, PerRound);
    const Point thirty = settled();
    stopAt("thirty");

    // The soak's closing: one close button a turn of the loop.
    const qsizetype open = window.pages().size();
    qint64 longestClose = 0;
    bool returned = false;
    // The page in front lays its log out afresh a second after the last page
    // closed, and the heap goes back once more after that.
    bool relaid = false;
    vn::LogView* front = window.findPane(channels.first())->logView();
    QObject::connect(front, &vn::LogView::relaid, memory, [&relaid, &returned] {
        relaid = true;
        returned = false;
    });
    QObject::connect(memory, &vn::MemoryReturn::returned, memory, [&returned] { returned = true; });
    for (int i = Kept; i < Kept + Added; ++i) {
        vn::SessionPage* page = window.findPane(channels.at(i));
        QWidget* holder = page ? window.tabs()->tabButton(vn::paneIndex(window.tabs(), page), QTabBar::RightSide)
                               : nullptr;
        auto* close = holder ? holder->findChild<QAbstractButton*>(QStringLiteral("closeTab")) : nullptr;
        if (!close)
            return 1;
        // A click and the page's going, as the loop would run them: the two
        // turns together, the longest of them printed.
        QElapsedTimer turns;
        turns.start();
        close->click();
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        longestClose = std::max(longestClose, turns.nsecsElapsed() / 1000);
    }
    const QDeadlineTimer deadline(30000);
    while (!(returned && relaid) && !deadline.hasExpired()) {
        // The closed pages go as they would from the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    const Point closed = settled();
    stopAt("closed");
    std::printf("two_rss_kib=%lld two_heap_kib=%lld thirty_rss_kib=%lld thirty_heap_kib=%lld closed_rss_kib=%lld "
                "closed_heap_kib=%lld close_longest_us=%lld\n",
                static_cast<long long>(two.rss), static_cast<long long>(two.heap),
                static_cast<long long>(thirty.rss), static_cast<long long>(thirty.heap),
                static_cast<long long>(closed.rss), static_cast<long long>(closed.heap),
                static_cast<long long>(longestClose));
    return window.pages().size() == open - Added ? 0 : 1;
}

std::optional<qint64> runChild(const QString& program, const char* name)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, {QString::fromLatin1(name)});
    if (!child.waitForFinished(600000) || child.exitCode() != 0)
        return std::nullopt;
    const QByteArray out = child.readAllStandardOutput().trimmed();
    const qsizetype at = out.lastIndexOf("rss_growth_kib=");
    if (at < 0)
        return std::nullopt;
    return out.mid(at + 15).toLongLong();
}

void printClosing(const QString& program)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, {QStringLiteral("closing")});
    QHash<QByteArray, double> figures;
    if (child.waitForFinished(600000) && child.exitCode() == 0) {
        for (const QByteArray& pair : child.readAllStandardOutput().trimmed().split(' ')) {
            const QList<QByteArray> parts = pair.split('=');
            if (parts.size() == 2)
                figures.insert(parts.at(0), parts.at(1).toLongLong() / 1024.0);
        }
    }
    if (figures.size() != 7) {
        std::printf("  30 pages, 28 closed: failed\n");
        return;
    }
    const double two = figures.value("two_rss_kib");
    const double closed = figures.value("closed_rss_kib");
    std::printf("  2 session pages over a full journal:  RSS %6.1f MiB, heap in use %6.1f MiB\n", two,
                figures.value("two_heap_kib"));
    std::printf("  30 session pages, logs full:          RSS %6.1f MiB, heap in use %6.1f MiB (%.2f MiB a page)\n",
                figures.value("thirty_rss_kib"), figures.value("thirty_heap_kib"),
                (figures.value("thirty_rss_kib") - two) / 28);
    std::printf("  28 of them closed with their buttons: RSS %6.1f MiB, heap in use %6.1f MiB (%+.0f %% of the"
                " 2-page figure, aim within 20 %%)\n",
                closed, figures.value("closed_heap_kib"), 100.0 * (closed - two) / two);
    // Stored in KiB above: a microsecond figure divided by 1024 too.
    std::printf("  the longest closing, click and teardown: %.1f ms (aim 50 ms)\n",
                figures.value("close_longest_us") * 1024.0 / 1000.0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        QApplication app(argc, argv);
        if (qstrcmp(argv[1], "closing") == 0)
            return runClosing();
        for (const Case& what : Cases) {
            if (qstrcmp(argv[1], what.name) == 0) {
                const qint64 growth = runCase(what);
                std::printf("rss_growth_kib=%lld\n", static_cast<long long>(growth));
                return growth < 0 ? 1 : 0;
            }
        }
        std::fprintf(stderr, "bench_page_memory: no case named %s\n", argv[1]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    const QString program = QCoreApplication::applicationFilePath();
    QFile load(QStringLiteral("/proc/loadavg"));
    QByteArray average = load.open(QIODevice::ReadOnly) ? load.readAll().split(' ').mid(0, 3).join(' ') : "?";
    std::printf("page memory: %d received lines fed to one page of a 1280x800 window (load %s)\n", Lines,
                average.constData());
    if (const std::optional<qint64> empty = runChild(program, "empty-pages"))
        std::printf("  %d more session pages, nothing received: RSS +%6.1f MiB, %.2f MiB a page\n", EmptyPages,
                    *empty / 1024.0, *empty / 1024.0 / EmptyPages);
    for (const bool longLines : {false, true}) {
        const char* kind = longLines ? "long" : "short";
        const QByteArray journal = QByteArray("journal-") + kind;
        const std::optional<qint64> alone = runChild(program, journal.constData());
        for (const char* mode : {"log", "terminal"}) {
            const QByteArray name = QByteArray(mode) + "-" + kind;
            const std::optional<qint64> growth = runChild(program, name.constData());
            if (!growth || !alone) {
                std::printf("  %-8s view, %s lines: failed\n", mode, longLines ? "100-character" : "\"a\"");
                continue;
            }
            std::printf("  %-8s view, %-13s lines: RSS +%6.1f MiB, journal alone +%5.1f MiB, page +%6.1f MiB"
                        " (aim %d MiB)\n",
                        mode, longLines ? "100-character" : "\"a\"", *growth / 1024.0, *alone / 1024.0,
                        (*growth - *alone) / 1024.0, longLines ? 8 : 4);
        }
    }
    printClosing(program);
    return 0;
}
