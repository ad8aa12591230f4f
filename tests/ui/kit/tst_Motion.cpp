/*
 * Checks the hover, press, checked and focus overlays that installButtonMotion attaches to
 * buttons, and the CheckBoxMotion drawn over check boxes. An overlay is created only when an event
 * needs one (a hover, press, check, keyboard focus, or a checked or focused state when the window
 * shows), and no ButtonMotion is ever made twice for one button. Other tests cover animation
 * durations and easing, glow alpha per role, the keyboard halo that lives in the button's
 * top-level window, check box and menu fades, and repainting on a theme change. The helpers send
 * synchronous enter and leave events, render an overlay alone onto a transparent image and test
 * that image for any painted pixel. init reinstalls the default theme before every test, because
 * some tests install the dark one.
 */
#include "ui/kit/ButtonMotion.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/Role.h"
#include "ui/kit/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace vn;

namespace {

// Returns null when a button has no motion and also when it has more than one, so
// QVERIFY(motionOf(...)) fails on duplicates as well.
ButtonMotion* motionOf(QAbstractButton* button)
{
    // Searches direct children only, so an overlay belonging to a nested widget is not counted.
    const auto found = button->findChildren<ButtonMotion*>(QString(), Qt::FindDirectChildrenOnly);
    return found.size() == 1 ? found.first() : nullptr;
}

CheckBoxMotion* motionOf(QCheckBox* box)
{
    const auto found = box->findChildren<CheckBoxMotion*>(QString(), Qt::FindDirectChildrenOnly);
    return found.size() == 1 ? found.first() : nullptr;
}

// What the overlay itself paints, on transparency.
QImage paintedBy(QWidget* overlay)
{
    // Premultiplied and cleared to transparent, so any non-zero alpha in the result was painted by
    // the overlay itself.
    QImage image(overlay->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Empty render flags skip both the window background and the children, leaving only the
    // overlay's own paint event.
    overlay->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// Returns at the first pixel with non-zero alpha; an empty image counts as blank.
bool blank(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0) {
                return false;
            }
        }
    }
    return true;
}

void sendEnter(QWidget* widget)
{
    // Local, scene and global points all correspond to (5,5) inside the widget. sendEvent is
    // synchronous, so the hover animation has started by the time this returns.
    QEnterEvent enter(QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)), widget->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(widget, &enter);
}

void sendLeave(QWidget* widget)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(widget, &leave);
}

QList<QWidget*> halosIn(QWidget* window)
{
    // Searches recursively by object name; halos are parented to the window, not to the button.
    return window->findChildren<QWidget*>(QStringLiteral("buttonHalo"));
}

// The overlay of a button at rest, made by a hover that has faded again.
ButtonMotion* wokenMotion(QAbstractButton* button)
{
    // Hovering and leaving creates the overlay and starts its fade-out. The helper then waits up
    // to the default qWaitFor timeout for the fade to settle, and returns null if it never does.
    sendEnter(button);
    sendLeave(button);
    ButtonMotion* motion = motionOf(button);
    if (motion && !QTest::qWaitFor([motion] { return !motion->running(); })) {
        return nullptr;
    }
    return motion;
}

// Counts paint events on the watched object and passes every event on unchanged.
class PaintCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// layout is initialised with &widget in its default member initialiser, which works only because
// widget is declared first and is built first.
struct Window {
    QWidget widget;
    QVBoxLayout* layout = new QVBoxLayout(&widget);

    template <typename T>
    T* add(T* child)
    {
        layout->addWidget(child);
        return child;
    }
    // Waits for activation, not just exposure, because focus and key tests need the window to be
    // active.
    bool show()
    {
        widget.show();
        return QTest::qWaitForWindowActive(&widget);
    }
};

} // namespace

class TestMotion : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void buttonsGetOneMotionEach();
    void pageAtRestHoldsNoMotion();
    void lateOverlayLooksTheSame_data();
    void lateOverlayLooksTheSame();
    void overlayCoversItsButton();
    void hoverEasesInAndOut();
    void shortClickStillShowsAPress();
    void leavingAPressedButtonFadesBoth();
    void checkedLevelFollowsToggle();
    void disabledButtonsShowNothing();
    void overlayPaintsTheGlow_data();
    void overlayPaintsTheGlow();
    void haloOnlyForKeyboardFocus();
    void railHaloUsesFixedColour();
    void reparentedButtonMovesItsHalo();
    void checkBoxAnimatesItsMark();
    void partiallyCheckedShowsABar();
    void menusFadeInRounded();
    void newThemeRepaintsExistingOverlays();
};

