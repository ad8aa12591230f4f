// A search through a day of recording on disk, 1 GiB of .log by default in
// parts of 64 MiB (the parts a page writes by default), made for the run:
// the time to the first hit and to the end, the rate, and the memory the
// search takes (the process's peak resident size, reset before each row),
// for each kind of criteria; then the same search as the recordings window
// runs it, with the window's longest turn while it runs beside the longest
// turn of the same window idle; then as an agent runs it, call after call
// with its cursor. The machine's load is printed beside each figure.
//
//   bench_recording_search [--mib N] [--dir PATH] [--keep]
#include "bench/mcp/BenchClient.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "core/RecordingFormat.h"
#include "core/RecordingSearch.h"
#include "mcp/McpServer.h"
#include "ui/pages/RecordingBrowser.h"
#include "ui/views/FilterBox.h"
#include "ui/window/LoopProbe.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>

using namespace vn;
using namespace vn::bench;

namespace {

constexpr qint64 kPartBytes = 64 * 1024 * 1024;
// What a loopback serial connection is known by: the agent's row reaches
// the recording through such a channel.
const QString Key = QStringLiteral("serial:loop://");

// The process's peak resident size (VmHWM) in KiB, and a new measure from now.
qint64 peakKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}
qint64 residentKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Writes the parts: a day of a board's log, a line every 2 ms or so, with a
// watchdog firing first a quarter of the way in and then once a part.
std::vector<RecordingPart> makeRecording(const QString& folder, qint64 totalBytes)
{
    std::vector<RecordingPart> parts;
    const qint64 dayStart = QDateTime(QDate::currentDate().addDays(-1), QTime(0, 0)).toMSecsSinceEpoch();
    const int count = int(std::max<qint64>(1, totalBytes / kPartBytes));
    // Lines are some 54 bytes: at 50 the day's last line still comes before
    // midnight, so the window's search of the day goes over all of it.
    const qint64 lines = totalBytes / 50;
    const qint64 step = std::max<qint64>(1, 86400000 / lines);
    qint64 ms = dayStart;
    qint64 k = 0;
    recording::LogClock clock;
    for (int p = 0; p < count; ++p) {
        RecordingPart part;
        part.stem = QStringLiteral("Board_day-%1").arg(p + 1, 2, 10, QLatin1Char('0'));
        part.recFile = part.stem + QLatin1String(recording::RecSuffix);
        part.logFile = part.stem + QLatin1String(recording::LogSuffix);
        part.header.key = Key;
        part.header.kind = QStringLiteral("serial");
        part.header.page = QStringLiteral("Board");
        part.header.part = p + 1;
        part.header.program = QStringLiteral("Varnelle bench");
        part.header.encoding = QStringLiteral("utf-8");
        part.header.display = QStringLiteral("text");
        part.header.started = recording::LogClock::isoText(ms);
        part.firstMs = ms;
        QFile log(QDir(folder).filePath(part.logFile));
        if (!log.open(QIODevice::WriteOnly))
            std::exit(2);
        QByteArray out;
        recording::appendLogHeader(out, part.header, QStringLiteral("串口 /dev/ttyUSB0 115200 8N1"), ms);
        qint64 written = 0;
        while (written < kPartBytes) {
            recording::appendEntryStart(out, clock, ms, recording::Direction::Received, {});
            const bool fault = k == lines / 4 || (k > lines / 4 && k % 1000000 == 7);
            if (fault)
                out += "WATCHDOG fired at 0x1F, rebooting";
            else
                out += "sample " + QByteArray::number(k) + " temp=" + QByteArray::number(20 + k % 60) + ".5 ok";
            out += '\n';
            part.lastMs = ms;
            ms += step;
            ++k;
            if (out.size() > 4 * 1024 * 1024) {
                written += out.size();
                log.write(out);
                out.clear();
            }
        }
        written += out.size();
        log.write(out);
        part.logBytes = written;
        // The .rec holds its header and the part's first and last moments:
        // what the listing reads of it.
        QByteArray rec;
        recording::appendHeaderLine(rec, part.header);
        recording::appendMarkerLine(rec, part.firstMs, {}, recording::Event::Open, QStringLiteral("已连接"));
        recording::appendBytesLine(rec, part.lastMs, 'r', {}, "last\n");
        QFile recFile(QDir(folder).filePath(part.recFile));
        if (!recFile.open(QIODevice::WriteOnly) || recFile.write(rec) != rec.size())
            std::exit(2);
        part.recBytes = rec.size();
        parts.push_back(part);
    }
    return parts;
}

SearchFilter filterOf(const QString& text, bool regex = false, bool logical = false, bool word = false,
                      bool caseSensitive = false)
{
    SearchFilter filter;
    filter.text = text;
    filter.regex = regex;
    filter.logical = logical;
    filter.whole_word = word;
    filter.case_sensitive = caseSensitive;
    filter.compile();
    return filter;
}

