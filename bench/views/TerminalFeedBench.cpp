// Terminal feed throughput, in 4 KiB chunks into a 120x32 grid whose lines
// scroll into the history (10,000 lines, full after the first megabytes), on
// three streams:
// - mix: text with SGR colour changes, 256-colour and true-colour SGR, CJK
//   wide characters and line feeds;
// - plain: a device's log as it comes over a 115200 serial line, printable
//   ASCII lines of 40 to 100 characters;
// - region: the plain log scrolling inside a scroll region above a status
//   line (row 32) that a program redraws every 50 lines, as apt's progress
//   does.
//
//   bench_terminal_feed [--mib N] [--passes N] [--core-only] [--only mix,plain,region]
//
// The grid and interpreter alone are fed each whole stream --passes times
// (each time a fresh grid), and the median and the spread are printed with
// the machine's load beside each pass; then the region's time against the
// plain log's. The source uses nothing but the classes' public feeding calls,
// so that the same file built against an older tree measures the older
// interpreter side by side (an older one that ignores the scroll region
// scrolls the whole screen instead).
#include "ui/views/TerminalParser.h"
#include "ui/views/TerminalScreen.h"
#include "ui/views/TerminalView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetricsF>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

QByteArray mix(qsizetype target)
{
    QRandomGenerator random(7);
    QByteArray out;
    out.reserve(target + 256);
    const char* words[] = {"sensor", "temp=23.5", "OK", "value", "rx", "0x1F", "[INFO]", "ready"};
    while (out.size() < target) {
        const int kind = random.bounded(10);
        if (kind < 4) {
            out += "\x1b[" + QByteArray::number(30 + random.bounded(8)) + "m";
        } else if (kind < 6) {
            out += "\x1b[38;5;" + QByteArray::number(random.bounded(256)) + "m";
        } else if (kind < 7) {
            out += "\x1b[48;2;" + QByteArray::number(random.bounded(256)) + ";"
                   + QByteArray::number(random.bounded(256)) + ";" + QByteArray::number(random.bounded(256)) + "m";
        } else if (kind < 8) {
            out += "\xe6\xb8\xa9\xe5\xba\xa6\xe6\xad\xa3\xe5\xb8\xb8";   // 温度正常
        } else {
            out += "\x1b[0m";
        }
        for (int i = 0; i < 3; ++i) {
            out += words[random.bounded(8)];
            out += ' ';
        }
        if (random.bounded(3) == 0)
            out += "\r\n";
    }
    return out;
}

// A log line as a device prints it: a time stamp, a level, a source and a
// message of printable ASCII.
void logLine(QRandomGenerator& random, QByteArray& out, qint64 n)
{
    static const char* sources[] = {"sensor", "modem", "gpio", "i2c-1", "spi0", "wdt", "net", "app"};
    static const char* levels[] = {"INFO", "DEBUG", "WARN", "INFO", "INFO"};
    static const char* words[] = {"value", "rx", "tx", "ready", "ok", "retry", "temp=23.5", "0x1F", "link up",
                                  "bytes=4096", "crc ok", "state=idle"};
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%8lld.%03d] ", static_cast<long long>(n / 1000), int(n % 1000));
    out += stamp;
    out += levels[random.bounded(5)];
    out += ' ';
    out += sources[random.bounded(8)];
    out += ": ";
    const int count = 3 + random.bounded(9);
    for (int i = 0; i < count; ++i) {
        out += words[random.bounded(12)];
        out += ' ';
    }
    out += "\r\n";
}

QByteArray plain(qsizetype target)
{
    QRandomGenerator random(11);
    QByteArray out;
    out.reserve(target + 256);
    for (qint64 n = 0; out.size() < target; ++n)
        logLine(random, out, n * 37);
    return out;
}

QByteArray region(qsizetype target)
{
    QRandomGenerator random(11);
    QByteArray out;
    out.reserve(target + 256);
    // Rows 1..31 scroll; row 32 holds the status line.
    out += "\x1b[1;31r\x1b[31;1H";
    for (qint64 n = 0; out.size() < target; ++n) {
        logLine(random, out, n * 37);
        if (n % 50 == 0) {
            out += "\x1b" "7\x1b[32;1H\x1b[42m\x1b[30mProgress: [" + QByteArray::number(n % 100).rightJustified(3)
                   + "%]\x1b[49m\x1b[39m\x1b[K\x1b" "8";
        }
    }
    return out;
}

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The processor time the feeding thread spent, beside the wall clock: on a
// machine busy with other work the wall clock counts the time the thread
// waited for a core, the processor time does not.
double g_cpuRate = 0;