void TestMotion::initTestCase()
{
    // The kit theme is set once for the whole run; only the button motion theme is reset per test.
    applyKitTheme(Theme());
}

void TestMotion::init()
{
    // Runs before each test, so a dark theme installed by railHaloUsesFixedColour or
    // newThemeRepaintsExistingOverlays does not leak into the next test.
    installButtonMotion(Theme());
}

void TestMotion::buttonsGetOneMotionEach()
{
    Window window;
    auto* push = window.add(new QPushButton(QStringLiteral("发送")));
    auto* tool = window.add(new QToolButton);
    auto* iconButton = window.add(new IconButton(QStringLiteral("gear"), QStringLiteral("设置")));
    auto* radio = window.add(new QRadioButton(QStringLiteral("单选")));
    auto* box = window.add(new QCheckBox(QStringLiteral("启用")));
    QVERIFY(window.show());
    // Hiding, showing and repolishing three times must neither create overlays on idle buttons nor
    // duplicate existing ones.
    for (int round = 0; round < 3; ++round) {
        window.widget.hide();
        window.widget.show();
        push->style()->unpolish(push);
        push->style()->polish(push);
        QApplication::processEvents();
    }
    // Shown and polished again at rest they have none, but for the first,
    // which the window gave its focus; the first hover makes one, only one.
    QVERIFY(push->findChildren<ButtonMotion*>().size() <= 1);
    QVERIFY(tool->findChildren<ButtonMotion*>().isEmpty());
    QVERIFY(iconButton->findChildren<ButtonMotion*>().isEmpty());
    // The sequence enter, leave, enter makes the second hover reuse the first overlay; motionOf
    // fails if a second one appeared.
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(push), static_cast<QAbstractButton*>(tool),
                                    static_cast<QAbstractButton*>(iconButton)}) {
        sendEnter(button);
        sendLeave(button);
        sendEnter(button);
        QVERIFY(motionOf(button));
    }
    for (int round = 0; round < 3; ++round) {
        window.widget.hide();
        window.widget.show();
        push->style()->unpolish(push);
        push->style()->polish(push);
        QApplication::processEvents();
    }
    QVERIFY(motionOf(push));
    QVERIFY(motionOf(tool));
    QVERIFY(motionOf(static_cast<QAbstractButton*>(iconButton)));
    // Radio buttons get no ButtonMotion. The check box gets a CheckBoxMotion instead and is
    // flagged with animatedCheck.
    QVERIFY(radio->findChildren<ButtonMotion*>().isEmpty());
    QVERIFY(box->findChildren<ButtonMotion*>().isEmpty());
    QVERIFY(motionOf(box));
    QVERIFY(box->property("animatedCheck").toBool());
}

void TestMotion::overlayCoversItsButton()
{
    Window window;
    auto* push = window.add(new QPushButton(QStringLiteral("发送")));
    QVERIFY(window.show());
    ButtonMotion* motion = wokenMotion(push);
    QVERIFY(motion);
    QCOMPARE(motion->objectName(), QStringLiteral("buttonMotion"));
    QVERIFY(motion->testAttribute(Qt::WA_TransparentForMouseEvents));
    QVERIFY(motion->testAttribute(Qt::WA_NoSystemBackground));
    QCOMPARE(motion->focusPolicy(), Qt::NoFocus);
    QVERIFY(motion->isVisible());
    // The overlay starts covering its button exactly and follows a resize; that update may come
    // through the event loop, hence QTRY.
    QCOMPARE(motion->geometry(), push->rect());
    push->setMinimumSize(180, 60);
    QTRY_COMPARE(motion->geometry(), push->rect());
    QCOMPARE(push->size(), QSize(push->width(), std::max(60, push->height())));
    QVERIFY(!motion->running());
    QVERIFY(blank(paintedBy(motion))); // at rest it paints nothing
}

