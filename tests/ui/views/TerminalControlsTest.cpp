// What full-screen programs count on, a table per feature: character sets
// with SO/SI across a save, a restore and a reset; the scroll region's bounds,
// index and reverse index at its edges, lines inserted and deleted inside and
// outside it, origin mode with cursor addressing; the widths of wide, emoji,
// combining and zero-width characters at a line's end; insert mode; what
// DECSC keeps; the cursor position report; repeat, tab stops and the line
// marks. Each stream is fed whole and a byte at a time, with the same result.
#include "TerminalTestSupport.h"

#include "ui/views/AnsiState.h"
#include "ui/views/TerminalWidths.h"

#include <QRandomGenerator>
#include <QTest>

using vn::TerminalScreen;
using vn::ansiColor;
using vn::test::Term;

namespace {

// Wraps a C string literal; the byte streams in the tables split a literal after "\x1b" or "\x0b"
// (as in "\x1b" "7") because C++ hex escapes take every hex digit that follows, so "\x1b7" would
// be read as one out-of-range escape rather than ESC and '7'.
QByteArray esc(const char* text)
{
    return QByteArray(text);
}

// Five numbered rows, the cursor after the 5.
const QByteArray kNumbered = "1\r\n2\r\n3\r\n4\r\n5";

// Keeps every reply the screen sends, one entry per answer call, so a test can check both the
// joined bytes and how many replies there were.
struct Answers : TerminalScreen::Observer {
    QList<QByteArray> said;
    void answer(const QByteArray& bytes) override { said.append(bytes); }
};

// The state after one feeding: the screen text, the cursor and the number of lines in the history.
struct Result {
    QString text;
    QPoint cursor;
    size_t history = 0;
};

// Measures a cell's code point with the same width function the screen uses, so the random test
// can require that a continuation cell follows a character two columns wide.
int terminalWidthOf(const vn::TerminalCell& cell)
{
    return vn::terminalWidth(cell.code);
}

// Builds a fresh terminal on each call so the two feedings share no state; fed byte by byte, UTF-8
// sequences and escape sequences are cut across calls, so the parser has to carry partial input
// from one feed to the next.
Result fed(const QByteArray& input, int cols, int rows, bool bytewise)
{
    Term t(cols, rows);
    if (bytewise) {
        for (const char c : input)
            t.feed(QByteArray(1, c));
    } else {
        t.feed(input);
    }
    return {t.text(), t.screen.cursor(), t.screen.history().size()};
}

// Checks the whole-stream result against the expected values, then requires the byte-at-a-time
// result to equal it; a negative history skips only the expected-count check, and the two feedings
// must still agree on it.
void compareFed(const QByteArray& input, int cols, int rows, const QString& text, QPoint cursor, int history)
{
    const Result whole = fed(input, cols, rows, false);
    QCOMPARE(whole.text, text);
    QCOMPARE(whole.cursor, cursor);
    if (history >= 0)
        QCOMPARE(whole.history, size_t(history));
    const Result bytes = fed(input, cols, rows, true);
    QCOMPARE(bytes.text, whole.text);
    QCOMPARE(bytes.cursor, whole.cursor);
    QCOMPARE(bytes.history, whole.history);
}

} // namespace

class TerminalControlsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row is fed to a 40x3 screen. In "G0 line drawing", ESC ( 0 puts the line-drawing set in
    // G0, so l q k show as ┌─┐; ESC ( B restores ASCII, the last q prints as itself, and the
    // cursor ends at column 4.
    void charsets_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QPoint>("cursor");
        QTest::newRow("G0 line drawing") << esc("\x1b(0lqk\x1b(Bq") << QStringLiteral("┌─┐q") << QPoint(4, 0);
        // The 32 bytes from _ through ~ each map to one narrow character, so the cursor ends at
        // column 32.
        QTest::newRow("every graphic") << esc("\x1b(0_`abcdefghijklmnopqrstuvwxyz{|}~")
                                       << QStringLiteral(" ◆▒␉␌␍␊°±␤␋┘┐┌└┼⎺⎻─⎼⎽├┤┴┬│≤≥π≠£·") << QPoint(32, 0);
        QTest::newRow("capitals unchanged") << esc("\x1b(0ABC") << QStringLiteral("ABC") << QPoint(3, 0);
        // G1 gets the line-drawing set, but nothing shifts it in, so q prints as q.
        QTest::newRow("G1 not invoked") << esc("\x1b)0q") << QStringLiteral("q") << QPoint(1, 0);
        // SO invokes G1 and SI returns to G0, so only the q between them is mapped; the a before
        // SO is typed before any shift.
        QTest::newRow("SO and SI") << esc("\x1b)0a\x0eq\x0fq") << QStringLiteral("a─q") << QPoint(3, 0);
        QTest::newRow("British pound") << esc("\x1b(A#\x1b(B#") << QStringLiteral("£#") << QPoint(2, 0);
        QTest::newRow("G2 and G3 change nothing shown") << esc("\x1b*0\x1b+0q") << QStringLiteral("q") << QPoint(1, 0);
        QTest::newRow("unknown set is ASCII") << esc("\x1b(0\x1b(<q") << QStringLiteral("q") << QPoint(1, 0);
        // Bytes outside the mapped range pass through unchanged; the wide character takes two
        // columns, leaving the cursor at 2.
        QTest::newRow("wide unchanged") << esc("\x1b(0\xe4\xb8\xad") << QStringLiteral("中") << QPoint(2, 0);
        // ESC 7 saves the G0 designation; ESC 8 brings it back after ESC ( B, so the final q draws
        // as a line.
        QTest::newRow("restore brings the set back") << esc("ab\x1b(0\x1b" "7\x1b(B\x1b" "8q")
                                                     << QStringLiteral("ab─") << QPoint(3, 0);
        QTest::newRow("restore brings ASCII back") << esc("\x1b" "7\x1b(0\x1b" "8q") << QStringLiteral("q")
                                                   << QPoint(1, 0);
        // The save also keeps the shift state: SI after the save is undone by the restore, so q is
        // read through G1.
        QTest::newRow("restore brings SO back") << esc("\x1b)0\x0e\x1b" "7\x0f\x1b" "8q") << QStringLiteral("─")
                                                << QPoint(1, 0);
        QTest::newRow("CSI s and u as well") << esc("\x1b(0\x1b[s\x1b(B\x1b[uq") << QStringLiteral("─")
                                             << QPoint(1, 0);
        QTest::newRow("RIS returns to ASCII") << esc("\x1b(0q\x1b" "cq") << QStringLiteral("q") << QPoint(1, 0);
        QTest::newRow("RIS ends SO") << esc("\x1b)0\x0e\x1b" "cq") << QStringLiteral("q") << QPoint(1, 0);
        // DECSTR resets the sets but keeps the screen, so the earlier q stays a line and the later
        // q is plain; RIS, in the rows above, also clears what was drawn.
        QTest::newRow("DECSTR returns to ASCII") << esc("\x1b(0q\x1b[!pq") << QStringLiteral("─q") << QPoint(2, 0);
        QTest::newRow("DECSTR ends SO") << esc("\x1b)0\x0e\x1b[!pq") << QStringLiteral("q") << QPoint(1, 0);
        // Entering 1049 saves the sets along with the cursor, and leaving restores them, so ESC (
        // B on the alternate screen is undone.
        QTest::newRow("1049 restores the sets") << esc("\x1b(0\x1b[?1049h\x1b(B\x1b[?1049lq") << QStringLiteral("─")
                                                << QPoint(1, 0);
    }

    void charsets()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, text);
        QFETCH(QPoint, cursor);
        // Three rows and no line feeds, so nothing may reach the history.
        compareFed(input, 40, 3, text, cursor, 0);
    }

    // Each stream is appended to kNumbered on a 10x5 screen; top and bottom are the 0-based
    // margins read afterwards. In "0 is the default", 0;0 means the full screen, CUP 5;1 reaches
    // row 4, and the LF there scrolls the whole screen, so "1" goes into the history and X lands
    // on the last row at (1,4).
    void scrollRegion_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<int>("history");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("bottom");
        // Bounds.
        QTest::newRow("0 is the default") << esc("\x1b[0;0r\x1b[5;1H\nX") << "2\n3\n4\n5\nX" << QPoint(1, 4) << 1 << 0 << 4;
        // An empty top counts as 1, so the region is rows 0 to 2; setting it homes the cursor to
        // (0,0).
        QTest::newRow("bottom alone") << esc("\x1b[;3r") << "1\n2\n3\n4\n5" << QPoint(0, 0) << 0 << 0 << 2;
        // A reversed pair leaves the full-screen region, so the LF still scrolls the whole screen,
        // as in the default row.
        QTest::newRow("reversed is ignored") << esc("\x1b[4;2r\x1b[5;1H\nX") << "2\n3\n4\n5\nX" << QPoint(1, 4) << 1
                                             << 0 << 4;
        // A one-line region is ignored outright, and the cursor is not homed: it stays after the 5
        // at (1,4).
        QTest::newRow("one line is ignored") << esc("\x1b[3;3r") << "1\n2\n3\n4\n5" << QPoint(1, 4) << 0 << 0 << 4;
        // Bottom 99 is cut to row 4, giving rows 1 to 4; the LF scrolls only those, so "2" is
        // dropped rather than kept, as the region does not start at row 0.
        QTest::newRow("beyond the screen is cut") << esc("\x1b[2;99r\x1b[5;1H\nX") << "1\n3\n4\n5\nX" << QPoint(1, 4)
                                                  << 0 << 1 << 4;
        QTest::newRow("top beyond the screen is ignored") << esc("\x1b[9;12r") << "1\n2\n3\n4\n5" << QPoint(1, 4) << 0
                                                          << 0 << 4;
        QTest::newRow("setting it homes") << esc("\x1b[2;4r") << "1\n2\n3\n4\n5" << QPoint(0, 0) << 0 << 1 << 3;
        // Index and reverse index at the edges.
        QTest::newRow("LF at the bottom") << esc("\x1b[2;4r\x1b[4;1H\nX") << "1\n3\n4\nX\n5" << QPoint(1, 3) << 0 << 1
                                          << 3;
        // With the region starting at row 0, the line scrolled off its top goes into the history,
        // while row 4 below the region keeps its 5.
        QTest::newRow("LF from the first row keeps the line") << esc("\x1b[1;4r\x1b[4;1H\nX") << "2\n3\n4\nX\n5"
                                                              << QPoint(1, 3) << 1 << 0 << 3;
        QTest::newRow("IND at the bottom") << esc("\x1b[2;4r\x1b[4;1H\x1b" "DX") << "1\n3\n4\nX\n5" << QPoint(1, 3)
                                           << 0 << 1 << 3;
        // NEL also returns to column 0, so X lands at column 0 although the cursor was at column
        // 2.
        QTest::newRow("NEL at the bottom") << esc("\x1b[2;4r\x1b[4;3H\x1b" "EX") << "1\n3\n4\nX\n5" << QPoint(1, 3)
                                           << 0 << 1 << 3;
        // Below the region an LF moves down to row 4 and, at the screen's bottom outside the
        // region, does not scroll; the second LF stays there and X overwrites the 5.
        QTest::newRow("LF below the region") << esc("\x1b[1;3r\x1b[4;1H\n\nX") << "1\n2\n3\n4\nX" << QPoint(1, 4) << 0
                                             << 0 << 2;
        // The region is rows 0 and 1 and the cursor is at column 8 of row 1: ab fills columns 8
        // and 9, c wraps, the region scrolls, "1" goes into the history and cd starts row 1.
        QTest::newRow("wrap at the bottom") << esc("\x1b[1;2r\x1b[2;9Habcd") << "2       ab\ncd\n3\n4\n5"
                                            << QPoint(2, 1) << 1 << 0 << 1;
        // RI at the top margin scrolls the region down: a blank row enters at row 1 and the 4 at
        // the region's bottom is lost.
        QTest::newRow("RI at the top") << esc("\x1b[2;4r\x1b[2;1H\x1bMX") << "1\nX\n2\n3\n5" << QPoint(1, 1) << 0 << 1
                                       << 3;
        // Above the region, RI only moves up one row, without scrolling.
        QTest::newRow("RI above the region") << esc("\x1b[3;4r\x1b[2;1H\x1bMX") << "X\n2\n3\n4\n5" << QPoint(1, 0)
                                             << 0 << 2 << 3;
        // At row 0 outside the region, RI neither moves nor scrolls, so X overwrites the 1.
        QTest::newRow("RI at the screen's top") << esc("\x1b[3;4r\x1b[1;1H\x1bMX") << "X\n2\n3\n4\n5" << QPoint(1, 0)
                                                << 0 << 2 << 3;
        // Lines inserted and deleted.
        QTest::newRow("IL inside") << esc("\x1b[2;4r\x1b[3;1H\x1b[LX") << "1\n2\nX\n3\n5" << QPoint(1, 2) << 0 << 1 << 3;
        // Nine lines are limited to rows 2 and 3, the rest of the region, which both become blank;
        // the cursor keeps column 1.
        QTest::newRow("IL more than fit") << esc("\x1b[2;4r\x1b[3;2H\x1b[9L") << "1\n2\n\n\n5" << QPoint(1, 2) << 0 << 1
                                          << 3;
        // IL and DL outside the region change nothing, so X simply overwrites the row's digit.
        QTest::newRow("IL below the region") << esc("\x1b[2;3r\x1b[5;1H\x1b[LX") << "1\n2\n3\n4\nX" << QPoint(1, 4)
                                             << 0 << 1 << 2;
        QTest::newRow("IL above the region") << esc("\x1b[2;3r\x1b[1;1H\x1b[LX") << "X\n2\n3\n4\n5" << QPoint(1, 0)
                                             << 0 << 1 << 2;
        // Deleting row 1 pulls rows 2 and 3 up and blanks row 3; the 5 below the region stays.
        QTest::newRow("DL inside") << esc("\x1b[2;4r\x1b[2;1H\x1b[M") << "1\n3\n4\n\n5" << QPoint(0, 1) << 0 << 1 << 3;
        // Unlike SU, a line removed by DL never goes into the history, even from row 0.
        QTest::newRow("DL on the first row keeps nothing") << esc("\x1b[1;4r\x1b[M") << "2\n3\n4\n\n5" << QPoint(0, 0)
                                                          << 0 << 0 << 3;
        QTest::newRow("DL outside") << esc("\x1b[2;3r\x1b[5;1H\x1b[M") << "1\n2\n3\n4\n5" << QPoint(0, 4) << 0 << 1
                                    << 2;
        // SU 2 moves the region's rows 2, 3, 4 up by two, leaving 4 and two blanks; the cursor
        // stays at the home set by DECSTBM.
        QTest::newRow("SU inside") << esc("\x1b[2;4r\x1b[2S") << "1\n4\n\n\n5" << QPoint(0, 0) << 0 << 1 << 3;
        // SU in a region starting at row 0 sends the scrolled line into the history.
        QTest::newRow("SU from the first row keeps lines") << esc("\x1b[1;4r\x1b[S") << "2\n3\n4\n\n5" << QPoint(0, 0)
                                                           << 1 << 0 << 3;
        QTest::newRow("SD inside") << esc("\x1b[2;4r\x1b[T") << "1\n\n2\n3\n5" << QPoint(0, 0) << 0 << 1 << 3;
        // Origin mode.
        QTest::newRow("origin homes to the region") << esc("\x1b[2;4r\x1b[?6hX") << "1\nX\n3\n4\n5" << QPoint(1, 1) << 0
                                                    << 1 << 3;
        // In origin mode CUP 2;3 counts from the region's top: row 1+1 = 2, column 2, and X leaves
        // the cursor at (3,2).
        QTest::newRow("origin CUP") << esc("\x1b[2;4r\x1b[?6h\x1b[2;3HX") << "1\n2\n3 X\n4\n5" << QPoint(3, 2) << 0
                                    << 1 << 3;
        // Row 9 is clamped to the region's bottom margin, row 3.
        QTest::newRow("origin CUP stays inside") << esc("\x1b[2;4r\x1b[?6h\x1b[9;1HX") << "1\n2\n3\nX\n5"
                                                 << QPoint(1, 3) << 0 << 1 << 3;
        // VPA 3 is also relative: row 1+2 = 3.
        QTest::newRow("origin VPA") << esc("\x1b[2;4r\x1b[?6h\x1b[3dX") << "1\n2\n3\nX\n5" << QPoint(1, 3) << 0 << 1
                                    << 3;
        QTest::newRow("origin off is absolute") << esc("\x1b[2;4r\x1b[?6h\x1b[?6l\x1b[1;1HX") << "X\n2\n3\n4\n5"
                                                << QPoint(1, 0) << 0 << 1 << 3;
        // DECSC saves origin mode, so after the restore ESC [ H goes to the region's top rather
        // than row 0.
        QTest::newRow("origin survives DECSC") << esc("\x1b[2;4r\x1b[?6h\x1b" "7\x1b[?6l\x1b" "8\x1b[HX")
                                               << "1\nX\n3\n4\n5" << QPoint(1, 1) << 0 << 1 << 3;
        // Starting inside the region, CUU stops at the top margin; starting above it, as in the
        // next row, it stops at row 0.
        QTest::newRow("CUU stops at the top margin") << esc("\x1b[3;5r\x1b[4;1H\x1b[9AX") << "1\n2\nX\n4\n5"
                                                     << QPoint(1, 2) << 0 << 2 << 4;
        QTest::newRow("CUU above the region") << esc("\x1b[3;5r\x1b[2;1H\x1b[9AX") << "X\n2\n3\n4\n5" << QPoint(1, 0)
                                              << 0 << 2 << 4;
        QTest::newRow("CUD stops at the bottom margin") << esc("\x1b[1;3r\x1b[2;1H\x1b[9BX") << "1\n2\nX\n4\n5"
                                                        << QPoint(1, 2) << 0 << 0 << 2;
        // DECALN fills every cell with E, resets the region to the full screen and homes the
        // cursor.
        QTest::newRow("DECALN fills and resets") << esc("\x1b[2;3r\x1b#8")
                                                 << "EEEEEEEEEE\nEEEEEEEEEE\nEEEEEEEEEE\nEEEEEEEEEE\nEEEEEEEEEE"
                                                 << QPoint(0, 0) << 0 << 0 << 4;
        // RIS clears the screen as well as the region.
        QTest::newRow("RIS resets") << esc("\x1b[2;3r\x1b" "c") << "" << QPoint(0, 0) << 0 << 0 << 4;
        // DECSTR resets the region but keeps the text and the cursor, which stays at (3,2) from
        // CUP 3;4.
        QTest::newRow("DECSTR resets") << esc("\x1b[2;3r\x1b[3;4H\x1b[!p") << "1\n2\n3\n4\n5" << QPoint(3, 2) << 0
                                       << 0 << 4;
    }

    void scrollRegion()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, text);
        QFETCH(QPoint, cursor);
        QFETCH(int, history);
        QFETCH(int, top);
        QFETCH(int, bottom);
        compareFed(kNumbered + input, 10, 5, text, cursor, history);
        // A second terminal gives access to the margins, which compareFed does not return.
        Term t(10, 5);
        t.feed(kNumbered + input);
        QCOMPARE(t.screen.scrollTop(), top);
        QCOMPARE(t.screen.scrollBottom(), bottom);
    }

    void regionKeepsHistoryAndStatusLine()
    {
        // A status line reserved at the bottom while lines scroll above it,
        // as apt's progress does: the status line stays, the lines that leave
        // the top go into the history in order.
        Term t(20, 4);
        // The region is rows 0 to 2, status is written on row 3 below it, and the cursor goes back
        // to the top.
        t.feed("\x1b[1;3r\x1b[4;1Hstatus\x1b[1;1H");
        for (int i = 0; i < 12; ++i)
            t.feed("line " + QByteArray::number(i) + "\r\n");
        QCOMPARE(t.text(), QStringLiteral("line 10\nline 11\n\nstatus"));
        QCOMPARE(t.screen.history().size(), size_t(10));
        for (int i = 0; i < 10; ++i)
            QCOMPARE(Term::lineText(t.screen.history()[size_t(i)]), QStringLiteral("line %1").arg(i));
        // On the alternate screen nothing goes into the history.
        t.feed("\x1b[?1049h\x1b[1;3r\x1b[3;1H\n\n\n");
        QCOMPARE(t.screen.history().size(), size_t(10));
    }

    void resizeResetsRegion()
    {
        Term t(10, 5);
        t.feed("\x1b[2;4r");
        // A resize sets the region to the new full height, so the bottom becomes row 5 of 6.
        t.screen.resize(12, 6);
        QCOMPARE(t.screen.scrollTop(), 0);
        QCOMPARE(t.screen.scrollBottom(), 5);
    }

    // Each row is fed to a 6x3 screen; pendingWrap tells whether the cursor sits on the last
    // column waiting to wrap. In "wide", 中 takes columns 0 and 1, | column 2, and the cursor ends
    // at 3.
    void widths_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<bool>("pendingWrap");
        QTest::newRow("wide") << esc("\xe4\xb8\xad|") << QStringLiteral("中|") << QPoint(3, 0) << false;
        QTest::newRow("emoji") << esc("\xf0\x9f\x98\x80|") << QStringLiteral("😀|") << QPoint(3, 0) << false;
        // The snowman without a selector is one column wide, so | lands at column 1.
        QTest::newRow("emoji in text presentation") << esc("\xe2\x98\x83|") << QStringLiteral("☃|") << QPoint(2, 0)
                                                    << false;
        QTest::newRow("ambiguous is narrow") << esc("\xc2\xb1\xe2\x94\x80|") << QStringLiteral("±─|") << QPoint(3, 0)
                                             << false;
        // A combining mark joins the cell before it and does not move the cursor.
        QTest::newRow("combining joins") << esc("e\xcc\x81x") << QStringLiteral("e\u0301x") << QPoint(2, 0) << false;
        // A cell keeps only the first mark; the second is dropped.
        QTest::newRow("second mark dropped") << esc("e\xcc\x81\xcc\x82x") << QStringLiteral("e\u0301x")
                                             << QPoint(2, 0) << false;
        QTest::newRow("mark on wide") << esc("\xe4\xb8\xad\xcc\x81x") << QStringLiteral("中\u0301x") << QPoint(3, 0)
                                      << false;
        // A mark with no cell before it is dropped.
        QTest::newRow("mark at the start dropped") << esc("\xcc\x81x") << QStringLiteral("x") << QPoint(1, 0) << false;
        // The zero-width space takes no column: b lands at column 1 and the cursor at 2.
        QTest::newRow("zero-width space") << esc("a\xe2\x80\x8b" "b") << QStringLiteral("a\u200bb") << QPoint(2, 0)
                                          << false;
        // The variation selector joins the snowman without widening it; | stays at column 1.
        QTest::newRow("variation selector") << esc("\xe2\x98\x83\xef\xb8\x8f|") << QStringLiteral("☃\ufe0f|")
                                            << QPoint(2, 0) << false;
        // At column 5 only one column is left, so the wide character wraps and takes columns 0 and
        // 1 of row 1.
        QTest::newRow("wide at the end wraps") << esc("abcde\xe4\xb8\xad") << QStringLiteral("abcde\n中")
                                               << QPoint(2, 1) << false;
        QTest::newRow("emoji at the end wraps") << esc("abcde\xf0\x9f\x98\x80") << QStringLiteral("abcde\n😀")
                                                << QPoint(2, 1) << false;
        // Columns 4 and 5 hold the wide character; the cursor stays on the last column with a wrap
        // pending.
        QTest::newRow("wide fills the last two") << esc("abcd\xe4\xb8\xad") << QStringLiteral("abcd中")
                                                 << QPoint(5, 0) << true;
        // The mark attaches to f and leaves the pending wrap in place.
        QTest::newRow("mark joins the last column") << esc("abcdef\xcc\x81") << QStringLiteral("abcdef\u0301")
                                                    << QPoint(5, 0) << true;
        QTest::newRow("mark after a wide at the end") << esc("abcd\xe4\xb8\xad\xcc\x81")
                                                      << QStringLiteral("abcd中\u0301") << QPoint(5, 0) << true;
        // The zero-width space joins f without taking a column or clearing the pending wrap, so g
        // then wraps to row 1.
        QTest::newRow("zero-width at the end stays") << esc("abcdef\xe2\x80\x8bg") << QStringLiteral("abcdef\u200b\ng")
                                                     << QPoint(1, 1) << false;
        // With autowrap off nothing wraps: the wide character stays on row 0 and the cursor ends
        // on the last column with no wrap pending.
        QTest::newRow("wide without autowrap") << esc("\x1b[?7labcde\xe4\xb8\xad") << QStringLiteral("abcde中")
                                               << QPoint(5, 0) << false;
        // Writing over the right half blanks the left half, so the row reads as a space then x.
        QTest::newRow("second half written over") << esc("\xe4\xb8\xad\x1b[Dx") << QStringLiteral(" x")
                                                  << QPoint(2, 0) << false;
        // Writing over the left half clears the continuation after it, so | lands in column 1.
        QTest::newRow("first half written over") << esc("\xe4\xb8\xad\rx|") << QStringLiteral("x|") << QPoint(2, 0)
                                                 << false;
        // A byte that is not valid UTF-8 becomes U+FFFD, one column wide.
        QTest::newRow("invalid byte") << esc("a\xff" "b") << QStringLiteral("a\ufffdb") << QPoint(3, 0) << false;
    }

    void widths()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, text);
        QFETCH(QPoint, cursor);
        QFETCH(bool, pendingWrap);
        compareFed(input, 6, 3, text, cursor, 0);
        Term t(6, 3);
        t.feed(input);
        QCOMPARE(t.screen.pendingWrap(), pendingWrap);
        // No orphaned half: every continuation follows a wide character.
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 6; ++c) {
                if (t.cell(c, r).continuation)
                    QVERIFY(c > 0 && !t.cell(c - 1, r).continuation);
            }
        }
    }

    // feedText takes UTF-16: a high surrogate at the end of one call is held until the low
    // surrogate comes in the next, and the pair makes one wide cell.
    void surrogatesCutBetweenRuns()
    {
        Term t(6, 2);
        const QString emoji = QStringLiteral("😀");
        t.parser.feedText(QStringView(emoji).first(1));
        t.parser.feedText(QStringView(emoji).sliced(1));
        QCOMPARE(t.cell(0, 0).code, 0x1f600U);
        QCOMPARE(t.screen.cursor(), QPoint(2, 0));
        // A lone half stands for what cannot be read.
        Term lone(6, 2);
        lone.parser.feedText(QStringView(emoji).first(1));
        lone.parser.feedText(u"x");
        lone.parser.feedText(QStringView(emoji).sliced(1));
        QCOMPARE(lone.text(), QStringLiteral("\ufffdx\ufffd"));
    }

    // Fed to a 6x2 screen. In "pushes off the end", X pushes the line right and the f at the last
    // column is lost.
    void insertMode_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<bool>("pendingWrap");
        QTest::newRow("shifts right") << esc("abc\r\x1b[4hXY") << QStringLiteral("XYabc") << QPoint(2, 0) << false;
        QTest::newRow("pushes off the end") << esc("abcdef\r\x1b[4hX") << QStringLiteral("Xabcde") << QPoint(1, 0)
                                            << false;
        QTest::newRow("wide") << esc("abc\r\x1b[4h\xe4\xb8\xad") << QStringLiteral("中abc") << QPoint(2, 0) << false;
        QTest::newRow("replace again") << esc("abc\r\x1b[4h\x1b[4lXY") << QStringLiteral("XYc") << QPoint(2, 0)
                                       << false;
        // At the last column insert mode has nothing to shift; X takes that column and leaves a
        // wrap pending.
        QTest::newRow("at the last column") << esc("abcde\x1b[4hX") << QStringLiteral("abcdeX") << QPoint(5, 0) << true;
        // After RIS insert mode is off, so X replaces a.
        QTest::newRow("RIS ends it") << esc("\x1b[4h\x1b" "cab\rX") << QStringLiteral("Xb") << QPoint(1, 0) << false;
    }

    void insertMode()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, text);
        QFETCH(QPoint, cursor);
        QFETCH(bool, pendingWrap);
        compareFed(input, 6, 2, text, cursor, 0);
        Term t(6, 2);
        t.feed(input);
        QCOMPARE(t.screen.pendingWrap(), pendingWrap);
    }

    // The cursor in each row is where it ends after writing X, and X is checked one column to its
    // left. In the first row the save keeps bold red; CUP 2;3 puts the cursor at (2,1), so X lands
    // at column 2 and the cursor ends at (3,1).
    void saveRestore_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<QColor>("foreground");
        QTest::addColumn<bool>("bold");
        const QColor none;
        QTest::newRow("DECSC keeps the pen") << esc("\x1b[1;31m\x1b[2;3H\x1b" "7\x1b[0m\x1b[H\x1b" "8X") << QPoint(3, 1)
                                             << ansiColor(1) << true;
        QTest::newRow("CSI s keeps the pen") << esc("\x1b[32m\x1b[s\x1b[0m\x1b[uX") << QPoint(1, 0) << ansiColor(2)
                                             << false;
        // ESC 8 with nothing saved homes the cursor and gives the default pen, here an invalid
        // QColor and no bold.
        QTest::newRow("restore without a save") << esc("\x1b[31m\x1b[2;3H\x1b" "8X") << QPoint(1, 0) << none << false;
        // 1049 saves the pen on entry, so the SGR 0 given on the alternate screen is undone on
        // exit.
        QTest::newRow("1049 brings the pen back") << esc("\x1b[33m\x1b[?1049h\x1b[0m\x1b[?1049lX") << QPoint(1, 0)
                                                  << ansiColor(3) << false;
        // 1047 only switches screens, so the pen reset there is still in force when X is written.
        QTest::newRow("1047 keeps the pen") << esc("\x1b[33m\x1b[?1047h\x1b[0m\x1b[?1047lX") << QPoint(1, 0) << none
                                            << false;
        // 1048 saves and restores only the cursor: (1,1) is brought back after ESC [ H, and X
        // moves it to (2,1).
        QTest::newRow("1048 saves and restores") << esc("\x1b[2;2H\x1b[?1048h\x1b[H\x1b[?1048lX") << QPoint(2, 1)
                                                 << none << false;
    }

    void saveRestore()
    {
        QFETCH(QByteArray, input);
        QFETCH(QPoint, cursor);
        QFETCH(QColor, foreground);
        QFETCH(bool, bold);
        Term t(10, 4);
        t.feed(input);
        QCOMPARE(t.screen.cursor(), cursor);
        // Every row's cursor ends at column 1 or more, so this column is never negative.
        const QPoint at(cursor.x() - 1, cursor.y());
        QCOMPARE(t.cell(at.x(), at.y()).code, U'X');
        QCOMPARE(t.cell(at.x(), at.y()).foreground(), foreground);
        QCOMPARE(t.cell(at.x(), at.y()).bold, bold);
    }

    // Replies are 1-based row;column. After ten letters on a 10-column screen the cursor waits on
    // column 9, reported as 10; in origin mode the row counts from the region's top.
    void cursorPositionReport_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("home") << esc("\x1b[6n") << QByteArray("\x1b[1;1R");
        QTest::newRow("moved") << esc("\x1b[3;4H\x1b[6n") << QByteArray("\x1b[3;4R");
        QTest::newRow("pending wrap") << esc("abcdefghij\x1b[6n") << QByteArray("\x1b[1;10R");
        QTest::newRow("origin mode") << esc("\x1b[2;4r\x1b[?6h\x1b[2;3H\x1b[6n") << QByteArray("\x1b[2;3R");
        // Only CSI 6 n gets an answer; CSI 5 n and the ? form get none.
        QTest::newRow("status report unanswered") << esc("\x1b[5n") << QByteArray();
        QTest::newRow("private form unanswered") << esc("\x1b[?6n") << QByteArray();
        // A sequence without its final byte waits for more input, so nothing is answered yet.
        QTest::newRow("split") << esc("\x1b[6") << QByteArray();
    }

    void cursorPositionReport()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, answer);
        Term t(10, 5);
        Answers answers;
        // The observer is attached before feeding so replies sent during the feed reach it.
        t.screen.setObserver(&answers);
        t.feed(input);
        QCOMPARE(answers.said.join(), answer);
        // A joined empty list would also match a reply of no bytes, so the count is checked as
        // well.
        QCOMPARE(answers.said.size(), answer.isEmpty() ? 0 : 1);
    }

    // Each row is fed to a 10x3 screen with the history left unchecked.
    void otherSequences_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QPoint>("cursor");
        // The line-size sequences are read and leave no mark: a and b stay next to each other.
        QTest::newRow("line marks read") << esc("a\x1b#3\x1b#4\x1b#5\x1b#6" "b") << QStringLiteral("ab") << QPoint(2, 0);
        // REP repeats the last printed character: one a plus three more.
        QTest::newRow("REP") << esc("a\x1b[3b") << QStringLiteral("aaaa") << QPoint(4, 0);
        // REP repeats the character as shown, here the mapped line, not the q that was received.
        QTest::newRow("REP of a graphic") << esc("\x1b(0q\x1b[2b") << QStringLiteral("───") << QPoint(3, 0);
        // Each wide repeat takes two columns: 3 x 2 = 6.
        QTest::newRow("REP of a wide") << esc("\xe4\xb8\xad\x1b[2b") << QStringLiteral("中中中") << QPoint(6, 0);
        QTest::newRow("REP with nothing before") << esc("\x1b[3b") << QString() << QPoint(0, 0);
        // 1 + 12 = 13 letters on 10 columns wrap to three on row 1.
        QTest::newRow("REP wraps") << esc("\x1b[?7ha\x1b[12b") << QStringLiteral("aaaaaaaaaa\naaa") << QPoint(3, 1);
        // All stops are cleared, HTS sets one at column 3, and a tab from column 0 stops there.
        QTest::newRow("tab stop set") << esc("\x1b[3g\x1b[1;4H\x1bH\r\tX") << QStringLiteral("   X") << QPoint(4, 0);
        // With no stops, a tab goes to the last column.
        QTest::newRow("no tab stops") << esc("\x1b[3g\tX") << QStringLiteral("         X") << QPoint(9, 0);
        // CSI g at column 8 clears that stop, so the tab from column 0 goes on to column 9.
        QTest::newRow("tab stop cleared") << esc("\x1b[1;9H\x1b[g\r\tX") << QStringLiteral("         X")
                                          << QPoint(9, 0);
        QTest::newRow("back tab") << esc("\x1b[1;10H\x1b[ZX") << QStringLiteral("        X") << QPoint(9, 0);
        // CHT 2: the first tab stops at column 8, the second at the last column.
        QTest::newRow("forward tabs") << esc("\x1b[2IX") << QStringLiteral("         X") << QPoint(9, 0);
        // VT and FF move down a row without returning to column 0, so each letter is one column
        // right of the one before.
        QTest::newRow("VT and FF feed lines") << esc("a\x0b" "b\x0c" "c") << QStringLiteral("a\n b\n  c")
                                              << QPoint(3, 2);
        // The DCS string is dropped up to its ST, and x prints at column 0.
        QTest::newRow("DCS dropped") << esc("\x1bP+q544e\x1b\\x") << QStringLiteral("x") << QPoint(1, 0);
        QTest::newRow("marker other than ? ignored") << esc("\x1b[>4;1mx\x1b[>c") << QStringLiteral("x")
                                                     << QPoint(1, 0);
        QTest::newRow("intermediate ignored") << esc("ab\x1b[2 q\x1b[1\"p") << QStringLiteral("ab") << QPoint(2, 0);
        QTest::newRow("ESC % G read") << esc("\x1b%Gx") << QStringLiteral("x") << QPoint(1, 0);
    }

    void otherSequences()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, text);
        QFETCH(QPoint, cursor);
        // A negative history tells compareFed not to check the count.
        compareFed(input, 10, 3, text, cursor, -1);
    }

    void reverseVideo()
    {
        Term t(10, 2);
        t.feed("\x1b[7mA\x1b[27mB\x1b[7mC\x1b[0mD");
        QVERIFY(t.cell(0, 0).inverse);
        QVERIFY(!t.cell(1, 0).inverse);
        QVERIFY(t.cell(2, 0).inverse);
        QVERIFY(!t.cell(3, 0).inverse);
        // It is a look of its own: the history keeps it.
        t.feed("\x1b[2;1H\n\n");
        QVERIFY(t.screen.history()[0].at(0).inverse);
        QVERIFY(!t.screen.history()[0].at(1).inverse);
        QVERIFY(!t.screen.reverseScreen());
        // DECSCNM is a flag of the whole screen, apart from the cells' own inverse, and RIS turns
        // it off.
        t.feed("\x1b[?5h");
        QVERIFY(t.screen.reverseScreen());
        t.feed("\x1b[?5l");
        QVERIFY(!t.screen.reverseScreen());
        t.feed("\x1b[?5h\x1b" "c");
        QVERIFY(!t.screen.reverseScreen());
    }

    void mixedStreamsKeepTheGridWhole()
    {
        // Pieces of everything above in random order, sizes and splits: the
        // cursor stays on the grid, the region inside it, every continuation
        // follows a wide character, and the history keeps its bound.
        static const QList<QByteArray> pieces{
            "abc", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "e\xcc\x81", "\xe2\x80\x8b", "\r\n", "\n", "\x1bM",
            "\x1b" "D", "\x1b" "E", "\x1b[2;5r", "\x1b[r", "\x1b[?6h", "\x1b[?6l", "\x1b[4h", "\x1b[4l", "\x1b(0", "\x1b(B",
            "\x1b)0", "\x0e", "\x0f", "\x1b" "7", "\x1b" "8", "\x1b[3L", "\x1b[2M", "\x1b[2S", "\x1b[T", "\x1b[5@",
            "\x1b[3P", "\x1b[4X", "\x1b[K", "\x1b[1J", "\x1b[9;9H", "\x1b[3b", "\x1b#8", "\x1b#6", "\x1b[?1049h",
            "\x1b[?1049l", "\x1b[?7l", "\x1b[?7h", "\x1b[44m", "\x1b[0m", "\x1b[7m", "\x1bH", "\x1b[3g", "\t",
            "\x1b[Z", "\x1b[6n", "\x1b" "c", "\x1b[!p", "\x1b[2;3r\x1b[?6h\x1b[99;99H"};
        // Fixed seeds make every run the same, and the seed is named when a failure is reported.
        for (quint32 seed = 1; seed <= 40; ++seed) {
            QRandomGenerator random(seed);
            // Sizes run from 2 to 13 columns and 1 to 8 rows, so one-row screens are covered.
            Term t(2 + random.bounded(12), 1 + random.bounded(8));
            Answers answers;
            // Some pieces ask for a position report; the observer takes the replies.
            t.screen.setObserver(&answers);
            QByteArray stream;
            for (int i = 0; i < 400; ++i)
                stream += pieces.at(random.bounded(int(pieces.size())));
            // Chunks of 1 to 7 bytes cut sequences at random places, and about one chunk in fifty
            // is followed by a resize.
            for (qsizetype at = 0; at < stream.size();) {
                const qsizetype n = 1 + random.bounded(7);
                t.feed(stream.mid(at, n));
                at += n;
                if (random.bounded(50) == 0)
                    t.screen.resize(2 + random.bounded(12), 1 + random.bounded(8));
                const QPoint c = t.screen.cursor();
                QVERIFY(c.x() >= 0 && c.x() < t.screen.cols() && c.y() >= 0 && c.y() < t.screen.rows());
                // Either the margins span at least two rows or the region is the full-screen
                // default; the second case covers a one-row screen, where top and bottom are both
                // 0.
                QVERIFY((t.screen.scrollTop() >= 0 && t.screen.scrollTop() < t.screen.scrollBottom())
                        || (t.screen.scrollTop() == 0 && t.screen.scrollBottom() == t.screen.rows() - 1));
                QVERIFY(t.screen.scrollBottom() < t.screen.rows());
            }
            for (int r = 0; r < t.screen.rows(); ++r) {
                // Every line must hold exactly as many cells as there are columns, even after
                // resizes.
                QCOMPARE(t.screen.line(r).size(), t.screen.cols());
                for (int col = 0; col < t.screen.cols(); ++col) {
                    if (t.cell(col, r).continuation)
                        QVERIFY2(col > 0 && terminalWidthOf(t.cell(col - 1, r)) == 2,
                                 qPrintable(QStringLiteral("seed %1 row %2 col %3").arg(seed).arg(r).arg(col)));
                }
            }
            // The history never grows past its fixed limit.
            QVERIFY(t.screen.history().size() <= size_t(TerminalScreen::kHistoryLimit));
            // Each document row is read once to check that reading it works; the result is not
            // used.
            for (int row = 0; row < t.screen.documentRows(); ++row)
                (void)t.screen.documentLine(row);
        }
    }

    void markerSgrLeavesThePen()
    {
        Term t(10, 2);
        // A CSI with the > marker is ignored, so the 1 in it does not turn on bold and the red pen
        // set before it stays.
        t.feed("\x1b[31m\x1b[>4;1mx");
        QCOMPARE(t.cell(0, 0).foreground(), ansiColor(1));
        QVERIFY(!t.cell(0, 0).bold);
    }
};

// Runs the tests without creating a QApplication.
QTEST_APPLESS_MAIN(TerminalControlsTest)
#include "TerminalControlsTest.moc"