void searchRow(const char* name, const QString& folder, const std::vector<RecordingPart>& parts,
               const SearchFilter& filter)
{
    resetPeak();
    const qint64 before = residentKib();
    RecordingSearch search(folder, parts, filter, -1, -1);
    QElapsedTimer clock;
    clock.start();
    if (!search.start()) {
        std::printf("%-22s failed: %s\n", name, qPrintable(search.error()));
        return;
    }
    std::vector<RecordingHit> hits;
    double firstMs = -1;
    qsizetype found = 0;
    for (;;) {
        const RecordingSearch::Step step = search.step(1024 * 1024, hits, 100000);
        if (firstMs < 0 && !hits.empty())
            firstMs = double(clock.nsecsElapsed()) / 1e6;
        found += qsizetype(hits.size());
        hits.clear();
        if (step == RecordingSearch::Step::Failed) {
            std::printf("%-22s failed: %s\n", name, qPrintable(search.error()));
            return;
        }
        if (step == RecordingSearch::Step::Done)
            break;
    }
    const double endMs = double(clock.nsecsElapsed()) / 1e6;
    const double mib = double(search.doneBytes()) / 1048576.0;
    std::printf("%-22s first hit %8.1f ms  end %8.1f ms  %7.1f MiB/s  hits %6lld  peak RSS +%6lld KiB  load %.2f\n",
                name, firstMs, endMs, mib / (endMs / 1000.0), static_cast<long long>(found),
                static_cast<long long>(std::max<qint64>(0, peakKib() - before)), loadNow());
}

// The recordings window searching, the loop's longest turn meanwhile.
void windowRow(const QString& folder)
{
    RecordingBrowser browser(folder, Key, QStringLiteral("Board"));
    browser.resize(1000, 640);
    browser.show();
    QSignalSpy read(&browser, &RecordingBrowser::pageRead);
    read.wait(20000);
    LoopProbe probe;
    probe.start();
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 1000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double idleMs = probe.takeLongestMs();

    QSignalSpy ended(&browser, &RecordingBrowser::searchEnded);
    resetPeak();
    const qint64 before = residentKib();
    QElapsedTimer clock;
    clock.start();
    // The whole recording is one day: the window searches all of it.
    browser.findChild<FilterBox*>(QStringLiteral("recordingFilter"))->setText(QStringLiteral("watchdog"));
    while (ended.isEmpty())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double endMs = double(clock.nsecsElapsed()) / 1e6;
    const double longest = probe.takeLongestMs();
    std::printf("window                 idle longest turn %6.1f ms  searching: longest turn %6.1f ms, "
                "end %8.1f ms, hits %lld, peak RSS +%lld KiB  load %.2f\n",
                idleMs, longest, endMs, static_cast<long long>(browser.hits().size()),
                static_cast<long long>(std::max<qint64>(0, peakKib() - before)), loadNow());
}

// An agent's search: call after call, each going on from the last one's cursor.
void agentRow(const QString& folder)
{
    Engine engine;
    RecordingSettings settings;
    settings.folder = folder;
    engine.setRecordingSettings(settings);
    McpServer server(&engine);
    Channel* loop = engine.open(Config::fromJson({{"kind", "serial"}, {"port", "loop://"}}));
    QElapsedTimer clock;
    clock.start();
    int calls = 0;
    qint64 hits = 0;
    double longestCall = 0;
    double firstHitMs = -1;
    QString cursor;
    for (;;) {
        QJsonObject call{{"channel_id", loop->id()}, {"filter", QJsonObject{{"text", "watchdog"}}}, {"limit", 500}};
        if (!cursor.isEmpty())
            call.insert("cursor", cursor);
        QElapsedTimer one;
        one.start();
        const QJsonObject answer = server.call(QStringLiteral("search_recordings"), call).toObject();
        longestCall = std::max(longestCall, double(one.nsecsElapsed()) / 1e6);
        ++calls;
        hits += answer.value("hits").toArray().size();
        if (firstHitMs < 0 && hits > 0)
            firstHitMs = double(clock.nsecsElapsed()) / 1e6;
        if (answer.value("done").toBool() || answer.value("next_cursor").isNull())
            break;
        cursor = answer.value("next_cursor").toString();
    }
    std::printf("agent                  first hit %8.1f ms  end %8.1f ms  calls %d  longest call %7.1f ms  "
                "hits %lld  load %.2f\n",
                firstHitMs, double(clock.nsecsElapsed()) / 1e6, calls, longestCall, static_cast<long long>(hits),
                loadNow());
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qint64 mib = 1024;
    QString dir;
    bool keep = false;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--mib") && i + 1 < args.size())
            mib = args[++i].toLongLong();
        else if (args[i] == QLatin1String("--dir") && i + 1 < args.size())
            dir = args[++i];
        else if (args[i] == QLatin1String("--keep"))
            keep = true;
    }
    QTemporaryDir made(dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/vn-recording-search-XXXXXX")
                                     : dir + QStringLiteral("/vn-recording-search-XXXXXX"));
    made.setAutoRemove(!keep);
    const QString folder = made.path();
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QElapsedTimer making;
    making.start();
    const std::vector<RecordingPart> parts = makeRecording(folder, mib * 1024 * 1024);
    qint64 total = 0;
    for (const RecordingPart& part : parts)
        total += part.logBytes;
    std::printf("recording: %zu parts, %.1f MiB of .log in %s (made in %.1f s)\n", parts.size(),
                double(total) / 1048576.0, qPrintable(folder), double(making.elapsed()) / 1000.0);
    // Once through, so every row reads from the page cache alike.
    searchRow("warm-up", folder, parts, filterOf(QStringLiteral("nothing matches this")));

    searchRow("text", folder, parts, filterOf(QStringLiteral("watchdog")));
    searchRow("word, case", folder, parts, filterOf(QStringLiteral("WATCHDOG"), false, false, true, true));
    searchRow("regex", folder, parts, filterOf(QStringLiteral("fired at 0x[0-9A-F]{2}"), true));
    searchRow("logical", folder, parts, filterOf(QStringLiteral("watchdog && rebooting || temp=79.5 && sample 1"),
                                                 false, true));
    windowRow(folder);
    agentRow(folder);
    return 0;
}