void TestMotion::hoverEasesInAndOut()
{
    Window window;
    auto* push = window.add(new QPushButton(QStringLiteral("发送")));
    QVERIFY(window.show());
    sendEnter(push);
    ButtonMotion* motion = motionOf(push);
    QVERIFY(motion);
    // A hover creates only the hover animation; the press and checked animations stay null until
    // something needs them.
    QVERIFY(!motion->pressAnimation && !motion->checkedAnimation);
    QCOMPARE(motion->hoverAnimation->duration(), 155);
    QCOMPARE(motion->hoverAnimation->easingCurve().type(), QEasingCurve::OutCubic);
    QVERIFY(motion->running());
    // QTRY_COMPARE polls until the 155 ms ease reaches exactly 1.0.
    QTRY_COMPARE(motion->hover, 1.0);
    QVERIFY(!blank(paintedBy(motion)));
    sendLeave(push);
    QTRY_COMPARE(motion->hover, 0.0);
    QTRY_VERIFY(!motion->running());
}

void TestMotion::shortClickStillShowsAPress()
{
    Window window;
    auto* push = window.add(new QPushButton(QStringLiteral("发送")));
    QVERIFY(window.show());
    // A press starts an 85 ms animation towards 1.
    QTest::mousePress(push, Qt::LeftButton);
    ButtonMotion* motion = motionOf(push);
    QVERIFY(motion);
    QCOMPARE(motion->pressAnimation->duration(), 85);
    QCOMPARE(motion->pressAnimation->endValue().toDouble(), 1.0);
    QTest::mouseRelease(push, Qt::LeftButton);
    // A release arriving immediately after the press still restarts the animation from at least
    // 0.35, then eases down to 0 over 140 ms.
    QVERIFY(motion->pressAnimation->startValue().toDouble() >= 0.35);
    QCOMPARE(motion->pressAnimation->duration(), 140);
    QCOMPARE(motion->pressAnimation->endValue().toDouble(), 0.0);
    QTRY_COMPARE(motion->press, 0.0);
}

void TestMotion::leavingAPressedButtonFadesBoth()
{
    Window window;
    auto* push = window.add(new QPushButton(QStringLiteral("发送")));
    QVERIFY(window.show());
    sendEnter(push);
    ButtonMotion* motion = motionOf(push);
    QVERIFY(motion);
    QTest::mousePress(push, Qt::LeftButton);
    // Both levels must be well up before leaving, so the check below sees both fading out.
    QTRY_VERIFY(motion->press > 0.5 && motion->hover > 0.5);
    sendLeave(push);
    QCOMPARE(motion->hoverAnimation->endValue().toDouble(), 0.0);
    QCOMPARE(motion->pressAnimation->endValue().toDouble(), 0.0);
    QCOMPARE(motion->pressAnimation->duration(), 140);
    QTRY_VERIFY(motion->press == 0.0 && motion->hover == 0.0);
    // Releasing at (-50,-50), outside the button, ends the press without emitting clicked.
    QTest::mouseRelease(push, Qt::LeftButton, {}, QPoint(-50, -50));
}

void TestMotion::checkedLevelFollowsToggle()
{
    Window window;
    auto* push = window.add(new QPushButton(QStringLiteral("循环")));
    push->setCheckable(true);
    push->setChecked(true);
    QVERIFY(window.show());
    // Checked, it paints at rest: its overlay is there from the start.
    ButtonMotion* motion = motionOf(push);
    QVERIFY(motion);
    QCOMPARE(motion->checked, 1.0);
    QVERIFY(!blank(paintedBy(motion)));
    push->setChecked(false);
    QCOMPARE(motion->checkedAnimation->duration(), 150);
    QTRY_COMPARE(motion->checked, 0.0);
    push->setChecked(true);
    QTRY_COMPARE(motion->checked, 1.0);
}

void TestMotion::disabledButtonsShowNothing()
{
    Window window;
    auto* push = window.add(new QPushButton(QStringLiteral("发送")));
    push->setCheckable(true);
    QVERIFY(window.show());
    sendEnter(push);
    ButtonMotion* motion = motionOf(push);
    QVERIFY(motion);
    QTRY_COMPARE(motion->hover, 1.0);
    // Disabling zeroes hover and stops the animations synchronously, so the checks below need no
    // polling.
    push->setEnabled(false);
    QCOMPARE(motion->hover, 0.0);
    QVERIFY(!motion->running());
    sendEnter(push);
    QVERIFY(!motion->running());
    QCOMPARE(motion->hover, 0.0);
    // Even with hover forced to 0.8, a disabled button's overlay paints nothing.
    motion->hover = 0.8;
    QVERIFY(blank(paintedBy(motion)));

    // A release reaching a disabled button snaps to rest, checked to the state.
    push->setChecked(true);
    motion->press = 0.6;
    // Emitting released by hand on the disabled button must reset hover and press to 0 while
    // checked jumps to the button's state.
    Q_EMIT push->released();
    QCOMPARE(motion->hover, 0.0);
    QCOMPARE(motion->press, 0.0);
    QCOMPARE(motion->checked, 1.0);
}

