/*
 * Paints a rectangle as a box with a background, a border whose four edges each have their own
 * width and colour, corner radii, and padding. It also computes the rects and sizes that follow
 * from these. The builders set fields and return the box for chaining. paint fits the radii to the
 * rect, then fills the background clipped to a path through the middle of the border. It then
 * draws each visible edge as a straight strip plus its share of the rounded corners. Where two
 * square edges of different colours meet, both are cut to join on the diagonal.
 */
#include "ui/kit/KitBox.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace vn {

namespace {

// Corner radii after fitting; a null size means a square corner.
struct Radii {
    QSizeF topLeft, topRight, bottomRight, bottomLeft;

    bool none() const
    {
        return topLeft.isNull() && topRight.isNull() && bottomRight.isNull() && bottomLeft.isNull();
    }
};

// Corners whose radii do not fit beside each other along an edge lose them.
Radii fitted(const QRect& rect, const int* radius)
{
    // Each radius is circular, equal in both directions; the checks below can only square off a
    // pair of corners, never shrink a radius.
    QSize tl(radius[KitBox::TopLeft], radius[KitBox::TopLeft]);
    QSize tr(radius[KitBox::TopRight], radius[KitBox::TopRight]);
    QSize br(radius[KitBox::BottomRight], radius[KitBox::BottomRight]);
    QSize bl(radius[KitBox::BottomLeft], radius[KitBox::BottomLeft]);
    // Example: a 30-pixel-wide rect with top radii of 16 needs 32, so both top corners turn
    // square. A corner squared by one check then counts as 0 in the next.
    if (tl.width() + tr.width() > rect.width())
        tl = tr = QSize(0, 0);
    if (bl.width() + br.width() > rect.width())
        bl = br = QSize(0, 0);
    if (tl.height() + bl.height() > rect.height())
        tl = bl = QSize(0, 0);
    if (tr.height() + br.height() > rect.height())
        tr = br = QSize(0, 0);
    return {QSizeF(tl), QSizeF(tr), QSizeF(br), QSizeF(bl)};
}

// The outline through the middle of the border, which the background is clipped to.
QPainterPath clipPath(const QRect& r, const int* b, const Radii& radii)
{
    const QRectF rect(r);
    const QSizeF& tl = radii.topLeft;
    const QSizeF& tr = radii.topRight;
    const QSizeF& br = radii.bottomRight;
    const QSizeF& bl = radii.bottomLeft;
    const int top = b[KitBox::Top];
    const int right = b[KitBox::Right];
    const int bottom = b[KitBox::Bottom];
    const int left = b[KitBox::Left];
    QPainterPath path;
    // The path runs clockwise from the end of the top-left arc, half a border width inside each
    // edge. Each arc's box is the radius diameter less the border width, so the arcs also pass
    // through the middle of the border.
    qreal y = rect.y() + top / 2.0;
    path.moveTo(rect.x() + tl.width(), y);
    path.lineTo(rect.x() + rect.width() - tr.width(), y);
    qreal x = rect.x() + rect.width() - right / 2.0;
    path.arcTo(x - 2 * tr.width() + right, y, tr.width() * 2 - right, tr.height() * 2 - top, 90, -90);
    path.lineTo(x, rect.y() + rect.height() - br.height());
    y = rect.y() + rect.height() - bottom / 2.0;
    path.arcTo(x - 2 * br.width() + right, y - 2 * br.height() + bottom, br.width() * 2 - right,
               br.height() * 2 - bottom, 0, -90);
    path.lineTo(rect.x() + bl.width(), y);
    x = rect.x() + left / 2.0;
    path.arcTo(x, rect.y() + rect.height() - 2 * bl.height() + bottom / 2.0, bl.width() * 2 - left,
               bl.height() * 2 - bottom, 270, -90);
    path.lineTo(x, rect.y() + tl.height());
    path.arcTo(x, rect.y() + top / 2.0, tl.width() * 2 - left, tl.height() * 2 - top, 180, -90);
    path.closeSubpath();
    return path;
}

// A straight edge; where it meets a square corner of a wider neighbour of
// another colour it is cut on the diagonal.
void paintEdge(QPainter* painter, const QRectF& area, qreal cutStart, qreal cutEnd, KitBox::Edge edge,
               const QColor& colour)
{
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour);
    const qreal width = (edge == KitBox::Top || edge == KitBox::Bottom) ? area.height() : area.width();
    // One-pixel edges, and edges with no cut at either end, are plain rectangles.
    if (width == 1 || (cutStart == 0 && cutEnd == 0)) {
        painter->drawRect(area);
        return;
    }
    const qreal x1 = area.left();
    const qreal y1 = area.top();
    const qreal x2 = area.left() + area.width();
    const qreal y2 = area.top() + area.height();
    // The outer side keeps its full length and the inner side is shortened by each cut, so the
    // ends slant. A cut equal to the neighbour's width runs from the outer corner to the inner
    // one: a top edge of 2 beside a left edge of 4 starts its inner side 4 pixels in.
    QPolygonF quad;
    switch (edge) {
    case KitBox::Top:
        quad << QPointF(x1, y1) << QPointF(x1 + cutStart, y2) << QPointF(x2 - cutEnd, y2) << QPointF(x2, y1);
        break;
    case KitBox::Bottom:
        quad << QPointF(x1 + cutStart, y1) << QPointF(x1, y2) << QPointF(x2, y2) << QPointF(x2 - cutEnd, y1);
        break;
    case KitBox::Left:
        quad << QPointF(x1, y1) << QPointF(x1, y2) << QPointF(x2, y2 - cutEnd) << QPointF(x2, y1 + cutStart);
        break;
    case KitBox::Right:
        quad << QPointF(x1, y1 + cutStart) << QPointF(x1, y2 - cutEnd) << QPointF(x2, y2) << QPointF(x2, y1);
        break;
    }
    painter->drawConvexPolygon(quad);
}

