#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>

class QPainter;
class QRegion;
class QWidget;

namespace vn {

// What the widgets under a see-through view paint beneath it (a window's or
// an area's picture, the frame's panel), taken once and kept while none of
// them moves or changes size, so that the view paints it itself as an
// opaque widget: Qt then paints nothing under the view each time a row comes
// in, and, when what lies beneath is one colour, scrolls the view by moving
// its pixels and paints only the rows that came into sight.
//
// Only the view's own ancestors are taken, each without its children, as Qt
// paints them on screen; nothing else is laid over a view in a layout. A
// change of what they paint where none moves (a new picture, a theme) is
// the owner's to tell (forget()).
class LogBackdrop {
public:
    // Whether what was taken still lies beneath `port` (the view's viewport).
    bool holdsFor(const QWidget* port) const;
    // Takes what lies beneath `port` anew.
    void take(QWidget* port);
    void forget();

    // One colour beneath all of it: the view may scroll by moving its pixels.
    bool isPlain() const { return m_plain; }
    // Paints what lies beneath `region` of the viewport, replacing what the
    // painter's device held there.
    void paint(QPainter& painter, const QRegion& region) const;

private:
    // Where each widget from the viewport up to its window stood, in the
    // window's coordinates, and the scale it was taken at.
    QList<QRect> m_places;
    qreal m_ratio = 0;
    bool m_taken = false;
    bool m_plain = false;
    QColor m_colour;
    // Kept only when it is not one colour.
    QImage m_image;
};

} // namespace vn
