/*
 * Tests the grip on the sidebar's edge, which sets the width of the connection-parameter sidebar
 * by drag, arrow keys, Home and double click, and how that width is clamped, shown and written to
 * the workspace file. init opens a 1400×900 window, finds the grip and the scroll area, waits for
 * the 246 px default, and keeps the grip's centre as the press point. press records that point in
 * global coordinates, and moveBy sends moves measured from it, because the grip itself travels
 * with the edge. fileWidth reads the stored width and returns -1 before anything is written, which
 * lets tests tell a drag in progress from a finished one.
 */
#include "ui/kit/IconButton.h"
#include "ui/window/ParameterGrip.h"
#include "ui/window/SidebarDock.h"

#include "WorkspaceFixture.h"

#include <QScrollArea>
#include <QTest>

using namespace vn;
using vn::test::WorkspaceFixture;

namespace {

// The width the workspace file holds, or -1 while there is no file.
int fileWidth(const WorkspaceFixture& fixture)
{
    // toInt(-1) gives -1 when the key is absent or its value is not a number.
    return fixture.fileAppearance().value(QStringLiteral("parameter_width")).toInt(-1);
}

} // namespace

// Setting the sidebar width with the grip on its edge.
class ParameterGripTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void looksAndReachesLikeAHandle();
    void dragSetsTheWidthAndWritesOnRelease();
    void dragStopsAtTheNarrowest();
    void dragStopsWhereThePagesNeedRoom();
    void keys_data();
    void keys();
    void keysStartFromTheShownWidth();
    void otherKeysAreLeftAlone();
    void rightButtonDoesNotDrag();
    void doubleClickResets();
    void everyWindowTakesTheWidth();
    void narrowWindowShowsLessThanTheWidth();
    void hiddenSidebarHidesTheGrip();

private:
    void press(Qt::MouseButton button = Qt::LeftButton);
    void moveBy(int dx);
    void release(int dx);

    std::unique_ptr<WorkspaceFixture> fixture;
    Window* window = nullptr;
    ParameterGrip* grip = nullptr;
    QScrollArea* scroll = nullptr;
    QPoint start;
    QPoint pressGlobal;
};