// The two eighth arcs an edge draws of the corners at its ends.
void paintCorners(QPainter* painter, const QRectF& area, const QSizeF& first, const QSizeF& second,
                  KitBox::Edge edge, const QColor& colour)
{
    const qreal x1 = area.left();
    const qreal y1 = area.top();
    const qreal x2 = area.left() + area.width();
    const qreal y2 = area.top() + area.height();
    // The pen is as wide as the edge is thick. Each arc box is inset by half of it, so the
    // stroke's middle follows the middle of the border, as in clipPath.
    const qreal pw = (edge == KitBox::Top || edge == KitBox::Bottom) ? y2 - y1 : x2 - x1;
    painter->setPen(QPen(colour, pw));
    painter->setBrush(Qt::NoBrush);
    // drawArc takes sixteenths of a degree, counterclockwise from three o'clock. Each call draws
    // 45°, so the two edges meeting at a corner split it at its midpoint: the top edge draws 90°
    // to 135° of the top-left corner and 45° to 90° of the top-right.
    const auto arc = [&](qreal x, qreal y, const QSizeF& size, int start, int span) {
        painter->drawArc(QRectF(x, y, 2 * size.width() - pw, 2 * size.height() - pw), start * 16, span * 16);
    };
    switch (edge) {
    case KitBox::Top:
        if (!first.isEmpty())
            arc(x1 - first.width() + pw / 2, y1 + pw / 2, first, 135, -45);
        if (!second.isEmpty())
            arc(x2 - second.width() + pw / 2, y1 + pw / 2, second, 45, 45);
        break;
    case KitBox::Bottom:
        if (!first.isEmpty())
            arc(x1 - first.width() + pw / 2, y2 - 2 * first.height() + pw / 2, first, -90, -45);
        if (!second.isEmpty())
            arc(x2 - second.width() + pw / 2, y2 - 2 * second.height() + pw / 2, second, -90, 45);
        break;
    case KitBox::Left:
        if (!first.isEmpty())
            arc(x1 + pw / 2, y1 - first.height() + pw / 2, first, 135, 45);
        if (!second.isEmpty())
            arc(x1 + pw / 2, y2 - second.height() + pw / 2, second, 180, 45);
        break;
    case KitBox::Right:
        if (!first.isEmpty())
            arc(x2 - 2 * first.width() + pw / 2, y1 - first.height() + pw / 2, first, 45, -45);
        if (!second.isEmpty())
            arc(x2 - 2 * second.width() + pw / 2, y2 - second.height() + pw / 2, second, 315, 45);
        break;
    }
}

bool visible(const QColor& colour)
{
    // An invalid or fully transparent colour draws nothing, and in paint's cut it counts as no
    // neighbour.
    return colour.isValid() && colour.alpha() > 0;
}

} // namespace

KitBox KitBox::rounded(const QColor& background, int width, const QColor& colour, int radius,
                       const QMargins& padding)
{
    // Fields not set here keep their default values.
    KitBox box;
    box.background = background;
    box.withBorder(width, colour);
    box.withRadius(radius);
    box.padding = padding;
    return box;
}

KitBox& KitBox::withBorder(int width, const QColor& colour)
{
    // Sets all four edges and returns the box so calls chain.
    for (int edge = 0; edge < 4; ++edge) {
        border[edge] = width;
        borderColor[edge] = colour;
    }
    return *this;
}

KitBox& KitBox::withEdge(Edge edge, int width, const QColor& colour)
{
    border[edge] = width;
    borderColor[edge] = colour;
    return *this;
}

KitBox& KitBox::withRadius(int all)
{
    for (int& corner : radius)
        corner = all;
    return *this;
}

bool KitBox::hasBorder() const
{
    return border[Top] > 0 || border[Right] > 0 || border[Bottom] > 0 || border[Left] > 0;
}

