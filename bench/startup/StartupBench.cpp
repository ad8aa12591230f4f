// bench_startup: how soon the built program shows its window. For each run it
// starts the program and reads back when the window's first frame was painted
// (VARNELLE_FIRST_FRAME_LOG), with an empty workspace and with a large one (64
// saved session pages), and prints the median and the best of:
//   - exec → first frame: from this program's clock just before it starts the
//     process to the frame, so loading the libraries and everything before
//     main counts;
//   - of which before main;
//   - the same counted from the process's start as the system recorded it
//     (/proc/self/stat, in 10 ms steps);
//   - the ready file's "elapsed_ms" (written by the 50 ms preview step).
// The machine's load is printed beside each figure. Another build of the
// program can run beside this one's, alternating run by run, so that both
// see the same machine:
//
//   bench_startup [runs] [--program PATH] [--other PATH] [--xvfb]
//
// --xvfb runs the starts on an Xvfb display of this program's own instead of
// offscreen.

#include "bench/support/XvfbDisplay.h"
#include "core/Config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

quint16 freePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

qint64 steadyNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QByteArray load()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

// What a session page saves for one connection.
QJsonObject pageSettings(int index)
{
    return QJsonObject{
        {QStringLiteral("tab_title"), QStringLiteral("设备 %1").arg(index)},
        {QStringLiteral("timestamps"), true},
        {QStringLiteral("search_filter"),
         QJsonObject{{QStringLiteral("text"), QStringLiteral("temperature")}, {QStringLiteral("regex"), false},
                     {QStringLiteral("case_sensitive"), false}, {QStringLiteral("whole_word"), false},
                     {QStringLiteral("logical"), false}}},
        {QStringLiteral("hex_display"), index % 3 == 0},
        {QStringLiteral("wrap_lines"), true},
        {QStringLiteral("block_cursor"), true},
        {QStringLiteral("copy_shortcut"), true},
        {QStringLiteral("paste_shortcut"), true},
        {QStringLiteral("right_click_paste"), true},
        {QStringLiteral("encoding"), index % 2 ? QStringLiteral("gbk") : QStringLiteral("utf-8")},
        {QStringLiteral("script_collapsed"), false},
        {QStringLiteral("script_panel_height"), 164},
        {QStringLiteral("sender_sizes"), QJsonArray{600, 150}},
        {QStringLiteral("terminal_mode"), index % 4 == 0},
        {QStringLiteral("script_code"),
         QStringLiteral("int main(byte data[], int length) {\n    if (length < 3) return 0;\n"
                        "    emit(\"value\", data[2]);\n    return 3;\n}\n")},
        {QStringLiteral("script_test_hex"), QStringLiteral("AA 55 C4\n09 E4 0C BC 0D\nAA 55 C4 09 E4 0C BC 0D")},
        {QStringLiteral("script_enabled"), index % 5 == 0},
    };
}

QJsonObject largeWorkspace(quint16 port)
{
    QJsonObject views;
    for (int i = 0; i < 64; ++i) {
        vn::Config config;
        config.port = QStringLiteral("/dev/ttyUSB%1").arg(i);
        config.baudrate = i % 2 ? 115200 : 921600;
        views.insert(config.key(), pageSettings(i));
    }
    return QJsonObject{{QStringLiteral("mcp_port"), port}, {QStringLiteral("views"), views}};
}

struct Run {
    double execToFrame = -1;   // ms, this program's clock
    double beforeMain = -1;    // ms, of which before main
    double fromStart = -1;     // ms, from the start /proc/self/stat recorded
    double ready = -1;         // ms, the ready file's elapsed_ms
};