void ParameterGripTest::init()
{
    fixture = std::make_unique<WorkspaceFixture>();
    window = fixture->open();
    window->resize(1400, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    grip = window->findChild<ParameterGrip*>(QStringLiteral("parameterGrip"));
    scroll = window->findChild<QScrollArea*>(QStringLiteral("parameterScroll"));
    QVERIFY(grip);
    QVERIFY(scroll);
    QTRY_COMPARE(scroll->width(), 246);
    // The press point is the grip's centre in its own coordinates. It is reused for every press,
    // release and double click.
    start = QPoint(grip->width() / 2, grip->height() / 2);
}

void ParameterGripTest::cleanup()
{
    fixture.reset();
    window = nullptr;
}

void ParameterGripTest::press(Qt::MouseButton button)
{
    pressGlobal = grip->mapToGlobal(start);
    QTest::mousePress(grip, button, Qt::NoModifier, start);
}

void ParameterGripTest::moveBy(int dx)
{
    // The mouse moves on the screen; the grip follows the sidebar's edge, so
    // the point is counted from where the button went down, not from the grip.
    const QPoint global = pressGlobal + QPoint(dx, 0);
    // The move carries no changed button but the left button held. Its local position is mapped
    // through the grip's current place, so it is correct even after the grip has moved with the
    // edge.
    QMouseEvent move(QEvent::MouseMove, QPointF(grip->mapFromGlobal(global)), QPointF(global), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grip, &move);
}

void ParameterGripTest::release(int dx)
{
    QTest::mouseRelease(grip, Qt::LeftButton, Qt::NoModifier, start + QPoint(dx, 0));
}

void ParameterGripTest::looksAndReachesLikeAHandle()
{
    QCOMPARE(grip->width(), 8);
    QCOMPARE(grip->cursor().shape(), Qt::SplitHCursor);
    QCOMPARE(grip->focusPolicy(), Qt::TabFocus);
    QCOMPARE(grip->accessibleName(), QStringLiteral("连接参数栏宽度"));
    QCOMPARE(grip->toolTip(),
             QStringLiteral("拖动调整连接参数栏宽度，双击恢复默认\n方向键微调，Shift 加速，Home 恢复默认"));
    QVERIFY(grip->isVisible());

    // Idle it is drawn faintly; while dragged in the accent colour.
    const QImage idle = grip->grab().toImage();
    press();
    const QImage dragged = grip->grab().toImage();
    release(0);
    const int middle = grip->width() / 2;
    const int y = grip->height() / 2;
    QCOMPARE(dragged.pixelColor(middle, 2).rgb(), window->look().theme.accent.rgb());
    QCOMPARE(dragged.pixelColor(middle - 1, y).rgb(), window->look().theme.accent.rgb());
    QVERIFY(idle.pixelColor(middle, 2).rgb() != window->look().theme.accent.rgb());
}

void ParameterGripTest::dragSetsTheWidthAndWritesOnRelease()
{
    press();
    QVERIFY(grip->isDragging());
    moveBy(60);
    // 246 + 60 = 306: the width follows the distance from the press.
    QCOMPARE(window->sidebarDock()->width(), 306);
    moveBy(150);
    // 246 + 150 = 396. The offset counts from the press point, not from the previous move's 306.
    QCOMPARE(window->sidebarDock()->width(), 396);
    QCOMPARE(scroll->width(), 396);
    // Nothing is written while the drag goes on.
    QCOMPARE(fileWidth(*fixture), -1);

    release(150);
    QVERIFY(!grip->isDragging());
    QCOMPARE(fileWidth(*fixture), 396);

    // After the release, moving the mouse changes nothing.
    moveBy(300);
    QCOMPARE(window->sidebarDock()->width(), 396);
}

void ParameterGripTest::dragStopsAtTheNarrowest()
{
    press();
    moveBy(-1000);
    // The width stops at 220 however far the mouse goes left.
    QCOMPARE(window->sidebarDock()->width(), 220);
    QCOMPARE(scroll->width(), 220);
    release(-1000);
    QCOMPARE(fileWidth(*fixture), 220);
}

void ParameterGripTest::dragStopsWhereThePagesNeedRoom()
{
    // 1400 wide: the central area less the 54 px rail, 320 px for the pages and
    // the grip leaves 1018 px for the sidebar.
    const int limit = window->centralWidget()->width() - 54 - 320 - 8;
    press();
    moveBy(3000);
    QCOMPARE(window->sidebarDock()->width(), limit);
    release(3000);
    QCOMPARE(fileWidth(*fixture), limit);
}

void ParameterGripTest::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("width");
    // From 300, Left and Right step 10 px and Shift makes it 40 px. Home returns to the 246 px
    // default.
    QTest::newRow("Shift+Left") << int(Qt::Key_Left) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 260;
    QTest::newRow("Left") << int(Qt::Key_Left) << Qt::KeyboardModifiers() << 290;
    QTest::newRow("Right") << int(Qt::Key_Right) << Qt::KeyboardModifiers() << 310;
    QTest::newRow("Shift+Right") << int(Qt::Key_Right) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 340;
    QTest::newRow("Home") << int(Qt::Key_Home) << Qt::KeyboardModifiers() << 246;
}

void ParameterGripTest::keys()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, width);
    // The file is still unwritten here, so the single key press must both set the width and store
    // it.
    window->resizeParameters(300);
    QCOMPARE(window->sidebarDock()->width(), 300);
    QCOMPARE(fileWidth(*fixture), -1);

    grip->setFocus(Qt::TabFocusReason);
    QTest::keyClick(grip, Qt::Key(key), modifiers);
    QCOMPARE(window->sidebarDock()->width(), width);
    QCOMPARE(scroll->width(), width);
    QCOMPARE(fileWidth(*fixture), width);
}

