// The changes of look that printing records for a screen row, and the
// history lines made from them: a row written in any way must enter the
// history exactly as comparing its cells makes it.
#include "TerminalTestSupport.h"

#include "ui/views/AnsiState.h"
#include "ui/views/TerminalRowLooks.h"

#include <QTest>

using vn::TerminalCell;
using vn::TerminalHistory;
using vn::TerminalLine;
using vn::TerminalLookRun;
using vn::TerminalRowLooks;
using vn::ansiColor;
using vn::test::Term;

namespace {

// Only the foreground varies between looks; a negative index gives the default cell's look.
TerminalCell look(int colour)
{
    TerminalCell cell;
    if (colour >= 0)
        cell.setForeground(ansiColor(colour));
    return cell;
}

// The runs as (start, colour index or -1 for the blank cell's look).
QList<QPair<int, int>> runsOf(const TerminalRowLooks::Row& row)
{
    // Each run's foreground is matched against the 16 palette entries; a look that matches none,
    // such as the default cell, is reported as -1.
    QList<QPair<int, int>> out;
    for (const TerminalLookRun& run : row.changes()) {
        int colour = -1;
        for (int i = 0; i < 16; ++i) {
            if (run.look.foreground() == ansiColor(i))
                colour = i;
        }
        out.append({run.start, colour});
    }
    return out;
}

using Runs = QList<QPair<int, int>>;

} // namespace

class TerminalRowLooksTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // printed(row, from, to, look) covers columns [from, to); reset(3, true) starts three rows
    // known and blank.
    void recordsWhatPrintingDid()
    {
        TerminalRowLooks looks;
        looks.reset(3, true);
        looks.printed(0, 0, 3, look(1));
        looks.printed(0, 3, 5, look(1));   // the same look: no new run
        looks.printed(0, 5, 6, look(2));
        QVERIFY(looks.at(0).known);
        QCOMPARE(looks.at(0).end, 6);
        QCOMPARE(runsOf(looks.at(0)), (Runs{{0, 1}, {5, 2}}));

        // Blanks skipped by a tab or a cursor move look as the blank cell does.
        looks.printed(0, 9, 10, look(2));
        QCOMPARE(runsOf(looks.at(0)), (Runs{{0, 1}, {5, 2}, {6, -1}, {9, 2}}));
        // Row 1's end still moves to 6 though no run is added, which later makes printing at
        // column 2 of that row a print-over.
        looks.printed(1, 4, 6, look(-1));   // plain after plain blanks: nothing to record
        QCOMPARE(runsOf(looks.at(1)), Runs{});
        QCOMPARE(looks.at(1).end, 6);

        // Blanking the tail keeps what came before; the middle or printing
        // over makes the row unknown; the whole row makes it blank again.
        looks.blanked(0, 7, 20, 20);
        QVERIFY(looks.at(0).known);
        QCOMPARE(looks.at(0).end, 7);
        QCOMPARE(runsOf(looks.at(0)), (Runs{{0, 1}, {5, 2}, {6, -1}}));
        looks.blanked(0, 5, 20, 20);
        QCOMPARE(runsOf(looks.at(0)), (Runs{{0, 1}}));
        // Columns 9 to 12 lie past the row's end of 5, so nothing changes and the row stays known.
        looks.blanked(0, 9, 12, 20);   // already blank
        QVERIFY(looks.at(0).known);
        looks.blanked(0, 1, 2, 20);
        QVERIFY(!looks.at(0).known);
        looks.blanked(0, 0, 20, 20);
        QVERIFY(looks.at(0).known);
        QCOMPARE(looks.at(0).end, 0);
        looks.printed(1, 2, 3, look(3));
        QVERIFY(!looks.at(1).known);

        // Too many changes: unknown.
        for (int i = 0; i <= TerminalRowLooks::kMaxRuns; ++i)
            looks.printed(2, i, i + 1, look(i % 2));
        QVERIFY(!looks.at(2).known);
    }

    void slotsKeepTheirLooks()
    {
        // Looks belong to a line's slot: a scroll moves the slot, not the
        // looks; a slot blanked for reuse starts afresh.
        TerminalRowLooks looks;
        looks.reset(3, true);
        for (int r = 0; r < 3; ++r)
            looks.printed(r, 0, 1, look(r + 1));
        // complex() sets a flag per row; clear() drops it along with the row's runs and end,
        // leaving the other rows' runs in place.
        looks.complex(1);
        QVERIFY(looks.at(1).complex);
        looks.clear(1);
        QCOMPARE(looks.at(1).end, 0);
        QVERIFY(!looks.at(1).complex);
        QCOMPARE(runsOf(looks.at(0)), (Runs{{0, 1}}));
        QCOMPARE(runsOf(looks.at(2)), (Runs{{0, 3}}));
        // A reset with false starts every row unknown.
        looks.reset(2, false);
        QVERIFY(!looks.at(0).known && !looks.at(1).known);
    }

    void historyAsTheCellsSay_data()
    {
        // Each stream drives one way of writing a 20 by 3 screen: plain and coloured printing,
        // tabs, cursor jumps, the erases, insert and delete, wide characters at the edge, autowrap
        // on and off, rows moved by insert, delete, reverse index and scrolling, background fills
        // and the alternate screen.
        QTest::addColumn<QByteArray>("stream");
        QTest::newRow("plain") << QByteArray("hello world");
        QTest::newRow("coloured pieces") << QByteArray("\x1b[31mred\x1b[32mgreen\x1b[0m plain \x1b[1mbold");
        QTest::newRow("same look twice") << QByteArray("\x1b[31mab\x1b[31mcd\x1b[0m\x1b[mef");
        QTest::newRow("tab after colour") << QByteArray("\x1b[44mab\tcd\x1b[0m\tx");
        QTest::newRow("jump ahead") << QByteArray("\x1b[31ma\x1b[3Cb\x1b[0m\x1b[12Gc");
        QTest::newRow("erase the tail") << QByteArray("\x1b[31mabcdef\x1b[3D\x1b[K\x1b[32mxy");
        QTest::newRow("erase the tail of plain blanks") << QByteArray("\x1b[31mab\x1b[0m  \x1b[2D\x1b[K\x1b[33mc");
        QTest::newRow("erase the start") << QByteArray("\x1b[31mabcdef\x1b[1K\x1b[32mxy");
        QTest::newRow("erase the whole row") << QByteArray("\x1b[31mabcdef\x1b[2K\x1b[32mxy");
        QTest::newRow("erase characters") << QByteArray("\x1b[31mabcdef\x1b[3G\x1b[2X\x1b[32mxy");
        QTest::newRow("printed over after CR") << QByteArray("\x1b[31m10%\r\x1b[32m20%\r\x1b[33m3");
        QTest::newRow("backspace") << QByteArray("\x1b[31mab\b\x1b[32mc");
        QTest::newRow("insert characters") << QByteArray("\x1b[31mabcdef\x1b[2G\x1b[2@\x1b[32mx");
        QTest::newRow("delete characters") << QByteArray("\x1b[31mabcdef\x1b[2G\x1b[2P\x1b[32mx");
        QTest::newRow("wide characters") << QByteArray("\x1b[31m\xe4\xb8\xad\x1b[32m\xe6\x96\x87x\x1b[0m\xe4\xb8\xad");
        QTest::newRow("wide wraps at the last column")
            << QByteArray("\x1b[31m0123456789012345678\x1b[32m\xe4\xb8\xad" "ab");
        QTest::newRow("wraps into the next row") << QByteArray("\x1b[31m01234567890123456789\x1b[32mabc\x1b[0m d");
        QTest::newRow("autowrap off, last column printed over")
            << QByteArray("\x1b[?7l\x1b[31m01234567890123456789\x1b[32mxy\x1b[?7h");
        QTest::newRow("autowrap off, wide at the end")
            << QByteArray("\x1b[?7l\x1b[31m012345678901234567\xe4\xb8\xad\x1b[32mz\x1b[?7h");
        // Forty characters, each with a new colour, wrap from the first row into the second,
        // giving both rows a run for every column.
        QTest::newRow("many changes") << [] {
            QByteArray out;
            for (int i = 0; i < 40; ++i)
                out += "\x1b[" + QByteArray::number(31 + i % 2) + "m" + char('a' + i % 26);
            return out;
        }();
        QTest::newRow("coloured blanks at the end") << QByteArray("ab\x1b[41m   \x1b[0m");
        QTest::newRow("coloured blanks inside") << QByteArray("a\x1b[43m \x1b[0m  b\x1b[31m   ");
        QTest::newRow("bold alone") << QByteArray("a\x1b[1mb\x1b[22mc\x1b[1;31md");
        QTest::newRow("true colour") << QByteArray("\x1b[38;2;1;2;3mx\x1b[48;5;200my\x1b[0mz");
        QTest::newRow("rows moved") << QByteArray("\x1b[31mone\r\n\x1b[32mtwo\r\nthree\x1b[2;1H\x1b[L\x1b[33mnew"
                                                  "\x1b[3;1H\x1b[M\x1b[H\x1b" "M\x1b[34mtop\x1b[S\x1b[T\x1b[35mx");
        QTest::newRow("scrolled in the middle of a row") << QByteArray("\x1b[31mab\r\n\r\n\r\n\x1b[32mcd\x1b[S\x1b[33mef");
        QTest::newRow("erase below and above") << QByteArray("\x1b[31mab\r\ncd\r\nef\x1b[2;2H\x1b[J\x1b[1;2H\x1b[1J"
                                                             "\x1b[32mx");
        // With a background set, lines that scroll in take it as their fill, so the rows that
        // follow start with a look that does not come from printing.
        QTest::newRow("scrolled in with a background") << QByteArray("\x1b[44m\r\n\r\n\r\n\x1b[31mab\x1b[0mcd");
        QTest::newRow("background fill then a tab") << QByteArray("\x1b[44m\n\n\n\x1b[0m\tx\x1b[44my");
        QTest::newRow("background fill, the tail erased") << QByteArray("\x1b[44m\n\n\n\x1b[0mab\x1b[K");
        QTest::newRow("background fill printed in its look") << QByteArray("\x1b[44m\n\n\nab\x1b[0mc");
        QTest::newRow("alternate screen") << QByteArray("\x1b[31mab\x1b[?1049h\x1b[32mcd\r\n\r\n\r\nx\x1b[?1049l"
                                                        "\x1b[33mef");
    }

    // The rows are kept before they scroll; each history line must then match, cell by cell, the
    // line a fresh TerminalHistory makes from that row's cells alone, so the looks recorded while
    // printing give the same line as scanning the cells.
    void historyAsTheCellsSay()
    {
        QFETCH(QByteArray, stream);
        Term t(20, 3);
        t.feed(stream);
        const QList<TerminalLine> rows = t.screen.lines();
        // Some streams already push lines into the history, so the three new lines are counted
        // from `before`.
        const size_t before = t.screen.history().size();
        // The cursor is put on the last row, so each of the three newlines scrolls one row off the
        // top.
        t.feed("\x1b[3;1H\n\n\n");   // every row scrolls into the history
        QCOMPARE(t.screen.history().size(), before + 3);
        for (int r = 0; r < 3; ++r) {
            TerminalHistory scanned;
            scanned.append(rows.at(r));
            const auto entered = t.screen.history()[before + size_t(r)];
            // Cell by cell across the grid: a line that scrolled in with a
            // background keeps its fill as a look to the edge, not as cells.
            for (int c = 0; c < 20; ++c) {
                QVERIFY2(entered.at(c) == scanned[0].at(c), qPrintable(QStringLiteral("row %1 column %2").arg(r).arg(c)));
                // A filled blank may be held as the line's look rather than as the row's cell, so
                // blank against blank counts as equal.
                QVERIFY(entered.at(c) == rows.at(r).at(c) || (rows.at(r).at(c).isBlank() && entered.at(c).isBlank()));
            }
            // A line that fills to the edge need not keep as many cells as the scan makes, so its
            // length is compared only when it does not.
            if (!entered.fillsToEdge())
                QCOMPARE(entered.size(), scanned[0].size());
        }
    }

    // The rows are written at 20 columns, cut to 10 and widened to 30 before they scroll, so the
    // recorded looks must still agree with the cells after both resizes.
    void historyAfterResize()
    {
        Term t(20, 3);
        t.feed("\x1b[31mabc\x1b[32mdefghijklmnopq\x1b[33mrs");
        t.screen.resize(10, 3);
        t.feed("\x1b[34mx");
        t.screen.resize(30, 3);
        t.feed("\x1b[2;1H\x1b[35mwide\x1b[36m row");
        const QList<TerminalLine> rows = t.screen.lines();
        t.feed("\x1b[3;1H\n\n\n");
        QCOMPARE(t.screen.history().size(), size_t(3));
        for (int r = 0; r < 3; ++r) {
            TerminalHistory scanned;
            scanned.append(rows.at(r));
            QVERIFY(t.screen.history()[size_t(r)].cells() == scanned[0].cells());
        }
    }
};

// QTEST_APPLESS_MAIN creates no application object; these tests need no event loop.
QTEST_APPLESS_MAIN(TerminalRowLooksTest)
#include "TerminalRowLooksTest.moc"
