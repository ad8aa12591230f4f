#include "ui/window/LoopProbe.h"
#include "ui/window/TickMeter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

using namespace vn;

// Pieces of a tick-log line by key.
QMap<QString, QString> fields(const QByteArray& line)
{
    QMap<QString, QString> out;
    for (const QByteArray& part : line.trimmed().split(' ')) {
        const qsizetype at = part.indexOf('=');
        out.insert(QString::fromUtf8(part.left(at)), QString::fromUtf8(part.mid(at + 1)));
    }
    return out;
}

// What a line says of the loop: its longest turn and those listed.
TickMeter::Loop loopOf(double longestMs, std::vector<LoopProbe::Gap> longTurns = {})
{
    TickMeter::Loop loop;
    loop.longestMs = longestMs;
    loop.longTurns = std::move(longTurns);
    return loop;
}

// A running probe that notes gaps from `fromMs`, and a timer of the probe's
// period counting turns of the loop, so that a test waits on turns, not on
// the clock.
struct ProbeTurns {
    explicit ProbeTurns(double fromMs)
    {
        probe.noteGapsFrom(fromMs);
        probe.start();
        counter.setInterval(LoopProbe::DefaultPeriodMs);
        QObject::connect(&counter, &QTimer::timeout, &counter, [this] { ++turns; });
        counter.start();
    }

    LoopProbe probe;
    QTimer counter;
    int turns = 0;
};

