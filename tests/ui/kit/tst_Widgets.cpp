/*
 * Exercises the kit's custom widgets through synthetic events and grabbed pixels: IconButton hover
 * and gear animations, Combo wheel and popup handling, StatusLed lamps, Splitter grips, SearchBox,
 * ConnectionBar sizing, middle-click closing and tear-off, plus the layout factories and the
 * dialog scroller. Helpers in the anonymous namespace deliver enter, leave and mouse events
 * straight to one widget, so no test depends on where the real pointer is. initTestCase applies
 * the default theme once, which installs the application-wide filters the focus and motion tests
 * rely on; a test that applies another theme leaves it in place, which is why the focus test
 * applies the default again.
 */
#include "ui/kit/Combo.h"
#include "ui/kit/ConnectionBar.h"
#include "ui/kit/Factories.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/IconPainter.h"
#include "ui/kit/SearchBox.h"
#include "ui/kit/Splitter.h"
#include "ui/kit/StatusLed.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/Theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

using namespace vn;

namespace {

// A pixel well inside the filled "play" triangle of a 36 px icon button.
const QPoint inTriangle(16, 18);

// grab renders the widget into a pixmap even when it is not shown, so icon colours can be read
// without exposing a window.
QColor pixelAt(QWidget& widget, QPoint point)
{
    return widget.grab().toImage().pixelColor(point);
}

void sendEnter(QWidget* widget)
{
    // Local, scene and global positions all describe point (5, 5), and sendEvent delivers
    // synchronously, so hover starts without moving the real pointer.
    QEnterEvent enter(QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)), widget->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(widget, &enter);
}

void sendLeave(QWidget* widget)
{
    // A bare Leave event carries no position and is enough to end hover.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(widget, &leave);
}

