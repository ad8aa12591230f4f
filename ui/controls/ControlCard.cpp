/*
 * A frame that, in free layout, is moved by dragging its handle or title and resized by dragging
 * its edges or a corner grip. Presses on the grip, handle and title arrive through eventFilter,
 * and presses on the card's own border arrive through mousePressEvent. Both call begin, which
 * records the press point and start geometry and grabs the mouse. Later moves go to
 * updateGeometryFromMouse and the release goes to finish. Geometry is always worked out from the
 * start rectangle plus the total mouse offset, clamped to the size limits and to the canvas range
 * 0..kCanvasLimit.
 */
#include "ui/controls/ControlCard.h"

#include "ui/kit/Role.h"

#include <QLayout>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace vn {

namespace {

// Global positions are fractional; toPoint rounds every press, move and release the same way, so
// offsets between them are whole pixels.
QPoint roundedGlobal(const QMouseEvent* event)
{
    return event->globalPosition().toPoint();
}

} // namespace

CardGrip::CardGrip(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("controlResizeGrip"));
    setFixedSize(16, 16);
    setCursor(Qt::SizeFDiagCursor);
    setToolTip(QStringLiteral("拖动调整控件大小"));
}

// Draws three diagonal strokes, each ending 3 pixels inside the right and bottom edges. On the
// 16x16 grip, k = 12 runs from (4,13) to (13,4).
void CardGrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QPen pen(palette().color(QPalette::WindowText), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(pen);
    const int w = width();
    const int h = height();
    for (int k : {4, 8, 12})
        painter.drawLine(QPoint(w - k, h - 3), QPoint(w - 3, h - k));
}

ControlCard::ControlCard(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("serialControlCard"));
    setRole(this, Role::ControlCard);
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_MouseTracking);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    setMaximumSize(kMaximumSize, kMaximumSize);
    // The grip is filtered by the card, so a press on it starts a bottom-right resize. It stays
    // hidden until setFreeLayout(true).
    m_grip = new CardGrip(this);
    m_grip->installEventFilter(this);
    m_grip->hide();
}

ControlCard::~ControlCard() = default;

void ControlCard::setDragHandle(QWidget* handle, QWidget* title)
{
    // handle is dereferenced and must not be null; title may be null. Both are filtered, so a
    // press on either starts a move.
    m_dragHandle = handle;
    handle->setObjectName(QStringLiteral("controlDragHandle"));
    setRole(handle, Role::DragHandle);
    handle->setAttribute(Qt::WA_StyledBackground);
    handle->setToolTip(QStringLiteral("拖动标题栏移动控件；拖动边缘或右下角调整大小"));
    handle->installEventFilter(this);
    m_title = title;
    if (title)
        title->installEventFilter(this);
}

void ControlCard::setFreeLayout(bool free)
{
    m_freeLayout = free;
    m_grip->setVisible(free);
    if (m_dragHandle)
        m_dragHandle->setCursor(free ? Qt::SizeAllCursor : Qt::ArrowCursor);
    // Leaving free layout in the middle of a drag releases the grab and clears the drag state, so
    // no later move reshapes the card.
    if (!free) {
        if (interacting())
            releaseMouse();
        m_moving = false;
        m_resizeEdges = Qt::Edges();
        unsetCursor();
    }
}

void ControlCard::fitContents()
{
    QLayout* box = layout();
    if (!box)
        return;
    // activate brings the layout's minimumSize up to date before it is read.
    box->activate();
    // Content never takes the card past its own maximum: a select with one
    // long option or a fixed value without a break would otherwise ask for a
    // card wider than the canvas square, which the free layout then pushes
    // to a negative left edge.
    const QSize needed(std::clamp(box->minimumSize().width(), kMinimumWidth, kMaximumSize),
                       std::clamp(box->minimumSize().height(), kMinimumHeight, kMaximumSize));
    setMinimumSize(needed);
    // Grows the card only, and only in free layout. For example, 200x80 with needed 150x120
    // becomes 200x120.
    if (m_freeLayout && (width() < needed.width() || height() < needed.height()))
        resize(std::max(width(), needed.width()), std::max(height(), needed.height()));
}

Qt::Edges ControlCard::edges(const QPoint& p) const
{
    Qt::Edges found;
    // A point within kEdgeZone of a side counts for that side, so a point near a corner sets two
    // flags.
    if (p.x() < kEdgeZone)
        found |= Qt::LeftEdge;
    if (p.x() >= width() - kEdgeZone)
        found |= Qt::RightEdge;
    if (p.y() < kEdgeZone)
        found |= Qt::TopEdge;
    if (p.y() >= height() - kEdgeZone)
        found |= Qt::BottomEdge;
    return found;
}

void ControlCard::updateCursor(Qt::Edges e)
{
    const bool left = e.testFlag(Qt::LeftEdge);
    const bool right = e.testFlag(Qt::RightEdge);
    const bool top = e.testFlag(Qt::TopEdge);
    const bool bottom = e.testFlag(Qt::BottomEdge);
    if ((top && left) || (right && bottom))
        setCursor(Qt::SizeFDiagCursor);
    else if ((right && top) || (left && bottom))
        setCursor(Qt::SizeBDiagCursor);
    else if (left || right)
        setCursor(Qt::SizeHorCursor);
    else if (top || bottom)
        setCursor(Qt::SizeVerCursor);
    else
        unsetCursor();
}

