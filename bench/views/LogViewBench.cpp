// Log view at high rates: 100-byte numbered lines in 4 KiB events, handed over
// every 40 ms as the page's tick does, at 1, 5 and 20 MB/s and as fast as the
// view takes them, with the view seen, hidden (as a page's log behind its
// terminal), and seen with a line filter.
// Prints for each the GUI thread's share of a core, the longest turn of the
// event loop (the longest gap of a 1 ms timer), and how long after the last
// event the newest line was laid out.
// VN_ROW_BYTES alone prints the heap a full log's rows take, per row, alone and
// in a shown view.
#include "RxEvents.h"
#include "core/SearchFilter.h"
#include "ui/views/LogLines.h"
#include "ui/views/LogView.h"

#include <QApplication>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <memory>

namespace {

constexpr qsizetype kLine = 100;
constexpr qsizetype kEventBytes = 4096;
constexpr int kTickMs = 40;

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A device's numbered lines, every seventh coloured.
QByteArray lines(qsizetype bytes)
{
    QByteArray out;
    out.reserve(bytes + kLine);
    for (int n = 0; out.size() < bytes; ++n) {
        QByteArray line = (n % 7 == 0 ? QByteArray("\x1b[31merror\x1b[0m ") : QByteArray("temp=25.1 "))
                          + QByteArray::number(n).rightJustified(8, '0') + ' ';
        line += QByteArray(kLine - 2 - line.size(), 'x');
        out += line + "\r\n";
    }
    return out;
}

enum class Mode { Seen, Hidden, Filtered };

const char* name(Mode mode)
{
    switch (mode) {
    case Mode::Seen:
        return "seen";
    case Mode::Hidden:
        return "hidden";
    case Mode::Filtered:
        return "seen, filtered";
    }
    return "";
}

bool laidOut(vn::LogView& view)
{
#if __has_include("ui/views/LogRenderer.h")
    return !view.isVisible() || view.isRendered();
#else
    Q_UNUSED(view);
    return true;
#endif
}

struct Figures {
    double cpuShare = 0;
    double longestTurnMs = 0;
    double newestAfterMs = 0;
    double mbPerSecond = 0;
};

// rate 0: every tick hands over the next 500 events at once, as fast as the view takes them.
Figures run(const QList<QJsonObject>& cycle, Mode mode, double megabytesPerSecond, double seconds)
{
    vn::LogView view;
    view.resize(900, 600);
    // Hidden as a page's log behind its terminal is: shown once, then hidden.
    view.show();
    QApplication::processEvents();
    if (mode == Mode::Hidden)
        view.hide();
    if (mode == Mode::Filtered) {
        vn::SearchFilter filter;
        filter.text = QStringLiteral("error");
        filter.compile();
        view.setFilter(filter);
    }
    QApplication::processEvents();

    Figures figures;
    QEventLoop loop;
    QElapsedTimer wall;
    QElapsedTimer sinceProbe;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        figures.longestTurnMs = std::max(figures.longestTurnMs, sinceProbe.nsecsElapsed() / 1e6);
        sinceProbe.restart();
    });
    const qsizetype perTick = megabytesPerSecond > 0
        ? std::max<qsizetype>(1, qsizetype(megabytesPerSecond * 1e6 * kTickMs / 1000 / kEventBytes))
        : 500;
    // As fast as it goes: ten ticks of 500 events, 20 MB, one a turn.
    const int ticks = megabytesPerSecond > 0 ? int(seconds * 1000 / kTickMs) : 10;
    int tick = 0;
    qsizetype next = 0;
    qint64 bytes = 0;
    QElapsedTimer after;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(megabytesPerSecond > 0 ? kTickMs : 0);
    QTimer settle;
    settle.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        for (qsizetype index = 0; index < perTick; ++index) {
            const QJsonObject& event = cycle.at(next++ % cycle.size());
            view.feed(event);
            bytes += event.value(QLatin1String("size")).toInteger();
        }
        if (++tick == ticks) {
            ticker.stop();
            after.start();
            settle.start();
        }
    });
    QObject::connect(&settle, &QTimer::timeout, [&] {
        if (!laidOut(view))
            return;
        figures.newestAfterMs = after.nsecsElapsed() / 1e6;
        settle.stop();
        loop.quit();
    });
    const double cpuStart = threadSeconds();
    wall.start();
    sinceProbe.start();
    probe.start();
    ticker.start();
    loop.exec();
    const double elapsed = wall.nsecsElapsed() / 1e9;
    figures.cpuShare = (threadSeconds() - cpuStart) / elapsed;
    figures.mbPerSecond = bytes / 1e6 / elapsed;
    probe.stop();
    return figures;
}

