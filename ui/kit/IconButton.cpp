/*
 * A 36-pixel square button that draws a named vector icon through drawIcon. The icon's colour
 * blends from a resting colour toward a highlight as the pointer hovers, and the "gear" icon spins
 * one full turn on each enter and leave. Two QVariantAnimations drive m_hover and m_angle, and
 * each animation step repaints. paintEvent reads both values, together with the checked state,
 * keyboard focus and the parent's role, to choose colour, size and rotation.
 */
#include "ui/kit/IconButton.h"

#include "ui/kit/ButtonFocusFeedback.h"
#include "ui/kit/IconPainter.h"
#include "ui/kit/Role.h"

#include <QPainter>

#include <algorithm>

namespace vn {

IconButton::IconButton(const QString& iconName, const QString& text, QWidget* parent)
    : QAbstractButton(parent)
    , m_iconName(iconName)
{
    installButtonFocusFeedback();
    setFixedSize(36, 36);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setText(text);
    setToolTip(text);
    setAccessibleName(text);

    m_hoverAnimation.setDuration(165);
    m_hoverAnimation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_hover = value.toDouble();
        update();
    });

    m_spin.setDuration(480);
    m_spin.setEasingCurve(QEasingCurve::InOutCubic);
    m_spin.setStartValue(0.0);
    m_spin.setEndValue(360.0);
    connect(&m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_angle = value.toDouble();
        update();
    });
    connect(&m_spin, &QVariantAnimation::finished, this, [this] {
        m_angle = 0.0;
        update();
        // A turn asked for while one runs is kept as a single flag, so any number of requests
        // during a turn yield one more turn, begun after m_angle is back at 0.
        if (m_pendingTurn) {
            m_pendingTurn = false;
            m_spin.start();
        }
    });
    connect(this, &QAbstractButton::toggled, this, [this] { update(); });
}

void IconButton::setIconName(const QString& name)
{
    if (name != m_iconName) {
        m_iconName = name;
        update();
    }
}

QSize IconButton::sizeHint() const
{
    return {36, 36};
}

void IconButton::turnGear()
{
    spinGear();
}

void IconButton::spinGear()
{
    if (m_iconName != QLatin1String("gear") || !isEnabled()) {
        return;
    }
    // A turn asked for mid-turn follows once the current one ends.
    if (m_spin.state() == QAbstractAnimation::Running) {
        m_pendingTurn = true;
    } else {
        m_spin.start();
    }
}

void IconButton::hoverTo(double target)
{
    // Starting from the current m_hover lets a leave during a fade-in reverse from where the fade
    // stands instead of jumping.
    m_hoverAnimation.stop();
    m_hoverAnimation.setStartValue(m_hover);
    m_hoverAnimation.setEndValue(target);
    m_hoverAnimation.start();
}

void IconButton::enterEvent(QEnterEvent* event)
{
    hoverTo(1.0);
    // spinGear returns at once for any other icon or a disabled button.
    spinGear();
    QAbstractButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent* event)
{
    hoverTo(0.0);
    spinGear();
    QAbstractButton::leaveEvent(event);
}

void IconButton::paintEvent(QPaintEvent*)
{
    const bool onRail = roleOf(parentWidget()) == Role::Rail;
    const QColor resting = onRail ? QColor(0xd7, 0xdf, 0xc4) : theme.text;
    const QColor highlight = onRail ? QColor(0xed, 0xaa, 0x50) : theme.accent;

    double factor = std::clamp(m_hover, 0.0, 1.0);
    // Checked buttons, and focused ones whose keyboardFocus property is set, show the full
    // highlight whatever the hover.
    if (isChecked() || (hasFocus() && property("keyboardFocus").toBool())) {
        factor = 1.0;
    }
    QColor colour = theme.line;
    if (isEnabled()) {
        // Linear blend per channel, truncated toward zero: with factor 0.25 a channel going from
        // 100 to 200 gives 125. Disabled buttons skip the blend and use theme.line.
        auto mix = [factor](int from, int to) { return static_cast<int>(from + (to - from) * factor); };
        colour = QColor(mix(resting.red(), highlight.red()), mix(resting.green(), highlight.green()),
                        mix(resting.blue(), highlight.blue()));
    }

    const bool large = m_iconName == QLatin1String("lightning") || m_iconName == QLatin1String("port");
    // At 36×36 the cap wins: min(22, 31) = 22 and the square sits at (7, 7). Only a side under 27
    // pixels, or 33 for the large icons, shrinks the icon.
    const int side = std::min(large ? 28 : 22, std::min(width(), height()) - 5);
    const QRectF square((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    const QString drawn = isChecked() && m_iconName == QLatin1String("pause") ? QStringLiteral("play") : m_iconName;

    QPainter painter(this);
    drawIcon(painter, drawn, square, colour, m_angle);
}

} // namespace vn
