/*
 * Checks through Qt Test that a TerminalScreen driven by Term's parser turns input into the
 * expected grid, cursor, pending-wrap flag, pen, history and mode flags. Most streams in
 * streams_data are fed whole, then split at every byte, then one byte at a time, and sameCells
 * demands identical state each way, so parser and decoder state must carry across feed calls.
 * Other slots cover wide cells, SGR colours and the palette, erase with the pen's background, caps
 * on oversized OSC and CSI buffers, the history limit, the alternate screen, resizing, codec
 * choice and reset. Term comes from the support header; tests reach its screen and parser members
 * and read results through text, row and cell.
 */
#include "TerminalTestSupport.h"

#include "ui/views/AnsiState.h"

#include <QTest>

using vn::TerminalCell;
using vn::TerminalLine;
using vn::TerminalScreen;
using vn::ansiColor;
using vn::test::Term;

namespace {

// Equal when the visible lines, cursor, pending wrap, pen attributes, alternate-screen flag and
// every history line match. Autowrap, cursor visibility and the saved cursor are not compared.
bool sameCells(const TerminalScreen& a, const TerminalScreen& b)
{
    // History sizes are checked here first, so the loop below can index both histories with the
    // same bound.
    if (a.lines() != b.lines() || a.cursor() != b.cursor() || a.pendingWrap() != b.pendingWrap()
        || a.history().size() != b.history().size() || !(a.attributes() == b.attributes())
        || a.alternateScreen() != b.alternateScreen())
        return false;
    for (size_t i = 0; i < a.history().size(); ++i) {
        if (a.history()[i] != b.history()[i])
            return false;
    }
    return true;
}

// Builds a QByteArray from a C string. That constructor stops at the first NUL, so no stream in
// these tables can carry a NUL byte.
QByteArray esc(const char* s)
{
    return QByteArray(s);
}

} // namespace