// A change of filter over a full view: how long until the view shows it, and
// the longest turn meanwhile.
void filterChange(const QList<QJsonObject>& cycle)
{
    vn::LogView view;
    view.resize(900, 600);
    view.show();
    for (int index = 0; index < 200; ++index)
        view.feed(cycle.at(index));
    while (!laidOut(view))
        QApplication::processEvents();
    QApplication::processEvents();
    for (const char* text : {"error", "", "temp=25.1 0000"}) {
        vn::SearchFilter filter;
        filter.text = QString::fromLatin1(text);
        filter.compile();
        double longest = 0;
        QElapsedTimer clock;
        clock.start();
        QElapsedTimer turn;
        turn.start();
        view.setFilter(filter);
        QApplication::processEvents();
        longest = turn.nsecsElapsed() / 1e6;
        while (!laidOut(view)) {
            turn.restart();
            QApplication::processEvents();
            longest = std::max(longest, turn.nsecsElapsed() / 1e6);
        }
        std::printf("  filter set to \"%s\" over %d lines: shown after %.1f ms, longest turn %.1f ms\n", text,
                    view.document()->blockCount(), clock.nsecsElapsed() / 1e6, longest);
    }
}

// A received wave line numbered `n`, with `pad` characters of words after
// it that make it wrap in a narrow view.
QJsonObject waveEvent(int n, int pad)
{
    const QByteArray line = "@wave a=" + QByteArray::number(n) + ",b=" + QByteArray::number((n % 100) / 7.0)
                            + ",peer3=1" + QByteArray(pad, 'x').replace("xxxxxxxx", "xxxxxxx ") + "\n";
    return QJsonObject{{"direction", "rx"}, {"peer", "COM1"}, {"hex", QString::fromLatin1(line.toHex(' '))},
                       {"time", "2026-01-02T03:04:05.678Z"}, {"size", line.size()}};
}

// A full view taking a short line a tick, as a busy day's page does for
// hours: each new row pushes the oldest out of the document. Prints the
// longest turn of the loop and the mean time a tick's rows cost.
void fullViewTrickle(double seconds)
{
    vn::LogView view;
    // VN_TRICKLE_WIDTH and VN_TRICKLE_PAD: a narrow view whose rows wrap, as
    // a page beside a wide sidebar shows them.
    const int width = qEnvironmentVariableIntValue("VN_TRICKLE_WIDTH");
    const int pad = qEnvironmentVariableIntValue("VN_TRICKLE_PAD");
    view.resize(width > 0 ? width : 1280, 700);
    view.show();
    int n = 0;
    const int rows = qEnvironmentVariableIntValue("VN_TRICKLE_ROWS") > 0 ? qEnvironmentVariableIntValue("VN_TRICKLE_ROWS") : vn::LogView::kMaxLines + 100;
    for (; n < rows; ++n)
        view.feed(waveEvent(n, pad));
    while (!laidOut(view))
        QApplication::processEvents();
    QApplication::processEvents();

    double longest = 0;
    double longestTurn = 0;
    double total = 0;
    int ticks = 0;
    QElapsedTimer wall;
    wall.start();
    const auto turnOfLoop = [&] {
        QElapsedTimer one;
        one.start();
        QApplication::processEvents();
        longestTurn = std::max(longestTurn, one.nsecsElapsed() / 1e6);
    };
    while (wall.nsecsElapsed() < qint64(seconds * 1e9)) {
        QElapsedTimer turn;
        turn.start();
        for (int i = 0; i < 2; ++i)
            view.feed(waveEvent(n++, pad));
        while (!laidOut(view))
            turnOfLoop();
        turnOfLoop();
        const double ms = turn.nsecsElapsed() / 1e6;
        longest = std::max(longest, ms);
        total += ms;
        ++ticks;
    }
    std::printf("  full view (%d rows) taking 2 short lines a tick: %.2f ms a tick on average, longest %.1f ms "
                "(%d ticks), longest turn %.1f ms\n",
                vn::LogView::kMaxLines, total / std::max(1, ticks), longest, ticks, longestTurn);
}

