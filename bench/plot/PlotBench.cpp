// Waveform plot benchmarks.
//
//   bench_plot [compare [n]]   n rounds (3) of our full redraw and the reference
//                              program's (QCustomPlot replot, QPainter min/max)
//                              in turns, each in its own process, pinned to one
//                              core with the same allocator settings; then the
//                              idle tick. With VN_BENCH_BASELINE naming another
//                              build's bench_plot (an older commit's), its
//                              redraw runs in the same turns, for a before and
//                              after in one run
//   bench_plot redraw [n] [png] median of n full redraws (after 5 warm-up) of
//                              16 curves x 5,000 points into 1920x1080
//   bench_plot idle [ticks]    a tick of 32 peers x 16 fields with nothing new,
//                              after the first read of their full queues
//
// The data are the reference program's, point for point.
#include "core/Channel.h"
#include "core/Engine.h"
#include "ui/plot/WavePlot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace vn;

namespace {

// The scene every redraw measures. The summary line in compare repeats these figures as text, so
// keep the two in step.
constexpr int Width = 1920;
constexpr int Height = 1080;
constexpr int Curves = 16;
constexpr int Points = 5000;
// Passed as GLIBC_TUNABLES to every child process and printed with the results. It raises glibc's
// mmap threshold to 32 MiB and its trim threshold to 1 GiB, so each build's large buffers are
// allocated and freed the same way.
const char* const Tunables = "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=1073741824";

// Takes a copy so sorting leaves the caller's order alone. An even count averages the two middle
// values: {1, 2, 3, 4} gives 2.5. Expects at least one value.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The first three fields of /proc/loadavg, the 1-, 5- and 15-minute averages. Gives "?" when the
// file can't be read.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Pads to two digits, so 3 becomes "c03" and 12 becomes "c12". The same names key the samples, the
// styles and the hidden list, so all three must agree.
QString curveName(int k)
{
    return QStringLiteral("c%1").arg(k, 2, 10, QLatin1Char('0'));
}

// The reference program's curves: sines with noise from the same xorshift.
QJsonObject referenceSamples()
{
    // Filled curve by curve, so the random stream is consumed in that order. Changing the loop
    // order changes every value.
    std::vector<std::vector<double>> ys(Curves, std::vector<double>(Points));
    // A fixed seed makes each process build the same data.
    quint64 s = 0x853C49E6748FEA9Bull;
    auto rnd = [&] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // Keeps the top 53 bits of the state and divides by 2^53, giving a double in [0, 1).
        return double(s >> 11) / 9007199254740992.0;
    };
    for (int k = 0; k < Curves; ++k) {
        // Curve 0 has amplitude 1, frequency 1 and offset -6.4. Curve 15 has 3.25, 11.5 and 5.6.
        // The noise spans ±0.3 times the amplitude.
        const double amp = 1.0 + k * 0.15;
        const double freq = 1 + k * 0.7;
        const double off = (k - Curves / 2) * 0.8;
        for (int i = 0; i < Points; ++i)
            ys[k][i] = off + amp * std::sin(2 * M_PI * freq * i / Points) + (rnd() - 0.5) * 0.6 * amp;
    }
    // One object per index holds all sixteen named values, nested under sources.default.samples.
    QJsonArray samples;
    for (int i = 0; i < Points; ++i) {
        QJsonObject values;
        for (int k = 0; k < Curves; ++k)
            values.insert(curveName(k), ys[k][i]);
        samples.append(QJsonObject{{"index", i}, {"values", values}});
    }
    return {{"sources", QJsonObject{{"default", QJsonObject{{"samples", samples}}}}}};
}

