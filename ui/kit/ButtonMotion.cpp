/*
 * Implements the overlay that eases a button's hover, press and checked levels, and the separate
 * halo that draws its keyboard-focus ring. The overlay is a child widget covering the button and
 * filters the button's events. Enter, Leave and the pressed, released and toggled signals start
 * eased animations, each writing one level and repainting. The halo is a child of the button's
 * window, so syncHalo places it in window coordinates and, while it shows, watches the ancestors
 * up to that window. The overlay deletes the halo when it is destroyed.
 */
#include "ui/kit/ButtonMotion.h"

#include "ui/kit/Role.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vn {

namespace {

// Focus alone is not enough: the button must also carry a true "keyboardFocus" property.
bool keyboardFocused(const QWidget* widget)
{
    return widget->hasFocus() && widget->property("keyboardFocus").toBool();
}

// alpha is on the 0 to 255 scale and is rounded, e.g. 18 * 0.8 = 14.4 gives 14.
QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlpha(static_cast<int>(std::lround(alpha)));
    return colour;
}

bool accentFilled(const QAbstractButton* button)
{
    const Role role = roleOf(button);
    return role == Role::PrimaryButton || role == Role::AddButton || role == Role::AccentButton;
}

} // namespace

void makePaintOnly(QWidget* layer, const QString& objectName)
{
    layer->setObjectName(objectName);
    layer->setAttribute(Qt::WA_TransparentForMouseEvents);
    layer->setAttribute(Qt::WA_NoSystemBackground);
    layer->setFocusPolicy(Qt::NoFocus);
}

// Because it is a child of the button, the overlay moves and dies with it. show and raise put it
// above the button's other children.
ButtonMotion::ButtonMotion(QAbstractButton* decorated)
    : QWidget(decorated)
    , button(decorated)
{
    makePaintOnly(this, QStringLiteral("buttonMotion"));
    setGeometry(button->rect());
    button->installEventFilter(this);
    // The checked level starts at its final value, so a button created checked does not animate
    // into that state.
    checked = button->isChecked() ? 1.0 : 0.0;
    connect(button, &QAbstractButton::pressed, this, &ButtonMotion::showPress);
    connect(button, &QAbstractButton::released, this, &ButtonMotion::showRelease);
    connect(button, &QAbstractButton::toggled, this, &ButtonMotion::showToggle);
    trackParents();
    show();
    raise();
}

// The halo belongs to the window, not to this widget, so it must be deleted here. The ancestor
// filters are removed first.
ButtonMotion::~ButtonMotion()
{
    watchAncestors(false);
    delete halo.data();
}

bool ButtonMotion::needsMotionAtRest(const QAbstractButton* button)
{
    // At rest the overlay paints the checked level and the keyboard outline
    // only; hover shows up as an Enter the filter sees.
    return button->isChecked() || button->hasFocus() || button->underMouse();
}

void ButtonMotion::showPress()
{
    if (button->isEnabled()) {
        animate(pressAnimation, press, 1.0, 85);
    }
}

void ButtonMotion::showRelease()
{
    if (!button->isEnabled()) {
        reset();
        return;
    }
    // A click shorter than the press motion still shows a press.
    press = std::max(press, 0.35);
    animate(pressAnimation, press, 0.0, 140);
}

void ButtonMotion::showToggle(bool on)
{
    animate(checkedAnimation, checked, on ? 1.0 : 0.0, 150);
}

// Each level gets one animation, made on first use and then reused; its slot writes the level
// through the captured reference. Restarting from the current level lets an interrupted ease carry
// on, e.g. a hover at 0.6 that is left eases from 0.6 to 0 over the full 155 ms.
void ButtonMotion::animate(std::unique_ptr<QVariantAnimation>& animation, double& level, double to,
                           int milliseconds)
{
    if (!animation) {
        animation = std::make_unique<QVariantAnimation>();
        animation->setEasingCurve(QEasingCurve::OutCubic);
        connect(animation.get(), &QVariantAnimation::valueChanged, this, [this, &level](const QVariant& value) {
            level = value.toDouble();
            update();
            syncHalo();
        });
    }
    animation->stop();
    animation->setDuration(milliseconds);
    animation->setStartValue(level);
    animation->setEndValue(to);
    // KeepWhenStopped stops Qt from deleting the animation, which the unique_ptr owns and later
    // restarts.
    animation->start(QAbstractAnimation::KeepWhenStopped);
}

bool ButtonMotion::running() const
{
    for (const auto* animation : {&hoverAnimation, &pressAnimation, &checkedAnimation}) {
        if (*animation && (*animation)->state() == QAbstractAnimation::Running) {
            return true;
        }
    }
    return false;
}

void ButtonMotion::reset()
{
    for (auto* animation : {&hoverAnimation, &pressAnimation, &checkedAnimation}) {
        if (*animation) {
            (*animation)->stop();
        }
    }
    hover = 0.0;
    press = 0.0;
    checked = button->isChecked() ? 1.0 : 0.0;
    update();
    syncHalo();
}

// Runs from the constructor and on every parent change. The old ancestor chain may no longer
// apply, so it is dropped, and syncHalo rebuilds it if the ring still shows.
void ButtonMotion::trackParents()
{
    watchAncestors(false);
    if (halo && halo->parentWidget() != button->window()) {
        halo->setParent(button->window());
    }
    syncHalo();
}

