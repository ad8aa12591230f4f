/*
 * Tests the terminal process wrapper against real programs started on a pseudo-terminal: exit
 * codes, the terminal the child sees, argument passing, environment, size and resize, input, start
 * failure, waking blocked reads, and the report of the child's end. Each test starts a program,
 * drains what it draws with readToEnd and then polls for its exit code with waitExit, so a program
 * that hangs costs at most the helpers' 10 s bounds rather than stalling the run.
 */
#include "platform/PtyProcess.h"

#include <QElapsedTimer>
#include <QTest>

#include <csignal>
#include <optional>
#include <thread>

using vn::PtyProcess;

namespace {

// The caller's environment with TERM set, so programs that ask for the terminal type get one.
QProcessEnvironment plainEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    return environment;
}

// Everything the program draws until its terminal closes.
QByteArray readToEnd(PtyProcess& pty)
{
    QByteArray all;
    char buffer[4096];
    for (;;) {
        const PtyProcess::Result r = pty.read(buffer, sizeof buffer, 10000);
        // Any result but Done (end, timeout, wake) ends the drain, so a silent child stops it
        // after 10 s at most.
        if (r.io != PtyProcess::Io::Done)
            return all;
        all.append(buffer, r.count);
    }
}

// Polls every 5 ms for up to 10 s; -1000 matches none of the expected codes, so a child that never
// ends fails the comparison instead of hanging the test.
int waitExit(PtyProcess& pty)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        if (const auto code = pty.exitCode())
            return *code;
        QTest::qSleep(5);
    }
    return -1000;
}

} // namespace

class PtyProcessTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void exitCodes_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("code");
        QTest::newRow("normal") << "printf done; exit 0" << 0;
        QTest::newRow("failure") << "exit 3" << 3;
        // Each script ends its own shell; an end by signal is reported as 128 plus its number, so
        // SIGKILL (9) gives 137 and SIGTERM (15) gives 143.
        QTest::newRow("killed") << "kill -KILL $$" << 128 + 9;
        QTest::newRow("terminated") << "kill -TERM $$" << 128 + 15;
    }
    void exitCodes()
    {
        QFETCH(QString, script);
        QFETCH(int, code);
        PtyProcess pty;
        QVERIFY2(pty.start(QStringLiteral("sh"), {QStringLiteral("-c"), script}, QSize(80, 24),
                           plainEnvironment()),
                 qPrintable(pty.errorString()));
        readToEnd(pty);
        QCOMPARE(waitExit(pty), code);
    }

    void childHasAControllingTerminal()
    {
        PtyProcess pty;
        QVERIFY(pty.start(QStringLiteral("sh"),
                          {QStringLiteral("-c"),
                           QStringLiteral("test -t 0 && test -t 1 && test -t 2 && tty && ps -o sid= -p $$ && echo pid=$$")},
                          QSize(80, 24), plainEnvironment()));
        const QByteArray out = readToEnd(pty);
        // A path under /dev/pts/ from tty shows the standard streams are the pty's terminal side,
        // not pipes.
        QVERIFY2(out.contains("/dev/pts/"), out.constData());
        // The child leads its own session.
        QVERIFY2(out.contains("pid=" + QByteArray::number(pty.processId())), out.constData());
        QCOMPARE(waitExit(pty), 0);
    }

    void argumentsAreNotQuoted()
    {
        PtyProcess pty;
        QVERIFY(pty.start(QStringLiteral("printf"),
                          {QStringLiteral("[%s]"), QStringLiteral("a \"b\" \\c"), QString()},
                          QSize(80, 24), plainEnvironment()));
        // printf repeats its format for each argument, so the spaces, quotes and backslash arrive
        // as one argument and the empty QString still arrives as an empty one, giving the trailing
        // "[]".
        QCOMPARE(readToEnd(pty), QByteArray("[a \"b\" \\c][]"));
        QCOMPARE(waitExit(pty), 0);
    }

    void environmentIsExactlyTheGivenOne()
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("ONLY"), QStringLiteral("this"));
        PtyProcess pty;
        QVERIFY(pty.start(QStringLiteral("/usr/bin/env"), {}, QSize(80, 24), environment));
        // env with no arguments prints its whole environment; only ONLY=this shows none of the
        // system's variables are added. trimmed drops the line ending the terminal adds.
        QCOMPARE(readToEnd(pty).trimmed(), QByteArray("ONLY=this"));
    }

    void sizeAndResize()
    {
        PtyProcess pty;
        QVERIFY(pty.start(QStringLiteral("sh"),
                          {QStringLiteral("-c"), QStringLiteral("stty size; read line; stty size")},
                          QSize(91, 27), plainEnvironment()));
        char buffer[256];
        QByteArray out;
        // QSize is columns by rows while stty prints rows first, so QSize(91, 27) shows as "27
        // 91".
        while (!out.contains("27 91")) {
            const PtyProcess::Result r = pty.read(buffer, sizeof buffer, 10000);
            QCOMPARE(r.io, PtyProcess::Io::Done);
            out.append(buffer, r.count);
        }
        // Resized before the newline releases the shell's read, so the second stty already sees 43
        // rows of 132 columns.
        pty.resize(QSize(132, 43));
        QCOMPARE(pty.write("\n", 1).io, PtyProcess::Io::Done);
        QVERIFY2(readToEnd(pty).contains("43 132"), "resized terminal not seen");
    }

    void inputReachesTheProgram()
    {
        PtyProcess pty;
        QVERIFY(pty.start(QStringLiteral("sh"),
                          {QStringLiteral("-c"), QStringLiteral("read a; echo \"got:$a\"")},
                          QSize(80, 24), plainEnvironment()));
        // All six bytes are taken; the terminal hands the line to read once the newline arrives.
        QCOMPARE(pty.write("hello\n", 6).count, qint64(6));
        QVERIFY(readToEnd(pty).contains("got:hello"));
    }

    void missingProgramFailsWithTheSystemError()
    {
        PtyProcess pty;
        // A program that cannot be found makes start return false, with the system's reason in
        // errorString and nothing left open.
        QVERIFY(!pty.start(QStringLiteral("vn-no-such-program"), {}, QSize(80, 24), plainEnvironment()));
        QCOMPARE(pty.errorString(), QStringLiteral("无法启动 SSH 终端：文件或所在文件夹不存在"));
        QVERIFY(!pty.isOpen());
    }

    void wakeEndsBlockedCallsAndTerminateEndsTheChild()
    {
        PtyProcess pty;
        QVERIFY(pty.start(QStringLiteral("sleep"), {QStringLiteral("60")}, QSize(80, 24),
                          plainEnvironment()));
        PtyProcess::Io seen = PtyProcess::Io::Done;
        std::thread reader([&] {
            char buffer[64];
            seen = pty.read(buffer, sizeof buffer).io;
        });
        // Gives the reader time to block in its read, which has no timeout, before wake is called.
        QTest::qSleep(50);
        pty.wake();
        reader.join();
        QCOMPARE(seen, PtyProcess::Io::Woken);
        // Ended by SIGTERM, so the grace for SIGKILL was never waited out; a
        // slow machine only makes the reaping slower.
        pty.terminate();
        QCOMPARE(*pty.exitCode(), 128 + 15);
        pty.release();
    }

    // The child's end is told by the system, not looked for: a reader that
    // asks to hear of it sleeps until it comes, even while what the child
    // left behind holds the terminal open, and reads what it drew first.
    void theEndIsToldWhileTheTerminalStaysOpen()
    {
        PtyProcess pty;
        // The shell leads the terminal's session, so its end hangs up its
        // process group; the sleep ignores that, or whether the terminal is
        // still open when the reader looks would be a race.
        QVERIFY(pty.start(QStringLiteral("sh"),
                          {QStringLiteral("-c"),
                           QStringLiteral("(trap '' HUP; exec sleep 60) & echo held:$!; read line; exit 6")},
                          QSize(80, 24), plainEnvironment()));
        // The exit is told through a process descriptor; without one the rest of the test cannot
        // work.
        QVERIFY2(pty.exitDescriptor() >= 0, "no process descriptor (Linux 5.3 or later)");
        char buffer[256];
        QByteArray out;
        while (!out.contains('\n')) {
            // No timeout, and the last argument asks for the child's end to be reported as well as
            // its output.
            const PtyProcess::Result r = pty.read(buffer, sizeof buffer, -1, true);
            QCOMPARE(r.io, PtyProcess::Io::Done);
            out.append(buffer, r.count);
        }
        // The background sleep's pid follows "held:", five characters long.
        const qint64 held = out.mid(out.indexOf("held:") + 5).trimmed().toLongLong();
        QVERIFY2(held > 0, out.constData());
        // The shell still waits in read, so no exit code is known yet.
        QCOMPARE(pty.exitCode(), std::optional<int>());
        QCOMPARE(pty.write("\n", 1).io, PtyProcess::Io::Done);
        // The echo of the line comes before the end.
        PtyProcess::Result r;
        do {
            r = pty.read(buffer, sizeof buffer, -1, true);
        } while (r.io == PtyProcess::Io::Done);
        QCOMPARE(r.io, PtyProcess::Io::Exited);
        // The terminal is still open: a read that does not ask for the end
        // has nothing.
        QCOMPARE(pty.read(buffer, sizeof buffer, 0).io, PtyProcess::Io::TimedOut);
        QCOMPARE(*pty.exitCode(), 6);
        ::kill(pid_t(held), SIGKILL);
        // Killing the last holder of the terminal closes it, so a plain read now reports End.
        QCOMPARE(pty.read(buffer, sizeof buffer, 10000).io, PtyProcess::Io::End);
        pty.release();
        // release gives up the process descriptor.
        QCOMPARE(pty.exitDescriptor(), -1);
    }

    void stubbornChildIsKilled()
    {
        PtyProcess pty;
        QVERIFY(pty.start(QStringLiteral("sh"),
                          {QStringLiteral("-c"), QStringLiteral("trap '' TERM; echo ready; while :; do sleep 1; done")},
                          QSize(80, 24), plainEnvironment()));
        char buffer[64];
        // Waiting for "ready" makes sure the TERM trap is set before terminate is called.
        QCOMPARE(pty.read(buffer, sizeof buffer, 10000).io, PtyProcess::Io::Done);
        // SIGTERM is ignored, so after the 100 ms grace the child is killed: 128 + 9.
        pty.terminate(100);
        QCOMPARE(*pty.exitCode(), 128 + 9);
    }
};

QTEST_GUILESS_MAIN(PtyProcessTest)
#include "tst_PtyProcess.moc"