// Five warm-up redraws come first and are discarded. The SUMMARY line's "median=" is the figure
// compare reads back from a child running this mode.
int redraw(int redraws, const QString& png)
{
    WavePlot plot;
    plot.resize(Width, Height);
    plot.setSamples(referenceSamples());
    for (int k = 0; k < Curves; ++k)
        plot.setCurveStyle(curveName(k), {QColor::fromHsv((k * 360 / Curves) % 360, 200, 220), 1.0, 1});
    // Returns 1 if the data did not turn into 16 curves of 5,000 points. With no SUMMARY line
    // printed, child then reports -1.
    if (plot.curves().size() != Curves || plot.curves().first().size() != Points) {
        std::fprintf(stderr, "unexpected data\n");
        return 1;
    }
    std::vector<double> ms;
    for (int i = 0; i < 5 + redraws; ++i) {
        QElapsedTimer timer;
        timer.start();
        plot.rebuildImage();
        const double dt = double(timer.nsecsElapsed()) / 1e6;
        if (i >= 5)
            ms.push_back(dt);
    }
    // Saved after the timing loop, so writing the PNG is not counted.
    if (!png.isEmpty())
        plot.renderedImage().save(png);
    std::printf("SUMMARY plot variant=varnelle redraws=%d median=%.2f min=%.2f max=%.2f ms\n", redraws, median(ms),
                *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()));
    // The same without curves: background, grid, ticks and labels only.
    QJsonArray hidden;
    for (int k = 0; k < Curves; ++k)
        hidden.append(curveName(k));
    // Hides every curve by name, leaving only the frame's own cost.
    plot.restorePresentation({{"hidden", hidden}});
    std::vector<double> frame;
    for (int i = 0; i < 5 + redraws; ++i) {
        QElapsedTimer timer;
        timer.start();
        plot.rebuildImage();
        if (i >= 5)
            frame.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // This line has no "median=", so child's pattern still matches the SUMMARY line above.
    std::printf("frame only (no curves): median %.2f ms\n", median(frame));
    return 0;
}

int idle(int ticks)
{
    Engine engine;
    Config config;
    config.port = QStringLiteral("loop://");
    auto* channel = new Channel(&engine, config);
    QByteArray lines;
    // Builds 200 lines of sixteen fields each. For i=0 the line is "@wave f0=0,f1=1,...,f15=15";
    // values cycle through i%17.
    for (int i = 0; i < 200; ++i) {
        lines += "@wave ";
        for (int k = 0; k < Curves; ++k)
            lines += QByteArray(k ? "," : "") + "f" + QByteArray::number(k) + "=" + QByteArray::number(i % 17 + k);
        lines += "\n";
    }
    // 25 passes of 200 lines give 5,000 samples for each of 32 peer addresses.
    for (int p = 0; p < 32; ++p) {
        const QString peer = QStringLiteral("10.0.0.%1:5000").arg(p + 1);
        for (int r = 0; r < 25; ++r)   // 5,000 samples per peer: the queue is full
            channel->receive(lines, peer);
    }
    WavePlot plot;
    plot.resize(Width, Height);
    QElapsedTimer first;
    first.start();
    // The first read takes in the full queues and is timed on its own. The ticks after it have
    // nothing new to read.
    plot.updateChannel(channel, 5000);
    std::printf("plot first read of 32 peers x 5,000 samples x 16 fields: %.1f ms\n",
                double(first.nsecsElapsed()) / 1e6);
    std::vector<double> ms;
    int changed = 0;
    // 50 rounds each divide their time by ticks to get the cost of one tick. The median is taken
    // over the rounds. changed sums what updateChannel returned across all ticks.
    for (int round = 0; round < 50; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < ticks; ++i)
            changed += plot.updateChannel(channel, 5000);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6 / ticks);
    }
    std::printf("SUMMARY plot idle tick peers=32 curves=%lld median=%.4f min=%.4f ms (changed %d)\n",
                static_cast<long long>(plot.curves().size()), median(ms), *std::min_element(ms.begin(), ms.end()),
                changed);
    return 0;
}

