// Terminal feed throughput on a realistic mix: text with SGR colour changes,
// 256-colour and true-colour SGR, CJK wide characters and line feeds that
// scroll into the history (10,000 lines, full after the first megabytes), in
// 4 KiB chunks into a 120x32 grid.
//
//   bench_terminal_feed [--mib N] [--passes N] [--core-only]
//
// The grid and interpreter alone are fed the whole stream --passes times
// (each time a fresh grid), and the median and the spread are printed with
// the machine's load beside each pass. The source uses nothing but the
// classes' public feeding calls, so that the same file built against an older
// tree measures the older interpreter side by side.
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

template <typename Feed>
double megabytesPerSecond(const QByteArray& stream, Feed feed)
{
    QElapsedTimer clock;
    clock.start();
    for (qsizetype at = 0; at < stream.size(); at += 4096)
        feed(stream.mid(at, 4096));
    const double seconds = clock.nsecsElapsed() / 1e9;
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

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    const int mib = std::max(option(arguments, QStringLiteral("--mib"), 64), 1);
    const int passes = std::max(option(arguments, QStringLiteral("--passes"), 3), 1);
    const QByteArray stream = mix(qsizetype(mib) * 1024 * 1024);
    std::printf("terminal feed, 120x32 grid, 10000 history lines, 4 KiB chunks, %.0f MiB mix\n",
                stream.size() / 1048576.0);

    std::vector<double> core;
    for (int pass = 0; pass < passes; ++pass) {
        vn::TerminalScreen screen(120, 32);
        vn::TerminalParser parser(screen);
        core.push_back(megabytesPerSecond(stream, [&](const QByteArray& chunk) { parser.feed(chunk); }));
        std::printf("  grid and interpreter, pass %d: %8.1f MB/s  (load %s)\n", pass + 1, core.back(),
                    load().constData());
    }
    std::sort(core.begin(), core.end());
    std::printf("  grid and interpreter, median:  %8.1f MB/s  (%.1f..%.1f over %d passes)\n", core[core.size() / 2],
                core.front(), core.back(), passes);
    if (arguments.contains(QStringLiteral("--core-only")))
        return 0;

    vn::TerminalView view;
    const QFontMetricsF fm(view.font());
    view.resize(static_cast<int>(std::ceil(46 + 120 * fm.horizontalAdvance(QLatin1Char('M')) + 1)),
                static_cast<int>(std::ceil(24 + 32 * fm.lineSpacing() * 1.15 + 1)));
    view.resizeGrid();
    const double widget = megabytesPerSecond(stream, [&](const QByteArray& chunk) { view.feed(chunk); });
    std::printf("  TerminalView::feed:            %8.1f MB/s  (load %s; repaint scheduled once per feed)\n", widget,
                load().constData());

    // With the repaint that each feed asks for actually painted.
    view.show();
    const QByteArray part = stream.left(4 * 1024 * 1024);
    const double painted = megabytesPerSecond(part, [&](const QByteArray& chunk) {
        view.feed(chunk);
        view.repaint();
    });
    std::printf("  feed + repaint each chunk:     %8.1f MB/s  (load %s; offscreen, first 4 MiB)\n", painted,
                load().constData());
    return 0;
}