// One start to the first frame and the ready file; a run with negative
// figures failed.
Run startOnce(const QString& program, const QTemporaryDir& dir, const QJsonObject& workspace, int run,
              const QString& display)
{
    const QString settings = dir.filePath(QStringLiteral("settings-%1.json").arg(run));
    const QString ready = dir.filePath(QStringLiteral("ready-%1.json").arg(run));
    const QString frame = dir.filePath(QStringLiteral("frame-%1.json").arg(run));
    QFile file(settings);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QJsonDocument(workspace).toJson());
    file.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!display.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("TMPDIR"), dir.path());
    env.insert(QStringLiteral("VARNELLE_FIRST_FRAME_LOG"), frame);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProgram(program);
    process.setArguments({QStringLiteral("--settings"), settings, QStringLiteral("--ready-file"), ready,
                          QStringLiteral("--quit-after"), QStringLiteral("300")});
    const qint64 exec = steadyNanos();
    process.start();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    QFile timing(ready);
    QFile painted(frame);
    if (!timing.open(QIODevice::ReadOnly) || !painted.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject readyObject = QJsonDocument::fromJson(timing.readAll()).object();
    const QJsonObject frameObject = QJsonDocument::fromJson(painted.readAll()).object();
    Run result;
    result.ready = readyObject.value(QStringLiteral("elapsed_ms")).toDouble(-1);
    result.execToFrame = (frameObject.value(QStringLiteral("first_frame_steady_ns")).toDouble() - double(exec)) / 1e6;
    result.beforeMain = (frameObject.value(QStringLiteral("main_steady_ns")).toDouble() - double(exec)) / 1e6;
    result.fromStart = frameObject.value(QStringLiteral("first_frame_ms")).toDouble(-1);
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

double best(const std::vector<double>& values)
{
    return values.empty() ? -1 : *std::min_element(values.begin(), values.end());
}

struct Series {
    QString label;
    QString program;
    std::vector<double> frame, main, start, ready;
    bool failed = false;
};

void printSeries(const char* workspace, const Series& series, const QByteArray& before, const QByteArray& after)
{
    if (series.failed) {
        std::printf("%-22s %-8s start failed\n", workspace, qPrintable(series.label));
        return;
    }
    std::printf("%-22s %-8s exec→first frame median %6.1f ms best %6.1f   (before main %5.1f)   from the "
                "process start %6.1f   ready file %6.1f   (%zu runs, load %s → %s)\n",
                workspace, qPrintable(series.label), median(series.frame), best(series.frame), median(series.main),
                median(series.start), median(series.ready), series.frame.size(), before.constData(),
                after.constData());
}

void measure(const char* label, std::vector<Series>& programs, const QJsonObject& workspace, int runs,
             const QString& display)
{
    QTemporaryDir dir;
    const QByteArray before = load();
    for (int run = 0; run < runs; ++run) {
        // The programs take turns, so that a busier moment of the machine
        // falls on both.
        for (Series& series : programs) {
            if (series.failed)
                continue;
            const Run result = startOnce(series.program, dir, workspace, int(run * programs.size())
                                         + int(&series - programs.data()), display);
            if (result.execToFrame < 0 || result.ready < 0) {
                series.failed = true;
                continue;
            }
            series.frame.push_back(result.execToFrame);
            series.main.push_back(result.beforeMain);
            series.start.push_back(result.fromStart);
            series.ready.push_back(result.ready);
        }
    }
    const QByteArray after = load();
    for (const Series& series : programs)
        printSeries(label, series, before, after);
    if (programs.size() == 2 && !programs[0].failed && !programs[1].failed)
        std::printf("%-22s %-8s exec→first frame %.2f× of %s\n", label, qPrintable(programs[0].label),
                    median(programs[0].frame) / median(programs[1].frame), qPrintable(programs[1].label));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    int runs = 9;
    QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/varnelle");
    QString other;
    bool xvfb = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == QLatin1String("--program") && i + 1 < arguments.size())
            program = arguments.at(++i);
        else if (argument == QLatin1String("--other") && i + 1 < arguments.size())
            other = arguments.at(++i);
        else if (argument == QLatin1String("--xvfb"))
            xvfb = true;
        else
            runs = std::max(1, argument.toInt());
    }
    if (!QFile::exists(program) || (!other.isEmpty() && !QFile::exists(other))) {
        std::printf("bench_startup: %s not built\n", qPrintable(QFile::exists(program) ? other : program));
        return 1;
    }
    if (xvfb && QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        std::printf("bench_startup: --xvfb needs Xvfb (package xvfb)\n");
        return 1;
    }
    std::vector<Series> programs{{QStringLiteral("this"), program, {}, {}, {}, {}, false}};
    if (!other.isEmpty())
        programs.push_back({QStringLiteral("other"), other, {}, {}, {}, {}, false});
    QTemporaryDir serverFolder;
    vn::bench::XvfbDisplay display;
    if (xvfb && !display.start(serverFolder.path())) {
        std::printf("bench_startup: Xvfb did not start\n");
        return 1;
    }
    std::printf("bench_startup: %s, %d runs each\n", xvfb ? "under Xvfb" : "offscreen", runs);
    // A free port each, so the runs never meet another program on the default one.
    measure("empty workspace", programs, QJsonObject{{QStringLiteral("mcp_port"), freePort()}}, runs, display.name);
    for (Series& series : programs) {
        series.frame.clear();
        series.main.clear();
        series.start.clear();
        series.ready.clear();
    }
    measure("64 saved session pages", programs, largeWorkspace(freePort()), runs, display.name);
    std::printf("target: exec to the first frame under 80 ms on an idle machine\n");
    return 0;
}