// Runs one measurement in a child process and returns its median in ms.
double child(const QString& program, const QStringList& arguments)
{
    // The child runs offscreen with the shared tunables. Its stderr passes through and its stdout
    // is captured for parsing.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("GLIBC_TUNABLES"), QString::fromLatin1(Tunables));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    // After five minutes without finishing, the figure is -1.
    if (!process.waitForFinished(300000))
        return -1;
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    // Takes the first "median=" in the output, the one on the SUMMARY line.
    static const QRegularExpression figure(QStringLiteral("median=([0-9.]+)"));
    const QRegularExpressionMatch match = figure.match(out);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

int compare(int rounds)
{
    // Every child inherits the affinity: all figures come from the same core.
    cpu_set_t set;
    CPU_ZERO(&set);
    // Defaults to the last online core; VN_BENCH_CORE overrides it.
    const int cores = int(sysconf(_SC_NPROCESSORS_ONLN));
    const int core = qEnvironmentVariableIsSet("VN_BENCH_CORE") ? qEnvironmentVariableIntValue("VN_BENCH_CORE")
                                                                 : std::max(0, cores - 1);
    CPU_SET(core, &set);
    // Pid 0 means this process. Children started later inherit the mask, so every child runs on
    // the same core.
    sched_setaffinity(0, sizeof(set), &set);
    const QString self = QCoreApplication::applicationFilePath();
    // The reference program is looked for next to this executable.
    const QString reference = QCoreApplication::applicationDirPath() + QStringLiteral("/plot_reference");
    const bool haveReference = QFile::exists(reference);
    std::printf("load average before: %s; core %d; GLIBC_TUNABLES=%s\n", qPrintable(loadAverage()), core, Tunables);
    if (!haveReference)
        std::printf("plot_reference not built (QCustomPlot missing): our figure only\n");
    const QString baseline = qEnvironmentVariable("VN_BENCH_BASELINE");
    // A baseline runs only when the variable is set and names an existing file.
    const bool haveBaseline = !baseline.isEmpty() && QFile::exists(baseline);
    if (!baseline.isEmpty() && !haveBaseline)
        std::printf("VN_BENCH_BASELINE: %s not found, no baseline\n", qPrintable(baseline));
    std::vector<double> ours;
    std::vector<double> before;
    std::vector<double> qcp;
    std::vector<double> minmax;
    const QStringList redraws{QStringLiteral("redraw"), QStringLiteral("50")};
    // Each round runs the baseline, this build and both reference modes, printing the load after
    // them. Running them in turns spreads load changes over all of them.
    for (int r = 0; r < rounds; ++r) {
        // The load beside each figure: the machine is shared.
        std::printf("round %d:", r + 1);
        if (haveBaseline) {
            before.push_back(child(baseline, redraws));
            std::printf(" baseline %.2f ms (load %s),", before.back(), qPrintable(loadAverage()));
        }
        ours.push_back(child(self, redraws));
        std::printf(" varnelle %.2f ms (load %s)", ours.back(), qPrintable(loadAverage()));
        if (haveReference) {
            qcp.push_back(child(reference, {QStringLiteral("qcp-replot"), QStringLiteral("50")}));
            minmax.push_back(child(reference, {QStringLiteral("qp-minmax"), QStringLiteral("50")}));
            std::printf(", qcp-replot %.2f ms, qp-minmax %.2f ms (load %s)", qcp.back(), minmax.back(),
                        qPrintable(loadAverage()));
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    // Each figure is the median of the per-round medians.
    const double o = median(ours);
    std::printf("full redraw 16 x 5,000 points, 1920x1080 (median of %d rounds of 50 redraws):\n", rounds);
    std::printf("  varnelle    %.2f ms\n", o);
    if (haveBaseline) {
        const double b = median(before);
        // A ratio below 1 means this build redraws faster than the baseline.
        std::printf("  baseline    %.2f ms   (varnelle / baseline   = %.2f)\n", b, o / b);
    }
    if (haveReference) {
        const double q = median(qcp);
        const double m = median(minmax);
        std::printf("  qcp-replot  %.2f ms   (varnelle / qcp-replot = %.2f)\n", q, o / q);
        std::printf("  qp-minmax   %.2f ms   (varnelle / qp-minmax  = %.2f)\n", m, o / m);
    }
    // Flushed so that the idle child's forwarded output comes after these lines.
    std::fflush(stdout);
    // The idle run's output is forwarded straight through, not parsed. Its exit status is not
    // checked.
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("GLIBC_TUNABLES"), QString::fromLatin1(Tunables));
    process.setProcessEnvironment(environment);
    process.start(self, {QStringLiteral("idle")});
    process.waitForFinished(300000);
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Without arguments the mode is compare. The defaults are 3 rounds, 50 redraws and 1,000
    // ticks; a count that isn't a number reads as 0.
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0, QStringLiteral("compare"));
    if (mode == QLatin1String("redraw"))
        return redraw(args.value(1, QStringLiteral("50")).toInt(), args.value(2));
    if (mode == QLatin1String("idle"))
        return idle(args.value(1, QStringLiteral("1000")).toInt());
    if (mode == QLatin1String("compare"))
        return compare(args.value(1, QStringLiteral("3")).toInt());
    // An unknown mode prints the usage and exits with 2.
    std::fprintf(stderr, "usage: bench_plot [compare [rounds] | redraw [n] [png] | idle [ticks]]\n");
    return 2;
}