void TestMotion::overlayPaintsTheGlow_data()
{
    QTest::addColumn<Role>("role");
    QTest::addColumn<bool>("filled");
    // Filled roles (primary, add, accent) glow white at alpha 16 on hover and 20 on press; the
    // other roles use alpha 18 and 24, and their colour is not checked.
    QTest::newRow("plain") << Role::None << false;
    QTest::newRow("outline") << Role::OutlineButton << false;
    QTest::newRow("primary") << Role::PrimaryButton << true;
    QTest::newRow("add control") << Role::AddButton << true;
    QTest::newRow("monitor send") << Role::AccentButton << true;
}

void TestMotion::overlayPaintsTheGlow()
{
    QFETCH(Role, role);
    QFETCH(bool, filled);
    Window window;
    auto* push = window.add(new QPushButton(QStringLiteral("发送")));
    setRole(push, role);
    push->setFixedSize(120, 40);
    QVERIFY(window.show());
    ButtonMotion* motion = wokenMotion(push);
    QVERIFY(motion);
    motion->hover = 1.0;
    QImage image = paintedBy(motion);
    // This is the centre pixel of the 120x40 button, clear of its rounded edge.
    QColor glow = image.pixelColor(60, 20);
    QCOMPARE(glow.alpha(), filled ? 16 : 18);
    if (filled) {
        QCOMPARE(glow.rgb(), QColor(Qt::white).rgb());
    }
    motion->hover = 0.0;
    motion->press = 1.0;
    image = paintedBy(motion);
    glow = image.pixelColor(60, 20);
    QCOMPARE(glow.alpha(), filled ? 20 : 24);
    // The corner pixel lies outside the rounded shape and stays clear.
    QVERIFY(qAlpha(image.pixel(0, 0)) == 0); // the rounded corner stays clear
}

void TestMotion::haloOnlyForKeyboardFocus()
{
    Window window;
    auto* first = window.add(new QPushButton(QStringLiteral("一")));
    auto* second = window.add(new QPushButton(QStringLiteral("二")));
    QVERIFY(window.show());
    // At rest there is no ring, nor an overlay to hold one.
    QVERIFY(!motionOf(second));
    QVERIFY(halosIn(&window.widget).isEmpty());

    QTest::mouseClick(second, Qt::LeftButton);
    QTRY_VERIFY(second->hasFocus());
    ButtonMotion* motion = motionOf(second);
    QVERIFY(motion);
    // Focus gained by a mouse click must not show the ring.
    QVERIFY(!motion->halo || !motion->halo->isVisible());

    QTest::mouseClick(first, Qt::LeftButton);
    QTRY_VERIFY(first->hasFocus());
    // Tab from the first button gives the second keyboard focus, which is what shows the halo.
    QTest::keyClick(&window.widget, Qt::Key_Tab);
    QTRY_VERIFY(second->hasFocus());
    QTRY_VERIFY(motion->halo && motion->halo->isVisible());
    QCOMPARE(motion->halo->objectName(), QStringLiteral("buttonHalo"));
    // The halo is a child of the window, not of the button, and its geometry is the button's
    // rectangle mapped into window coordinates.
    QCOMPARE(motion->halo->parentWidget(), &window.widget);
    QCOMPARE(motion->halo->geometry(), QRect(second->mapTo(&window.widget, QPoint(0, 0)), second->size()));
    QVERIFY(!blank(paintedBy(motion))); // the 1.5 px keyboard outline and glow

    // A mouse press hides the ring, and hiding the button hides it at once.
    QTest::mousePress(second, Qt::LeftButton);
    QTRY_VERIFY(!motion->halo->isVisible());
    QTest::mouseRelease(second, Qt::LeftButton);
    second->hide();
    QVERIFY(!motion->halo->isVisible());
}