// The tick log's line and how its periods are cut, without a window.
class TickMeterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void line_data()
    {
        QTest::addColumn<std::vector<double>>("durations");
        QTest::addColumn<double>("loop");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << std::vector<double>{} << 0.0
                              << QStringLiteral("ticks=0 median_ms=0.00 longest_ms=0.00 loop_longest_ms=0.00");
        QTest::newRow("one") << std::vector<double>{3.456} << 10.004
                             << QStringLiteral("ticks=1 median_ms=3.46 longest_ms=3.46 loop_longest_ms=10.00");
        QTest::newRow("odd, unordered") << std::vector<double>{9.0, 1.0, 4.0, 120.5, 2.0} << 131.25
                                        << QStringLiteral("ticks=5 median_ms=4.00 longest_ms=120.50 loop_longest_ms=131.25");
        QTest::newRow("even takes the middle two") << std::vector<double>{7.0, 1.0, 3.0, 5.0} << 12.0
                                                    << QStringLiteral("ticks=4 median_ms=4.00 longest_ms=7.00 loop_longest_ms=12.00");
        QTest::newRow("one slow tick leaves the median") << std::vector<double>{0.5, 0.5, 0.5, 0.5, 250.0, 0.5} << 260.5
                                                         << QStringLiteral("ticks=6 median_ms=0.50 longest_ms=250.00 loop_longest_ms=260.50");
        // A stall outside the tick shows in the loop's figure only.
        QTest::newRow("stall between ticks") << std::vector<double>{1.0, 2.0} << 1700.0
                                             << QStringLiteral("ticks=2 median_ms=1.50 longest_ms=2.00 loop_longest_ms=1700.00");
    }
    void line()
    {
        QFETCH(std::vector<double>, durations);
        QFETCH(double, loop);
        QFETCH(QString, expected);
        QCOMPARE(TickMeter::line(durations, loopOf(loop)), expected);
    }

    // Work the loop does outside any tick, here a queued call that keeps the
    // thread for a while, is a gap between two of the probe's timeouts.
    void loopProbeSeesWorkOutsideTheTick()
    {
        ProbeTurns run(100.0);
        LoopProbe& probe = run.probe;
        QTRY_VERIFY_WITH_TIMEOUT(run.turns >= 3, 20000);
        const auto monotonic = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
        const double stallFrom = monotonic();
        QMetaObject::invokeMethod(this, [] { QThread::msleep(150); }, Qt::QueuedConnection);
        const int before = run.turns;
        QTRY_VERIFY_WITH_TIMEOUT(run.turns >= before + 3, 20000);
        const double stallSeen = monotonic();
        QVERIFY2(probe.longestMs() >= 150.0, qPrintable(QString::number(probe.longestMs())));
        // The stall is noted with when it ended, on the clock other processes read.
        const std::vector<LoopProbe::Gap> noted = probe.takeNotedGaps();
        QVERIFY(std::any_of(noted.begin(), noted.end(), [&](const LoopProbe::Gap& gap) {
            return gap.ms >= 150.0 && gap.endSeconds >= stallFrom + 0.15 && gap.endSeconds <= stallSeen;
        }));
        for (const LoopProbe::Gap& gap : noted)
            QVERIFY(gap.ms >= 100.0);
        QVERIFY(probe.takeLongestMs() >= 150.0);
        // A new measure forgets the stall.
        QTRY_VERIFY_WITH_TIMEOUT(probe.longestMs() > 0.0, 20000);
        QVERIFY(probe.running());
        probe.stop();
        QVERIFY(!probe.running());
    }

    // Long turns follow the figures, each with the monotonic second it ended,
    // then those the list's bound left out and when the line was written; a
    // line without them keeps the figures alone.
    void lineListsLongTurns()
    {
        QCOMPARE(TickMeter::line({1.0}, loopOf(88.471, {{88.471, 49294.2141}, {52.0, 49300.5}})),
                 QStringLiteral("ticks=1 median_ms=1.00 longest_ms=1.00 loop_longest_ms=88.47 "
                                "loop_long=88.47@49294.214,52.00@49300.500"));
        QCOMPARE(TickMeter::line({1.0}, {88.471, {{88.471, 49294.2141}}, {3, 46.5}, 49310.25}),
                 QStringLiteral("ticks=1 median_ms=1.00 longest_ms=1.00 loop_longest_ms=88.47 "
                                "loop_long=88.47@49294.214 loop_unlisted=3 loop_unlisted_longest_ms=46.50 "
                                "mono=49310.250"));
    }

    // A turn still running when a period's figures are taken is not cut in
    // two: it is left out of that period and counted whole, and listed, in the
    // period it ends in.
    void turnAcrossTwoPeriodsIsCountedWholeInTheSecond()
    {
        ProbeTurns run(100.0);
        LoopProbe& probe = run.probe;
        QTRY_VERIFY_WITH_TIMEOUT(run.turns >= 3, 20000);
        double firstLongest = -1.0;
        std::vector<LoopProbe::Gap> firstNoted;
        QMetaObject::invokeMethod(
            this,
            [&] {
                QThread::msleep(80);
                // The period ends in the middle of this turn.
                firstLongest = probe.takeLongestEndedMs();
                firstNoted = probe.takeNotedGaps();
                QThread::msleep(80);
            },
            Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(firstLongest >= 0.0, 20000);
        const int before = run.turns;
        QTRY_VERIFY_WITH_TIMEOUT(run.turns >= before + 3, 20000);
        QVERIFY2(firstLongest < 80.0, qPrintable(QString::number(firstLongest)));
        QVERIFY(firstNoted.empty());
        const double second = probe.takeLongestEndedMs();
        QVERIFY2(second >= 160.0, qPrintable(QString::number(second)));
        const std::vector<LoopProbe::Gap> noted = probe.takeNotedGaps();
        QVERIFY(std::any_of(noted.begin(), noted.end(), [](const LoopProbe::Gap& gap) { return gap.ms >= 160.0; }));
    }

    // Past the list's bound the longest gaps are kept, oldest first; the rest
    // are counted, none of them longer than a kept one.
    void boundKeepsTheLongest()
    {
        ProbeTurns run(0.001);   // every gap
        LoopProbe& probe = run.probe;
        QTRY_VERIFY_WITH_TIMEOUT(run.turns >= 3, 20000);
        QMetaObject::invokeMethod(this, [] { QThread::msleep(60); }, Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(run.turns >= LoopProbe::kMaxNotedGaps + 30, 60000);
        const LoopProbe::Missed missed = probe.takeMissedGaps();
        const std::vector<LoopProbe::Gap> noted = probe.takeNotedGaps();
        QCOMPARE(int(noted.size()), LoopProbe::kMaxNotedGaps);
        QVERIFY2(missed.count > 0, qPrintable(QString::number(missed.count)));
        QVERIFY(std::is_sorted(noted.begin(), noted.end(),
                               [](const LoopProbe::Gap& a, const LoopProbe::Gap& b) { return a.endSeconds < b.endSeconds; }));
        const auto shortest = std::min_element(noted.begin(), noted.end(),
                                               [](const LoopProbe::Gap& a, const LoopProbe::Gap& b) { return a.ms < b.ms; });
        QVERIFY(missed.longestMs <= shortest->ms);
        QVERIFY(std::any_of(noted.begin(), noted.end(), [](const LoopProbe::Gap& gap) { return gap.ms >= 60.0; }));
        // A take starts afresh.
        QCOMPARE(probe.takeMissedGaps().count, 0);
    }

    // A period's ticks build up to one line; the next line starts afresh.
    void periodsAreLoggedApart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ticks.log"));
        TickMeter hour(path, 3600 * 1000);
        hour.record(1.0);
        hour.record(3.0);
        QVERIFY(!QFile::exists(path));

        TickMeter each(path, 0);
        each.record(2.0);
        each.record(40.0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.last().isEmpty());
        const QStringList tick{QStringLiteral("2.00"), QStringLiteral("40.00")};
        for (int index = 0; index < 2; ++index) {
            const QMap<QString, QString> line = fields(lines[index]);
            QCOMPARE(line.keys(), (QStringList{QStringLiteral("longest_ms"), QStringLiteral("loop_longest_ms"),
                                               QStringLiteral("median_ms"), QStringLiteral("mono"),
                                               QStringLiteral("ticks")}));
            QCOMPARE(line.value(QStringLiteral("ticks")), QStringLiteral("1"));
            QCOMPARE(line.value(QStringLiteral("longest_ms")), tick[index]);
            bool number = false;
            QVERIFY(line.value(QStringLiteral("loop_longest_ms")).toDouble(&number) >= 0.0);
            QVERIFY(number);
            // When it was written, on the clock the long turns are listed by.
            const double written = line.value(QStringLiteral("mono")).toDouble(&number);
            QVERIFY(number);
            QVERIFY(written > 0.0);
        }
    }
};

QTEST_GUILESS_MAIN(TickMeterTest)
#include "TickMeterTest.moc"
