// Output of real programs, captured through a pseudo-terminal with
// TERM=xterm-256color, fed to the grid and compared with the screen it must give.
#include "TerminalTestSupport.h"

#include "ui/views/AnsiState.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using vn::ansiColor;
using vn::test::Term;

namespace {

constexpr int kCols = 40;
constexpr int kRows = 10;

// Runs a shell command on a pseudo-terminal of kCols x kRows and returns all
// it wrote. `answer` is typed into the terminal once `when` has been seen.
QByteArray runInPty(const QByteArray& command, const QByteArray& when = {}, const QByteArray& answer = {},
                    const QByteArray& directory = {})
{
    // The pseudo-terminal is given the same 40 by 10 size as the grid each test builds, so the
    // programs lay out their output for the grid it is fed to.
    struct winsize size {};
    size.ws_col = kCols;
    size.ws_row = kRows;
    int master = -1;
    // forkpty returns the child's pid to the parent with `master` set to the controlling side, and
    // 0 in the child, whose standard streams are the terminal's other side.
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    // The message is returned as the output, so the test fails on its screen comparisons rather
    // than stopping here.
    if (pid < 0)
        return QByteArray("forkpty failed");
    if (pid == 0) {
        // Only the child changes directory; exit code 126 marks a failed chdir and 127 a failed
        // exec, and _exit keeps the child from running the parent's exit handlers.
        if (!directory.isEmpty() && chdir(directory.constData()) != 0)
            _exit(126);
        // TERM fixes which sequences tput and less emit; without LS_COLORS ls uses its built-in
        // colours; the C.UTF-8 locale lets programs write UTF-8; an empty LESS keeps any preset
        // options out of less.
        setenv("TERM", "xterm-256color", 1);
        unsetenv("LS_COLORS");
        setenv("LC_ALL", "C.UTF-8", 1);
        setenv("LESS", "", 1);
        execl("/bin/sh", "sh", "-c", command.constData(), static_cast<char*>(nullptr));
        _exit(127);
    }
    QByteArray out;
    // With no answer to type, `answered` starts true and the write below never runs.
    bool answered = answer.isEmpty();
    QElapsedTimer clock;
    clock.start();
    // The 20 second cap ends a child that never exits; the loop normally ends earlier, when read
    // reports the child's side closed.
    while (clock.elapsed() < 20000) {
        struct pollfd p {master, POLLIN, 0};
        // The 100 ms poll timeout brings the loop back to the deadline and the answer check even
        // when the child writes nothing.
        const int ready = poll(&p, 1, 100);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready > 0) {
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;   // EIO: the child side closed
            out.append(buffer, n);
        }
        // The whole output so far is searched, so `when` is found even when it arrived split over
        // two reads.
        if (!answered && out.contains(when)) {
            answered = true;
            if (write(master, answer.constData(), static_cast<size_t>(answer.size())) < 0)
                break;
        }
    }
    close(master);
    int status = 0;
    // WNOHANG returns 0 while the child still runs, as less does when never answered; it is then
    // killed and reaped so no zombie is left.
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return out;
}

} // namespace

class TerminalProgramsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Traced: clear wipes "junk line"; X, bold B, red R and red-on-blue G take row 2 columns 5 to
    // 8; on row 4, cub 1 puts the cursor on "b", ech erases it without moving, cuf 3 reaches
    // column 4, and Z leaves the cursor at (5, 4).
    void tputPositionsAndAttributes()
    {
        const QByteArray out = runInPty(
            "printf 'junk line'; tput clear; tput cup 2 5; printf X; tput bold; printf B; tput sgr0;"
            " tput setaf 1; printf R; tput setab 4; printf G; tput sgr0; tput cup 4 0; tput el;"
            " printf 'ab'; tput cub 1; tput ech 1; tput cuf 3; printf Z; tput civis; tput cnorm");
        Term t(kCols, kRows);
        t.feed(out);
        QCOMPARE(t.text(), QStringLiteral("\n\n     XBRG\n\na   Z"));
        QCOMPARE(t.screen.cursor(), QPoint(5, 4));
        QVERIFY(!t.cell(5, 2).bold && !t.cell(5, 2).foreground().isValid());
        QVERIFY(t.cell(6, 2).bold);
        QCOMPARE(t.cell(7, 2).foreground(), ansiColor(1));
        QVERIFY(!t.cell(7, 2).bold);
        QCOMPARE(t.cell(8, 2).background(), ansiColor(4));
        QVERIFY(t.screen.cursorVisible());
        // clear erases in place, so nothing scrolled into the history.
        QVERIFY(t.screen.history().empty());
    }

    void lsColours()
    {
        // A directory, an executable script and a plain file give ls one name of each colour it
        // draws.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        QFile script(dir.filePath(QStringLiteral("run.sh")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile plain(dir.filePath(QStringLiteral("plain.txt")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();

        const QByteArray out = runInPty("ls --color=always -1", {}, {}, QFile::encodeName(dir.path()));
        // The check that ls coloured at all fails with its output shown, before any colour is
        // compared.
        QVERIFY2(out.contains("\x1b["), out.constData());
        Term t(kCols, kRows);
        t.feed(out);
        QCOMPARE(t.text(), QStringLiteral("plain.txt\nrun.sh\nsub"));
        QVERIFY(!t.cell(0, 0).foreground().isValid());
        QCOMPARE(t.cell(0, 1).foreground(), ansiColor(2));   // executable: bold green
        QVERIFY(t.cell(0, 1).bold);
        QCOMPARE(t.cell(0, 2).foreground(), ansiColor(4));   // directory: bold blue
        QVERIFY(t.cell(2, 2).bold);
        QCOMPARE(t.screen.cursor(), QPoint(0, 3));
        QVERIFY(!t.screen.attributes().bold);
    }

    void printfSgrRuns()
    {
        // Palette entry 196 is pure red, so cells 0 and 1 compare with (255, 0, 0); 92 is bright
        // green, index 10; 22 and 39 undo bold and the foreground. The second printf writes two
        // wide characters as octal bytes: each takes two columns, so column 1 is a continuation
        // and "|" lands in column 4.
        const QByteArray out = runInPty(
            "printf '\\033[38;5;196mA\\033[48;2;1;2;3mB\\033[0mC\\033[92;1mD\\033[22;39mE\\n'"
            "; printf '\\344\\270\\255\\346\\226\\207|\\n'");
        Term t(kCols, kRows);
        t.feed(out);
        QCOMPARE(t.text(), QStringLiteral("ABCDE\n\u4e2d\u6587|"));
        QCOMPARE(t.cell(0, 0).foreground(), QColor(255, 0, 0));
        QCOMPARE(t.cell(1, 0).foreground(), QColor(255, 0, 0));
        QCOMPARE(t.cell(1, 0).background(), QColor(1, 2, 3));
        QVERIFY(!t.cell(2, 0).foreground().isValid() && !t.cell(2, 0).background().isValid());
        QCOMPARE(t.cell(3, 0).foreground(), ansiColor(10));
        QVERIFY(t.cell(3, 0).bold);
        QVERIFY(!t.cell(4, 0).bold && !t.cell(4, 0).foreground().isValid());
        QVERIFY(t.cell(1, 1).continuation);
        QCOMPARE(t.cell(4, 1).code, U'|');
    }

    // seq writes 25 lines plus a final newline, 26 rows in all; with 10 rows, 16 leave the top, so
    // row 0 holds "17", row 8 "25" and row 9 is empty.
    void scrollingIntoHistory()
    {
        const QByteArray out = runInPty("seq 1 25");
        Term t(kCols, kRows);
        t.feed(out);
        QCOMPARE(t.screen.history().size(), size_t(16));
        QCOMPARE(Term::lineText(t.screen.history().front()), QStringLiteral("1"));
        QCOMPARE(t.row(0), QStringLiteral("17"));
        QCOMPARE(t.row(8), QStringLiteral("25"));
    }

    void fullScreenProgram()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("page.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (int i = 1; i <= 30; ++i)
            file.write("page line " + QByteArray::number(i) + "\n");
        file.close();
        // less enters the alternate screen, draws a page and leaves on "q".
        const QByteArray out = runInPty("printf 'before\\n'; less " + QFile::encodeName(file.fileName())
                                            + "; printf 'after\\n'",
                                        "page line 9", "q");
        const qsizetype enter = out.indexOf("\x1b[?1049h");
        const qsizetype leave = out.indexOf("\x1b[?1049l");
        // On failure the whole capture is shown in hex, as the escape sequences would not print.
        QVERIFY2(enter >= 0 && leave > enter, out.toHex(' ').constData());
        Term t(kCols, kRows);
        // Feeding only up to the leave sequence lets the alternate screen be checked while less's
        // page is still on it.
        t.feed(out.left(leave));
        QVERIFY(t.screen.alternateScreen());
        QCOMPARE(t.row(0), QStringLiteral("page line 1"));
        QCOMPARE(t.row(8), QStringLiteral("page line 9"));
        QVERIFY(t.screen.history().empty());
        t.feed(out.mid(leave));
        QVERIFY(!t.screen.alternateScreen());
        QCOMPARE(t.text(), QStringLiteral("before\nafter"));
        QVERIFY(t.screen.history().empty());
    }
};

// QTEST_APPLESS_MAIN creates no application object; these tests need no event loop.
QTEST_APPLESS_MAIN(TerminalProgramsTest)
#include "TerminalProgramsTest.moc"