void TestMotion::railHaloUsesFixedColour()
{
    // Under both themes the ring's edge must match the same fixed colour within 3 per channel, so
    // the rail ring ignores the theme.
    for (const bool dark : {false, true}) {
        installButtonMotion(Theme::make(dark));
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* rail = new QWidget;
        rail->setObjectName(QStringLiteral("rail"));
        setRole(rail, Role::Rail);
        auto* railLayout = new QVBoxLayout(rail);
        auto* button = new IconButton(QStringLiteral("plus"), QStringLiteral("新建"));
        railLayout->addWidget(button);
        layout->addWidget(rail);
        auto* before = new QPushButton(QStringLiteral("前"));
        // Inserted at index 0, so a Tab from this button moves focus to the rail button.
        layout->insertWidget(0, before);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        before->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(&window, Qt::Key_Tab);
        QTRY_VERIFY(button->hasFocus());
        ButtonMotion* motion = motionOf(button);
        QTRY_VERIFY(motion->halo->isVisible());
        const QImage ring = paintedBy(motion->halo);
        // The left edge of the ring, unpremultiplied.
        const QColor edge = ring.pixelColor(1, ring.height() / 2).toRgb();
        QVERIFY(edge.alpha() > 0);
        QVERIFY(std::abs(edge.red() - 0xd7) <= 3);
        QVERIFY(std::abs(edge.green() - 0xdf) <= 3);
        QVERIFY(std::abs(edge.blue() - 0xc4) <= 3);
    }
}

void TestMotion::reparentedButtonMovesItsHalo()
{
    Window one;
    Window two;
    auto* holder = two.add(new QWidget);
    new QVBoxLayout(holder);
    auto* push = one.add(new QPushButton(QStringLiteral("移动")));
    QVERIFY(one.show());
    QVERIFY(halosIn(&one.widget).isEmpty());
    // The ring is made on the first keyboard focus, in the button's window.
    push->clearFocus();
    // TabFocusReason gives keyboard focus without sending a key event.
    push->setFocus(Qt::TabFocusReason);
    ButtonMotion* motion = motionOf(push);
    QVERIFY(motion);
    QTRY_VERIFY(motion->halo && motion->halo->isVisible());
    // The QPointer would go null if the halo were deleted, and it lets the test check below that
    // the same halo survives the move.
    QPointer<ButtonHalo> halo = motion->halo;
    QCOMPARE(halo->parentWidget(), &one.widget);
    push->clearFocus();
    QTRY_VERIFY(!halo->isVisible());
    // At rest the motion watches its button alone, none of the widgets around it.
    QVERIFY(motion->parents.isEmpty());
    QVERIFY(two.show());

    // addWidget reparents the button into the second window; a reparented widget is hidden, hence
    // the show.
    holder->layout()->addWidget(push);
    push->show();
    // The existing halo is reparented into the new window rather than replaced.
    QTRY_COMPARE(halo->parentWidget(), &two.widget);
    QCOMPARE(motion->halo, halo);
    QVERIFY(motion->parents.isEmpty());

    // The halo follows keyboard focus in the new window; while it shows, the
    // motion watches the ancestors that move the button without telling it.
    push->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(halo->isVisible());
    QCOMPARE(halo->geometry(), QRect(push->mapTo(&two.widget, QPoint(0, 0)), push->size()));
    // The ancestors are listed nearest first: holder, then the window.
    QCOMPARE(motion->parents.size(), 2);
    QCOMPARE(motion->parents.at(0).data(), holder);
    QCOMPARE(motion->parents.at(1).data(), &two.widget);
    // Moving holder sends no event to the button, yet the halo must already match, with no
    // polling.
    holder->move(holder->pos() + QPoint(3, 7));
    QCOMPARE(halo->geometry(), QRect(push->mapTo(&two.widget, QPoint(0, 0)), push->size()));

    push->clearFocus();
    QTRY_VERIFY(!halo->isVisible());
    QVERIFY(motion->parents.isEmpty());
}