// raise keeps the card above its siblings during the drag, and grabMouse keeps moves coming after
// the pointer leaves the card.
void ControlCard::begin(const QPoint& global, Qt::Edges resize, bool move)
{
    Q_EMIT interactionStarted();
    m_moving = move;
    m_resizeEdges = resize;
    m_pressPoint = global;
    m_startGeometry = geometry();
    raise();
    grabMouse();
}

void ControlCard::updateGeometryFromMouse(const QPoint& global)
{
    // The total offset from the press is applied to the start rectangle, so rounding never builds
    // up across moves.
    const QPoint d = global - m_pressPoint;
    const QRect start = m_startGeometry;
    QRect next = start;
    if (m_moving) {
        // Example: left 10, width 100 and d.x = -30 gives max(0, min(-20, kCanvasLimit - 100)) =
        // 0, so the card stops at the canvas edge.
        const int left = std::max(0, std::min(start.left() + d.x(), kCanvasLimit - start.width()));
        const int top = std::max(0, std::min(start.top() + d.y(), kCanvasLimit - start.height()));
        next.moveTo(left, top);
    } else {
        const int minW = minimumWidth();
        const int minH = minimumHeight();
        const int maxW = maximumWidth();
        const int maxH = maximumHeight();
        int left = start.left();
        int top = start.top();
        int right = start.right();
        int bottom = start.bottom();
        // Upper bound first, then the lower one, so the lower bound wins a conflict.
        if (m_resizeEdges.testFlag(Qt::LeftEdge))
            left = std::max(std::min(start.left() + d.x(), start.right() - minW + 1),
                            std::max(0, start.right() - maxW + 1));
        if (m_resizeEdges.testFlag(Qt::TopEdge))
            top = std::max(std::min(start.top() + d.y(), start.bottom() - minH + 1),
                           std::max(0, start.bottom() - maxH + 1));
        if (m_resizeEdges.testFlag(Qt::RightEdge))
            right = std::max(std::min(start.right() + d.x(), std::min(left + maxW - 1, kCanvasLimit - 1)),
                             left + minW - 1);
        if (m_resizeEdges.testFlag(Qt::BottomEdge))
            bottom = std::max(std::min(start.bottom() + d.y(), std::min(top + maxH - 1, kCanvasLimit - 1)),
                              top + minH - 1);
        next = QRect(QPoint(left, top), QPoint(right, bottom));
    }
    // A move that the clamps leave unchanged emits nothing.
    if (next != geometry()) {
        setGeometry(next);
        Q_EMIT geometryEdited();
    }
}

void ControlCard::finish(const QPoint& global)
{
    updateGeometryFromMouse(global);
    m_moving = false;
    m_resizeEdges = Qt::Edges();
    releaseMouse();
    // Emitted even when the last move changed nothing, so listeners always get a signal when a
    // drag ends.
    Q_EMIT geometryEdited();
}

bool ControlCard::eventFilter(QObject* watched, QEvent* event)
{
    if (m_freeLayout) {
        const QEvent::Type type = event->type();
        // Only a left press starts a drag, and only when no drag is already running; moves and
        // releases during a drag are taken whichever widget they come to.
        if (type == QEvent::MouseButtonPress && !interacting()) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                if (watched == m_grip) {
                    begin(roundedGlobal(mouse), Qt::RightEdge | Qt::BottomEdge, false);
                    return true;
                }
                if ((m_dragHandle && watched == m_dragHandle) || (m_title && watched == m_title)) {
                    begin(roundedGlobal(mouse), Qt::Edges(), true);
                    return true;
                }
            }
        } else if (type == QEvent::MouseMove && interacting()) {
            updateGeometryFromMouse(roundedGlobal(static_cast<QMouseEvent*>(event)));
            return true;
        } else if (type == QEvent::MouseButtonRelease && interacting()) {
            finish(roundedGlobal(static_cast<QMouseEvent*>(event)));
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void ControlCard::mousePressEvent(QMouseEvent* event)
{
    if (m_freeLayout && event->button() == Qt::LeftButton && !interacting()) {
        const Qt::Edges found = edges(event->position().toPoint());
        // A press inside the edge zone starts a resize; any other press goes on to QFrame.
        if (found != Qt::Edges()) {
            begin(roundedGlobal(event), found, false);
            event->accept();
            return;
        }
    }
    QFrame::mousePressEvent(event);
}

void ControlCard::mouseMoveEvent(QMouseEvent* event)
{
    if (m_freeLayout) {
        if (interacting()) {
            updateGeometryFromMouse(roundedGlobal(event));
            event->accept();
            return;
        }
        // With mouse tracking on, this runs without a button held and shows the resize cursor for
        // the edge under the pointer.
        updateCursor(edges(event->position().toPoint()));
    }
    QFrame::mouseMoveEvent(event);
}

void ControlCard::mouseReleaseEvent(QMouseEvent* event)
{
    // Not tied to m_freeLayout, so a running drag always ends when the button is released.
    if (interacting()) {
        finish(roundedGlobal(event));
        event->accept();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void ControlCard::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // Keeps the 16-pixel grip 2 pixels in from the bottom-right corner and above the card's
    // content.
    m_grip->move(width() - 18, height() - 18);
    m_grip->raise();
}

} // namespace vn