// Turning the watch on does nothing while a list exists. The walk starts at the button's parent
// and stops after the first window, which it includes.
void ButtonMotion::watchAncestors(bool on)
{
    if (!on) {
        for (const QPointer<QObject>& parent : std::as_const(parents)) {
            if (parent) {
                parent->removeEventFilter(this);
            }
        }
        parents.clear();
        return;
    }
    if (!parents.isEmpty()) {
        return;
    }
    for (QWidget* ancestor = button->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        parents.append(ancestor);
        ancestor->installEventFilter(this);
        if (ancestor->isWindow()) {
            break;
        }
    }
}

void ButtonMotion::syncHalo()
{
    // The ring hides and the ancestors are released as soon as focus, visibility or the enabled
    // state is lost.
    const bool wanted = keyboardFocused(button) && button->isVisible() && button->isEnabled();
    if (!wanted) {
        watchAncestors(false);
        if (halo && !halo->isHidden()) {
            halo->hide();
        }
        return;
    }
    // A page moved into another window takes its buttons along without
    // telling them; the halo goes with it.
    QWidget* window = button->window();
    if (!halo) {
        halo = new ButtonHalo(button, this, window);
    } else if (halo->parentWidget() != window) {
        // The old chain leads to the old window, so it is cleared before reparenting and rebuilt
        // below.
        watchAncestors(false);
        halo->setParent(window);
    }
    watchAncestors(true);
    // The halo's parent is the window, so the button's rectangle is mapped into window
    // coordinates.
    halo->setGeometry(QRect(button->mapTo(window, QPoint(0, 0)), button->size()));
    halo->show();
    halo->raise();
    halo->update();
}

bool ButtonMotion::eventFilter(QObject* watched, QEvent* event)
{
    // Any other watched object is an ancestor, watched only while the halo shows. Its geometry or
    // visibility changes may have moved the button, so the halo is placed again. Events always
    // pass on.
    if (watched != button) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::LayoutRequest:
            syncHalo();
            break;
        default:
            break;
        }
        return false;
    }
    if (!qobject_cast<QAbstractButton*>(watched)) {
        return false; // the button is being destroyed and is a plain widget by now
    }
    switch (event->type()) {
    // Hover eases in only on an enabled button. Leaving also eases out any press, so the button is
    // not left shaded.
    case QEvent::Enter:
        if (button->isEnabled()) {
            animate(hoverAnimation, hover, 1.0, 155);
        }
        break;
    case QEvent::Leave:
        animate(hoverAnimation, hover, 0.0, 155);
        animate(pressAnimation, press, 0.0, 140);
        break;
    case QEvent::Hide:
    case QEvent::EnabledChange:
        reset();
        break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
        update();
        syncHalo();
        break;
    case QEvent::Move:
        syncHalo();
        break;
    case QEvent::Resize:
        setGeometry(button->rect());
        syncHalo();
        break;
    case QEvent::Show:
        setGeometry(button->rect());
        show();
        raise();
        break;
    case QEvent::ParentChange:
        trackParents();
        break;
    default:
        break;
    }
    return false;
}

void ButtonMotion::paintEvent(QPaintEvent*)
{
    if (!button->isEnabled()) {
        return;
    }
    const double focus = keyboardFocused(button) ? 1.0 : 0.0;
    // The glow follows the strongest of focus, hover and the checked level damped to 0.8. A
    // checked button with no hover or focus gives 0.8.
    const double emphasis = std::max({focus, 0.8 * checked, hover});
    if (emphasis < 0.001 && press < 0.001) {
        return;
    }
    const Theme& theme = buttonMotionTheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(1, 1, width() - 2, height() - 2);
    // The corner radius is at most 6 and a third of the inner height on small buttons, e.g. height
    // 14 gives 4.
    const double radius = std::min(6.0, (height() - 2) / 3.0);
    const bool filled = accentFilled(button);

    const QColor glow = filled ? withAlpha(Qt::white, 16 * emphasis) : withAlpha(theme.accent, 18 * emphasis);
    // The outline's alpha follows the checked level, and the pen thickens to 1.5 under keyboard
    // focus.
    painter.setPen(QPen(withAlpha(theme.accent, 55 * checked), focus == 1.0 ? 1.5 : 1.0, Qt::SolidLine));
    painter.setBrush(glow);
    painter.drawRoundedRect(area, radius, radius);

    if (press > 0.001) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(filled ? withAlpha(Qt::black, 20 * press) : withAlpha(theme.accent, 24 * press));
        painter.drawRoundedRect(area, radius, radius);
    }
}

ButtonHalo::ButtonHalo(QAbstractButton* decorated, ButtonMotion* owner, QWidget* window)
    : QWidget(window)
    , button(decorated)
    , motion(owner)
{
    makePaintOnly(this, QStringLiteral("buttonHalo"));
    hide();
}

void ButtonHalo::paintEvent(QPaintEvent*)
{
    // The button pointer is guarded, so a destroyed button leaves a halo that paints nothing.
    if (!button || !button->isEnabled() || !button->isVisible() || !keyboardFocused(button)) {
        return;
    }
    // Buttons sitting directly on a Rail get a fixed ring colour; others use the theme's text
    // colour. Both are drawn at alpha 200.
    const bool onRail = roleOf(button->parentWidget()) == Role::Rail;
    QColor colour = onRail ? QColor(0xd7, 0xdf, 0xc4) : buttonMotionTheme().text;
    colour.setAlpha(200);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour, 1.1, Qt::SolidLine));
    painter.drawRoundedRect(QRectF(1.5, 1.5, width() - 3, height() - 3), 5, 5);
}

} // namespace vn