void TestMotion::pageAtRestHoldsNoMotion()
{
    QWidget page;
    auto* grid = new QGridLayout(&page);
    QList<QAbstractButton*> buttons;
    // The loop makes 90 buttons in a 9 by 10 grid. i % 3 picks push, tool or icon button; column 0
    // is primary; and i % 5 == 4 makes every fifth button checkable.
    for (int i = 0; i < 90; ++i) {
        QAbstractButton* button = nullptr;
        if (i % 3 == 0) {
            button = new QPushButton(QStringLiteral("发送 %1").arg(i));
        } else if (i % 3 == 1) {
            button = new QToolButton;
            button->setText(QStringLiteral("工具"));
        } else {
            button = new IconButton(QStringLiteral("gear"), QStringLiteral("设置"));
        }
        setRole(button, i % 10 == 0 ? Role::PrimaryButton : Role::None);
        button->setCheckable(i % 5 == 4);
        grid->addWidget(button, i / 10, i % 10);
        buttons.append(button);
    }
    page.show();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    // Only the button the window gave its focus to has an overlay; it paints
    // nothing, and holds neither a ring nor an animation.
    for (QAbstractButton* button : std::as_const(buttons)) {
        // An overlay exists exactly for the one focused button.
        QCOMPARE(motionOf(button) != nullptr, button->hasFocus());
    }
    QVERIFY(halosIn(&page).isEmpty());
    // No animation objects exist anywhere on the resting page.
    QVERIFY(page.findChildren<QVariantAnimation*>().isEmpty());
    const qsizetype atRest = page.findChildren<ButtonMotion*>().size();
    QVERIFY(atRest <= 1);
    for (ButtonMotion* motion : page.findChildren<ButtonMotion*>()) {
        QVERIFY(!motion->hoverAnimation && !motion->pressAnimation && !motion->checkedAnimation);
        QVERIFY(blank(paintedBy(motion)));
    }

    // Index 13 is a tool button (13 % 3 == 1); index 21 below is a push button; index 34 is a tool
    // button made checkable by 34 % 5 == 4; and index 47 is an icon button.
    QAbstractButton* hovered = buttons.at(13);
    sendEnter(hovered);
    QVERIFY(motionOf(hovered) && motionOf(hovered)->running());
    QTRY_COMPARE(motionOf(hovered)->hover, 1.0);
    QVERIFY(!blank(paintedBy(motionOf(hovered))));

    QAbstractButton* pressed = buttons.at(21);
    QTest::mousePress(pressed, Qt::LeftButton);
    QVERIFY(motionOf(pressed) && motionOf(pressed)->pressAnimation);
    QTRY_COMPARE(motionOf(pressed)->press, 1.0);
    QTest::mouseRelease(pressed, Qt::LeftButton);
    QTRY_COMPARE(motionOf(pressed)->press, 0.0);

    QAbstractButton* checked = buttons.at(34);
    checked->setChecked(true);
    QVERIFY(motionOf(checked) && motionOf(checked)->running());
    QTRY_COMPARE(motionOf(checked)->checked, 1.0);

    QAbstractButton* focused = buttons.at(47);
    QVERIFY(!motionOf(focused));
    focused->setFocus(Qt::TabFocusReason);
    QVERIFY(motionOf(focused));
    QTRY_VERIFY(motionOf(focused)->halo && motionOf(focused)->halo->isVisible());
    QVERIFY(!blank(paintedBy(motionOf(focused)->halo)));
    QCOMPARE(halosIn(&page).size(), 1);
    // Hover, press, check and focus each added exactly one overlay.
    QCOMPARE(page.findChildren<ButtonMotion*>().size(), atRest + 4);
}

void TestMotion::lateOverlayLooksTheSame_data()
{
    // Each row names the event that first creates the late button's overlay; the look lambda
    // dispatches on this string.
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<Role>("role");
    QTest::newRow("hover") << QStringLiteral("hover") << Role::None;
    QTest::newRow("hover on primary") << QStringLiteral("hover") << Role::PrimaryButton;
    QTest::newRow("mouse press") << QStringLiteral("press") << Role::None;
    QTest::newRow("click from code") << QStringLiteral("click") << Role::PrimaryButton;
    QTest::newRow("shortcut's click") << QStringLiteral("animated click") << Role::None;
    QTest::newRow("checked from code") << QStringLiteral("check") << Role::None;
    QTest::newRow("keyboard focus") << QStringLiteral("focus") << Role::None;
}