// The heap a log's rows take, as a busy page's soak fills them: a time and
// direction prefix, then a wave sample, a JSON text or 32 bytes as hex, in one
// to three runs; two streams take turns, so an older row still grows after a
// newer one opened. Measured once the log is full, and again after rows have
// gone out for new ones.
void rowBytes()
{
    vn::LogFormat muted{0xff808080u, 0, false, false};
    vn::LogFormat text{0xffe0e0e0u, 0, false, false};
    vn::LogFormat red{0xffff5050u, 0, false, true};
    vn::LogFormat key{0xff50a0ffu, 0xff202020u, true, false};
    const auto content = [&](int n, vn::LogLines& lines, qint64 id) {
        switch (n % 3) {
        case 0:
            lines.append(id, QStringLiteral("@wave a=%1,b=%2,peer3=1").arg(n % 1000).arg((n % 9000) / 7.0, 0, 'f', 3),
                         text);
            break;
        case 1:
            lines.append(id, QStringLiteral("{\"seq\":%1,\"temp\":25.13,").arg(n, 6, 10, QLatin1Char('0')), key);
            lines.append(id, QStringLiteral("\"state\":\"running\",\"ok\":true}"), text);
            break;
        default: {
            QByteArray bytes(32, Qt::Uninitialized);
            for (int i = 0; i < 32; ++i)
                bytes[i] = char((n * 31 + i * 7) & 0xff);
            const QString hex = QString::fromLatin1(bytes.toHex(' ').toUpper());
            lines.append(id, hex.first(48), text);
            lines.append(id, hex.sliced(48, 12), red);
            lines.append(id, hex.sliced(60), text);
            break;
        }
        }
    };
    const auto prefix = [](int n, const char* peer) {
        return QStringLiteral("12:34:%1.%2  RX    %3  ")
            .arg((n / 1000) % 60, 2, 10, QLatin1Char('0'))
            .arg(n % 1000, 3, 10, QLatin1Char('0'))
            .arg(QLatin1String(peer));
    };
    const auto heap = [] { return qint64(mallinfo2().uordblks); };
    const qint64 before = heap();
    auto lines = std::make_unique<vn::LogLines>();
    int n = 0;
    const auto fill = [&](int rows) {
        for (int i = 0; i < rows; i += 2, n += 2) {
            const qint64 a = lines->open(prefix(n, "COM1"), muted);
            const qint64 b = lines->open(prefix(n + 1, "COM2"), muted);
            content(n, *lines, a);
            content(n + 1, *lines, b);
        }
    };
    fill(vn::LogLines::kMaxLines);
    const double full = double(heap() - before) / lines->size();
    fill(2 * vn::LogLines::kMaxLines);
    const double later = double(heap() - before) / lines->size();
    qint64 characters = 0;
    for (int index = 0; index < lines->size(); ++index)
        characters += lines->at(index).text.size();
    std::printf("log rows: %d rows of %.1f characters on average take %.1f heap bytes a row when the log is full, "
                "%.1f after %d more rows came\n",
                lines->size(), double(characters) / lines->size(), full, later, 2 * vn::LogLines::kMaxLines);
}

// The heap a shown, full view takes a row: its rows, the document's blocks
// and whatever the layout keeps of a row once it is drawn.
void viewBytes()
{
    const auto heap = [] { return qint64(mallinfo2().uordblks); };
    const qint64 before = heap();
    {
        vn::LogView view;
        view.resize(900, 700);
        view.show();
        for (int n = 0; n < vn::LogView::kMaxLines; ++n)
            view.feed(waveEvent(n, n % 5 * 40));
        while (!laidOut(view))
            QApplication::processEvents();
        QApplication::processEvents();
        std::printf("shown log view: %d rows take %.1f heap bytes a row, rows and document\n", vn::LogView::kMaxLines,
                    double(heap() - before) / vn::LogView::kMaxLines);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("VN_ROW_BYTES")) {
        rowBytes();
        viewBytes();
        return 0;
    }
    const double seconds = qEnvironmentVariableIntValue("VN_SECONDS") > 0 ? qEnvironmentVariableIntValue("VN_SECONDS") : 3;
    // VN_TRICKLE_ONLY: only the full view taking a few lines a tick.
    if (qEnvironmentVariableIsSet("VN_TRICKLE_ONLY")) {
        fullViewTrickle(seconds);
        return 0;
    }
    const QList<QJsonObject> cycle = vn::bench::rxEvents(lines(4 * 1024 * 1024), kEventBytes);
    std::printf("log view, 100-byte lines in 4 KiB events every %d ms, %.0f s each:\n", kTickMs, seconds);
    // VN_MODE (seen, hidden, filtered) and VN_RATE (MB/s, 0 for as fast as it goes) pick one case.
    const QByteArray only = qgetenv("VN_MODE");
    const bool oneRate = qEnvironmentVariableIsSet("VN_RATE");
    // VN_FILTER_ONLY: only the change of filter.
    const bool filterOnly = qEnvironmentVariableIsSet("VN_FILTER_ONLY");
    for (const Mode mode : {Mode::Seen, Mode::Hidden, Mode::Filtered}) {
        if (filterOnly || (!only.isEmpty() && !QByteArray(name(mode)).startsWith(only)))
            continue;
        for (const double rate : {1.0, 5.0, 20.0, 0.0}) {
            if (oneRate && rate != qEnvironmentVariableIntValue("VN_RATE"))
                continue;
            const Figures f = run(cycle, mode, rate, seconds);
            char label[32];
            if (rate > 0)
                std::snprintf(label, sizeof label, "%2.0f MB/s", rate);
            else
                std::snprintf(label, sizeof label, "max     ");
            std::printf("  %-15s %s: %5.1f MB/s taken, GUI thread %3.0f %% of a core, longest turn %7.1f ms, "
                        "newest line laid out %6.1f ms after the last event\n",
                        name(mode), label, f.mbPerSecond, 100 * f.cpuShare, f.longestTurnMs, f.newestAfterMs);
        }
    }
    if (filterOnly || (only.isEmpty() && !oneRate))
        filterChange(cycle);
    if (only.isEmpty() && !oneRate && !filterOnly)
        fullViewTrickle(seconds);
    return 0;
}
