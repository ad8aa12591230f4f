/*
 * Paints a check box's indicator itself: a rounded square whose fill blends from the panel to the
 * accent colour, and a tick drawn along its length as the box checks. A stateChanged connection
 * eases progress from its current value to 0 or 1 over 160 ms. The event filter keeps the overlay
 * sized to the box. It also snaps progress to the state when the box is shown, hidden, enabled or
 * disabled.
 */
#include "ui/kit/ButtonMotion.h"

#include <QCheckBox>
#include <QEvent>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>

#include <cmath>

namespace vn {

namespace {

// Partially checked counts as full, so its bar eases in just as a tick does.
double restingProgress(const QCheckBox* box)
{
    return box->checkState() != Qt::Unchecked ? 1.0 : 0.0;
}

// Blends one colour channel linearly and rounds the result, e.g. mix(40, 200, 0.25) = 80.
int mix(int from, int to, double t)
{
    return static_cast<int>(std::lround(from + (to - from) * t));
}

} // namespace

CheckBoxMotion::CheckBoxMotion(QCheckBox* decorated)
    : QWidget(decorated)
    , box(decorated)
{
    makePaintOnly(this, QStringLiteral("checkBoxMotion"));
    box->setProperty("animatedCheck", true);
    // An already polished box is polished again so the property applies now; a box not yet
    // polished picks it up on its first polish.
    if (box->testAttribute(Qt::WA_WState_Polished)) {
        // The sheet hides the box's own indicator only once it sees the property.
        box->style()->unpolish(box);
        box->style()->polish(box);
    }
    setGeometry(box->rect());
    progress = restingProgress(box);
    animation.setDuration(160);
    animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress = value.toDouble();
        update();
    });
    // Qt 6.4 has no checkStateChanged; stateChanged carries the same state.
    connect(box, &QCheckBox::stateChanged, this, [this](int state) {
        animation.stop();
        animation.setStartValue(progress);
        animation.setEndValue(state != Qt::Unchecked ? 1.0 : 0.0);
        animation.start(QAbstractAnimation::KeepWhenStopped);
    });
    box->installEventFilter(this);
    show();
    raise();
}

void CheckBoxMotion::settle()
{
    animation.stop();
    progress = restingProgress(box);
    update();
}

bool CheckBoxMotion::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != box || !qobject_cast<QCheckBox*>(watched)) {
        return false; // not the box, or the box is being destroyed
    }
    switch (event->type()) {
    case QEvent::Resize:
        setGeometry(box->rect());
        break;
    // Settling on show makes a state changed while hidden appear at once, without a late
    // animation.
    case QEvent::Show:
        setGeometry(box->rect());
        settle();
        show();
        raise();
        break;
    case QEvent::Hide:
    case QEvent::EnabledChange:
        settle();
        break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
        update();
        break;
    default:
        break;
    }
    return false;
}

void CheckBoxMotion::paintEvent(QPaintEvent*)
{
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    // The 0.75 inset keeps the border pen, at most 1.4 wide, inside the style's indicator
    // rectangle.
    const QRectF area(indicator.x() + 0.75, indicator.y() + 0.75, indicator.width() - 1.5,
                      indicator.height() - 1.5);

    const Theme& theme = buttonMotionTheme();
    const bool keyboard = box->hasFocus() && box->property("keyboardFocus").toBool();
    const QColor border = keyboard || box->underMouse() ? theme.accent : theme.edge;
    // Outside a running ease the check state itself decides, so a settled box always shows its
    // true state.
    const double t = animation.state() == QAbstractAnimation::Running ? progress : restingProgress(box);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled box is drawn at 45% opacity rather than in other colours.
    painter.setOpacity(box->isEnabled() ? 1.0 : 0.45);
    const QColor fill(mix(theme.panel.red(), theme.accent.red(), t),
                      mix(theme.panel.green(), theme.accent.green(), t),
                      mix(theme.panel.blue(), theme.accent.blue(), t));
    painter.setPen(QPen(border, keyboard ? 1.4 : 1.0));
    painter.setBrush(fill);
    painter.drawRoundedRect(area, 4.5, 4.5);
    if (t < 0.001) {
        return;
    }

    painter.setPen(QPen(theme.onaccent, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const double x = area.x();
    const double y = area.y();
    const double w = area.width();
    const double h = area.height();
    if (box->checkState() == Qt::PartiallyChecked) {
        const QPointF centre = area.center();
        // The bar grows from the centre until it spans 48% of the width at t = 1.
        painter.drawLine(QPointF(centre.x() - 0.24 * w * t, centre.y()),
                         QPointF(centre.x() + 0.24 * w * t, centre.y()));
        return;
    }
    // The tick grows along its two strokes as the box fills.
    const QPointF p1(x + 0.23 * w, y + 0.52 * h);
    const QPointF p2(x + 0.43 * w, y + 0.71 * h);
    const QPointF p3(x + 0.78 * w, y + 0.31 * h);
    const double l1 = QLineF(p1, p2).length();
    const double l2 = QLineF(p2, p3).length();
    // The drawn length is shared across both strokes. For a 16 by 16 area the strokes are about
    // 4.4 and 8.5 long, so at t = 0.3 about 3.9 is drawn, all on the first stroke.
    const double drawn = (l1 + l2) * t;
    QPainterPath tick(p1);
    if (drawn <= l1) {
        tick.lineTo(p1 + (p2 - p1) * (drawn / l1));
    } else {
        tick.lineTo(p2);
        tick.lineTo(p2 + (p3 - p2) * ((drawn - l1) / l2));
    }
    painter.drawPath(tick);
}

} // namespace vn