// Each slot named with _data fills the rows for the slot of the same name without the suffix, and
// QTest runs that slot once per row.
class TerminalScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A default-constructed screen is 120 columns by 32 rows, with every cell equal to blankCell
    // and no history.
    void startState()
    {
        TerminalScreen screen;
        QCOMPARE(screen.cols(), 120);
        QCOMPARE(screen.rows(), 32);
        QCOMPARE(screen.cursor(), QPoint(0, 0));
        QVERIFY(screen.autowrap());
        QVERIFY(screen.cursorVisible());
        QVERIFY(!screen.alternateScreen());
        QVERIFY(screen.history().empty());
        QCOMPARE(screen.lines().size(), 32);
        for (const TerminalLine& line : screen.lines()) {
            QCOMPARE(line.size(), 120);
            for (const TerminalCell& cell : line)
                QVERIFY(cell == TerminalScreen::blankCell());
        }
    }

    // The screen column is Term::text(), which drops blanks after the last printed cell of a row
    // and blank rows after the last printed row. An empty screen therefore reads as "", while
    // leading spaces are kept. Cursor points are (column, row). pendingWrap is true when a glyph
    // has filled the last column and the cursor is waiting on it. The streams slot runs every row
    // on 4 rows.
    void streams_data()
    {
        QTest::addColumn<int>("cols");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<bool>("pendingWrap");

        // Controls.
        QTest::newRow("cr overwrites") << 10 << esc("ab\rX") << "Xb" << QPoint(1, 0) << false;
        // LF moves down but keeps the column: 'a' leaves the cursor at column 1, so 'b' lands at
        // (1,1) and the cursor ends at (2,1).
        QTest::newRow("lf keeps column") << 10 << esc("a\nb") << "a\n b" << QPoint(2, 1) << false;
        QTest::newRow("crlf") << 10 << esc("a\r\nb") << "a\nb" << QPoint(1, 1) << false;
        // Three backspaces from column 2 stop at column 0 and go no further left, so X overwrites
        // 'a'.
        QTest::newRow("backspace") << 10 << esc("ab\b\b\bX") << "Xb" << QPoint(1, 0) << false;
        // Tab stops sit every 8 columns, so the 'x' lands at column 8.
        QTest::newRow("tab 0 to 8") << 20 << esc("\tx") << "        x" << QPoint(9, 0) << false;
        QTest::newRow("tab 8 to 16") << 20 << esc("\t\tx") << "                x" << QPoint(17, 0) << false;
        // At 10 columns the first tab reaches 8, the second stops at the last column 9 and the
        // third stays there. 'x' is printed at 9 and leaves a pending wrap.
        QTest::newRow("tab stops at last col") << 10 << esc("\t\t\tx") << "         x" << QPoint(9, 0) << true;
        // BEL, SOH, SO and SI print nothing. The literal is split before "b" so the hex escape
        // cannot take in the 'b' as a further digit.
        QTest::newRow("other c0 ignored") << 10 << esc("a\x07\x01\x0e\x0f""b") << "ab" << QPoint(2, 0) << false;
        // Wrapping.
        QTest::newRow("exactly cols") << 5 << esc("abcde") << "abcde" << QPoint(4, 0) << true;
        // The sixth glyph on a 5-column row carries out the pending wrap before it is printed.
        QTest::newRow("wraps on next") << 5 << esc("abcdef") << "abcde\nf" << QPoint(1, 1) << false;
        QTest::newRow("cr cancels wrap") << 5 << esc("abcde\rX") << "Xbcde" << QPoint(1, 0) << false;
        // An SGR sequence leaves the pending wrap in place, while a cursor move clears it. In the
        // next row, CUF is clamped at column 4, 'f' overwrites 'e' and the wrap is pending again.
        QTest::newRow("sgr keeps wrap") << 5 << esc("abcde\x1b[1mf") << "abcde\nf" << QPoint(1, 1) << false;
        QTest::newRow("cursor move clears wrap") << 5 << esc("abcde\x1b[Cf") << "abcdf" << QPoint(4, 0) << true;
        // With DECAWM off, each glyph after the last column overwrites that column, so 'g' is the
        // one that stays.
        QTest::newRow("autowrap off") << 5 << esc("\x1b[?7labcdefg") << "abcdg" << QPoint(4, 0) << false;
        QTest::newRow("autowrap back on") << 5 << esc("\x1b[?7l\x1b[?7habcdef") << "abcde\nf" << QPoint(1, 1) << false;
        // Wide characters.
        QTest::newRow("wide") << 10 << esc("\xe4\xb8\xad" "a") << "\u4e2da" << QPoint(3, 0) << false;
        // A wide glyph that would start in the last column wraps as a whole and fills columns 0
        // and 1 of the next row.
        QTest::newRow("wide meets last col") << 5 << esc("abcd\xe4\xb8\xad") << "abcd\n\u4e2d" << QPoint(2, 1) << false;
        QTest::newRow("wide, autowrap off") << 5 << esc("\x1b[?7labcd\xe4\xb8\xad") << "abcd\u4e2d" << QPoint(4, 0) << false;
        // A wide glyph starting at column 3 fills columns 3 and 4. The cursor stays at 4 with a
        // wrap pending.
        QTest::newRow("wide fills last two") << 5 << esc("abc\xe4\xb8\xad") << "abc\u4e2d" << QPoint(4, 0) << true;
        // The four-byte UTF-8 sequence is one code point and takes two columns, so '!' lands at
        // column 2.
        QTest::newRow("outside bmp") << 10 << esc("\xf0\x9f\x98\x80!") << QString::fromUtf8("\xf0\x9f\x98\x80!") << QPoint(3, 0) << false;
        QTest::newRow("full-width form") << 10 << esc("\xef\xbc\xa1") << "\uff21" << QPoint(2, 0) << false;
        // Cursor movement.
        QTest::newRow("up clamps") << 10 << esc("\n\n\x1b[5A") << "" << QPoint(0, 0) << false;
        QTest::newRow("down clamps") << 10 << esc("\x1b[9B") << "" << QPoint(0, 3) << false;
        QTest::newRow("right clamps") << 10 << esc("\x1b[99C") << "" << QPoint(9, 0) << false;
        QTest::newRow("left") << 10 << esc("abcd\x1b[2D") << "abcd" << QPoint(2, 0) << false;
        QTest::newRow("left default 1") << 10 << esc("abcd\x1b[D") << "abcd" << QPoint(3, 0) << false;
        // CNL and CPL move by the given count and also return to column 0.
        QTest::newRow("next line") << 10 << esc("ab\x1b[2E") << "ab" << QPoint(0, 2) << false;
        QTest::newRow("previous line") << 10 << esc("\n\n\nab\x1b[F") << "\n\n\nab" << QPoint(0, 2) << false;
        // CHA is 1-based: 5 selects column 4. After 'x' is printed there, the cursor sits at 5.
        QTest::newRow("column") << 10 << esc("\x1b[5Gx") << "    x" << QPoint(5, 0) << false;
        // A parameter of 0 counts as 1, as it does for CUP 0;0 below.
        QTest::newRow("column 0 is 1") << 10 << esc("abc\x1b[0Gx") << "xbc" << QPoint(1, 0) << false;
        QTest::newRow("home") << 10 << esc("abc\x1b[H") << "abc" << QPoint(0, 0) << false;
        QTest::newRow("home 0;0") << 10 << esc("abc\n\x1b[0;0H") << "abc" << QPoint(0, 0) << false;
        // Row 3 becomes index 2, and column 200 is clamped to the last column, 9.
        QTest::newRow("position clamps") << 10 << esc("\x1b[3;200H") << "" << QPoint(9, 2) << false;
        QTest::newRow("position f") << 10 << esc("\x1b[2;3fx") << "\n  x" << QPoint(3, 1) << false;
        // CUP with only a row moves to column 0 of that row. VPA below changes the row and keeps
        // column 2.
        QTest::newRow("row only") << 10 << esc("ab\x1b[3H") << "ab" << QPoint(0, 2) << false;
        QTest::newRow("vertical position") << 10 << esc("ab\x1b[3dx") << "ab\n\n  x" << QPoint(3, 2) << false;
        // Erasing.
        QTest::newRow("erase display keeps cursor") << 10 << esc("abc\n\x1b[2J") << "" << QPoint(3, 1) << false;
        // ED 0 from (1,1) erases from the cursor through the end of the screen, so only "d"
        // survives on row 1 and "ghi" is gone.
        QTest::newRow("erase below") << 10 << esc("abc\r\ndef\r\nghi\x1b[2;2H\x1b[J") << "abc\nd" << QPoint(1, 1) << false;
        // ED 1 erases from the top through the cursor cell inclusive, so row 0 is cleared and "de"
        // on row 1 becomes blanks.
        QTest::newRow("erase above") << 10 << esc("abc\r\ndef\r\nghi\x1b[2;2H\x1b[1J") << "\n  f\nghi" << QPoint(1, 1) << false;
        // An unknown ED parameter changes nothing.
        QTest::newRow("erase display 4 nothing") << 10 << esc("abc\x1b[4J") << "abc" << QPoint(3, 0) << false;
        QTest::newRow("erase line right") << 10 << esc("abcdef\x1b[3D\x1b[K") << "abc" << QPoint(3, 0) << false;
        // EL 1 from column 3 erases columns 0 through 3 inclusive, which leaves "ef" after four
        // blanks.
        QTest::newRow("erase line left") << 10 << esc("abcdef\x1b[3D\x1b[1K") << "    ef" << QPoint(3, 0) << false;
        QTest::newRow("erase line all") << 10 << esc("abcdef\x1b[2K") << "" << QPoint(6, 0) << false;
        // ICH at column 3 inserts two blanks and shifts "def" right. Below, inserting 9 on a
        // 6-column row pushes everything after column 1 off the row.
        QTest::newRow("insert chars") << 10 << esc("abcdef\x1b[4G\x1b[2@") << "abc  def" << QPoint(3, 0) << false;
        QTest::newRow("insert pushes off") << 6 << esc("abcdef\x1b[2G\x1b[9@") << "a" << QPoint(1, 0) << false;
        // DCH pulls the rest of the line left over the deleted cells. ECH below blanks cells in
        // place without shifting.
        QTest::newRow("delete chars") << 10 << esc("abcdef\x1b[2G\x1b[2P") << "adef" << QPoint(1, 0) << false;
        QTest::newRow("erase chars") << 10 << esc("abcdef\x1b[2G\x1b[2X") << "a  def" << QPoint(1, 0) << false;
        // Counts from a hostile or garbled stream: a sign is no number, huge ones cap.
        QTest::newRow("negative insert is default") << 10 << esc("abcdef\x1b[2G\x1b[-25@") << "a bcdef" << QPoint(1, 0) << false;
        QTest::newRow("negative delete is default") << 10 << esc("abcdef\x1b[2G\x1b[-3P") << "acdef" << QPoint(1, 0) << false;
        // A count far beyond int range is capped rather than wrapped, and the move is then clamped
        // at column 9.
        QTest::newRow("huge count clamps") << 10 << esc("ab\x1b[99999999999C") << "ab" << QPoint(9, 0) << false;
        // INT_MAX rows down and then INT_MAX rows up must not overflow, so the cursor ends back at
        // (0,0).
        QTest::newRow("count at int max") << 10 << esc("\x1b[2147483647B\x1b[2147483647A") << "" << QPoint(0, 0) << false;
        // Lines.
        QTest::newRow("insert line") << 10 << esc("1\r\n2\r\n3\x1b[2;1H\x1b[L") << "1\n\n2\n3" << QPoint(0, 1) << false;
        // An IL count larger than the rows below the cursor blanks only up to the bottom row.
        QTest::newRow("insert lines clamp") << 10 << esc("1\r\n2\r\n3\x1b[2;1H\x1b[9L") << "1" << QPoint(0, 1) << false;
        QTest::newRow("delete line") << 10 << esc("1\r\n2\r\n3\x1b[1;1H\x1b[M") << "2\n3" << QPoint(0, 0) << false;
        // SU scrolls the content up but leaves the cursor at (1,2). SD below scrolls down with the
        // cursor fixed.
        QTest::newRow("scroll up") << 10 << esc("1\r\n2\r\n3\x1b[S") << "2\n3" << QPoint(1, 2) << false;
        QTest::newRow("scroll down") << 10 << esc("1\r\n2\x1b[T") << "\n1\n2" << QPoint(1, 1) << false;
        // A fifth line on four rows scrolls "1" off the top.
        QTest::newRow("newline scrolls") << 10 << esc("1\r\n2\r\n3\r\n4\r\n5") << "2\n3\n4\n5" << QPoint(1, 3) << false;
        // Escapes.
        QTest::newRow("save restore esc") << 10 << esc("ab\x1b" "7\x1b[3;5Hx\x1b" "8y") << "aby\n\n    x" << QPoint(3, 0) << false;
        QTest::newRow("save restore csi") << 10 << esc("ab\x1b[s\x1b[3;5Hx\x1b[uy") << "aby\n\n    x" << QPoint(3, 0) << false;
        // IND moves down and keeps the column. NEL below moves down and also returns to column 0.
        QTest::newRow("index") << 10 << esc("ab\x1b" "Dc") << "ab\n  c" << QPoint(3, 1) << false;
        QTest::newRow("next line esc") << 10 << esc("ab\x1b" "Ec") << "ab\nc" << QPoint(1, 1) << false;
        // RI on row 0 scrolls the screen down, so "a" moves to row 1 and "b" is printed at (1,0).
        QTest::newRow("reverse index at top") << 10 << esc("a\x1bMb") << " b\na" << QPoint(2, 0) << false;
        QTest::newRow("reverse index up") << 10 << esc("a\nb\x1bMc") << "a c\n b" << QPoint(3, 0) << false;
        // Each designation takes its following byte as part of the sequence, so nothing extra is
        // printed.
        QTest::newRow("charset designation") << 10 << esc("\x1b(Bab\x1b)0c") << "abc" << QPoint(3, 0) << false;
        QTest::newRow("unknown escape") << 10 << esc("\x1bZab") << "ab" << QPoint(2, 0) << false;
        // The second ESC ends the first sequence instead of opening a new one that would consume
        // 'a', so both letters print.
        QTest::newRow("double escape") << 10 << esc("\x1b\x1b" "ab") << "ab" << QPoint(2, 0) << false;
        QTest::newRow("keypad modes") << 10 << esc("\x1b=\x1b>ab") << "ab" << QPoint(2, 0) << false;
        // Sequences this terminal leaves alone.
        QTest::newRow("status report unanswered") << 10 << esc("\x1b[6nab") << "ab" << QPoint(2, 0) << false;
        QTest::newRow("device attributes") << 10 << esc("\x1b[>0cab") << "ab" << QPoint(2, 0) << false;
        // DECSTBM moves the cursor home but leaves the text as it was.
        QTest::newRow("scroll region homes") << 10 << esc("ab\x1b[1;2r") << "ab" << QPoint(0, 0) << false;
        QTest::newRow("bracketed paste") << 10 << esc("\x1b[?2004hab\x1b[?2004l") << "ab" << QPoint(2, 0) << false;
        QTest::newRow("plain mode h") << 10 << esc("\x1b[4hab") << "ab" << QPoint(2, 0) << false;
        // OSC strings end with BEL or with ESC backslash. All of their content, including a
        // newline, is dropped without any effect.
        QTest::newRow("title bel") << 10 << esc("\x1b]0;title\x07" "ab") << "ab" << QPoint(2, 0) << false;
        QTest::newRow("title st") << 10 << esc("\x1b]2;t\x1b\\ab") << "ab" << QPoint(2, 0) << false;
        QTest::newRow("osc with newline") << 10 << esc("\x1b]8;;\nx\x07" "ab") << "ab" << QPoint(2, 0) << false;
        // A VT100 does a control character inside a sequence where it stands.
        QTest::newRow("controls inside csi") << 10 << esc("a\x1b[\r1Cb") << "ab" << QPoint(2, 0) << false;
        QTest::newRow("cursor hide show") << 10 << esc("\x1b[?25l\x1b[?25hab") << "ab" << QPoint(2, 0) << false;
    }

    // Each row is checked whole, then split at every inner byte into two nonempty feeds, then fed
    // one byte at a time. All three must give the same state, so any sequence or UTF-8 character
    // cut at a boundary has to resume correctly.
    void streams()
    {
        QFETCH(int, cols);
        QFETCH(QByteArray, input);
        QFETCH(QString, screen);
        QFETCH(QPoint, cursor);
        QFETCH(bool, pendingWrap);

        Term whole(cols, 4);
        whole.feed(input);
        QCOMPARE(whole.text(), screen);
        QCOMPARE(whole.screen.cursor(), cursor);
        QCOMPARE(whole.screen.pendingWrap(), pendingWrap);

        // The same stream split at every byte, and byte by byte.
        for (int at = 1; at < input.size(); ++at) {
            Term split(cols, 4);
            split.feed(input.left(at));
            split.feed(input.mid(at));
            QVERIFY2(sameCells(split.screen, whole.screen), qPrintable(QString::number(at)));
        }
        Term bytewise(cols, 4);
        for (char c : input)
            bytewise.feed(QByteArray(1, c));
        QVERIFY(sameCells(bytewise.screen, whole.screen));
    }

    // pen is an SGR prefix applied before the run. under is what row 1 held first: ten wide glyphs
    // fill all 20 columns, and twenty '#' fill the row with narrow text.
    void asciiRunsAsUnitByUnit_data()
    {
        QTest::addColumn<QString>("pen");
        QTest::addColumn<QString>("under");   // what the row held before
        QTest::newRow("plain over blanks") << QString() << QString();
        QTest::newRow("coloured over wide characters")
            << QStringLiteral("\x1b[38;2;1;2;3;44;1m") << QString(10, QChar(0x4e2d));
        QTest::newRow("reverse over text") << QStringLiteral("\x1b[7;95m") << QString(20, u'#');
    }

    void asciiRunsAsUnitByUnit()
    {
        // Printable ASCII is written eight units at a time after one check of
        // all eight; handed over a unit at a time, the same text takes the
        // way of one unit. Every length from every column, ended by the
        // text's end, a control, a character beyond ASCII or DEL, and running
        // past the row's end, gives the same grid both ways.
        QFETCH(QString, pen);
        QFETCH(QString, under);
        // Lengths run up to 9 past the row's end, so runs that wrap into row 2 are covered from
        // every starting column.
        constexpr int cols = 20;
        // The ends are no character, a control (CR), a character beyond ASCII and DEL, covering
        // each way a run can stop.
        const QString ends[] = {QString(), QStringLiteral("\r"), QStringLiteral("\u00e9"), QString(QChar(0x7f))};
        for (int from = 0; from < cols; ++from) {
            for (int length = 1; length <= cols - from + 9; ++length) {
                QString run;
                for (int k = 0; k < length; ++k)
                    run += QChar(0x20 + (from * 7 + k * 13) % 95);
                for (const QString& end : ends) {
                    // The first CUP writes under into row 1 from column 0. The second is 1-based,
                    // so from + 1 places the run at column from.
                    const QString text = QStringLiteral("\x1b[2;1H") + under + QStringLiteral("\x1b[2;%1H").arg(from + 1)
                                         + pen + run + end + QStringLiteral("x");
                    Term whole(cols, 3);
                    // feedText takes UTF-16 text directly, skipping byte decoding, so only the
                    // printing path is compared.
                    whole.parser.feedText(text);
                    Term units(cols, 3);
                    for (qsizetype i = 0; i < text.size(); ++i)
                        units.parser.feedText(QStringView(text).sliced(i, 1));
                    QVERIFY2(sameCells(whole.screen, units.screen),
                             qPrintable(QStringLiteral("from %1, length %2, end %3")
                                            .arg(from)
                                            .arg(length)
                                            .arg(end.isEmpty() ? 0 : end.at(0).unicode())));
                }
            }
        }
    }

    // The cell after a wide glyph is marked continuation, holds a space and has no foreground
    // colour of its own.
    void wideCells()
    {
        Term t(10, 2);
        t.feed("\xe4\xb8\xad");
        QCOMPARE(t.cell(0, 0).code, 0x4e2dU);
        QVERIFY(!t.cell(0, 0).continuation);
        QVERIFY(t.cell(1, 0).continuation);
        QCOMPARE(t.cell(1, 0).code, U' ');
        QVERIFY(!t.cell(1, 0).foreground().isValid());
        // Outside the BMP: one code point, as wide as the C library says.
        Term s(10, 2);
        s.feed("\xf0\x9f\x98\x80|");
        QCOMPARE(s.cell(0, 0).code, 0x1f600U);
        QVERIFY(s.cell(1, 0).continuation);
        QCOMPARE(s.cell(2, 0).code, U'|');
        QCOMPARE(s.screen.cursor(), QPoint(3, 0));
    }

    // An invalid QColor stands for the default colour. Codes 38 and 48 select extended foreground
    // and background colours.
    void attributes_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QColor>("foreground");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<bool>("bold");
        const QColor none;
        QTest::newRow("default") << esc("X") << none << none << false;
        QTest::newRow("red") << esc("\x1b[31mX") << ansiColor(1) << none << false;
        QTest::newRow("bright green") << esc("\x1b[92mX") << ansiColor(10) << none << false;
        QTest::newRow("bright yellow bg") << esc("\x1b[103mX") << none << ansiColor(11) << false;
        QTest::newRow("bold blue bg") << esc("\x1b[1;44mX") << none << ansiColor(4) << true;
        QTest::newRow("bold off") << esc("\x1b[1m\x1b[22mX") << none << none << false;
        QTest::newRow("default fg") << esc("\x1b[31;41m\x1b[39mX") << none << ansiColor(1) << false;
        QTest::newRow("default bg") << esc("\x1b[31;41m\x1b[49mX") << ansiColor(1) << none << false;
        QTest::newRow("empty resets") << esc("\x1b[1;31;42m\x1b[mX") << none << none << false;
        // Code 196 lies in the 6x6x6 cube at offset 180 = 5*36, which gives red at its top level
        // and green and blue at 0. Code 244 is step 12 of the grey ramp, and 8 + 12*10 gives 128.
        QTest::newRow("256 red") << esc("\x1b[38;5;196mX") << QColor(255, 0, 0) << none << false;
        QTest::newRow("256 grey") << esc("\x1b[38;5;244mX") << QColor(128, 128, 128) << none << false;
        QTest::newRow("256 cube blue") << esc("\x1b[48;5;21mX") << none << QColor(0, 0, 255) << false;
        QTest::newRow("256 palette") << esc("\x1b[38;5;9mX") << ansiColor(9) << none << false;
        // An index above 255 is treated as 255, the last grey.
        QTest::newRow("256 clamped") << esc("\x1b[38;5;999mX") << QColor(238, 238, 238) << none << false;
        // True-colour components are clamped: 300 becomes 255 and -1 becomes 0.
        QTest::newRow("true colour clamped") << esc("\x1b[38;2;300;-1;7mX") << QColor(255, 0, 7) << none << false;
        QTest::newRow("true colour bg") << esc("\x1b[48;2;1;2;3mX") << none << QColor(1, 2, 3) << false;
        // 38;5 with no index clears the earlier red, while a lone 38 at the end leaves the red in
        // place.
        QTest::newRow("256 too short") << esc("\x1b[31m\x1b[38;5mX") << none << none << false;
        QTest::newRow("38 last") << esc("\x1b[31m\x1b[38mX") << ansiColor(1) << none << false;
        // Too few for true colour: only 38 is used, then 2 and 1 are codes of their own.
        QTest::newRow("true colour too short") << esc("\x1b[31m\x1b[38;2;1;2mX") << none << none << true;
        // Selector 7 is unknown, so 7 and 1 are read as codes of their own, and 1 turns bold on.
        QTest::newRow("unknown selector") << esc("\x1b[31m\x1b[38;7;1mX") << none << none << true;
        // Codes 3, 4, 7 and 9 leave the foreground, background and bold fields as they were.
        QTest::newRow("ignored codes") << esc("\x1b[3;4;7;9mX") << none << none << false;
        QTest::newRow("split sequence") << esc("\x1b[3") + esc("1mX") << ansiColor(1) << none << false;
    }

    // The split point runs from 0 to the full size inclusive, so feeds that are empty on either
    // side are covered too.
    void attributes()
    {
        QFETCH(QByteArray, input);
        QFETCH(QColor, foreground);
        QFETCH(QColor, background);
        QFETCH(bool, bold);
        for (int at = 0; at <= input.size(); ++at) {
            Term t;
            t.feed(input.left(at));
            t.feed(input.mid(at));
            const TerminalCell& cell = t.cell(0, 0);
            QCOMPARE(cell.code, U'X');
            QCOMPARE(cell.foreground(), foreground);
            QCOMPARE(cell.background(), background);
            QCOMPARE(cell.bold, bold);
        }
    }

    // Indices below 0 read as entry 0, and indices above 255 give white.
    void ansiPalette()
    {
        QCOMPARE(ansiColor(0), QColor("#263342"));
        QCOMPARE(ansiColor(-4), QColor("#263342"));
        QCOMPARE(ansiColor(15), QColor("#f0f4fa"));
        QCOMPARE(ansiColor(16), QColor(0, 0, 0));
        QCOMPARE(ansiColor(17), QColor(0, 0, 95));
        QCOMPARE(ansiColor(231), QColor(255, 255, 255));
        QCOMPARE(ansiColor(232), QColor(8, 8, 8));
        QCOMPARE(ansiColor(255), QColor(238, 238, 238));
        QCOMPARE(ansiColor(400), QColor(255, 255, 255));
    }

    void eraseUsesThePensBackground()
    {
        // xterm-256color promises bce: what erasing leaves takes the pen's
        // background (a full-screen program paints its background so), and
        // nothing else of the pen.
        Term t;
        // After the SGR, each of ED 2, EL, IL, ICH and SU erases cells while the pen is bold red
        // on blue.
        t.feed("abcdef\x1b[1;31;44m\x1b[2J\x1b[1;1H\x1b[K\x1b[L\x1b[3@\x1b[S");
        // Only the background is set on this cell, so the comparison also proves that bold and the
        // red foreground are not carried into erased cells.
        TerminalCell erased;
        erased.setBackground(ansiColor(4));
        for (const TerminalLine& line : t.screen.lines()) {
            for (const TerminalCell& cell : line)
                QVERIFY(cell == erased);
        }
        // With no background in the pen, erased cells match blankCell exactly, even though bold
        // and red are set.
        Term plain;
        plain.feed("abcdef\x1b[1;31m\x1b[2J\x1b[S");
        for (const TerminalLine& line : plain.screen.lines()) {
            for (const TerminalCell& cell : line)
                QVERIFY(cell == TerminalScreen::blankCell());
        }
    }

    void oversizedOsc()
    {
        // The OSC is dropped once its buffer passes 4096 code units; the rest prints.
        Term t(500, 4);
        t.feed("\x1b]0;" + QByteArray(5000, 'x'));
        // With 4093 of the 5000 x's swallowed, 907 are printed. At 500 columns they fill row 0 and
        // continue onto row 1.
        const int printed = 5000 - (4096 - 3);
        QCOMPARE(t.row(0) + t.row(1), QString(printed, u'x'));
        QVERIFY(!t.parser.insideSequence());
    }

    void oversizedCsi()
    {
        Term t(500, 4);
        t.feed("\x1b[" + QByteArray(200, '1') + "m");
        // ESC [ and 127 digits make the 129 code units at which it is dropped.
        QCOMPARE(t.row(0), QString(200 - 127, u'1') + u'm');
        QVERIFY(!t.cell(0, 0).foreground().isValid());
        Term u(10, 2);
        u.feed("\x1b(" "\x1b[" "31mX");   // an unfinished designation swallows the ESC
        QVERIFY(!u.parser.insideSequence());
    }

    void historyLimit()
    {
        Term t(10, 3);
        QByteArray stream;
        // kHistoryLimit + 7 lines each end in CRLF. The last CRLF leaves the cursor on a blank
        // third row, so kHistoryLimit + 5 lines scroll off, and the history drops the oldest five.
        for (int i = 0; i < TerminalScreen::kHistoryLimit + 7; ++i)
            stream += "L" + QByteArray::number(i) + "\r\n";
        t.feed(stream);
        QCOMPARE(int(t.screen.history().size()), TerminalScreen::kHistoryLimit);
        // 10005 lines scrolled off; the screen keeps the last two and a blank.
        QCOMPARE(Term::lineText(t.screen.history().front()), QStringLiteral("L5"));
        QCOMPARE(Term::lineText(t.screen.history().back()), QStringLiteral("L10004"));
        QCOMPARE(t.text(), QStringLiteral("L10005\nL10006"));
        // Document rows are the history rows followed by the screen rows. documentCell takes (row,
        // column), so (0,1) is the '5' of "L5".
        QCOMPARE(t.screen.documentRows(), TerminalScreen::kHistoryLimit + 3);
        QCOMPARE(t.screen.documentCell(0, 1).code, U'5');
        // ED 3 clears the history only and leaves the visible rows unchanged.
        t.feed("\x1b[3J");
        QVERIFY(t.screen.history().empty());
        QCOMPARE(t.text(), QStringLiteral("L10005\nL10006"));
    }

    void historyKeepsLineContent()
    {
        // A line enters the history as long as its content, whatever the
        // width of the grid it scrolled off.
        Term t(5, 2);
        // On 2 rows the second CRLF scrolls "abc" off. After the resize, "defgh" scrolls off the
        // blank row and then itself, giving history lines of 3, 0 and 5 cells.
        t.feed("abc\r\n\r\n");
        t.screen.resize(8, 2);
        t.feed("defgh\r\n\r\n");
        QCOMPARE(t.screen.history().size(), size_t(3));
        QCOMPARE(t.screen.history()[0].size(), 3);
        QCOMPARE(t.screen.history()[1].size(), 0);
        QCOMPARE(t.screen.history()[2].size(), 5);
        QCOMPARE(Term::lineText(t.screen.history()[0]), QStringLiteral("abc"));
        QCOMPARE(Term::lineText(t.screen.history()[2]), QStringLiteral("defgh"));
        // Beyond its end a history line reads as blank cells.
        QVERIFY(t.screen.documentCell(0, 3) == TerminalScreen::blankCell());
        QVERIFY(t.screen.documentCell(1, 0) == TerminalScreen::blankCell());
        QCOMPARE(t.screen.documentCell(2, 4).code, U'h');
    }

    void alternateScreen()
    {
        Term t(10, 3);
        // Four lines on three rows push "one" into the history.
        t.feed("one\r\ntwo\r\nthree\r\nfour");
        QCOMPARE(t.screen.history().size(), size_t(1));
        // DECSC saves (1,1), and the cursor then moves to (3,2) before 1049 is entered.
        t.feed("\x1b[2;2H\x1b" "7\x1b[3;4H");
        t.feed("\x1b[?1049h");
        QVERIFY(t.screen.alternateScreen());
        QCOMPARE(t.text(), QString());
        QCOMPARE(t.screen.cursor(), QPoint(0, 0));
        // While the alternate screen is shown, the document holds only its rows and no history.
        QCOMPARE(t.screen.historyRows(), 0);
        QCOMPARE(t.screen.documentRows(), 3);
        t.feed("a\r\nb\r\nc\r\nd\r\ne\x1b[S");
        QCOMPARE(t.screen.history().size(), size_t(1));   // nothing entered the history
        t.feed("\x1b[?1049h");                           // already on: nothing happens
        QVERIFY(t.text().contains(u'e'));
        t.feed("\x1b[?1049l");
        QVERIFY(!t.screen.alternateScreen());
        QCOMPARE(t.text(), QStringLiteral("two\nthree\nfour"));
        // Leaving restores the main text and the cursor at (3,2). Entering saved that position
        // over the (1,1) stored by ESC 7.
        QCOMPARE(t.screen.cursor(), QPoint(3, 2));
        // 1049 saves the cursor as DECSC does on its way in, as xterm's does.
        QCOMPARE(t.screen.savedCursor(), QPoint(3, 2));
        QCOMPARE(t.screen.historyRows(), 1);
        // 1047 and 47 switch as well.
        t.feed("\x1b[?47hx\x1b[?47l");
        QCOMPARE(t.text(), QStringLiteral("two\nthree\nfour"));
        t.feed("\x1b[?1047hx");
        QVERIFY(t.screen.alternateScreen());
        t.feed("\x1b[?1047l");
        QVERIFY(!t.screen.alternateScreen());
    }

    void alternateScreenResizedMeanwhile()
    {
        Term t(10, 4);
        t.feed("a\r\nb\r\nc\r\nd");
        t.feed("\x1b[?1049h");
        // The resize made while the alternate screen is shown reaches the main screen too.
        // Shrinking it to 2 rows keeps the rows ending at the cursor's row, so "c" and "d" remain
        // and the cursor moves from row 3 to row 1.
        t.screen.resize(6, 2);
        t.feed("\x1b[?1049l");
        QCOMPARE(t.screen.lines().size(), 2);
        for (const TerminalLine& line : t.screen.lines())
            QCOMPARE(line.size(), 6);
        QCOMPARE(t.text(), QStringLiteral("c\nd"));
        QCOMPARE(t.screen.cursor(), QPoint(1, 1));
    }

    void resizeKeepsCursorRow()
    {
        Term bottom(10, 4);
        bottom.feed("1\r\n2\r\n3\r\n4");
        // With the cursor on the bottom row, shrinking moves the top two rows into the history.
        // With the cursor at home, the bottom rows are dropped instead.
        QVERIFY(bottom.screen.resize(10, 2));
        QCOMPARE(bottom.text(), QStringLiteral("3\n4"));
        QCOMPARE(bottom.screen.history().size(), size_t(2));
        QCOMPARE(bottom.screen.cursor(), QPoint(1, 1));

        Term top(10, 4);
        top.feed("1\r\n2\r\n3\r\n4\x1b[H");
        top.screen.resize(10, 2);
        QCOMPARE(top.text(), QStringLiteral("1\n2"));
        QVERIFY(top.screen.history().empty());

        Term wide(4, 2);
        wide.feed("abcd");
        QVERIFY(wide.screen.pendingWrap());
        wide.screen.resize(8, 2);
        QVERIFY(!wide.screen.pendingWrap());
        QCOMPARE(wide.screen.lines().at(0).size(), 8);
        // resize returns false when the size does not change.
        QVERIFY(!wide.screen.resize(8, 2));

        TerminalScreen clamp(10, 4);
        // Sizes are clamped to at least 2 columns and 1 row, and to at most 500 columns and 200
        // rows.
        clamp.resize(1, 0);
        QCOMPARE(clamp.cols(), 2);
        QCOMPARE(clamp.rows(), 1);
        clamp.resize(9999, 9999);
        QCOMPARE(clamp.cols(), 500);
        QCOMPARE(clamp.rows(), 200);
    }

    void decoderKeepsStateAcrossFeeds()
    {
        Term t;
        // A UTF-8 character split over three feeds still decodes, so the decoder keeps partial
        // bytes between feeds.
        t.feed("\xe4");
        t.feed("\xb8");
        t.feed("\xad" "x");
        QCOMPARE(t.text(), QStringLiteral("\u4e2dx"));
        Term latin;
        latin.parser.reset(QStringLiteral("latin-1"));
        latin.feed("\xe9");
        QCOMPARE(latin.text(), QStringLiteral("\u00e9"));
        Term unknown;
        // An unknown codec name still decodes these bytes as UTF-8.
        unknown.parser.reset(QStringLiteral("no-such-codec"));
        unknown.feed("\xe4\xb8\xad");
        QCOMPARE(unknown.text(), QStringLiteral("\u4e2d"));
        Term bad;
        // The invalid byte becomes U+FFFD, and the 'b' after it still prints.
        bad.feed("a\xff" "b");
        QCOMPARE(bad.text(), QStringLiteral("a\ufffd" "b"));
    }

    void resetReturnsToStart()
    {
        Term t(10, 3);
        // This leaves a coloured pen, history, autowrap off, the cursor hidden, the alternate
        // screen on and an unfinished OSC.
        t.feed("\x1b[31;1mab\r\n\r\n\r\n\r\n\x1b[?7l\x1b[?25l\x1b[?1049h\x1b]0;x");
        // The parser is reset along with the screen. Otherwise the open OSC would swallow the 'X'
        // fed below.
        t.parser.reset(QStringLiteral("utf-8"));
        t.screen.reset();
        QVERIFY(!t.screen.alternateScreen());
        QVERIFY(t.screen.history().empty());
        QVERIFY(t.screen.autowrap() && t.screen.cursorVisible());
        QCOMPARE(t.screen.cursor(), QPoint(0, 0));
        t.feed("X");
        QCOMPARE(t.text(), QStringLiteral("X"));
        QVERIFY(!t.cell(0, 0).foreground().isValid());
    }
};

// Runs the tests without creating a QApplication. The moc output is included because the Q_OBJECT
// class is defined in this source file.
QTEST_APPLESS_MAIN(TerminalScreenTest)
#include "TerminalScreenTest.moc"
