#pragma once

#include <QColor>
#include <QMargins>
#include <QRect>
#include <QSize>

class QPainter;

namespace vn {

// One box of the program's look: a background, a border per edge, rounded
// corners and the padding inside the border. The kit style draws every panel,
// field, button and card as such a box, the same pixels for the same box
// wherever it stands: the background is clipped (anti-aliased) to the path
// through the middle of the border, the straight edges are filled, and each
// rounded corner is stroked as two eighth arcs, one from each edge.
struct KitBox {
    enum Edge { Top, Right, Bottom, Left };
    enum Corner { TopLeft, TopRight, BottomRight, BottomLeft };

    QColor background;  // invalid or transparent: none
    int border[4] = {0, 0, 0, 0};
    QColor borderColor[4];
    int radius[4] = {0, 0, 0, 0};
    QMargins padding;

    // A box with the same border on every edge and the same radius at every corner.
    static KitBox rounded(const QColor& background, int width, const QColor& colour, int radius,
                          const QMargins& padding = {});

    KitBox& withBorder(int width, const QColor& colour);
    KitBox& withEdge(Edge edge, int width, const QColor& colour);
    KitBox& withRadius(int all);

    bool hasBorder() const;

    // The rectangle inside the border, and inside the border and the padding.
    QRect paddingRect(const QRect& rect) const;
    QRect contentsRect(const QRect& rect) const;
    // What a content of `contents` takes with the border and the padding.
    QSize outerSize(const QSize& contents) const;

    void paint(QPainter* painter, const QRect& rect) const;
};

} // namespace vn
