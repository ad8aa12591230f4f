/*
 * An 8-pixel handle that never resizes anything itself: it emits widthRequested with an absolute
 * width and settled once a change is done, and leaves clamping to the receiver. A drag measures
 * from the sidebar width at the press, in global coordinates. The keys and the double-click emit
 * both signals at once.
 */
#include "ui/window/ParameterGrip.h"

#include "ui/window/WindowLook.h"
#include "ui/window/WorkspaceFile.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>

#include <cmath>

namespace vn {

ParameterGrip::ParameterGrip(QScrollArea* scroll, const WindowLook* shared, QWidget* parent)
    : QWidget(parent)
    , sidebar(scroll)
    , look(shared)
{
    setObjectName(QStringLiteral("parameterGrip"));
    setFixedWidth(8);
    setCursor(Qt::SplitHCursor);
    // Tab focus only, so the arrow keys act after the user tabs onto the grip and a click does not
    // take focus.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("连接参数栏宽度"));
    setToolTip(QStringLiteral("拖动调整连接参数栏宽度，双击恢复默认\n方向键微调，Shift 加速，Home 恢复默认"));
}

// The width the sidebar shows now, which is where a drag starts from.
int ParameterGrip::sidebarWidth() const
{
    // Read from the widget rather than a stored value, so a request outside what the window can
    // show starts from what is really there.
    return sidebar->width();
}

void ParameterGrip::paintEvent(QPaintEvent*)
{
    // Muted at alpha 65 when idle; the accent colour while dragging, hovered or focused.
    QColor colour = look->look().theme.muted;
    colour.setAlpha(65);
    if (dragging || underMouse() || hasFocus())
        colour = look->look().theme.accent;
    QPainter painter(this);
    painter.setPen(QPen(colour, 1, Qt::SolidLine));
    const int middle = width() / 2;
    painter.drawLine(middle, 0, middle, height());
    // Three 2-by-2 dots at the centre and 6 pixels above and below it. With width 8, middle is 4
    // and the dots fill x 3 to 4.
    for (const int centre : {height() / 2 - 6, height() / 2, height() / 2 + 6})
        painter.fillRect(middle - 1, centre, 2, 2, colour);
}

void ParameterGrip::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    // The colour depends on underMouse(), so a repaint is needed on entering and on leaving.
    update();
}

void ParameterGrip::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    update();
}

void ParameterGrip::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    dragging = true;
    // Global x is used because the grip moves as the sidebar widens, so a local x would shift
    // under the pointer.
    pressX = event->globalPosition().x();
    startWidth = sidebarWidth();
    update();
    event->accept();
}

void ParameterGrip::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // std::lround rounds halves away from zero, as a drag to either side should.
    const long offset = std::lround(event->globalPosition().x() - pressX);
    // Example: a press at 500.0 with width 246, then a move to 537.6, gives an offset of 38 and a
    // request of 284.
    Q_EMIT widthRequested(startWidth + int(offset));
    event->accept();
}

void ParameterGrip::mouseReleaseEvent(QMouseEvent* event)
{
    // A release without a drag is passed on, and settled is not emitted.
    if (event->button() != Qt::LeftButton || !dragging) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    dragging = false;
    Q_EMIT settled();
    update();
    event->accept();
}

void ParameterGrip::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // Cleared so that a move after the double-click does not resize from a stale start.
    dragging = false;
    Q_EMIT widthRequested(DefaultParameterWidth);
    Q_EMIT settled();
    update();
    event->accept();
}

void ParameterGrip::keyPressEvent(QKeyEvent* event)
{
    // Steps of 10, or 40 with Shift: a 246-pixel sidebar and Shift+Right request 286.
    const int step = event->modifiers().testFlag(Qt::ShiftModifier) ? 40 : 10;
    switch (event->key()) {
    case Qt::Key_Home:
        Q_EMIT widthRequested(DefaultParameterWidth);
        break;
    // From the width shown: a stored width the window cannot show would
    // swallow the first presses.
    case Qt::Key_Left:
        Q_EMIT widthRequested(sidebarWidth() - step);
        break;
    case Qt::Key_Right:
        Q_EMIT widthRequested(sidebarWidth() + step);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // Reached only by handled keys, so each press is settled on its own.
    Q_EMIT settled();
    event->accept();
}

} // namespace vn