template <typename Feed>
double megabytesPerSecond(const QByteArray& stream, Feed feed)
{
    QElapsedTimer clock;
    clock.start();
    const double cpu = threadSeconds();
    // Each chunk a view of the stream: the copy is not the terminal's work.
    for (qsizetype at = 0; at < stream.size(); at += 4096)
        feed(QByteArray::fromRawData(stream.constData() + at, std::min<qsizetype>(4096, stream.size() - at)));
    const double seconds = clock.nsecsElapsed() / 1e9;
    g_cpuRate = stream.size() / 1e6 / (threadSeconds() - cpu);
    return stream.size() / 1e6 / seconds;
}

QByteArray load()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

int option(const QStringList& arguments, const QString& name, int fallback)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toInt() : fallback;
}

} // namespace

double median(std::vector<double> figures)
{
    std::sort(figures.begin(), figures.end());
    return figures[figures.size() / 2];
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    const int mib = std::max(option(arguments, QStringLiteral("--mib"), 64), 1);
    const int passes = std::max(option(arguments, QStringLiteral("--passes"), 3), 1);
    const qsizetype size = qsizetype(mib) * 1024 * 1024;
    const qsizetype onlyAt = arguments.indexOf(QStringLiteral("--only"));
    const QStringList only = onlyAt >= 0 && onlyAt + 1 < arguments.size() ? arguments.at(onlyAt + 1).split(u',')
                                                                         : QStringList{"mix", "plain", "region"};
    std::printf("terminal feed, 120x32 grid, 10000 history lines, 4 KiB chunks, %d MiB a stream\n", mib);

    QByteArray mixed;
    double plainSeconds = 0;
    double regionSeconds = 0;
    for (const QString& name : only) {
        const QByteArray stream = name == u"mix" ? mix(size) : name == u"plain" ? plain(size) : region(size);
        if (name == u"mix")
            mixed = stream;
        std::vector<double> rates;
        std::vector<double> cpuRates;
        for (int pass = 0; pass < passes; ++pass) {
            vn::TerminalScreen screen(120, 32);
            vn::TerminalParser parser(screen);
            rates.push_back(megabytesPerSecond(stream, [&](const QByteArray& chunk) { parser.feed(chunk); }));
            cpuRates.push_back(g_cpuRate);
            std::printf("  %-6s grid and interpreter, pass %d: %8.1f MB/s, %8.1f MB/s of processor time  (load %s)\n",
                        qPrintable(name), pass + 1, rates.back(), cpuRates.back(), load().constData());
        }
        const double rate = median(rates);
        const double cpuRate = median(cpuRates);
        std::printf("  %-6s grid and interpreter, median:  %8.1f MB/s  (%.1f..%.1f over %d passes), %.3f s;"
                    " processor time %8.1f MB/s, %.3f s\n",
                    qPrintable(name), rate, *std::min_element(rates.begin(), rates.end()),
                    *std::max_element(rates.begin(), rates.end()), passes, stream.size() / 1e6 / rate, cpuRate,
                    stream.size() / 1e6 / cpuRate);
        if (name == u"plain")
            plainSeconds = stream.size() / 1e6 / cpuRate;
        if (name == u"region")
            regionSeconds = stream.size() / 1e6 / cpuRate;
    }
    if (plainSeconds > 0 && regionSeconds > 0)
        std::printf("  region against plain: %.2fx the processor time\n", regionSeconds / plainSeconds);
    if (arguments.contains(QStringLiteral("--core-only")) || mixed.isEmpty())
        return 0;
    const QByteArray& stream = mixed;

    vn::TerminalView view;
    const QFontMetricsF fm(view.font());
    view.resize(static_cast<int>(std::ceil(46 + 120 * fm.horizontalAdvance(QLatin1Char('M')) + 1)),
                static_cast<int>(std::ceil(24 + 32 * fm.lineSpacing() * 1.15 + 1)));
    view.resizeGrid();
    const double widget = megabytesPerSecond(stream, [&](const QByteArray& chunk) { view.feed(chunk); });
    std::printf("  mix    TerminalView::feed:            %8.1f MB/s  (load %s; repaint scheduled once per feed)\n",
                widget, load().constData());

    // With the repaint that each feed asks for actually painted.
    view.show();
    const QByteArray part = stream.left(4 * 1024 * 1024);
    const double painted = megabytesPerSecond(part, [&](const QByteArray& chunk) {
        view.feed(chunk);
        view.repaint();
    });
    std::printf("  mix    feed + repaint each chunk:     %8.1f MB/s  (load %s; offscreen, first 4 MiB)\n", painted,
                load().constData());
    return 0;
}
