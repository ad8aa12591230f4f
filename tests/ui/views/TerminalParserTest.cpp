// Sequences at the edges of what the interpreter reads: parameter lists at
// and beyond the length limit, counts past the cap, ESC and controls inside a
// control sequence, C1 code units, and the ways an OSC ends. Each is fed
// whole, split in two at every code unit and one unit at a time, and must
// give the same screen, cursor and pen every time.
#include "TerminalTestSupport.h"

#include "ui/views/AnsiState.h"

#include <QTest>

using vn::TerminalScreen;
using vn::ansiColor;
using vn::test::Term;

namespace {

QString repeat(const QString& piece, int times)
{
    return piece.repeated(times);
}

struct Fed {
    QString text;
    QPoint cursor;
    QColor foreground;
    bool bold = false;
    bool cursorVisible = true;
    bool autowrap = true;
    bool inside = false;
};

Fed seen(const Term& t)
{
    const vn::AnsiPen& pen = t.screen.attributes();
    return {t.text(),
            t.screen.cursor(),
            pen.foreground ? QColor::fromRgba(pen.foreground) : QColor(),
            pen.bold,
            t.screen.cursorVisible(),
            t.screen.autowrap(),
            t.parser.insideSequence()};
}

bool operator==(const Fed& a, const Fed& b)
{
    return a.text == b.text && a.cursor == b.cursor && a.foreground == b.foreground && a.bold == b.bold
        && a.cursorVisible == b.cursorVisible && a.autowrap == b.autowrap && a.inside == b.inside;
}

// Feeds the pieces as bytes (UTF-8) or, for `units`, as UTF-16 text.
void feed(Term& t, const QString& piece, bool units)
{
    if (units)
        t.parser.feedText(piece);
    else
        t.feed(piece.toUtf8());
}

} // namespace

class TerminalParserTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void edges_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("units");   // fed as UTF-16 code units rather than bytes
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<QColor>("foreground");
        QTest::addColumn<bool>("bold");
        const QColor none;
        const QColor red = ansiColor(1);
        const QString esc = QStringLiteral("\x1b");

        // ESC "[" and 126 units of parameters make 128; the final is the 129th.
        QTest::newRow("longest list read") << esc + "[" + repeat("0;", 62) + "31mX" << false << "X" << QPoint(1, 0) << red
                                           << false;
        QTest::newRow("one unit more is dropped")
            << esc + "[" + repeat("0;", 62) + "031mX" << false << "mX" << QPoint(2, 0) << none << false;
        QTest::newRow("127 parameters") << esc + "[31m" + esc + "[" + repeat(";", 126) + "mX" << false << "X"
                                        << QPoint(1, 0) << none << false;
        QTest::newRow("128 parameters are too long")
            << esc + "[31m" + esc + "[" + repeat(";", 127) + "mX" << false << "mX" << QPoint(2, 0) << red << false;
        QTest::newRow("count capped") << "ab" + esc + "[99999999999999999999C" << false << "ab" << QPoint(9, 0)
                                      << none << false;
        QTest::newRow("palette index capped") << esc + "[38;5;99999mX" << false << "X" << QPoint(1, 0)
                                              << QColor(238, 238, 238) << false;
        QTest::newRow("component capped") << esc + "[38;2;70000;0;65536mX" << false << "X" << QPoint(1, 0)
                                          << QColor(255, 0, 255) << false;
        QTest::newRow("empty parameters") << esc + "[;5Hx" << false << "    x" << QPoint(5, 0) << none << false;
        QTest::newRow("sub-parameters unread") << esc + "[31m" + esc + "[38:5:196mX" << false << "X" << QPoint(1, 0)
                                               << none << false;
        // Inside a control sequence ESC is a unit like any other, and "[" a final.
        QTest::newRow("ESC inside CSI") << "a" + esc + "[1" + esc + "[31mb" << false << "a31mb" << QPoint(5, 0)
                                        << none << false;
        QTest::newRow("CAN inside CSI") << esc + "[31m" + esc + "[3\x18" "1mX" << false << "X" << QPoint(1, 0) << none
                                        << false;
        QTest::newRow("SUB inside CSI") << esc + "[31m" + esc + "[3\x1a" "1;1mX" << false << "X" << QPoint(1, 0) << none
                                        << true;
        QTest::newRow("CAN and SUB in text") << "a\x18" "b\x1a" "c" << false << "abc" << QPoint(3, 0) << none
                                             << false;
        // The other controls are done where they stand, as a VT100 does them.
        QTest::newRow("CR inside CSI") << "ab" + esc + "[\r1C" << false << "ab" << QPoint(1, 0) << none << false;
        QTest::newRow("BS inside CSI") << "abcd" + esc + "[2\bCx" << false << "abcd x" << QPoint(6, 0) << none
                                       << false;
        QTest::newRow("BS after ESC") << "ab" + esc + "\b7x" << false << "ax" << QPoint(2, 0) << none << false;
        // C1 controls are printed; inside a sequence they are units like any other.
        QTest::newRow("C1 CSI printed") << QStringLiteral("\u009b31mX") << true << QStringLiteral("\u009b31mX")
                                        << QPoint(5, 0) << none << false;
        QTest::newRow("C1 inside CSI") << esc + "[31m" + esc + QStringLiteral("[\u009b31mX") << true << "X"
                                       << QPoint(1, 0) << none << false;
        QTest::newRow("C1 after ESC") << esc + QStringLiteral("\u009dab") << true << "ab" << QPoint(2, 0) << none
                                      << false;
        QTest::newRow("C1 as bytes") << QStringLiteral("a\u0085b") << false << QStringLiteral("a\u0085b")
                                     << QPoint(3, 0) << none << false;
        // A VT100 ignores DEL.
        QTest::newRow("DEL ignored") << "a\x7f" "b" << false << "ab" << QPoint(2, 0) << none << false;
        // The ways an OSC ends.
        QTest::newRow("OSC and BEL") << esc + "]0;t\x07" "ab" << false << "ab" << QPoint(2, 0) << none << false;
        QTest::newRow("OSC and ST") << esc + "]0;t" + esc + "\\ab" << false << "ab" << QPoint(2, 0) << none << false;
        QTest::newRow("OSC, ESC ESC backslash") << esc + "]0;a" + esc + esc + "\\b" << false << "b" << QPoint(1, 0)
                                                << none << false;
        QTest::newRow("OSC, backslash alone") << esc + "]0;a\\b\x07" "c" << false << "c" << QPoint(1, 0) << none
                                              << false;
        QTest::newRow("OSC, ESC then another") << esc + "]0;" + esc + "x\\y\x07z" << false << "z" << QPoint(1, 0)
                                               << none << false;
        QTest::newRow("OSC, C1 ST does not end it")
            << esc + QStringLiteral("]0;a\u009cb\x07" "c") << true << "c" << QPoint(1, 0) << none << false;
        QTest::newRow("OSC ends at its limit") << esc + "]" + repeat("x", 4093) + "\x07" "ab" << false << "ab"
                                               << QPoint(2, 0) << none << false;
        QTest::newRow("OSC dropped past its limit")
            << esc + "]" + repeat("x", 4096) + "ab" << false << "xab" << QPoint(3, 0) << none << false;
        // A designation takes one more unit, whatever it is.
        QTest::newRow("designation swallows ESC") << esc + "(" + esc + "[31mX" << false << "[31mX" << QPoint(5, 0)
                                                  << none << false;
        // A leading "?" is read by the private modes alone.
        QTest::newRow("private modes") << esc + "[?25;7lab" << false << "ab" << QPoint(2, 0) << none << false;
        QTest::newRow("question mark elsewhere") << esc + "[31m" + esc + "[?31mX" << false << "X" << QPoint(1, 0)
                                                 << none << false;
        QTest::newRow("question mark counts 0") << "\n\n" + esc + "[?5Ax" << false << "\nx" << QPoint(1, 1) << none
                                                << false;
        QTest::newRow("unfinished sequence") << "ab" + esc + "[31" << false << "ab" << QPoint(2, 0) << none << false;
    }

    void edges()
    {
        QFETCH(QString, input);
        QFETCH(bool, units);
        QFETCH(QString, screen);
        QFETCH(QPoint, cursor);
        QFETCH(QColor, foreground);
        QFETCH(bool, bold);

        Term whole(10, 4);
        feed(whole, input, units);
        const Fed expected = seen(whole);
        QCOMPARE(expected.text, screen);
        QCOMPARE(expected.cursor, cursor);
        QCOMPARE(expected.foreground, foreground);
        QCOMPARE(expected.bold, bold);

        // Bytes split between every two bytes (a character cut in two is the
        // decoder's to join), text between every two code units.
        const qsizetype size = units ? input.size() : input.toUtf8().size();
        for (qsizetype at = 1; at < size; ++at) {
            Term split(10, 4);
            if (units) {
                split.parser.feedText(QStringView(input).first(at));
                split.parser.feedText(QStringView(input).sliced(at));
            } else {
                const QByteArray bytes = input.toUtf8();
                split.feed(bytes.first(at));
                split.feed(bytes.sliced(at));
            }
            QVERIFY2(seen(split) == expected, qPrintable(QStringLiteral("split at %1").arg(at)));
        }
        Term single(10, 4);
        if (units) {
            for (const QChar ch : input)
                single.parser.feedText(QStringView(&ch, 1));
        } else {
            for (const char c : input.toUtf8())
                single.feed(QByteArray(1, c));
        }
        QVERIFY(seen(single) == expected);
    }

    void modesAfterPrivateSequences()
    {
        Term t(10, 4);
        t.feed("\x1b[?25;7l");
        QVERIFY(!t.screen.cursorVisible());
        QVERIFY(!t.screen.autowrap());
        t.feed("\x1b[??25h\x1b[?;7h");   // an unreadable mode counts 0
        QVERIFY(!t.screen.cursorVisible());
        QVERIFY(t.screen.autowrap());
        t.feed("\x1b[25h");   // without "?" no private mode changes
        QVERIFY(!t.screen.cursorVisible());
    }
};

QTEST_APPLESS_MAIN(TerminalParserTest)
#include "TerminalParserTest.moc"
