/*
 * Exercises SshProcess by running shell commands in it as a terminal program. start takes a
 * program, its arguments, a terminal size and an environment; output arrives through the output
 * signal and the exit code through finished. The cases cover size clamping, all output coming
 * before a single finished, signal exit codes, the forced TERM, limits on queued input, stop and
 * restart, launch errors, and an idle process that wakes no timer. Watch collects both signals so
 * each case can compare what arrived and when finished came.
 */
#include "core/ssh/SshProcess.h"
#include "tests/support/TimerEvents.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>

using vn::SshProcess;

namespace {

// Arguments that make sh run script as its command.
QStringList shell(const QString& script)
{
    return {QStringLiteral("-c"), script};
}

// Collects a process's output and its end.
struct Watch {
    explicit Watch(SshProcess& process)
    {
        QObject::connect(&process, &SshProcess::output, &process,
                         [this](const QByteArray& bytes) { output += bytes; });
        // outputAtFinish records how much output had arrived when finished fired; if it equals the
        // final size, no output came after finished.
        QObject::connect(&process, &SshProcess::finished, &process, [this](int code) {
            codes.append(code);
            outputAtFinish = output.size();
        });
    }
    QByteArray output;
    QList<int> codes;
    // Stays -1 until finished fires.
    qsizetype outputAtFinish = -1;
};

} // namespace

class SshProcessTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sizesAreClamped_data()
    {
        QTest::addColumn<QSize>("given");
        QTest::addColumn<QSize>("used");
        // The size is held between 2×1 and 500×200: zero and negative sizes go to the minimum,
        // 1000×1000 to the maximum, and the limit itself passes unchanged.
        QTest::newRow("zero") << QSize(0, 0) << QSize(2, 1);
        QTest::newRow("huge") << QSize(1000, 1000) << QSize(500, 200);
        QTest::newRow("edge") << QSize(500, 200) << QSize(500, 200);
        QTest::newRow("negative") << QSize(-5, -5) << QSize(2, 1);
    }
    void sizesAreClamped()
    {
        QFETCH(QSize, given);
        QFETCH(QSize, used);
        // clampSize is checked alone first, then a real terminal must report the same size; stty
        // size prints rows before columns.
        QCOMPARE(SshProcess::clampSize(given), used);
        SshProcess process;
        Watch watch(process);
        QVERIFY(process.start(QStringLiteral("sh"), shell(QStringLiteral("stty size")), given,
                              QProcessEnvironment::systemEnvironment()));
        QTRY_COMPARE(watch.codes.size(), 1);
        QCOMPARE(watch.output.trimmed(), QStringLiteral("%1 %2").arg(used.height()).arg(used.width()).toUtf8());
    }

    void finishedComesOnceAfterAllOutput()
    {
        SshProcess process;
        Watch watch(process);
        // A large output with a nonzero exit code; all of it must arrive before finished, and the
        // code 7 must be passed on.
        QVERIFY(process.start(QStringLiteral("sh"), shell(QStringLiteral("seq 1 30000; exit 7")),
                              QSize(80, 24), QProcessEnvironment::systemEnvironment()));
        QTRY_COMPARE_WITH_TIMEOUT(watch.codes.size(), 1, 20000);
        QCOMPARE(watch.codes.first(), 7);
        QCOMPARE(watch.outputAtFinish, watch.output.size());
        // The terminal turns each \n into \r\n, so the lines end in \r\n.
        QVERIFY(watch.output.endsWith("29999\r\n30000\r\n"));
        QCOMPARE(watch.output.count('\n'), 30000);
        // Waiting a little longer shows that finished is not sent a second time.
        QTest::qWait(100);
        QCOMPARE(watch.codes.size(), 1);
    }

    void outputHeldOpenByAGrandchildStillEnds()
    {
        // The shell leaves a background job holding the terminal open.
        SshProcess process;
        Watch watch(process);
        // The background sleep keeps the terminal open after the shell exits; finished must still
        // come, with code 4, well before 30 s.
        QVERIFY(process.start(QStringLiteral("sh"), shell(QStringLiteral("sleep 30 & echo bye; exit 4")),
                              QSize(80, 24), QProcessEnvironment::systemEnvironment()));
        QTRY_COMPARE_WITH_TIMEOUT(watch.codes.size(), 1, 10000);
        QCOMPARE(watch.codes.first(), 4);
        QVERIFY(watch.output.contains("bye"));
    }

    void killedProgramReportsTheSignal()
    {
        SshProcess process;
        Watch watch(process);
        QVERIFY(process.start(QStringLiteral("sh"), shell(QStringLiteral("kill -KILL $$")), QSize(80, 24),
                              QProcessEnvironment::systemEnvironment()));
        QTRY_COMPARE(watch.codes.size(), 1);
        // 137 is 128 plus 9, the shell's code for a program ended by SIGKILL.
        QCOMPARE(watch.codes.first(), 137);
    }

    void termIsAlwaysXterm()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The caller's TERM=dumb is overridden, while other variables, here VN_MARK, pass through
        // unchanged.
        environment.insert(QStringLiteral("TERM"), QStringLiteral("dumb"));
        environment.insert(QStringLiteral("VN_MARK"), QStringLiteral("kept"));
        SshProcess process;
        Watch watch(process);
        QVERIFY(process.start(QStringLiteral("sh"), shell(QStringLiteral("echo $TERM $VN_MARK")),
                              QSize(80, 24), environment));
        QTRY_COMPARE(watch.codes.size(), 1);
        QCOMPARE(watch.output.trimmed(), QByteArray("xterm-256color kept"));
    }

    void inputAndResizeReachTheProgram()
    {
        SshProcess process;
        Watch watch(process);
        QVERIFY(process.start(QStringLiteral("sh"),
                              shell(QStringLiteral("read a; echo \"got:$a\"; read b; stty size")),
                              QSize(80, 24), QProcessEnvironment::systemEnvironment()));
        // write returns the number of bytes accepted: 6 for hello and its line feed.
        QCOMPARE(process.write("hello\n"), qint64(6));
        QTRY_VERIFY(watch.output.contains("got:hello"));
        // The resize comes between the two reads, so stty size after the second read must see 44
        // rows and 133 columns.
        process.resize(QSize(133, 44));
        QCOMPARE(process.write("\n"), qint64(1));
        QTRY_COMPARE(watch.codes.size(), 1);
        QVERIFY(watch.output.contains("44 133"));
    }

    void writeIsRefusedWhenItCannotBeQueued()
    {
        SshProcess process;
        // -1 means refused: before start, for more than MaxQueuedBytes at once, and after stop; an
        // empty write is accepted as 0 bytes.
        QCOMPARE(process.write("x"), qint64(-1)); // never started
        QVERIFY(process.start(QStringLiteral("sleep"), {QStringLiteral("30")}, QSize(80, 24),
                              QProcessEnvironment::systemEnvironment()));
        QCOMPARE(process.write(QByteArray()), qint64(0));
        QCOMPARE(process.write(QByteArray(SshProcess::MaxQueuedBytes + 1, 'a')), qint64(-1));
        process.stop();
        QCOMPARE(process.write("x"), qint64(-1)); // stopped
    }

    void queueHoldsAtMostOneMebibyte()
    {
        // The program never reads, so the terminal's input fills and the
        // writer blocks; then the queue fills up to exactly 1 MiB.
        SshProcess process;
        Watch watch(process);
        QVERIFY(process.start(QStringLiteral("sh"), shell(QStringLiteral("stty raw -echo; echo ready; sleep 30")),
                              QSize(80, 24), QProcessEnvironment::systemEnvironment()));
        // Raw and silent before the first byte goes in.
        QTRY_VERIFY_WITH_TIMEOUT(watch.output.contains("ready"), 20000);
        QCOMPARE(process.write(QByteArray(256 * 1024, 'a')), qint64(256 * 1024)); // fills the terminal
        // Once the writer has taken that chunk and blocks on the full
        // terminal, the queue takes exactly 1 MiB more, not a byte beyond.
        const QByteArray mebibyte(SshProcess::MaxQueuedBytes, 'b');
        // QTRY_* evaluates its condition more than once: write only until taken.
        qint64 queued = -1;
        // Early attempts may be refused while the writer still holds the earlier chunk; once it
        // blocks, the whole MiB is accepted.
        QTRY_VERIFY_WITH_TIMEOUT(queued > 0 || (queued = process.write(mebibyte)) > 0, 20000);
        QCOMPARE(queued, qint64(mebibyte.size()));
        // The queue is full, so even a single byte is refused.
        QCOMPARE(process.write("c"), qint64(-1));
        QElapsedTimer timer;
        timer.start();
        process.stop(); // must not hang on the blocked writer
        QVERIFY2(timer.elapsed() < 20000, "stop hung on the blocked writer");
    }

    void stopEndsTheProgramWithoutFinished()
    {
        SshProcess process;
        Watch watch(process);
        QVERIFY(process.start(QStringLiteral("sleep"), {QStringLiteral("30")}, QSize(80, 24),
                              QProcessEnvironment::systemEnvironment()));
        QElapsedTimer timer;
        timer.start();
        // Calling stop twice must be harmless, and a stopped program never sends finished.
        process.stop();
        process.stop();
        QVERIFY2(timer.elapsed() < 20000, "stop hung");
        QTest::qWait(100);
        QVERIFY(watch.codes.isEmpty());
        // stop on a process that was never started does nothing and can also be repeated.
        SshProcess idle;
        idle.stop();
        idle.stop();
    }

    void restartStopsThePreviousProgram()
    {
        SshProcess process;
        Watch watch(process);
        QVERIFY(process.start(QStringLiteral("sleep"), {QStringLiteral("30")}, QSize(80, 24),
                              QProcessEnvironment::systemEnvironment()));
        // Starting again while sleep runs ends it without a finished for it; the only code seen is
        // 5, from the second program.
        QVERIFY(process.start(QStringLiteral("sh"), shell(QStringLiteral("exit 5")), QSize(80, 24),
                              QProcessEnvironment::systemEnvironment()));
        QTRY_COMPARE(watch.codes.size(), 1);
        QCOMPARE(watch.codes.first(), 5);
    }

    void missingProgramFails()
    {
        SshProcess process;
        QVERIFY(!process.start(QStringLiteral("vn-no-such-ssh"), {}, QSize(80, 24),
                               QProcessEnvironment::systemEnvironment()));
        // The launch failure is kept in errorString, and write is refused because nothing runs.
        QCOMPARE(process.errorString(), QStringLiteral("无法启动 SSH 终端：文件或所在文件夹不存在"));
        QCOMPARE(process.write("x"), qint64(-1));
        // A later successful start clears the earlier error.
        QVERIFY(process.start(QStringLiteral("true"), {}, QSize(80, 24), QProcessEnvironment::systemEnvironment()));
        QVERIFY(process.errorString().isEmpty());
    }

    // While nothing arrives, nothing of it wakes: no timer looks for the
    // program's end, which the system tells the moment it comes; the exit
    // code is the one of a program killed from outside. The program is quiet
    // for a while before its last line: no timer of this process ticks
    // meanwhile.
    void aQuietProgramWakesNothingAndItsEndIsToldAtOnce()
    {
        SshProcess process;
        Watch watch(process);
        // Counts timer events from here on; it is cleared once ready has arrived so that startup
        // timers do not count.
        vn::test::TimerEvents ticks;
        QVERIFY(process.start(QStringLiteral("sh"), shell(QStringLiteral("echo ready; sleep 1; echo quiet; exec sleep 60")),
                              QSize(80, 24), QProcessEnvironment::systemEnvironment()));
        QTRY_VERIFY(watch.output.contains("ready"));
        ticks.clear();
        QTRY_VERIFY(watch.output.contains("quiet"));
        QVERIFY2(ticks.count == 0, qPrintable(ticks.receivers.join(QStringLiteral(", "))));
        // Beyond sending no events, no QTimer child of the process may even be active.
        const QList<QTimer*> timers = process.findChildren<QTimer*>();
        QVERIFY(std::none_of(timers.begin(), timers.end(), [](const QTimer* timer) { return timer->isActive(); }));
        const qint64 pid = process.processId();
        QVERIFY(pid > 0);
        // A kill from outside must be reported with 137, after all the output and without any
        // timer tick.
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QTRY_COMPARE(watch.codes, QList<int>{137});
        QCOMPARE(watch.outputAtFinish, watch.output.size());
        QCOMPARE(ticks.count, 0);
        // processId goes back to 0 once the program has ended.
        QCOMPARE(process.processId(), qint64(0));
    }

    // A reader that sleeps with no time limit still stops at once when
    // asked, even while something the program left in another session
    // holds the terminal open, so that the terminal never ends by itself.
    void aSleepingReaderStopsWhenAsked()
    {
        SshProcess process;
        Watch watch(process);
        // setsid puts the background sleep in its own session, where it keeps the terminal open;
        // $! prints its pid so it can be killed at the end.
        QVERIFY(process.start(QStringLiteral("sh"),
                              shell(QStringLiteral("setsid sleep 60 & echo held:$!; exec sleep 60")), QSize(80, 24),
                              QProcessEnvironment::systemEnvironment()));
        QTRY_VERIFY(watch.output.contains("\n"));
        // The pid is the text after held:, up to the end of the line.
        const qint64 held = watch.output.mid(watch.output.indexOf("held:") + 5).trimmed().toLongLong();
        QVERIFY2(held > 0, watch.output.constData());
        // stop must return even though the terminal never closes by itself, and finished is not
        // sent.
        process.stop();
        QVERIFY(watch.codes.isEmpty());
        ::kill(pid_t(held), SIGKILL);
    }

    void floodIsDeliveredWhole()
    {
        SshProcess process;
        qint64 received = 0;
        QList<int> codes;
        connect(&process, &SshProcess::output, this, [&](const QByteArray& bytes) {
            // Each chunk holds at least one byte and no more than ChunkSize.
            QVERIFY(bytes.size() >= 1 && bytes.size() <= SshProcess::ChunkSize);
            received += bytes.size();
        });
        connect(&process, &SshProcess::finished, this, [&](int code) { codes.append(code); });
        // stty raw stops the terminal from changing the bytes, so exactly 20000000 zero bytes
        // arrive.
        QVERIFY(process.start(QStringLiteral("sh"), shell(QStringLiteral("stty raw; head -c 20000000 /dev/zero")),
                              QSize(80, 24), QProcessEnvironment::systemEnvironment()));
        // The owner stalls: the reader must pause instead of queueing everything.
        QTest::qSleep(500);
        // The loop is blocked for 500 ms first; every byte must still arrive and finished must
        // come within 60 s.
        QTRY_COMPARE_WITH_TIMEOUT(codes.size(), 1, 60000);
        QCOMPARE(received, qint64(20000000));
    }
};

QTEST_GUILESS_MAIN(SshProcessTest)
#include "tst_SshProcess.moc"
