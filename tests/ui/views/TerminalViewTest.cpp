/*
 * Drives a TerminalView through synthetic key, mouse, wheel and input-method events and checks
 * what it sends, shows, selects and paints. The helpers rebuild the view's geometry from its font
 * metrics: setGrid sizes the widget for a wanted grid, and cellCentre maps a cell to widget
 * coordinates, taking the grid's top-left corner at (16, 12). Fixture sizes a view, makes it
 * interactive and records every transmit emission, which sent() drains. Most tests run on a widget
 * that is never shown; the focus, blink and paint tests build a real window, because focus and
 * painting only happen there.
 */
#include "ui/views/TerminalView.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

using vn::TerminalView;

// Lets the data-driven tests below keep Qt::KeyboardModifiers in a QTest column and read it back
// with QFETCH.
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

namespace {

// Sizes the widget so that its grid is cols x rows.
void setGrid(TerminalView& view, int cols, int rows)
{
    // The width of 'M' and 1.15 times the line spacing must match the cell size the view itself
    // uses, or the grid comes out off by a cell.
    const QFontMetricsF fm(view.font());
    const qreal cw = fm.horizontalAdvance(QLatin1Char('M'));
    const qreal lh = fm.lineSpacing() * 1.15;
    view.setMinimumHeight(0);   // its 90 pixels would hold more rows than the small grids here
    // Besides the cells, the widget takes 46 pixels of width and 24 of height. The extra quarter
    // pixel keeps rounding from leaving the size just short of the last cell. For example, with
    // 8-pixel cells and 40 columns the width is ceil(46 + 320 + 0.25) = 367.
    view.resize(static_cast<int>(std::ceil(46 + cols * cw + 0.25)),
                static_cast<int>(std::ceil(24 + rows * lh + 0.25)));
    // A widget that is not shown gets no resize event until it is shown, so the grid is made to
    // follow the new size now.
    view.resizeGrid();
}

QPointF cellCentre(const TerminalView& view, int col, int viewRow)
{
    const QFontMetricsF fm(view.font());
    const qreal cw = fm.horizontalAdvance(QLatin1Char('M'));
    const qreal lh = fm.lineSpacing() * 1.15;
    return QPointF(16 + (col + 0.5) * cw, 12 + (viewRow + 0.5) * lh);
}

// Sends only a press, with no release, straight to the widget. sendEvent is synchronous, so any
// transmit signal has already fired when this returns. autoRepeat marks the presses a held key
// produces.
void key(QWidget& w, int k, Qt::KeyboardModifiers m = Qt::NoModifier, const QString& text = {},
         bool autoRepeat = false)
{
    QKeyEvent press(QEvent::KeyPress, k, m, text, autoRepeat);
    QApplication::sendEvent(&w, &press);
}

// button is the button that changed and buttons those held afterwards; a drag is therefore a
// MouseMove with NoButton and LeftButton held.
void mouse(QWidget& w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, at, w.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

// angle is in eighths of a degree, so 120 is one notch and a positive value turns the wheel away
// from the user. pixels is a separate pixel delta, as high-resolution devices send it. The
// position is fixed, because scrolling does not depend on it.
void wheel(QWidget& w, int angle, Qt::KeyboardModifiers m = Qt::NoModifier, int pixels = 0)
{
    QWheelEvent event(QPointF(50, 50), QPointF(50, 50), QPoint(0, pixels), QPoint(0, angle),
                      Qt::NoButton, m, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &event);
}

// Counts one kind of event a widget receives.
struct PaintCounter : QObject {
    // Watches target through an event filter installed at construction, so it counts only events
    // sent after that point.
    PaintCounter(QObject* target, QEvent::Type counted) : type(counted) { target->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == type)
            ++count;
        // Returning false lets every event go on to the target, so counting never changes what the
        // widget does.
        return false;
    }
    QEvent::Type type;
    int count = 0;
};

// A view that starts sized to the wanted grid and sends input, since a new view is not interactive
// and would transmit nothing.
struct Fixture {
    Fixture(int cols = 40, int rows = 6)
    {
        setGrid(view, cols, rows);
        view.interactive = true;
    }
    // Joins the first argument of each transmit emission since the last call, then clears the spy,
    // so each check sees only what the latest actions sent. It returns an empty array when nothing
    // was sent.
    QByteArray sent()
    {
        QByteArray all;
        for (const QList<QVariant>& args : std::as_const(spy))
            all += args.at(0).toByteArray();
        spy.clear();
        return all;
    }
    TerminalView view;
    // Members are built in the order they are declared, so the spy connects to a view that already
    // exists.
    QSignalSpy spy{&view, &TerminalView::transmit};
};

} // namespace

class TerminalViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A default view that has not been resized keeps its 120 x 32 grid.
    void construction()
    {
        TerminalView view;
        QCOMPARE(view.cols(), 120);
        QCOMPARE(view.rows(), 32);
        QCOMPARE(view.focusPolicy(), Qt::WheelFocus);
        QVERIFY(view.testAttribute(Qt::WA_InputMethodEnabled));
        QCOMPARE(view.minimumHeight(), 90);
        QCOMPARE(view.toolTip(), QStringLiteral("滚轮查看历史 · Ctrl + 滚轮调整字号"));
        QScrollBar* bar = view.findChild<QScrollBar*>(QStringLiteral("terminalHistoryScroll"));
        QVERIFY(bar);
        QCOMPARE(bar->focusPolicy(), Qt::NoFocus);
        QVERIFY(!view.interactive);
        QVERIFY(view.blockCursor && view.copyShortcut && view.pasteShortcut && view.rightClickPaste);
        QVERIFY(!view.keyboardSelection);
    }

    // gridSizeChanged fires only when the cell count really changes: a second resizeGrid at the
    // same size adds no emission. A 10 x 10 widget is clamped up to 2 x 1 and a huge one down to
    // 500 x 200.
    void gridFollowsWidget()
    {
        TerminalView view;
        QSignalSpy sizes(&view, &TerminalView::gridSizeChanged);
        setGrid(view, 30, 5);
        QCOMPARE(view.cols(), 30);
        QCOMPARE(view.rows(), 5);
        QCOMPARE(sizes.count(), 1);
        QCOMPARE(sizes.at(0).at(0).toSize(), QSize(30, 5));
        view.resizeGrid();
        QCOMPARE(sizes.count(), 1);
        view.setMinimumHeight(0);
        view.resize(10, 10);
        view.resizeGrid();
        QCOMPARE(view.cols(), 2);
        QCOMPARE(view.rows(), 1);
        view.resize(100000, 100000);
        view.resizeGrid();
        QCOMPARE(view.cols(), 500);
        QCOMPARE(view.rows(), 200);
    }

    // With the cursor on the last of six rows, shrinking to three pushes rows 1 to 3 into history.
    // The scroll bar's maximum equals the history rows, and a value at the maximum means the live
    // screen is shown. Once the cursor is back home, shrinking to two drops row 6 from the bottom
    // instead, and history stays at three.
    void shrinkingPushesIntoHistory()
    {
        Fixture f(20, 6);
        f.view.feed("1\r\n2\r\n3\r\n4\r\n5\r\n6");
        setGrid(f.view, 20, 3);
        QCOMPARE(f.view.text(), QStringLiteral("4\n5\n6"));
        QCOMPARE(f.view.screen().historyRows(), 3);
        QCOMPARE(f.view.historyScrollBar()->maximum(), 3);
        QCOMPARE(f.view.historyScrollBar()->value(), 3);
        f.view.feed("\x1b[H");
        setGrid(f.view, 20, 2);
        QCOMPARE(f.view.text(), QStringLiteral("4\n5"));
        QCOMPARE(f.view.screen().historyRows(), 3);
    }

    // text() drops both leading and trailing blanks, while visibleText() keeps the two leading
    // spaces and trims only the end. Each two-cell character appears once in both.
    void textTakesWideCharactersOnce()
    {
        Fixture f(10, 2);
        f.view.feed("  \xe4\xb8\xad\xe6\x96\x87x  \r\nb");
        QCOMPARE(f.view.text(), QStringLiteral("\u4e2d\u6587x\nb"));
        QCOMPARE(f.view.visibleText(), QStringLiteral("  \u4e2d\u6587x\nb"));
    }

    // An unknown codec name still decodes UTF-8, so the three bytes give one character. text()
    // keeps the empty second row here as a trailing "\n". A reset to latin-1 clears both rows, and
    // the single byte 0xE4 then decodes on its own.
    void resetDecoders()
    {
        Fixture f(10, 2);
        f.view.reset(QStringLiteral("no-such-codec"));
        f.view.feed("\xe4\xb8\xad");
        QCOMPARE(f.view.text(), QStringLiteral("\u4e2d\n"));
        f.view.reset(QStringLiteral("latin-1"));
        QCOMPARE(f.view.text(), QString('\n'));
        f.view.feed("\xe4");
        QCOMPARE(f.view.text().trimmed(), QStringLiteral("\u00e4"));
    }

    // For arrows, Home and End with modifiers, the parameter is 1 + Shift 1 + Alt 2 + Ctrl 4 +
    // Meta 8. Ctrl+Alt is 1 + 2 + 4 = 7 and all four give 16. PageDown and Insert ignore
    // modifiers. Backspace sends DEL, not the event's "\b". Ctrl+Alt+D with no text still sends
    // 0x04, Alt+A sends its text without an ESC prefix, and keys with neither a mapping nor text
    // send nothing.
    void keyTable_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        using M = Qt::KeyboardModifiers;
        const M none = Qt::NoModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier,
                alt = Qt::AltModifier, meta = Qt::MetaModifier;
        QTest::newRow("up") << int(Qt::Key_Up) << none << QString() << QByteArray("\033[A");
        QTest::newRow("down") << int(Qt::Key_Down) << none << QString() << QByteArray("\033[B");
        QTest::newRow("right") << int(Qt::Key_Right) << none << QString() << QByteArray("\033[C");
        QTest::newRow("left") << int(Qt::Key_Left) << none << QString() << QByteArray("\033[D");
        QTest::newRow("shift up") << int(Qt::Key_Up) << shift << QString() << QByteArray("\033[1;2A");
        QTest::newRow("ctrl alt right") << int(Qt::Key_Right) << M(ctrl | alt) << QString() << QByteArray("\033[1;7C");
        QTest::newRow("meta left") << int(Qt::Key_Left) << meta << QString() << QByteArray("\033[1;9D");
        QTest::newRow("all four down") << int(Qt::Key_Down) << M(shift | ctrl | alt | meta) << QString() << QByteArray("\033[1;16B");
        QTest::newRow("home") << int(Qt::Key_Home) << none << QString() << QByteArray("\033[7~");
        QTest::newRow("ctrl home") << int(Qt::Key_Home) << ctrl << QString() << QByteArray("\033[1;5H");
        QTest::newRow("end") << int(Qt::Key_End) << none << QString() << QByteArray("\033[4~");
        QTest::newRow("shift end") << int(Qt::Key_End) << shift << QString() << QByteArray("\033[1;2F");
        QTest::newRow("page up") << int(Qt::Key_PageUp) << none << QString() << QByteArray("\033[5~");
        QTest::newRow("page down, modifiers ignored") << int(Qt::Key_PageDown) << M(ctrl | alt) << QString() << QByteArray("\033[6~");
        QTest::newRow("alt insert") << int(Qt::Key_Insert) << alt << QString() << QByteArray("\033[2~");
        QTest::newRow("backtab") << int(Qt::Key_Backtab) << shift << QString() << QByteArray("\033[Z");
        QTest::newRow("tab") << int(Qt::Key_Tab) << none << QString("\t") << QByteArray("\t");
        QTest::newRow("shift tab") << int(Qt::Key_Tab) << shift << QString() << QByteArray("\033[Z");
        QTest::newRow("return") << int(Qt::Key_Return) << none << QString("\r") << QByteArray("\r");
        QTest::newRow("shift return") << int(Qt::Key_Return) << shift << QString("\r") << QByteArray("\r");
        QTest::newRow("enter") << int(Qt::Key_Enter) << M(Qt::KeypadModifier) << QString("\r") << QByteArray("\r");
        QTest::newRow("backspace") << int(Qt::Key_Backspace) << none << QString("\b") << QByteArray("\x7f");
        QTest::newRow("delete") << int(Qt::Key_Delete) << none << QString() << QByteArray("\033[3~");
        QTest::newRow("escape") << int(Qt::Key_Escape) << none << QString("\x1b") << QByteArray("\033");
        QTest::newRow("ctrl a") << int(Qt::Key_A) << ctrl << QString("\x01") << QByteArray("\x01");
        QTest::newRow("ctrl z") << int(Qt::Key_Z) << ctrl << QString("\x1a") << QByteArray("\x1a");
        QTest::newRow("ctrl alt d") << int(Qt::Key_D) << M(ctrl | alt) << QString() << QByteArray("\x04");
        QTest::newRow("alt a: text alone") << int(Qt::Key_A) << alt << QString("a") << QByteArray("a");
        QTest::newRow("letter") << int(Qt::Key_Q) << none << QString("q") << QByteArray("q");
        QTest::newRow("chinese text") << int(Qt::Key_unknown) << none << QString("\u4e2d") << QByteArray("\xe4\xb8\xad");
        QTest::newRow("f1 no text") << int(Qt::Key_F1) << none << QString() << QByteArray();
        QTest::newRow("bare shift") << int(Qt::Key_Shift) << shift << QString() << QByteArray();
    }

    // Each row gets a fresh Fixture. The call is written ::key because the QFETCH variable named
    // key hides the helper function.
    void keyTable()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        Fixture f;
        ::key(f.view, key, modifiers, text);
        QCOMPARE(f.sent(), bytes);
    }

    // After CSI ?1h the four plain arrows switch to the ESC O form. Modified arrows and Home keep
    // their usual bytes.
    void applicationCursorKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("up") << int(Qt::Key_Up) << Qt::KeyboardModifiers() << QByteArray("\033OA");
        QTest::newRow("down") << int(Qt::Key_Down) << Qt::KeyboardModifiers() << QByteArray("\033OB");
        QTest::newRow("right") << int(Qt::Key_Right) << Qt::KeyboardModifiers() << QByteArray("\033OC");
        QTest::newRow("left") << int(Qt::Key_Left) << Qt::KeyboardModifiers() << QByteArray("\033OD");
        QTest::newRow("ctrl up as before") << int(Qt::Key_Up) << Qt::KeyboardModifiers(Qt::ControlModifier)
                                           << QByteArray("\033[1;5A");
        QTest::newRow("home as before") << int(Qt::Key_Home) << Qt::KeyboardModifiers() << QByteArray("\033[7~");
    }

    void applicationCursorKeys()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QByteArray, bytes);
        Fixture f;
        f.view.feed("\x1b[?1h");
        ::key(f.view, key, modifiers);
        QCOMPARE(f.sent(), bytes);
        // Reset, the arrows send what they sent before.
        f.view.feed("\x1b[?1l");
        ::key(f.view, Qt::Key_Up);
        QCOMPARE(f.sent(), QByteArray("\033[A"));
    }

    // "ab" is followed by a move to row 2, column 3, and CSI 6n asks where the cursor is; the view
    // answers through transmit with that position.
    void cursorPositionAnswered()
    {
        Fixture f;
        f.view.feed("ab\x1b[2;3H\x1b[6n");
        QCOMPARE(f.sent(), QByteArray("\x1b[2;3R"));
        // Not while the channel is down, nor while old bytes are read again.
        f.view.interactive = false;
        f.view.feed("\x1b[6n");
        QCOMPARE(f.sent(), QByteArray());
        f.view.interactive = true;
        // While answers are held, the query is read but produces no reply.
        f.view.holdAnswers(true);
        f.view.feed("\x1b[6n");
        QCOMPARE(f.sent(), QByteArray());
        f.view.holdAnswers(false);
        f.view.feed("\x1b[6n");
        QCOMPARE(f.sent(), QByteArray("\x1b[2;3R"));
    }

    // The key press is left unaccepted, so it can travel on to the parent widget. Paste keys, a
    // right click and a committed input-method string all send nothing.
    void notInteractiveSendsNothing()
    {
        Fixture f;
        f.view.interactive = false;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(&f.view, &press);
        QVERIFY(!press.isAccepted());
        QApplication::clipboard()->setText(QStringLiteral("x"));
        key(f.view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        mouse(f.view, QEvent::MouseButtonPress, QPointF(30, 30), Qt::RightButton, Qt::RightButton);
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("x"));
        QApplication::sendEvent(&f.view, &commit);
        QVERIFY(!commit.isAccepted());
        QCOMPARE(f.sent(), QByteArray());
    }

    // Ctrl+C sends the interrupt byte 0x03 only when nothing is selected. With a selection it
    // copies, clears the selection and sends nothing.
    void ctrlCCopiesOrInterrupts()
    {
        Fixture f;
        f.view.feed("hello world");
        key(f.view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(f.sent(), QByteArray("\x03"));

        selectRow0(f.view, 0, 4);
        QVERIFY(f.view.hasSelection());
        key(f.view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(f.sent(), QByteArray());
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("hello"));
        QVERIFY(!f.view.hasSelection());
        // Holding the keys does not turn into interrupts.
        key(f.view, Qt::Key_C, Qt::ControlModifier, {}, true);
        key(f.view, Qt::Key_C, Qt::ControlModifier, {}, true);
        QCOMPARE(f.sent(), QByteArray());
        key(f.view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(f.sent(), QByteArray("\x03"));
        key(f.view, Qt::Key_C, Qt::ControlModifier, {}, true);
        QCOMPARE(f.sent(), QByteArray("\x03"));
    }

    // Ctrl+Shift+C and Ctrl+Insert copy, and without a selection they send nothing. The selections
    // include both end cells: columns 6 to 10 give "world" and columns 0 to 1 give "he".
    void copyShortcutOptions()
    {
        Fixture f;
        f.view.feed("hello world");
        key(f.view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(f.sent(), QByteArray());
        selectRow0(f.view, 6, 10);
        key(f.view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("world"));
        QCOMPARE(f.sent(), QByteArray());
        selectRow0(f.view, 0, 1);
        key(f.view, Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("he"));
        QCOMPARE(f.sent(), QByteArray());

        // With the option off, both C chords send 0x03 and Ctrl+Insert falls through to Insert's
        // own sequence.
        f.view.copyShortcut = false;
        selectRow0(f.view, 0, 4);
        key(f.view, Qt::Key_C, Qt::ControlModifier);
        key(f.view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(f.sent(), QByteArray("\x03\x03"));
        key(f.view, Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(f.sent(), QByteArray("\033[2~"));
    }

    // Clipboard text goes out as UTF-8 with its "\n" and "\r\n" left as they are. Ctrl+Shift+V,
    // Shift+Insert and a right click each paste the same bytes.
    void paste()
    {
        Fixture f;
        QApplication::clipboard()->setText(QStringLiteral("ls\n\u4e2d\r\n"));
        key(f.view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(f.sent(), QByteArray("ls\n\xe4\xb8\xad\r\n"));
        key(f.view, Qt::Key_Insert, Qt::ShiftModifier);
        QCOMPARE(f.sent(), QByteArray("ls\n\xe4\xb8\xad\r\n"));
        mouse(f.view, QEvent::MouseButtonPress, QPointF(30, 30), Qt::RightButton, Qt::RightButton);
        QCOMPARE(f.sent(), QByteArray("ls\n\xe4\xb8\xad\r\n"));

        // With both options off, each key falls back to its plain meaning: Shift+Insert sends
        // Insert's sequence, Ctrl+Shift+V sends 0x16, and a right click sends nothing.
        f.view.pasteShortcut = false;
        f.view.rightClickPaste = false;
        key(f.view, Qt::Key_Insert, Qt::ShiftModifier);
        QCOMPARE(f.sent(), QByteArray("\033[2~"));
        key(f.view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(f.sent(), QByteArray("\x16"));
        mouse(f.view, QEvent::MouseButtonPress, QPointF(30, 30), Qt::RightButton, Qt::RightButton);
        QCOMPARE(f.sent(), QByteArray());

        f.view.pasteShortcut = true;
        // An empty clipboard pastes no bytes.
        QApplication::clipboard()->clear();
        key(f.view, Qt::Key_Insert, Qt::ShiftModifier);
        QCOMPARE(f.sent(), QByteArray());
    }

    // A plain Insert sends nothing and toggles blockCursor, emitting the new value. Alt+Insert, in
    // the key table, sends CSI 2~ instead.
    void insertFlipsCursorShape()
    {
        Fixture f;
        QSignalSpy shape(&f.view, &TerminalView::cursorShapeChanged);
        key(f.view, Qt::Key_Insert);
        QCOMPARE(shape.count(), 1);
        QCOMPARE(shape.at(0).at(0).toBool(), false);
        QVERIFY(!f.view.blockCursor);
        key(f.view, Qt::Key_Insert);
        QVERIFY(f.view.blockCursor);
        QCOMPARE(f.sent(), QByteArray());
    }

    // A real, active window is built because focus only moves between shown widgets. While
    // interactive, Tab and Backtab become bytes and the focus stays.
    void tabKeepsFocus()
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* edit = new QLineEdit;
        auto* view = new TerminalView;
        layout->addWidget(view);
        layout->addWidget(edit);
        window.resize(600, 400);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        view->interactive = true;
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        QSignalSpy spy(view, &TerminalView::transmit);
        QTest::keyClick(view, Qt::Key_Tab);
        QVERIFY(view->hasFocus());
        QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(view->hasFocus());
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toByteArray(), QByteArray("\t"));
        QCOMPARE(spy.at(1).at(0).toByteArray(), QByteArray("\033[Z"));
        // Painting with the cursor, a selection and preedit text shown.
        view->feed("\x1b[1;31mred\x1b[0m \xe4\xb8\xad\x1b[44m bg");
        QInputMethodEvent preedit(QStringLiteral("pin"), {});
        QApplication::sendEvent(view, &preedit);
        QCOMPARE(view->preeditText(), QStringLiteral("pin"));
        selectRow0(*view, 0, 3);
        // grab() runs the whole paint path with colours, a wide character, preedit text and a
        // selection all present.
        QVERIFY(!view->grab().isNull());
        // Without interactive, Tab moves the focus on as usual.
        view->interactive = false;
        QTest::keyClick(view, Qt::Key_Tab);
        QTRY_VERIFY(edit->hasFocus());
    }

    // A drag that ends before it starts is ordered by position, so going from (5, 1) back to (6,
    // 0) selects "world" on row 0 up to "second" on row 1, joined by "\n".
    void mouseSelection()
    {
        Fixture f(40, 4);
        f.view.feed("hello world\r\nsecond line");
        selectRow0(f.view, 6, 10);
        QCOMPARE(f.view.selectedText(), QStringLiteral("world"));
        // Backwards over two rows.
        mouse(f.view, QEvent::MouseButtonPress, cellCentre(f.view, 5, 1), Qt::LeftButton, Qt::LeftButton);
        mouse(f.view, QEvent::MouseMove, cellCentre(f.view, 6, 0), Qt::NoButton, Qt::LeftButton);
        QVERIFY(f.view.hasSelection());
        mouse(f.view, QEvent::MouseButtonRelease, cellCentre(f.view, 6, 0), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(f.view.selectedText(), QStringLiteral("world\nsecond"));
        // A click without a drag leaves no selection.
        mouse(f.view, QEvent::MouseButtonPress, cellCentre(f.view, 3, 0), Qt::LeftButton, Qt::LeftButton);
        mouse(f.view, QEvent::MouseButtonRelease, cellCentre(f.view, 3, 0), Qt::LeftButton, Qt::NoButton);
        QVERIFY(!f.view.hasSelection());
        QCOMPARE(f.view.selectedText(), QString());
        // Outside the grid: clamped to the first and the last cells of the view.
        QCOMPARE(f.view.cellAt(QPointF(-50, -50)), QPoint(0, 0));
        QCOMPARE(f.view.cellAt(QPointF(5, 100000)), QPoint(0, 3));
        QCOMPARE(f.view.cellAt(QPointF(100000, 0)), QPoint(39, 0));
    }

    // 'a' is in column 0, the wide character in columns 1 and 2, and 'b' in column 3. Selecting
    // columns 0 to 3 yields the wide character only once.
    void selectionSkipsContinuationCells()
    {
        Fixture f(40, 4);
        f.view.feed("a\xe4\xb8\xad" "b");
        selectRow0(f.view, 0, 3);
        QCOMPARE(f.view.selectedText(), QStringLiteral("a\u4e2d" "b"));
    }

    // With keyboardSelection on, Shift+Left three times from the end of "abc" selects it without
    // sending anything. Backspace then sends one DEL per selected character and clears the
    // selection.
    void keyboardSelectionDeletesInput()
    {
        Fixture left(40, 4);
        left.view.keyboardSelection = true;
        left.view.feed("$ abc");
        for (int i = 0; i < 3; ++i)
            key(left.view, Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(left.sent(), QByteArray());
        QCOMPARE(left.view.selectedText(), QStringLiteral("abc"));
        key(left.view, Qt::Key_Backspace);
        QCOMPARE(left.sent(), QByteArray("\x7f\x7f\x7f"));
        QVERIFY(!left.view.hasSelection());

        Fixture right(40, 4);
        right.view.keyboardSelection = true;
        // CSI 3D moves the cursor back onto the 'a', so Shift+Right selects forward, and Delete
        // sends one CSI 3~ per character.
        right.view.feed("$ abc\x1b[3D");
        for (int i = 0; i < 3; ++i)
            key(right.view, Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(right.view.selectedText(), QStringLiteral("abc"));
        key(right.view, Qt::Key_Delete);
        QCOMPARE(right.sent(), QByteArray("\033[3~\033[3~\033[3~"));

        // Code points, not code units: one DEL for a character outside the BMP.
        Fixture wide(40, 4);
        wide.view.keyboardSelection = true;
        wide.view.feed("\xf0\x9f\x98\x80");
        key(wide.view, Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(wide.view.selectedText(), QString::fromUtf8("\xf0\x9f\x98\x80"));
        key(wide.view, Qt::Key_Backspace);
        QCOMPARE(wide.sent(), QByteArray("\x7f"));
    }

    // Ctrl+Shift+Left moves by word chunks: "baz", then ", baz", then "foo_bar, baz", so the
    // underscore stays inside a word.
    void keyboardSelectionMoves()
    {
        Fixture f(40, 4);
        f.view.keyboardSelection = true;
        f.view.feed("first line\r\n$ echo foo_bar, baz");
        key(f.view, Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier);
        QCOMPARE(f.view.selectedText(), QStringLiteral("baz"));
        key(f.view, Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier);
        QCOMPARE(f.view.selectedText(), QStringLiteral(", baz"));
        key(f.view, Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier);
        QCOMPARE(f.view.selectedText(), QStringLiteral("foo_bar, baz"));
        // Shift+Home extends to the start of the row and Shift+Up into the row above. Shift+End
        // then moves that end to the close of "first line", leaving only the line break and the
        // second row selected.
        key(f.view, Qt::Key_Home, Qt::ShiftModifier);
        QCOMPARE(f.view.selectedText(), QStringLiteral("$ echo foo_bar, baz"));
        key(f.view, Qt::Key_Up, Qt::ShiftModifier);
        QCOMPARE(f.view.selectedText(), QStringLiteral("first line\n$ echo foo_bar, baz"));
        key(f.view, Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(f.view.selectedText(), QStringLiteral("\n$ echo foo_bar, baz"));
        // The selection runs over two rows: it cannot be deleted on the input line.
        key(f.view, Qt::Key_Home, Qt::ShiftModifier | Qt::ControlModifier);
        key(f.view, Qt::Key_Backspace);
        QCOMPARE(f.sent(), QByteArray());
        QVERIFY(f.view.hasSelection());
        key(f.view, Qt::Key_Escape);
        QVERIFY(!f.view.hasSelection());
        QCOMPARE(f.sent(), QByteArray());
        // Shift+Up selects instead of sending when the option is on.
        key(f.view, Qt::Key_Up, Qt::ShiftModifier);
        QVERIFY(f.view.hasSelection());
        QCOMPARE(f.sent(), QByteArray());
        // Ctrl+Shift+Right stops at the content end.
        key(f.view, Qt::Key_Escape);
        key(f.view, Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
        QVERIFY(!f.view.hasSelection());
    }

    // Four line breaks on a three-row grid push "old output" into history. A value of 0 shows the
    // oldest history row at the top.
    void mouseSelectionInHistoryCannotBeDeleted()
    {
        Fixture f(40, 3);
        f.view.keyboardSelection = true;
        f.view.feed("old output\r\n\r\n\r\n\r\n$ ");
        f.view.historyScrollBar()->setValue(0);
        selectRow0(f.view, 0, 2);
        QCOMPARE(f.view.selectedText(), QStringLiteral("old"));
        // A selection in history is not on the input line, so with keyboardSelection on Backspace
        // sends nothing and keeps it.
        key(f.view, Qt::Key_Backspace);
        QCOMPARE(f.sent(), QByteArray());
        QVERIFY(f.view.hasSelection());

        f.view.keyboardSelection = false;
        key(f.view, Qt::Key_Backspace);
        QCOMPARE(f.sent(), QByteArray("\x7f"));
        QVERIFY(!f.view.hasSelection());
        // A key that sends brings the view back to the live screen.
        QCOMPARE(f.view.historyScrollBar()->value(), f.view.historyScrollBar()->maximum());
    }

    void wheelScrollsHistory()
    {
        Fixture f(20, 3);
        QSignalSpy zoom(&f.view, &TerminalView::zoomRequested);
        QByteArray lines;
        for (int i = 0; i < 20; ++i)
            lines += "line " + QByteArray::number(i) + "\r\n";
        f.view.feed(lines);
        QScrollBar* bar = f.view.historyScrollBar();
        QCOMPARE(bar->maximum(), 18);
        QVERIFY(bar->isVisibleTo(&f.view));
        wheel(f.view, 120);
        QCOMPARE(bar->value(), 15);
        QCOMPARE(f.view.visibleText(), QStringLiteral("line 15\nline 16\nline 17"));
        wheel(f.view, -120);
        QCOMPARE(bar->value(), 18);
        wheel(f.view, 0, Qt::NoModifier, 40);
        QVERIFY(bar->value() < 18);
        // With Ctrl the wheel emits zoomRequested, +1 for a notch up and -1 for a notch down.
        wheel(f.view, 120, Qt::ControlModifier);
        wheel(f.view, -120, Qt::ControlModifier);
        QCOMPARE(zoom.count(), 2);
        QCOMPARE(zoom.at(0).at(0).toInt(), 1);
        QCOMPARE(zoom.at(1).at(0).toInt(), -1);
        // Output while scrolled back does not move the view.
        bar->setValue(5);
        const QString shown = f.view.visibleText();
        f.view.feed("more\r\n");
        QCOMPARE(bar->value(), 5);
        QCOMPARE(f.view.visibleText(), shown);
        // On the alternate screen the wheel scrolls nothing.
        f.view.feed("\x1b[?1049h");
        QCOMPARE(bar->maximum(), 0);
        wheel(f.view, 120);
        QCOMPARE(bar->value(), 0);
        f.view.feed("\x1b[?1049l");
        QCOMPARE(bar->value(), 5);
        QCOMPARE(f.view.visibleText(), shown);
    }

    // 10010 lines fill history to its cap of 10000. Two more lines drop the two oldest rows, so
    // the value moves from 100 to 98 to keep the same rows in view, and the selection moves with
    // them.
    void fullHistoryKeepsViewAndSelection()
    {
        Fixture f(20, 3);
        QByteArray lines;
        for (int i = 0; i < 10010; ++i)
            lines += "n" + QByteArray::number(i) + "\r\n";
        f.view.feed(lines);
        QCOMPARE(f.view.screen().historyRows(), 10000);
        QScrollBar* bar = f.view.historyScrollBar();
        bar->setValue(100);
        const QString shown = f.view.visibleText();
        selectRow0(f.view, 0, 4);
        const QString selected = f.view.selectedText();
        f.view.feed("a\r\nb\r\n");
        QCOMPARE(bar->value(), 98);
        QCOMPARE(f.view.visibleText(), shown);
        QCOMPARE(f.view.selectedText(), selected);
        // A selection on the oldest line goes when that line goes.
        bar->setValue(0);
        selectRow0(f.view, 0, 3);
        QVERIFY(f.view.hasSelection());
        f.view.feed("c\r\n");
        QVERIFY(!f.view.hasSelection());
        f.view.feed("\x1b[3J");
        QCOMPARE(f.view.screen().historyRows(), 0);
        QCOMPARE(bar->maximum(), 0);
    }

    // Counts paints on the view and its scroll bar, and update requests on the window. The blink
    // timer must run only while the view is shown and has the focus.
    void hiddenViewPaintsNothing()
    {
        // As on a page: the view behind the log view in a stack, in a shown window.
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* stack = new QStackedWidget;
        auto* front = new QWidget;
        auto* view = new TerminalView;
        stack->addWidget(front);
        stack->addWidget(view);
        layout->addWidget(stack);
        window.resize(700, 400);
        stack->setCurrentWidget(view);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        PaintCounter viewPaints(view, QEvent::Paint);
        PaintCounter barPaints(view->historyScrollBar(), QEvent::Paint);
        PaintCounter requests(&window, QEvent::UpdateRequest);
        auto* blink = view->findChild<QTimer*>(QStringLiteral("terminalBlink"));
        QVERIFY(blink);
        QTRY_VERIFY(viewPaints.count > 0);
        // The cursor blinks where it is drawn: in a shown view with the focus.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        QVERIFY(blink->isActive());

        stack->setCurrentWidget(front);
        QVERIFY(!view->isVisible());
        QVERIFY(!blink->isActive());
        QTRY_VERIFY(requests.count > 0);   // the front page painted; then all is still
        QCoreApplication::processEvents();
        // Pending events are drained before the counters are reset, so only the work caused by the
        // feeds below is counted.
        viewPaints.count = barPaints.count = requests.count = 0;

        QByteArray chunk;
        // Each chunk is at least 4096 bytes: numbered lines coloured with foreground codes 30 to
        // 37, plus two wide characters. Four hundred chunks overflow history to its limit.
        for (int i = 0; chunk.size() < 4096; ++i)
            chunk += "\x1b[3" + QByteArray::number(i % 8) + "mline " + QByteArray::number(i)
                     + " \xe4\xb8\xad\xe6\x96\x87\x1b[0m\r\n";
        for (int i = 0; i < 400; ++i) {
            view->feed(chunk);
            QCoreApplication::processEvents();
        }
        QCOMPARE(view->screen().historyRows(), vn::TerminalScreen::kHistoryLimit);
        QCOMPARE(viewPaints.count, 0);
        QCOMPARE(barPaints.count, 0);
        QCOMPARE(requests.count, 0);
        QVERIFY(!blink->isActive());

        // Shown again, it paints what it kept, following the live screen.
        stack->setCurrentWidget(view);
        QTRY_VERIFY(viewPaints.count > 0);
        QScrollBar* bar = view->historyScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(bar->geometry(), QRect(view->width() - 14, 0, 14, view->height()));
        QVERIFY(view->visibleText().contains(QStringLiteral("line ")));
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        QVERIFY(blink->isActive());
    }

    void onlyAFocusedCursorBlinks()
    {
        // A shown terminal without the focus draws no cursor, so nothing
        // wakes for it; given the focus it blinks, and stops when it goes.
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* other = new QLineEdit;
        auto* view = new TerminalView;
        layout->addWidget(other);
        layout->addWidget(view);
        window.resize(700, 400);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The timer is found by its object name, which the view must keep for this lookup.
        auto* blink = view->findChild<QTimer*>(QStringLiteral("terminalBlink"));
        QVERIFY(blink);
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        QVERIFY(!blink->isActive());
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        QVERIFY(blink->isActive());
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        QVERIFY(!blink->isActive());
    }

    // Preedit text is only stored and shown. A commit sends its UTF-8 bytes and clears the
    // preedit.
    void inputMethod()
    {
        Fixture f;
        QInputMethodEvent preedit(QStringLiteral("ni"), {});
        QApplication::sendEvent(&f.view, &preedit);
        QCOMPARE(f.view.preeditText(), QStringLiteral("ni"));
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("你好"));
        QApplication::sendEvent(&f.view, &commit);
        QCOMPARE(f.sent(), QByteArray("\xe4\xbd\xa0\xe5\xa5\xbd"));
        QCOMPARE(f.view.preeditText(), QString());
        QCOMPARE(f.view.inputMethodQuery(Qt::ImEnabled).toBool(), true);
        f.view.feed("abc\r\nd");
        // The cursor position is row * cols + column: after "abc\r\nd" the cursor is at row 1,
        // column 1, which is 1 * 40 + 1 = 41.
        QCOMPARE(f.view.inputMethodQuery(Qt::ImCursorPosition).toInt(), 1 * f.view.cols() + 1);
        const QRectF r = f.view.inputMethodQuery(Qt::ImCursorRectangle).toRectF();
        // The cursor rectangle lies past the grid's origin at (16, 12) and is at least 2 pixels
        // wide.
        QVERIFY(r.x() > 16 && r.y() > 12 && r.width() >= 2);
    }

private:
    // Press on column from, drag to column to, then release, all on view row 0. The selection
    // includes both end cells, so 0 to 4 gives five characters.
    static void selectRow0(TerminalView& view, int from, int to)
    {
        mouse(view, QEvent::MouseButtonPress, cellCentre(view, from, 0), Qt::LeftButton, Qt::LeftButton);
        mouse(view, QEvent::MouseMove, cellCentre(view, to, 0), Qt::NoButton, Qt::LeftButton);
        mouse(view, QEvent::MouseButtonRelease, cellCentre(view, to, 0), Qt::LeftButton, Qt::NoButton);
    }
};

// Creates the QApplication that widgets, the clipboard and focus need, then runs each private slot
// as a test. The .moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TerminalViewTest)
#include "TerminalViewTest.moc"