QRect KitBox::paddingRect(const QRect& rect) const
{
    // The area inside the border; contentsRect then also removes the padding.
    return rect.adjusted(border[Left], border[Top], -border[Right], -border[Bottom]);
}

QRect KitBox::contentsRect(const QRect& rect) const
{
    return paddingRect(rect).marginsRemoved(padding);
}

QSize KitBox::outerSize(const QSize& contents) const
{
    // The inverse of contentsRect: contents of 100×20, with a 1-pixel border and padding of 8 left
    // and right and 4 top and bottom, give 118×30.
    return contents + QSize(border[Left] + border[Right] + padding.left() + padding.right(),
                            border[Top] + border[Bottom] + padding.top() + padding.bottom());
}

void KitBox::paint(QPainter* painter, const QRect& rect) const
{
    const Radii radii = fitted(rect, radius);
    if (visible(background)) {
        // With no rounding, the background fills the whole rect under the border without
        // antialiasing. With rounding, it is clipped to the mid-border path so it does not show
        // outside the curved corners.
        if (radii.none()) {
            painter->fillRect(rect, background);
        } else {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            // IntersectClip keeps any clip the caller set; save and restore remove this one
            // afterward.
            painter->setClipPath(clipPath(rect, border, radii), Qt::IntersectClip);
            painter->fillRect(rect, background);
            painter->restore();
        }
    }
    if (!hasBorder())
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect);
    // Each edge leaves the corner to a neighbour of the same colour, or to the
    // rounding; otherwise it is cut on the diagonal where they meet.
    const auto cut = [this](Edge edge, Edge neighbour, qreal rounding) -> qreal {
        // No cut at a rounded end, beside an absent or invisible neighbour, or beside a neighbour
        // of the same colour, where the overlap looks alike either way.
        if (rounding != 0 || border[neighbour] == 0 || !visible(borderColor[neighbour])
            || borderColor[edge] == borderColor[neighbour])
            return 0;
        return border[neighbour];
    };
    // Drawn in increasing order of precedence: bottom, right, left, top.
    if (border[Bottom] > 0 && visible(borderColor[Bottom])) {
        // Each strip stops short of the radii at its ends. At square corners, horizontal and
        // vertical strips overlap in the corner square, and the one drawn later lies on top.
        const QRectF area(QPointF(r.x() + radii.bottomLeft.width(), r.y() + r.height() - border[Bottom]),
                          QPointF(r.x() + r.width() - radii.bottomRight.width(), r.y() + r.height()));
        paintEdge(painter, area, cut(Bottom, Left, radii.bottomLeft.width()),
                  cut(Bottom, Right, radii.bottomRight.width()), Bottom, borderColor[Bottom]);
        // Corner arcs are drawn only when an end is rounded; paintCorners skips an end whose size
        // is empty.
        if (radii.bottomLeft.width() != 0 || radii.bottomRight.width() != 0)
            paintCorners(painter, area, radii.bottomLeft, radii.bottomRight, Bottom, borderColor[Bottom]);
    }
    if (border[Right] > 0 && visible(borderColor[Right])) {
        const QRectF area(QPointF(r.x() + r.width() - border[Right], r.y() + radii.topRight.height()),
                          QPointF(r.x() + r.width(), r.y() + r.height() - radii.bottomRight.height()));
        paintEdge(painter, area, cut(Right, Top, radii.topRight.height()),
                  cut(Right, Bottom, radii.bottomRight.height()), Right, borderColor[Right]);
        if (radii.topRight.height() != 0 || radii.bottomRight.height() != 0)
            paintCorners(painter, area, radii.topRight, radii.bottomRight, Right, borderColor[Right]);
    }
    if (border[Left] > 0 && visible(borderColor[Left])) {
        const QRectF area(QPointF(r.x(), r.y() + radii.topLeft.height()),
                          QPointF(r.x() + border[Left], r.y() + r.height() - radii.bottomLeft.height()));
        paintEdge(painter, area, cut(Left, Top, radii.topLeft.height()),
                  cut(Left, Bottom, radii.bottomLeft.height()), Left, borderColor[Left]);
        if (radii.topLeft.height() != 0 || radii.bottomLeft.height() != 0)
            paintCorners(painter, area, radii.topLeft, radii.bottomLeft, Left, borderColor[Left]);
    }
    if (border[Top] > 0 && visible(borderColor[Top])) {
        const QRectF area(QPointF(r.x() + radii.topLeft.width(), r.y()),
                          QPointF(r.x() + r.width() - radii.topRight.width(), r.y() + border[Top]));
        paintEdge(painter, area, cut(Top, Left, radii.topLeft.width()), cut(Top, Right, radii.topRight.width()),
                  Top, borderColor[Top]);
        if (radii.topLeft.width() != 0 || radii.topRight.width() != 0)
            paintCorners(painter, area, radii.topLeft, radii.topRight, Top, borderColor[Top]);
    }
    painter->restore();
}

} // namespace vn
