/*
 * Qt Test checks how the main window places its sidebar as the width changes: at 900 pixels and
 * above the scroll area sits docked in the central layout, and below that it is hidden and floats
 * over the pages when the toggle opens it. Each test gets a fresh workspace window from the
 * fixture in init, which also looks up the scroll area, grip, toggle and two status labels by
 * object name. cleanup destroys the fixture, so no state carries between tests. Tests change the
 * width only through resizeTo, which waits until the window reports the requested width.
 */
#include "ui/kit/IconButton.h"
#include "ui/window/ParameterGrip.h"
#include "ui/window/SidebarDock.h"
#include "ui/window/Window.h"

#include "WorkspaceFixture.h"

#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QTest>

using namespace vn;

class SidebarDockingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void wideWindowsDockTheSidebar_data();
    void wideWindowsDockTheSidebar();
    void narrowWindowsFloatItOverThePages();
    void theToggleSurvivesTheFloatingPhase();

private:
    // Docked means the scroll area sits at index 1 of the central widget's layout; any other
    // index, including -1 when it is not in the layout, counts as floating.
    bool docked() const { return window->centralWidget()->layout()->indexOf(scroll) == 1; }
    void resizeTo(int width)
    {
        window->resize(width, 700);
        // Polled, because the resize may be applied asynchronously; every later check assumes the
        // new width has taken effect.
        QTRY_COMPARE(window->width(), width);
    }

    std::unique_ptr<test::WorkspaceFixture> fixture;
    Window* window = nullptr;
    QScrollArea* scroll = nullptr;
    ParameterGrip* grip = nullptr;
    IconButton* toggle = nullptr;
    QLabel* mcp = nullptr;
    QLabel* message = nullptr;
};

void SidebarDockingTest::init()
{
    fixture = std::make_unique<test::WorkspaceFixture>();
    window = fixture->open();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    scroll = window->sidebarDock()->scroll();
    grip = window->findChild<ParameterGrip*>(QStringLiteral("parameterGrip"));
    toggle = window->findChild<IconButton*>(QStringLiteral("sidebarToggle"));
    mcp = window->findChild<QLabel*>(QStringLiteral("mcpStatus"));
    message = window->findChild<QLabel*>(QStringLiteral("statusText"));
    // If any lookup fails the test stops here, so the test bodies use these pointers without
    // checking them.
    QVERIFY(scroll && grip && toggle && mcp && message);
}

void SidebarDockingTest::cleanup()
{
    fixture.reset();
    // The widget pointers are left as they are; init reassigns every one of them before the next
    // test.
    window = nullptr;
}

void SidebarDockingTest::wideWindowsDockTheSidebar_data()
{
    QTest::addColumn<int>("width");
    // Expected width of the scroll area once docked.
    QTest::addColumn<int>("sidebar");
    // The pages keep 328 pixels beside a docked sidebar; the rail takes 54.
    QTest::newRow("900") << 900 << 900 - 54 - 328;
    // 1400 - 54 - 328 = 1018 would fit the requested 600, so the test sets 246 explicitly and
    // expects that instead.
    QTest::newRow("1400") << 1400 << 246;
}

void SidebarDockingTest::wideWindowsDockTheSidebar()
{
    QFETCH(int, width);
    QFETCH(int, sidebar);
    // At 900 the page minimum caps this request: 900 - 54 - 328 = 518.
    window->sidebarDock()->setWidth(600);
    resizeTo(width);
    QVERIFY(docked());
    if (width == 1400)
        window->resizeParameters(246);
    QTRY_COMPARE(scroll->width(), sidebar);
    QVERIFY(scroll->isVisible());
    QVERIFY(grip->isVisible());
    QVERIFY(toggle->isChecked());
    QVERIFY(mcp->isVisible());
    // Docked, the status text is capped at width - 210 (900 gives 690), while floating uses width
    // - 70 and hides the mcp label.
    QCOMPARE(message->maximumWidth(), width - 210);
}

void SidebarDockingTest::narrowWindowsFloatItOverThePages()
{
    resizeTo(899);
    QVERIFY(!docked());
    QVERIFY(scroll->isHidden());
    QVERIFY(grip->isHidden());
    QVERIFY(!toggle->isChecked());
    // wanted() stays true while the sidebar is hidden, so the user's choice is kept apart from
    // what the narrow layout shows.
    QVERIFY(window->sidebarDock()->wanted());
    QVERIFY(mcp->isHidden());
    QCOMPARE(message->maximumWidth(), 899 - 70);

    // Opened by the toggle, it lies over the pages right of the rail, full height.
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(scroll->isVisible());
    QVERIFY(grip->isVisible());
    const QWidget* central = window->centralWidget();
    // The rail spans x 0 to 53, the sidebar spans x 54 to 299, and the 8-pixel grip starts at x
    // 300.
    QCOMPARE(scroll->geometry(), QRect(54, 0, 246, central->height()));
    QCOMPARE(grip->geometry(), QRect(300, 0, 8, central->height()));

    // A wide sidebar may take all but the grip's room in a floating window.
    window->resizeParameters(2000);
    // 2000 is capped at 899 - 54 - 8 = 837.
    QCOMPARE(scroll->width(), 899 - 54 - 8);

    // Wide again, it docks and the pages share the width.
    resizeTo(900);
    QVERIFY(docked());
    QVERIFY(scroll->isVisible());
    QVERIFY(toggle->isChecked());
    QVERIFY(mcp->isVisible());
}

void SidebarDockingTest::theToggleSurvivesTheFloatingPhase()
{
    // Closed in a wide window, it stays closed through narrowing and widening.
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(!window->sidebarDock()->wanted());
    QVERIFY(scroll->isHidden());
    // Narrowing hides it whatever the toggle says.
    resizeTo(700);
    QVERIFY(scroll->isHidden());
    resizeTo(1200);
    QVERIFY(docked());
    QVERIFY(scroll->isHidden());
    QVERIFY(!toggle->isChecked());

    // Open when narrowed, it comes back open when widened.
    QTest::mouseClick(toggle, Qt::LeftButton);
    // Reopening sets wanted() again, and that choice is what brings the sidebar back at 1200.
    resizeTo(700);
    QVERIFY(scroll->isHidden());
    resizeTo(1200);
    QVERIFY(scroll->isVisible());
    QVERIFY(toggle->isChecked());
}

QTEST_MAIN(SidebarDockingTest)
#include "SidebarDockingTest.moc"