// A button whose overlay is made by the event that needs it eases and paints
// as one whose overlay was there from the start.
void TestMotion::lateOverlayLooksTheSame()
{
    QFETCH(QString, trigger);
    QFETCH(Role, role);
    Window window;
    // The first button takes the window's initial focus, so neither late nor early starts with an
    // overlay.
    window.add(new QPushButton(QStringLiteral("前"))); // takes the window's own focus
    auto* late = window.add(new QPushButton(QStringLiteral("发送")));
    auto* early = window.add(new QPushButton(QStringLiteral("发送")));
    for (QPushButton* button : {late, early}) {
        setRole(button, role);
        button->setFixedSize(120, 40);
        button->setCheckable(trigger == QLatin1String("check"));
    }
    QVERIFY(window.show());
    QVERIFY(!motionOf(late));
    // early gets its overlay constructed directly, before any event, as the reference.
    auto* earlyMotion = new ButtonMotion(early);
    QCOMPARE(motionOf(early), earlyMotion);
    // At rest the one without an overlay looks the same.
    QCOMPARE(late->grab().toImage(), early->grab().toImage());

    struct Look {
        QList<QVariantList> animations;
        QImage overlay;
        QImage ring;
    };
    auto look = [&](QPushButton* button) {
        if (trigger == QLatin1String("hover")) {
            sendEnter(button);
        } else if (trigger == QLatin1String("press")) {
            QTest::mousePress(button, Qt::LeftButton);
        } else if (trigger == QLatin1String("click")) {
            button->click();
        } else if (trigger == QLatin1String("animated click")) {
            button->animateClick();
        } else if (trigger == QLatin1String("check")) {
            button->setChecked(true);
        } else {
            button->setFocus(Qt::TabFocusReason);
        }
        Look seen;
        ButtonMotion* motion = motionOf(button);
        if (!motion) {
            return seen;
        }
        // For each animation the test records start value, end value and duration, or an empty
        // list when the animation was never created.
        for (const auto* animation : {&motion->hoverAnimation, &motion->pressAnimation, &motion->checkedAnimation}) {
            seen.animations.append(*animation ? QVariantList{(*animation)->startValue(), (*animation)->endValue(),
                                                             (*animation)->duration()}
                                              : QVariantList());
        }
        // A held press stays down; a shortcut's click lets go by itself.
        const bool held = trigger == QLatin1String("press");
        // Waits until the animations settle and, unless the press is held on purpose, the button
        // is no longer down; animateClick releases on its own after a delay.
        if (QTest::qWaitFor([&] { return !motion->running() && (held || !button->isDown()); })) {
            seen.overlay = paintedBy(motion);
            if (motion->halo && motion->halo->isVisible()) {
                seen.ring = paintedBy(motion->halo);
            }
        }
        // The press is released only after sampling, so the next button starts from a clean mouse
        // state.
        if (trigger == QLatin1String("press")) {
            QTest::mouseRelease(button, Qt::LeftButton);
        }
        return seen;
    };
    const Look lateLook = look(late);
    QVERIFY(!lateLook.overlay.isNull());
    const Look earlyLook = look(early);
    QCOMPARE(lateLook.animations, earlyLook.animations);
    QCOMPARE(lateLook.overlay, earlyLook.overlay);
    QCOMPARE(lateLook.ring, earlyLook.ring);
    // Only keyboard focus should leave a visible ring.
    QCOMPARE(lateLook.ring.isNull(), trigger != QLatin1String("focus"));
}

void TestMotion::checkBoxAnimatesItsMark()
{
    Window window;
    auto* box = window.add(new QCheckBox(QStringLiteral("启用脚本")));
    QVERIFY(window.show());
    CheckBoxMotion* motion = motionOf(box);
    QVERIFY(motion);
    QCOMPARE(motion->objectName(), QStringLiteral("checkBoxMotion"));
    // The check box animation is a value member, present from construction, unlike the button
    // animations.
    QCOMPARE(motion->animation.duration(), 160);
    QCOMPARE(motion->animation.easingCurve().type(), QEasingCurve::OutCubic);
    QCOMPARE(motion->geometry(), box->rect());
    QCOMPARE(motion->progress, 0.0);
    const QImage unchecked = paintedBy(motion);
    // The overlay draws the empty box itself, so even unchecked it is not blank.
    QVERIFY(!blank(unchecked)); // the empty box is drawn by the overlay

    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(box->isChecked());
    QVERIFY(motion->animation.state() == QAbstractAnimation::Running);
    QTRY_COMPARE(motion->progress, 1.0);
    QVERIFY(paintedBy(motion) != unchecked);

    box->setChecked(false);
    QTRY_COMPARE(motion->progress, 0.0);

    // Hiding settles at once.
    box->setChecked(true);
    // Hiding jumps progress to its end value and stops the animation without waiting.
    box->hide();
    QCOMPARE(motion->progress, 1.0);
    QVERIFY(motion->animation.state() != QAbstractAnimation::Running);
}