void sendMouse(QWidget* widget, QEvent::Type type, QPoint position, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    // The local position is mapped to global so the widget sees consistent coordinates; button is
    // the one that changed and buttons is the state after the event, which is why releases pass
    // NoButton.
    QMouseEvent event(type, QPointF(position), widget->mapToGlobal(QPointF(position)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Counts paint events reaching one widget.
class PaintCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Returning false lets every paint still reach the widget, so counting does not change
        // what is drawn.
        count += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

} // namespace

class TestWidgets : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void iconButtonBasics();
    void iconButtonHoverEasesTowardsAccent();
    void gearTurnsOncePerAskAndQueuesOneMore();
    void disabledIconButtonDrawsInLine();
    void checkedPauseShowsPlay();
    void railButtonsUseFixedColours();

    void comboSetUp();
    void wheelOverClosedComboScrollsThePage();
    void comboChevronFollowsState();
    void comboListOpensRounded();
    void comboMenuPopup();
    void protocolComboAlwaysUsesTheMenu();

    void statusLedStates_data();
    void statusLedStates();
    void statusLedRepaintsOnlyOnChange();

    void splitterHandlesAreGrips();
    void gripDoubleClickSharesEqually();

    void searchBoxSetUp();
    void searchBoxClearButton();

    void connectionBarSetUp();
    void connectionBarTabWidths();
    void middleClickClosesOnlyTheSameTab();
    void draggingATabOutOfTheBarTearsIt();

    void factories();
    void dialogBecomesScrollable();

    void keyboardFocusIsMarkedOnlyForKeyboard();
};

void TestWidgets::initTestCase()
{
    // Installs the keyboard-focus marking and the button motion as start-up does.
    applyKitTheme(Theme());
}

void TestWidgets::iconButtonBasics()
{
    // An IconButton is fixed at 36 by 36, uses its second argument as both tooltip and accessible
    // name, takes strong focus and starts with the default theme.
    IconButton button(QStringLiteral("gear"), QStringLiteral("设置"));
    QCOMPARE(button.size(), QSize(36, 36));
    QCOMPARE(button.sizeHint(), QSize(36, 36));
    QCOMPARE(button.minimumSize(), QSize(36, 36));
    QCOMPARE(button.maximumSize(), QSize(36, 36));
    QCOMPARE(button.toolTip(), QStringLiteral("设置"));
    QCOMPARE(button.accessibleName(), QStringLiteral("设置"));
    QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(button.focusPolicy(), Qt::StrongFocus);
    QVERIFY(button.theme == Theme());
    button.setIconName(QStringLiteral("close"));
    QCOMPARE(button.iconName(), QStringLiteral("close"));
}

void TestWidgets::iconButtonHoverEasesTowardsAccent()
{
    IconButton button(QStringLiteral("play"), QStringLiteral("开始"));
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    // Hover drives hoverProgress from 0 to 1 over 165 ms; the icon colour moves from text towards
    // accent, so only the end states read exactly those colours, and QTRY waits because sendEnter
    // only starts the animation.
    QCOMPARE(button.hoverAnimation()->duration(), 165);
    QCOMPARE(button.hoverAnimation()->easingCurve().type(), QEasingCurve::OutCubic);
    QCOMPARE(pixelAt(button, inTriangle), button.theme.text);
    sendEnter(&button);
    QTRY_COMPARE(button.hoverProgress(), 1.0);
    QCOMPARE(pixelAt(button, inTriangle), button.theme.accent);
    sendLeave(&button);
    QTRY_COMPARE(button.hoverProgress(), 0.0);
    QCOMPARE(pixelAt(button, inTriangle), button.theme.text);
}

void TestWidgets::gearTurnsOncePerAskAndQueuesOneMore()
{
    IconButton gear(QStringLiteral("gear"), QStringLiteral("设置"));
    // The spy counts completed turns: the enter starts one, and turnGear while it runs adds one
    // pending turn, so two finished signals arrive and the gear ends stopped at angle 0. The 10
    // second timeout leaves room for two 480 ms turns on a slow machine.
    QSignalSpy turns(gear.spinAnimation(), &QAbstractAnimation::finished);
    QCOMPARE(gear.spinAnimation()->duration(), 480);
    QCOMPARE(gear.spinAnimation()->easingCurve().type(), QEasingCurve::InOutCubic);
    // Entering and leaving quickly: one running turn and one pending turn.
    sendEnter(&gear);
    sendLeave(&gear);
    gear.turnGear();
    QTRY_COMPARE_WITH_TIMEOUT(turns.count(), 2, 10000);
    QCOMPARE(gear.spinAnimation()->state(), QAbstractAnimation::Stopped);
    QCOMPARE(gear.spinAngle(), 0.0);

    // Other icons never turn.
    IconButton other(QStringLiteral("plus"), QString());
    // turnGear on an icon other than gear leaves the spin animation stopped.
    other.turnGear();
    QCOMPARE(other.spinAnimation()->state(), QAbstractAnimation::Stopped);
}

void TestWidgets::disabledIconButtonDrawsInLine()
{
    // A disabled button draws its icon in the line colour even when checked and hovered, and a
    // disabled gear starts no turn from either turnGear or hover.
    IconButton button(QStringLiteral("play"), QString());
    button.setCheckable(true);
    button.setChecked(true);
    button.setEnabled(false);
    sendEnter(&button);
    QCOMPARE(pixelAt(button, inTriangle), button.theme.line);

    IconButton gear(QStringLiteral("gear"), QString());
    gear.setEnabled(false);
    gear.turnGear();
    sendEnter(&gear);
    QCOMPARE(gear.spinAnimation()->state(), QAbstractAnimation::Stopped);
}

void TestWidgets::checkedPauseShowsPlay()
{
    IconButton pause(QStringLiteral("pause"), QString());
    IconButton play(QStringLiteral("play"), QString());
    for (IconButton* button : {&pause, &play}) {
        button->setCheckable(true);
        button->setChecked(true);
    }
    // A checked pause button draws the same image as a checked play button, so checking swaps the
    // glyph; unchecked, the images differ.
    QCOMPARE(pause.grab().toImage(), play.grab().toImage());
    pause.setChecked(false);
    QVERIFY(pause.grab().toImage() != play.grab().toImage());
}

void TestWidgets::railButtonsUseFixedColours()
{
    // Under a parent named rail the button's theme has no effect on the sampled pixel: the same
    // fixed colour in both palettes, and a different fixed colour once checked.
    QWidget rail;
    rail.setObjectName(QStringLiteral("rail"));
    auto* button = new IconButton(QStringLiteral("play"), QString(), &rail);
    for (const bool dark : {false, true}) {
        button->theme = Theme::make(dark);
        QCOMPARE(pixelAt(*button, inTriangle), QColor(0xd7, 0xdf, 0xc4));
    }
    button->setCheckable(true);
    button->setChecked(true);
    QCOMPARE(pixelAt(*button, inTriangle), QColor(0xed, 0xaa, 0x50));
}

void TestWidgets::comboSetUp()
{
    // Combo sizes itself from a four-character minimum instead of its longest item, shows up to 12
    // entries and starts with the list-view popup, not the menu.
    Combo combo;
    QCOMPARE(combo.sizeAdjustPolicy(), QComboBox::AdjustToMinimumContentsLengthWithIcon);
    QCOMPARE(combo.minimumContentsLength(), 4);
    QCOMPARE(combo.minimumWidth(), 0);
    QCOMPARE(combo.maxVisibleItems(), 12);
    QVERIFY(!combo.menuPopup);
}

void TestWidgets::wheelOverClosedComboScrollsThePage()
{
    QScrollArea area;
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* combo = new Combo;
    combo->addItems({QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三")});
    layout->addWidget(combo);
    // The 2000 px spacer makes the content taller than the 200 px area, so the page has somewhere
    // to scroll.
    layout->addSpacing(2000);
    area.setWidget(content);
    area.resize(300, 200);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));

    const QPointF inside(10, 10);
    // An angle delta of -120 is one notch downwards, which would select the next item if the combo
    // consumed it.
    QWheelEvent wheel(inside, combo->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(combo, &wheel);
    QCOMPARE(combo->currentIndex(), 0);
    QVERIFY(!wheel.isAccepted()); // left to the scroll area around it
}

namespace {

// Whether a pixel near `colour` appears where the chevron is drawn.
bool chevronShows(Combo& combo, const QColor& colour)
{
    const QImage image = combo.grab().toImage();
    const int w = combo.width();
    const int h = combo.height();
    // Scans an 11 by 7 box centred vertically and ending 9 px from the right edge, where the
    // chevron sits, and accepts a pixel whose summed RGB difference is under 40 so antialiased
    // edges still match; for a 160 by 40 combo that is x 141 to 151 and y 17 to 23.
    for (int y = h / 2 - 3; y <= h / 2 + 3; ++y) {
        for (int x = w - 19; x <= w - 9; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const int distance = std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green())
                                 + std::abs(pixel.blue() - colour.blue());
            if (distance < 40) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

void TestWidgets::comboChevronFollowsState()
{
    // The chevron uses the text colour when closed, the accent while the list is open and the
    // disabled text colour when disabled; the negative checks make sure the accent is absent in
    // the other states.
    const Theme theme = Theme::make(true);
    applyKitTheme(theme);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* combo = new Combo;
    combo->addItems({QStringLiteral("一"), QStringLiteral("二")});
    combo->setFixedSize(160, 40);
    layout->addWidget(combo);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(chevronShows(*combo, theme.text));
    QVERIFY(!chevronShows(*combo, theme.accent));
    combo->showPopup();
    QTRY_VERIFY(combo->view()->isVisible());
    QVERIFY(chevronShows(*combo, theme.accent));
    combo->hidePopup();
    QTRY_VERIFY(!combo->view()->isVisible());
    combo->setEnabled(false);
    QVERIFY(!chevronShows(*combo, theme.accent));
    QVERIFY(chevronShows(*combo, combo->palette().color(QPalette::Disabled, QPalette::Text)));
}

void TestWidgets::comboListOpensRounded()
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* combo = new Combo;
    combo->addItems({QStringLiteral("9600"), QStringLiteral("115200")});
    layout->addWidget(combo);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    combo->showPopup();
    // The view's window is the popup container, which must be a separate window from the one
    // holding the combo.
    QWidget* popup = combo->view()->window();
    QTRY_VERIFY(popup->isVisible());
    QVERIFY(popup != &window);
    QVERIFY(popup->property("roundedPopup").toBool());
    QVERIFY(popup->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(popup->testAttribute(Qt::WA_TranslucentBackground));
    // The mask cuts the corners: the corner pixel is outside, the middle inside.
    QTRY_VERIFY(!popup->mask().isEmpty());
    QVERIFY(!popup->mask().contains(QPoint(0, 0)));
    QVERIFY(popup->mask().contains(QPoint(popup->width() / 2, popup->height() / 2)));
    combo->hidePopup();
    QTRY_VERIFY(!popup->isVisible());
}

void TestWidgets::comboMenuPopup()
{
    QWidget window;
    window.resize(300, 120);
    auto* combo = new Combo(&window);
    combo->setGeometry(10, 10, 200, 36);
    combo->addItems({QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙"), QStringLiteral("读&写")});
    combo->setItemData(1, QStringLiteral("乙（说明）"), Qt::ToolTipRole);
    combo->setCurrentIndex(2);
    // With menuPopup set, showPopup opens a QMenu instead of the list view; the menu deletes
    // itself on close, which the QPointer observes by turning null.
    combo->menuPopup = true;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy activated(combo, &QComboBox::activated);

    combo->showPopup();
    QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QVERIFY(menu->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(menu->minimumWidth() >= combo->width());
    // The menu opens at the combo's left edge, one pixel below its bottom edge.
    QCOMPARE(menu->pos(), combo->mapToGlobal(QPoint(0, combo->height() + 1)));
    const QList<QAction*> actions = menu->actions();
    QCOMPARE(actions.size(), 4);
    QCOMPARE(actions[0]->text(), QStringLiteral("甲"));
    // An item's tooltip text replaces its display text in the menu, and every action is checkable
    // with only the current index checked.
    QCOMPARE(actions[1]->text(), QStringLiteral("乙（说明）"));
    QCOMPARE(actions[3]->iconText(), QStringLiteral("读&写")); // an "&" is shown, not a mnemonic
    QVERIFY(!actions[0]->isChecked());
    QVERIFY(actions[2]->isChecked());
    for (QAction* action : actions) {
        QVERIFY(action->isCheckable());
    }

    // Triggering an action selects its index and emits activated once with that index, as a user
    // pick from the list would.
    actions[1]->trigger();
    QCOMPARE(combo->currentIndex(), 1);
    QCOMPARE(activated.count(), 1);
    QCOMPARE(activated.first().first().toInt(), 1);
    menu->close();
    QTRY_VERIFY(!menu);
}

void TestWidgets::protocolComboAlwaysUsesTheMenu()
{
    QWidget window;
    // ProtocolCombo fills itself with six protocol entries and a fixed object name, and its popup
    // is the menu rather than the list view.
    auto* combo = new ProtocolCombo(&window);
    QCOMPARE(combo->objectName(), QStringLiteral("protocolSelector"));
    QStringList items;
    for (int index = 0; index < combo->count(); ++index) {
        items << combo->itemText(index);
    }
    QCOMPARE(items, QStringList({"串口", "TCP 客户端", "TCP 服务端", "UDP", "SSH", "回放记录"}));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    combo->showPopup();
    QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 6);
    QVERIFY(!combo->view()->isVisible());
    menu->close();
    QTRY_VERIFY(!menu);
}

void TestWidgets::statusLedStates_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("lamp");
    // The word line marks the neutral state, whose lamp uses the theme's line colour instead of a
    // fixed hex value.
    QTest::newRow("light neutral") << false << 0 << "line";
    QTest::newRow("light green") << false << 1 << "#2b9e53";
    QTest::newRow("light amber") << false << 2 << "#c58220";
    QTest::newRow("light red") << false << 3 << "#ca513f";
    QTest::newRow("dark neutral") << true << 0 << "line";
    QTest::newRow("dark green") << true << 1 << "#6edf8d";
    QTest::newRow("dark amber") << true << 2 << "#f4c46b";
    QTest::newRow("dark red") << true << 3 << "#ff927c";
}

void TestWidgets::statusLedStates()
{
    QFETCH(bool, dark);
    QFETCH(int, state);
    QFETCH(QString, lamp);
    StatusLed led;
    QCOMPARE(led.size(), QSize(22, 22));
    QCOMPARE(led.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(led.state(), StatusLed::Neutral);
    led.theme = Theme::make(dark);
    led.setState(StatusLed::State(state));
    const QImage image = led.grab().toImage();
    // The word line picks the theme's line colour; any other value is parsed as a hex colour.
    const QColor expected = lamp == QLatin1String("line") ? led.theme.line : QColor(lamp);
    // Below the highlight, inside the lamp.
    QCOMPARE(image.pixelColor(12, 14), expected);
    // The glow reaches beyond the lamp only when lit.
    const QImage plain = [&] {
        StatusLed off;
        off.theme = led.theme;
        return off.grab().toImage();
    }();
    QCOMPARE(image.pixelColor(11, 3) != plain.pixelColor(11, 3), state != 0);
}

void TestWidgets::statusLedRepaintsOnlyOnChange()
{
    StatusLed led;
    led.show();
    QVERIFY(QTest::qWaitForWindowExposed(&led));
    PaintCounter paints;
    led.installEventFilter(&paints);
    // Neutral is already the state, so only the change to Green paints; repeating Green adds
    // nothing and Red adds one more. processEvents flushes any pending update before the unchanged
    // count is checked.
    led.setState(StatusLed::Neutral);
    led.setState(StatusLed::Green);
    QTRY_COMPARE(paints.count, 1);
    led.setState(StatusLed::Green);
    QApplication::processEvents();
    QCOMPARE(paints.count, 1);
    led.setState(StatusLed::Red);
    QTRY_COMPARE(paints.count, 2);
    QCOMPARE(led.state(), StatusLed::Red);
}

void TestWidgets::splitterHandlesAreGrips()
{
    Splitter splitter(Qt::Horizontal);
    QCOMPARE(splitter.orientation(), Qt::Horizontal);
    // Handles are 8 px wide and children cannot be collapsed to zero.
    QCOMPARE(splitter.handleWidth(), 8);
    QVERIFY(!splitter.childrenCollapsible());
    splitter.addWidget(new QWidget);
    splitter.addWidget(new QWidget);
    splitter.addWidget(new QWidget);
    // Starts at 1 because QSplitter hides the handle before the first widget; every visible handle
    // must be a Grip with the splitter's orientation.
    for (int index = 1; index < splitter.count(); ++index) {
        auto* grip = dynamic_cast<Grip*>(splitter.handle(index));
        QVERIFY(grip);
        QCOMPARE(grip->toolTip(), QStringLiteral("拖动调整大小，双击均分"));
        QCOMPARE(grip->orientation(), Qt::Horizontal);
    }
}

void TestWidgets::gripDoubleClickSharesEqually()
{
    for (const Qt::Orientation orientation : {Qt::Horizontal, Qt::Vertical}) {
        Splitter splitter(orientation);
        splitter.addWidget(new QWidget);
        splitter.addWidget(new QWidget);
        // 408 px minus one 8 px handle leaves 400 for the two panes, so an equal share is 200
        // each; double-clicking the grip turns 100/300 into that split in both orientations.
        splitter.resize(408, 408);
        splitter.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splitter));
        splitter.setSizes({100, 300});
        QCOMPARE(splitter.sizes(), QList<int>({100, 300}));
        QTest::mouseDClick(splitter.handle(1), Qt::LeftButton);
        QCOMPARE(splitter.sizes(), QList<int>({200, 200}));
        // Grips draw something when hovered (horizontal) or always (vertical dashes).
        QVERIFY(!splitter.handle(1)->grab().isNull());
    }
}

void TestWidgets::searchBoxSetUp()
{
    SearchBox box;
    // The box reserves 25 px on the left and 28 px on the right for its icon and clear button,
    // turns off QLineEdit's own clear button and accepts widths from 70 to 260.
    QCOMPARE(box.objectName(), QStringLiteral("searchBox"));
    QVERIFY(!box.isClearButtonEnabled());
    QCOMPARE(box.textMargins(), QMargins(25, 0, 28, 0));
    QCOMPARE(box.minimumWidth(), 70);
    QCOMPARE(box.maximumWidth(), 260);
    IconButton* clear = box.findChild<IconButton*>(QStringLiteral("clearSearch"));
    QVERIFY(clear);
    QCOMPARE(clear, box.clearButton());
    QCOMPARE(clear->iconName(), QStringLiteral("close"));
    QCOMPARE(clear->toolTip(), QStringLiteral("清空搜索"));
    // The kit clear button is 26 px square, takes no focus and starts hidden while the text is
    // empty.
    QCOMPARE(clear->size(), QSize(26, 26));
    QCOMPARE(clear->focusPolicy(), Qt::NoFocus);
    QVERIFY(clear->isHidden());
}

void TestWidgets::searchBoxClearButton()
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* other = new QLineEdit;
    auto* box = new SearchBox;
    layout->addWidget(other);
    layout->addWidget(box);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    box->resize(200, 36);
    IconButton* clear = box->clearButton();
    // The clear button is centred vertically and sits 5 px from the right edge; for a 200 by 36
    // box that is (169, 5).
    QCOMPARE(clear->pos(), QPoint(200 - 26 - 5, (36 - 26) / 2));

    // Typing shows the button; clicking it while another field has focus empties the text, hides
    // the button and hands focus back to the box.
    QTest::keyClicks(box, QStringLiteral("error"));
    QVERIFY(clear->isVisible());
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    QTest::mouseClick(clear, Qt::LeftButton);
    QCOMPARE(box->text(), QString());
    QVERIFY(clear->isHidden());
    QTRY_VERIFY(box->hasFocus());
    // setText alone also toggles the button, so its visibility follows the text rather than key
    // presses.
    box->setText(QStringLiteral("x"));
    QVERIFY(clear->isVisible());
    box->setText(QString());
    QVERIFY(clear->isHidden());
}

void TestWidgets::connectionBarSetUp()
{
    ConnectionBar bar;
    QCOMPARE(bar.objectName(), QStringLiteral("connections"));
    // Defaults: middle-click closing on, no base line, tabs not expanding, movable, elided on the
    // right with scroll buttons, and no page colour until the style supplies one.
    QVERIFY(bar.middleClickClosing());
    QVERIFY(!bar.drawBase());
    QVERIFY(!bar.expanding());
    QVERIFY(bar.isMovable());
    QCOMPARE(bar.elideMode(), Qt::ElideRight);
    QVERIFY(bar.usesScrollButtons());
    QCOMPARE(bar.minimumWidth(), 0);
    QCOMPARE(bar.minimumSizeHint(), QSize(60, 45));
    QVERIFY(!bar.pageColor().isValid());
}

void TestWidgets::connectionBarTabWidths()
{
    // Each tab's width is its text advance plus 80, or plus 100 with an icon, kept between 128 and
    // 230, and every tab is 45 high; the bar's sizeHint is the sum of the tab widths.
    ConnectionBar bar;
    const QString middle = QStringLiteral("COM3 115200 8N1");
    bar.addTab(QStringLiteral("A"));
    bar.addTab(QString(200, QLatin1Char('W')));
    bar.addTab(middle);
    bar.addTab(icon(QStringLiteral("wave"), Qt::black, 20), middle);
    const int advance = QFontMetrics(bar.font()).horizontalAdvance(middle);
    // Keeps the medium label under the 230 cap even with an icon, so the checks on tabs 2 and 3
    // test the formula and not the cap.
    QVERIFY(advance + 100 < 230);
    QCOMPARE(bar.tabSizeHint(0), QSize(128, 45)); // very short: still 128
    QCOMPARE(bar.tabSizeHint(1), QSize(230, 45)); // very long: capped and elided
    QCOMPARE(bar.tabSizeHint(2).width(), std::max(128, advance + 80));
    QCOMPARE(bar.tabSizeHint(3).width(), std::max(128, advance + 100));
    int total = 0;
    for (int index = 0; index < bar.count(); ++index) {
        total += bar.tabSizeHint(index).width();
    }
    QCOMPARE(bar.sizeHint(), QSize(total, 45));
}

void TestWidgets::middleClickClosesOnlyTheSameTab()
{
    ConnectionBar bar;
    QObject first;
    QObject second;
    bar.addTab(QStringLiteral("一号"));
    bar.setTabData(0, QVariant::fromValue<QObject*>(&first));
    bar.addTab(QStringLiteral("二号"));
    bar.setTabData(1, QVariant::fromValue<QObject*>(&second));
    bar.resize(bar.sizeHint());
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    // identity returns the QObject stored as a tab's data, or nullptr for an index with no tab.
    QCOMPARE(bar.identity(0), &first);
    QCOMPARE(bar.identity(5), nullptr);
    QSignalSpy closing(&bar, &QTabBar::tabCloseRequested);
    const QPoint one = bar.tabRect(0).center();
    const QPoint two = bar.tabRect(1).center();

    // Press on tab 0 and release on tab 1: no close is requested.
    sendMouse(&bar, QEvent::MouseButtonPress, one, Qt::MiddleButton, Qt::MiddleButton);
    sendMouse(&bar, QEvent::MouseButtonRelease, two, Qt::MiddleButton, Qt::NoButton);
    QCOMPARE(closing.count(), 0);

    // Press and release on the same tab request closing that tab's index, but the bar only emits
    // the signal and keeps the tab.
    sendMouse(&bar, QEvent::MouseButtonPress, two, Qt::MiddleButton, Qt::MiddleButton);
    sendMouse(&bar, QEvent::MouseButtonRelease, two, Qt::MiddleButton, Qt::NoButton);
    QCOMPARE(closing.count(), 1);
    QCOMPARE(closing.first().first().toInt(), 1);
    QCOMPARE(bar.count(), 2); // the owner decides whether the tab goes

    // A double-click forgets the press.
    sendMouse(&bar, QEvent::MouseButtonPress, one, Qt::MiddleButton, Qt::MiddleButton);
    sendMouse(&bar, QEvent::MouseButtonDblClick, one, Qt::MiddleButton, Qt::MiddleButton);
    sendMouse(&bar, QEvent::MouseButtonRelease, one, Qt::MiddleButton, Qt::NoButton);
    QCOMPARE(closing.count(), 1);
}

void TestWidgets::draggingATabOutOfTheBarTearsIt()
{
    QWidget window;
    window.resize(600, 300);
    auto* bar = new ConnectionBar(&window);
    QObject first;
    QObject second;
    bar->addTab(QStringLiteral("一号"));
    bar->setTabData(0, QVariant::fromValue<QObject*>(&first));
    bar->addTab(QStringLiteral("二号"));
    bar->setTabData(1, QVariant::fromValue<QObject*>(&second));
    bar->setGeometry(50, 50, bar->sizeHint().width(), 45);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A left drag tears a tab only once the pointer leaves the bar's rectangle grown by a margin;
    // the first small move turns the press into a drag.
    QSignalSpy tears(bar, &TearTabBar::tearRequested);
    const QPoint start = bar->tabRect(1).center();

    // Within the grown rectangle (35 px to the side is inside the 36 px margin).
    sendMouse(bar, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    sendMouse(bar, QEvent::MouseMove, start + QPoint(3, 0), Qt::NoButton, Qt::LeftButton);
    sendMouse(bar, QEvent::MouseMove, QPoint(start.x(), 45 + 25), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(tears.count(), 0);
    sendMouse(bar, QEvent::MouseButtonRelease, QPoint(start.x(), 45 + 25), Qt::LeftButton, Qt::NoButton);

    // The second press moves straight to 30 px below the bar, past the margin, so one
    // tearRequested fires with the pressed tab's index and the pointer's global position.
    sendMouse(bar, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    const QPoint away(start.x(), 45 + 30);
    sendMouse(bar, QEvent::MouseMove, away, Qt::NoButton, Qt::LeftButton);
    QCOMPARE(tears.count(), 1);
    QCOMPARE(tears.first().at(0).toInt(), bar->tabRect(0).contains(start) ? 0 : 1);
    QCOMPARE(tears.first().at(1).toPoint(), bar->mapToGlobal(away));
    // The press is forgotten: moving on does not tear again.
    sendMouse(bar, QEvent::MouseMove, away + QPoint(0, 40), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(tears.count(), 1);
}

void TestWidgets::factories()
{
    QWidget host;
    // horizontal installs a margin-free row with 8 px spacing on the host, or returns a parentless
    // layout for nullptr that the caller owns and deletes.
    QHBoxLayout* row = horizontal(&host);
    QCOMPARE(host.layout(), row);
    QCOMPARE(row->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(row->spacing(), 8);
    delete horizontal(nullptr);

    // button and label return parentless widgets, so the caller owns them; the second argument
    // becomes the object name and, for button, also the variant property.
    std::unique_ptr<QPushButton> primary(button(QStringLiteral("保存"), QStringLiteral("primary")));
    QVERIFY(!primary->parent());
    QCOMPARE(primary->text(), QStringLiteral("保存"));
    QCOMPARE(primary->objectName(), QStringLiteral("primary"));
    QCOMPARE(primary->property("variant").toString(), QStringLiteral("primary"));
    QCOMPARE(primary->cursor().shape(), Qt::PointingHandCursor);

    std::unique_ptr<QLabel> caption(label(QStringLiteral("自定义帧解析"), QStringLiteral("section")));
    QCOMPARE(caption->text(), QStringLiteral("自定义帧解析"));
    QCOMPARE(caption->objectName(), QStringLiteral("section"));

    // combo selects the named item when it exists, keeps index 0 for an empty name and, when
    // editable, shows a name missing from the list as its text; the editable line edit has no
    // margins.
    std::unique_ptr<Combo> fixed(combo({"utf-8", "GBK", "ASCII"}, QStringLiteral("GBK"), false));
    QCOMPARE(fixed->count(), 3);
    QCOMPARE(fixed->currentIndex(), 1);
    QVERIFY(!fixed->isEditable());
    std::unique_ptr<Combo> keep(combo({"utf-8", "GBK"}, QString(), false));
    QCOMPARE(keep->currentIndex(), 0);
    std::unique_ptr<Combo> editable(combo({"9600", "115200"}, QStringLiteral("250000"), true));
    QVERIFY(editable->isEditable());
    QCOMPARE(editable->currentText(), QStringLiteral("250000"));
    QCOMPARE(editable->lineEdit()->textMargins(), QMargins(0, 0, 0, 0));

    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    // scrollPanel wraps the content in a frameless, resizable area that expands sideways but
    // ignores its content's height, and turns off the content's own background fill.
    std::unique_ptr<QScrollArea> area(scrollPanel(content, QStringLiteral("controlScroll")));
    QCOMPARE(area->objectName(), QStringLiteral("controlScroll"));
    QCOMPARE(area->frameShape(), QFrame::NoFrame);
    QVERIFY(area->widgetResizable());
    QCOMPARE(area->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(area->sizePolicy().verticalPolicy(), QSizePolicy::Ignored);
    QCOMPARE(area->minimumSize(), QSize(0, 0));
    QCOMPARE(area->widget(), content);
    QVERIFY(!content->autoFillBackground());
}

void TestWidgets::dialogBecomesScrollable()
{
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    layout->setSpacing(11);
    auto* title = new QLabel(QStringLiteral("传输文件"));
    layout->addWidget(title, 0, Qt::AlignRight);
    auto* nested = new QHBoxLayout;
    nested->addWidget(new QLineEdit);
    layout->addLayout(nested, 2);
    layout->addStretch(3);
    auto* tall = new QWidget;
    tall->setMinimumHeight(500);
    layout->addWidget(tall, 4);
    auto* buttons = horizontal(nullptr);
    buttons->addWidget(button(QStringLiteral("取消"), QStringLiteral("outline")));
    layout->addLayout(buttons);
    // The natural size is taken before anything moves; the dialog ends up at least as large as
    // both this and the requested minimum.
    const QSize natural = layout->totalSizeHint();

    // Items above the final button row move, in order and with their alignment, stretch and
    // spacing, into a margin-free content widget inside a scroll area with stretch 1; the button
    // row stays in the dialog layout beneath it.
    makeDialogScrollable(&dialog, QSize(480, 280));

    QCOMPARE(layout->count(), 2);
    auto* scroll = qobject_cast<QScrollArea*>(layout->itemAt(0)->widget());
    QVERIFY(scroll);
    QCOMPARE(scroll->objectName(), QStringLiteral("dialogContentScroll"));
    QCOMPARE(layout->stretch(0), 1);
    QCOMPARE(layout->itemAt(1)->layout(), buttons); // the button row stays below
    QWidget* content = scroll->widget();
    QCOMPARE(content->objectName(), QStringLiteral("dialogContent"));
    auto* contentLayout = qobject_cast<QVBoxLayout*>(content->layout());
    QVERIFY(contentLayout);
    QCOMPARE(contentLayout->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(contentLayout->spacing(), 11);
    QCOMPARE(contentLayout->count(), 4);
    QCOMPARE(contentLayout->itemAt(0)->widget(), title);
    QCOMPARE(contentLayout->itemAt(0)->alignment(), Qt::AlignRight);
    QCOMPARE(contentLayout->itemAt(1)->layout(), nested);
    QCOMPARE(contentLayout->stretch(1), 2);
    QVERIFY(contentLayout->itemAt(2)->spacerItem());
    QCOMPARE(contentLayout->stretch(2), 3);
    QCOMPARE(contentLayout->itemAt(3)->widget(), tall);
    QCOMPARE(contentLayout->stretch(3), 4);
    QCOMPARE(title->parentWidget(), content);

    // The requested size becomes the minimum, and the dialog gains a size grip and a maximize
    // button so a short screen can still show everything.
    QCOMPARE(dialog.minimumSize(), QSize(480, 280));
    QVERIFY(dialog.isSizeGripEnabled());
    QVERIFY(dialog.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(dialog.size(), QSize(std::max(480, natural.width()), std::max(280, natural.height())));

    // A dialog that was resized before keeps that size when it is larger.
    QDialog sized;
    auto* small = new QVBoxLayout(&sized);
    small->addWidget(new QLabel(QStringLiteral("内容")));
    small->addWidget(new QPushButton(QStringLiteral("确定")));
    sized.resize(700, 200);
    makeDialogScrollable(&sized, QSize(440, 260));
    // Each dimension is the larger of the current size and the minimum: 700 stays as the width,
    // and the height grows from 200 to 260.
    QCOMPARE(sized.size(), QSize(700, 260));

    // A dialog without a box layout is left alone.
    QDialog bare;
    // With no layout there is nothing to move, so no scroll area and no layout are created.
    makeDialogScrollable(&bare, QSize(100, 100));
    QVERIFY(!bare.layout());
}

void TestWidgets::keyboardFocusIsMarkedOnlyForKeyboard()
{
    // The button motion's glow paints in the latest theme: match the buttons'.
    applyKitTheme(Theme());
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new QPushButton(QStringLiteral("一"));
    auto* second = new QPushButton(QStringLiteral("二"));
    auto* third = new IconButton(QStringLiteral("play"), QStringLiteral("三"));
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(first), static_cast<QAbstractButton*>(second),
                                    static_cast<QAbstractButton*>(third)}) {
        button->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(button);
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    QTest::mouseClick(first, Qt::LeftButton);
    QTRY_VERIFY(first->hasFocus());
    QVERIFY(!first->property("keyboardFocus").toBool());

    // Tab moves focus by keyboard, so the newly focused button is marked.
    QTest::keyClick(&window, Qt::Key_Tab);
    QTRY_VERIFY(second->hasFocus());
    QVERIFY(second->property("keyboardFocus").toBool());

    QTest::keyClick(&window, Qt::Key_Tab);
    QTRY_VERIFY(third->hasFocus());
    QVERIFY(third->property("keyboardFocus").toBool());
    // A keyboard-focused icon button shows the accent colour.
    QCOMPARE(pixelAt(*third, inTriangle), third->theme.accent);

    // The next mouse press removes the mark.
    QTest::mousePress(third, Qt::LeftButton);
    QVERIFY(!third->property("keyboardFocus").toBool());
    QTest::mouseRelease(third, Qt::LeftButton);
    // Leave ends hover so the icon fades back to the text colour; QTRY waits for the motion to
    // settle.
    sendLeave(third);
    QTRY_COMPARE(pixelAt(*third, inTriangle), third->theme.text);

    // A key press on a mouse-focused button marks it.
    QTest::mouseClick(first, Qt::LeftButton);
    QTRY_VERIFY(first->hasFocus());
    QVERIFY(!first->property("keyboardFocus").toBool());
    // Even a lone Shift press on the focused button counts as keyboard use and marks it.
    QTest::keyClick(first, Qt::Key_Shift);
    QVERIFY(first->property("keyboardFocus").toBool());

    // Focus that returns with the window keeps the mark as it was.
    first->setFocus(Qt::ActiveWindowFocusReason);
    QVERIFY(first->property("keyboardFocus").toBool());
    // Focus given for a mouse reason leaves the newly focused button unmarked.
    second->setFocus(Qt::MouseFocusReason);
    QVERIFY(!second->property("keyboardFocus").toBool());
}

QTEST_MAIN(TestWidgets)
#include "tst_Widgets.moc"