void ParameterGripTest::keysStartFromTheShownWidth()
{
    // A stored width the window cannot show, as a file from a wider screen holds.
    window->sidebarDock()->setWidth(4096);
    window->arrangeParameters();
    const int shown = scroll->width();
    QVERIFY(shown < 4096);
    grip->setFocus(Qt::TabFocusReason);
    QTest::keyClick(grip, Qt::Key_Left);
    QCOMPARE(scroll->width(), shown - 10);
    QCOMPARE(window->sidebarDock()->width(), shown - 10);
    QCOMPARE(fileWidth(*fixture), shown - 10);
    // Shift+Right would reach shown + 30, but it stops at shown, the most this window allows.
    QTest::keyClick(grip, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(scroll->width(), shown);
}

void ParameterGripTest::otherKeysAreLeftAlone()
{
    // Up and End are not handled: neither the width nor the file changes.
    QTest::keyClick(grip, Qt::Key_Up);
    QTest::keyClick(grip, Qt::Key_End);
    QCOMPARE(window->sidebarDock()->width(), 246);
    QCOMPARE(fileWidth(*fixture), -1);

    // Left from the narrowest stays there, and is still written.
    window->resizeParameters(225);
    QTest::keyClick(grip, Qt::Key_Left);
    QCOMPARE(window->sidebarDock()->width(), 220);
    QCOMPARE(fileWidth(*fixture), 220);
}

void ParameterGripTest::rightButtonDoesNotDrag()
{
    // A right press starts no drag, so the later move and release change neither the width nor the
    // file.
    press(Qt::RightButton);
    QVERIFY(!grip->isDragging());
    moveBy(150);
    QCOMPARE(window->sidebarDock()->width(), 246);
    QTest::mouseRelease(grip, Qt::RightButton, Qt::NoModifier, start + QPoint(150, 0));
    QCOMPARE(fileWidth(*fixture), -1);
}

void ParameterGripTest::doubleClickResets()
{
    window->resizeParameters(400);
    // A lone double-click event resets the width and writes it. The full press, release and
    // double-click sequence below must end the same way, with no drag changing the width.
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(start), QPointF(grip->mapToGlobal(start)),
                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grip, &doubleClick);
    QCOMPARE(window->sidebarDock()->width(), 246);
    QCOMPARE(scroll->width(), 246);
    QCOMPARE(fileWidth(*fixture), 246);
    QVERIFY(!grip->isDragging());

    // The whole gesture as the mouse makes it ends the same way.
    window->resizeParameters(400);
    QTest::mouseDClick(grip, Qt::LeftButton, Qt::NoModifier, start);
    QCOMPARE(window->sidebarDock()->width(), 246);
    QCOMPARE(fileWidth(*fixture), 246);
}

void ParameterGripTest::everyWindowTakesTheWidth()
{
    // A second Window on the same engine, server and path, parented to the main window. A drag on
    // the main window's grip, 246 + 100, sets 346 here too.
    auto* torn = new Window(&fixture->engine, &fixture->server, fixture->path, window);
    torn->resize(1200, 800);
    torn->show();
    QVERIFY(QTest::qWaitForWindowExposed(torn));
    QCOMPARE(torn->sidebarDock()->width(), 246);

    press();
    moveBy(100);
    release(100);
    QCOMPARE(torn->sidebarDock()->width(), 346);
    QCOMPARE(torn->sidebarDock()->scroll()->width(), 346);

    // The torn-off window's grip works the same and writes through the root.
    auto* tornGrip = torn->centralWidget()->findChild<ParameterGrip*>(QStringLiteral("parameterGrip"));
    QVERIFY(tornGrip);
    QVERIFY(tornGrip != grip);
    // Home on the other window's grip resets the main window and writes the file.
    QTest::keyClick(tornGrip, Qt::Key_Home);
    QCOMPARE(window->sidebarDock()->width(), 246);
    QCOMPARE(scroll->width(), 246);
    QCOMPARE(fileWidth(*fixture), 246);
}

void ParameterGripTest::narrowWindowShowsLessThanTheWidth()
{
    window->resizeParameters(600);
    QCOMPARE(scroll->width(), 600);
    // 800 wide the sidebar floats over the pages, closed, and keeps the width
    // (the room left is 800 - 54 - 8).
    window->resize(800, 700);
    QTRY_VERIFY(scroll->isHidden());
    QCOMPARE(scroll->width(), 600);
    QCOMPARE(window->sidebarDock()->width(), 600);
    window->resize(1400, 900);
    QTRY_VERIFY(scroll->isVisible());
    QCOMPARE(scroll->width(), 600);

    // Narrower still, the floating sidebar leaves the rail and the grip room.
    window->resize(500, 400);
    // At 500 px the shown width is 500 − 54 − 8 = 438, less than the stored 600.
    QTRY_COMPARE(scroll->width(), 500 - 54 - 8);
}

void ParameterGripTest::hiddenSidebarHidesTheGrip()
{
    auto* toggle = window->findChild<IconButton*>(QStringLiteral("sidebarToggle"));
    QVERIFY(toggle);
    // One click unsets wanted() and hides the scroll area together with the grip. A second click
    // brings all three back.
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(!window->sidebarDock()->wanted());
    QVERIFY(!scroll->isVisible());
    QVERIFY(!grip->isVisible());
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(window->sidebarDock()->wanted());
    QVERIFY(scroll->isVisible());
    QVERIFY(grip->isVisible());
}

QTEST_MAIN(ParameterGripTest)
#include "ParameterGripTest.moc"