void TestMotion::partiallyCheckedShowsABar()
{
    Window window;
    auto* tick = window.add(new QCheckBox(QStringLiteral("全部")));
    auto* bar = window.add(new QCheckBox(QStringLiteral("全部")));
    bar->setTristate(true);
    QVERIFY(window.show());
    tick->setCheckState(Qt::Checked);
    bar->setCheckState(Qt::PartiallyChecked);
    CheckBoxMotion* tickMotion = motionOf(tick);
    CheckBoxMotion* barMotion = motionOf(bar);
    // The partial state animates to 1 just like checked; only the painted mark differs.
    QCOMPARE(barMotion->animation.endValue().toDouble(), 1.0);
    QTRY_COMPARE(barMotion->progress, 1.0);
    QTRY_COMPARE(tickMotion->progress, 1.0);
    const QImage ticked = paintedBy(tickMotion);
    const QImage barred = paintedBy(barMotion);
    QVERIFY(ticked != barred);
    // The bar crosses the centre of the indicator in the on-accent colour.
    QStyleOptionButton option;
    option.initFrom(bar);
    // The indicator rectangle comes from the style, so the centre pixel falls on the mark whatever
    // the style's layout.
    const QRect indicator = bar->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, bar);
    const QColor centre = barred.pixelColor(indicator.center());
    const QColor onaccent = Theme().onaccent;
    // Only red and green are compared, each within 40 of the on-accent colour.
    QVERIFY(std::abs(centre.red() - onaccent.red()) < 40);
    QVERIFY(std::abs(centre.green() - onaccent.green()) < 40);
}

void TestMotion::menusFadeInRounded()
{
    QWidget window;
    window.resize(200, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QMenu menu(&window);
    menu.addAction(QStringLiteral("复制"));
    menu.addAction(QStringLiteral("粘贴"));
    menu.popup(window.mapToGlobal(QPoint(10, 10)));
    QTRY_VERIFY(menu.isVisible());
    QVERIFY(menu.property("roundedPopup").toBool());
    QVERIFY(menu.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(menu.windowFlags().testFlag(Qt::NoDropShadowWindowHint));
    // Qt's own menu and combo effects must be off, so only the kit's fade changes opacity.
    QVERIFY(!QApplication::isEffectEnabled(Qt::UI_AnimateMenu));
    QVERIFY(!QApplication::isEffectEnabled(Qt::UI_FadeMenu));
    QVERIFY(!QApplication::isEffectEnabled(Qt::UI_AnimateCombo));
    auto* fade = menu.findChild<QVariantAnimation*>(QStringLiteral("popupFade"));
    QVERIFY(fade);
    QCOMPARE(fade->duration(), 120);
    QCOMPARE(fade->easingCurve().type(), QEasingCurve::OutCubic);
    // Right after showing, opacity is below 1 because the 120 ms fade is still running.
    QVERIFY(menu.windowOpacity() < 1.0);
    QTRY_VERIFY(!menu.mask().isEmpty());
    // The mask leaves out the top-left corner to round it.
    QVERIFY(!menu.mask().contains(QPoint(0, 0)));

    // Hidden mid-fade: fully opaque for the next time.
    menu.hide();
    // Hiding mid-fade restores full opacity and stops the animation, so the next popup starts
    // cleanly.
    QCOMPARE(menu.windowOpacity(), 1.0);
    QVERIFY(fade->state() != QAbstractAnimation::Running);

    menu.popup(window.mapToGlobal(QPoint(10, 10)));
    QTRY_VERIFY(menu.isVisible());
    // Reopening reuses the single fade animation instead of adding another.
    QCOMPARE(menu.findChildren<QVariantAnimation*>(QStringLiteral("popupFade")).size(), 1);
    QTRY_COMPARE(menu.windowOpacity(), 1.0);
    menu.hide();
}

void TestMotion::newThemeRepaintsExistingOverlays()
{
    Window window;
    auto* push = window.add(new QPushButton(QStringLiteral("发送")));
    QVERIFY(window.show());
    ButtonMotion* motion = wokenMotion(push);
    QVERIFY(motion);
    motion->hover = 1.0;
    const QImage light = paintedBy(motion);
    PaintCounter paints;
    motion->installEventFilter(&paints);
    // Installing a new theme must repaint the existing overlay in place, keeping the same object
    // for the button, and change what it paints.
    installButtonMotion(Theme::make(true));
    QTRY_VERIFY(paints.count > 0);
    QCOMPARE(motionOf(push), motion);
    QVERIFY(paintedBy(motion) != light);
}

QTEST_MAIN(TestMotion)
#include "tst_Motion.moc"
