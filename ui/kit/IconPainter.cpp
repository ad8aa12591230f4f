/*
 * Draws named line icons, each a figure on a 24-unit grid with its origin at the top-left, into
 * any rectangle at any rotation. drawIcon sets up the transform and a round-capped pen, then
 * drawFigure looks the name up in the figures table and calls that drawer. The drawers stroke with
 * that pen and use the colour argument only where they fill or set a pen of their own. icon
 * renders the same figure into a transparent pixmap at twice its size and wraps it in a QIcon.
 */
#include "ui/kit/IconPainter.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSvgRenderer>

#include <cmath>
#include <initializer_list>
#include <numbers>

namespace vn {

namespace {

using Points = std::initializer_list<QPointF>;

// Strokes the points as one open path; the last point joins the first only when it is listed
// again, as drawPage does.
void polyline(QPainter& painter, Points points)
{
    QPainterPath path;
    bool first = true;
    for (const QPointF& point : points) {
        if (first) {
            path.moveTo(point);
            first = false;
        } else {
            path.lineTo(point);
        }
    }
    painter.drawPath(path);
}

void filledDot(QPainter& painter, const QColor& colour, QPointF centre, double diameter, bool outlined)
{
    painter.save();
    // Without a pen the dot is exactly `diameter` across. With one it grows by the pen width, so a
    // 1.6 dot under drawIcon's 1.8 pen is 3.4 units across.
    if (!outlined) {
        painter.setPen(Qt::NoPen);
    }
    painter.setBrush(colour);
    painter.drawEllipse(centre, diameter / 2, diameter / 2);
    painter.restore();
}

// Every figure draws on the 24-unit grid with the pen drawIcon set; `colour` is
// for the figures that fill.
void drawGear(QPainter& painter, const QColor&)
{
    // Each tooth is six points given as angle offsets in degrees from the tooth's centre, with
    // matching radii: root points at 7, rising to the tip at 9.5 between -10° and +10°. Teeth are
    // 60° apart, so from one tooth's +25° to the next tooth's -25° the outline runs straight along
    // the root.
    constexpr double offsets[] = {-25, -14, -10, 10, 14, 25};
    constexpr double radii[] = {7, 7, 9.5, 9.5, 7, 7};
    QPainterPath outline;
    for (int tooth = 0; tooth < 6; ++tooth) {
        for (int i = 0; i < 6; ++i) {
            // Subtracting 90° puts tooth 0 straight up, because y grows downward.
            const double theta = (offsets[i] + 60.0 * tooth - 90.0) * std::numbers::pi / 180.0;
            const QPointF point(12 + radii[i] * std::cos(theta), 12 + radii[i] * std::sin(theta));
            if (tooth == 0 && i == 0) {
                outline.moveTo(point);
            } else {
                outline.lineTo(point);
            }
        }
    }
    // 36 points in all; closing joins the last root point back to the first.
    outline.closeSubpath();
    painter.drawPath(outline);
    painter.drawEllipse(QPointF(12, 12), 3, 3);
}

void drawLightning(QPainter& painter, const QColor&)
{
    // One renderer for the brand image, loaded on first use and kept.
    static QSvgRenderer renderer(QStringLiteral(":/brand/lightning.svg"));
    renderer.render(&painter, QRectF(0, 0, 24, 24));
}

void drawPage(QPainter& painter, const QColor&)
{
    // The outline returns to (14, 3) to close, then goes on to draw the turned-down corner at the
    // top right.
    polyline(painter, {{14, 3}, {5, 3}, {5, 21}, {19, 21}, {19, 8}, {14, 3}, {14, 8}, {19, 8}});
    polyline(painter, {{9, 12}, {15, 12}});
    polyline(painter, {{9, 16}, {13, 16}});
}

void drawPlus(QPainter& painter, const QColor&)
{
    polyline(painter, {{12, 5}, {12, 19}});
    polyline(painter, {{5, 12}, {19, 12}});
}

void drawClock(QPainter& painter, const QColor&)
{
    painter.drawEllipse(QRectF(3, 3, 18, 18));
    polyline(painter, {{12, 7}, {12, 12}, {16, 14}});
}

void drawHex(QPainter& painter, const QColor&)
{
    painter.drawRoundedRect(QRectF(4, 6, 7, 12), 3, 3);
    polyline(painter, {{14, 10}, {20, 18}});
    polyline(painter, {{20, 10}, {14, 18}});
}

void drawWrap(QPainter& painter, const QColor&)
{
    polyline(painter, {{3, 5}, {21, 5}});
    polyline(painter, {{3, 10}, {16, 10}});
    polyline(painter, {{3, 17}, {7, 17}});
    // Curves out past x = 16 and back, ending at (12, 17), the point of the arrowhead drawn below.
    QPainterPath back(QPointF(16, 10));
    back.cubicTo(QPointF(23, 10), QPointF(23, 17), QPointF(16, 17));
    back.lineTo(12, 17);
    painter.drawPath(back);
    polyline(painter, {{15, 14}, {12, 17}, {15, 20}});
}

void drawTerminal(QPainter& painter, const QColor&)
{
    painter.drawRoundedRect(QRectF(3, 4, 18, 16), 1.5, 1.5);
    polyline(painter, {{7, 9}, {10, 12}, {7, 15}});
    polyline(painter, {{13, 15}, {17, 15}});
}

void drawCursor(QPainter& painter, const QColor&)
{
    polyline(painter, {{9, 4}, {15, 4}});
    polyline(painter, {{12, 4}, {12, 20}});
    polyline(painter, {{9, 20}, {15, 20}});
}

void drawJson(QPainter& painter, const QColor& colour)
{
    QPainterPath left(QPointF(8, 3));
    left.cubicTo(QPointF(4, 3), QPointF(6, 12), QPointF(3, 12));
    left.cubicTo(QPointF(6, 12), QPointF(4, 21), QPointF(8, 21));
    QPainterPath right(QPointF(16, 3));
    right.cubicTo(QPointF(20, 3), QPointF(18, 12), QPointF(21, 12));
    right.cubicTo(QPointF(18, 12), QPointF(20, 21), QPointF(16, 21));
    painter.drawPath(left);
    painter.drawPath(right);
    for (const double x : {9.0, 12.0, 15.0}) {
        // Filled without a pen, so these dots stay 1.6 units across.
        filledDot(painter, colour, QPointF(x, 12), 1.6, false);
    }
}

void drawCode(QPainter& painter, const QColor&)
{
    polyline(painter, {{8, 6}, {2, 12}, {8, 18}});
    polyline(painter, {{16, 6}, {22, 12}, {16, 18}});
    polyline(painter, {{14, 4}, {10, 20}});
}

void drawChevronUp(QPainter& painter, const QColor&)
{
    polyline(painter, {{6, 15}, {12, 9}, {18, 15}});
}

void drawChevronDown(QPainter& painter, const QColor&)
{
    polyline(painter, {{6, 9}, {12, 15}, {18, 9}});
}

void drawClipboard(QPainter& painter, const QColor&)
{
    QPainterPath board(QPointF(8, 5));
    board.lineTo(7, 5);
    board.quadTo(5, 5, 5, 7);
    board.lineTo(5, 19);
    board.quadTo(5, 21, 7, 21);
    board.lineTo(17, 21);
    board.quadTo(19, 21, 19, 19);
    board.lineTo(19, 7);
    board.quadTo(19, 5, 17, 5);
    board.lineTo(16, 5);
    painter.drawPath(board);
    painter.drawRoundedRect(QRectF(8, 3, 8, 4), 1, 1);
    polyline(painter, {{9, 12}, {15, 12}});
    polyline(painter, {{9, 16}, {13, 16}});
}

void drawDock(QPainter& painter, const QColor&)
{
    painter.drawRoundedRect(QRectF(3, 4, 18, 16), 1.5, 1.5);
    polyline(painter, {{3, 8}, {21, 8}});
    polyline(painter, {{17, 14}, {8, 14}});
    polyline(painter, {{11, 11}, {8, 14}, {11, 17}});
}

void drawSliders(QPainter& painter, const QColor& colour)
{
    for (const double y : {5.0, 12.0, 19.0}) {
        polyline(painter, {{3, y}, {21, y}});
    }
    painter.save();
    painter.setBrush(colour);
    // Each knob is 6 units tall and centred on its line: (7, 2) spans y 2 to 8 around y = 5, and
    // the others centre on 12 and 19. Knobs are filled with the colour and outlined by the pen.
    for (const QPointF knob : {QPointF(7, 2), QPointF(15, 9), QPointF(5, 16)}) {
        painter.drawRoundedRect(QRectF(knob, QSizeF(3, 6)), 1, 1);
    }
    painter.restore();
}

void drawWidgets(QPainter& painter, const QColor&)
{
    for (const QPointF corner : {QPointF(3, 3), QPointF(14, 3), QPointF(3, 14)}) {
        painter.drawRoundedRect(QRectF(corner, QSizeF(7, 7)), 1, 1);
    }
    polyline(painter, {{17.5, 14}, {17.5, 21}});
    polyline(painter, {{14, 17.5}, {21, 17.5}});
}

void drawClose(QPainter& painter, const QColor&)
{
    polyline(painter, {{6, 6}, {18, 18}});
    polyline(painter, {{18, 6}, {6, 18}});
}

void drawRefresh(QPainter& painter, const QColor&)
{
    QPainterPath arrow(QPointF(20, 10));
    arrow.cubicTo(QPointF(18.5, 6.5), QPointF(15, 4), QPointF(11, 4));
    arrow.cubicTo(QPointF(7, 4), QPointF(4, 8), QPointF(4, 13));
    arrow.cubicTo(QPointF(4, 17.5), QPointF(9, 20.5), QPointF(14, 20));
    arrow.cubicTo(QPointF(16.5, 19.7), QPointF(18.8, 18.2), QPointF(20, 16));
    painter.drawPath(arrow);
    polyline(painter, {{20, 4}, {20, 10}, {14, 10}});
}

void drawSearch(QPainter& painter, const QColor&)
{
    painter.drawEllipse(QRectF(3, 3, 13, 13));
    polyline(painter, {{14, 14}, {21, 21}});
}

void drawPause(QPainter& painter, const QColor& colour)
{
    painter.save();
    // A heavier 2.6 pen for the bars; restore hands back drawIcon's pen for later drawing.
    painter.setPen(QPen(colour, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
    polyline(painter, {{8, 6}, {8, 18}});
    polyline(painter, {{16, 6}, {16, 18}});
    painter.restore();
}

void drawPlay(QPainter& painter, const QColor& colour)
{
    painter.save();
    // Filled only, so the triangle keeps its exact corners rather than growing by a stroke.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const QPointF triangle[] = {{7, 4}, {20, 12}, {7, 20}};
    painter.drawPolygon(triangle, 3);
    painter.restore();
}

void drawTrash(QPainter& painter, const QColor&)
{
    polyline(painter, {{4, 7}, {20, 7}});
    polyline(painter, {{8, 7}, {8, 4}, {16, 4}, {16, 7}});
    polyline(painter, {{6, 7}, {7, 21}, {17, 21}, {18, 7}});
    polyline(painter, {{10, 11}, {10.5, 17}});
    polyline(painter, {{14, 11}, {13.5, 17}});
}

void drawFollow(QPainter& painter, const QColor&)
{
    polyline(painter, {{12, 3}, {12, 15}});
    polyline(painter, {{7, 10}, {12, 15}, {17, 10}});
    polyline(painter, {{5, 20}, {19, 20}});
}

void drawExport(QPainter& painter, const QColor&)
{
    polyline(painter, {{12, 15}, {12, 3}});
    polyline(painter, {{7, 8}, {12, 3}, {17, 8}});
    polyline(painter, {{4, 14}, {4, 20}, {20, 20}, {20, 14}});
}

void drawRepeat(QPainter& painter, const QColor&)
{
    polyline(painter, {{4, 10}, {4, 7}, {20, 7}});
    polyline(painter, {{17, 4}, {20, 7}, {17, 10}});
    polyline(painter, {{20, 14}, {20, 17}, {4, 17}});
    polyline(painter, {{7, 14}, {4, 17}, {7, 20}});
}

void drawWave(QPainter& painter, const QColor&)
{
    QPainterPath wave(QPointF(2, 12));
    wave.cubicTo(QPointF(3.5, 7), QPointF(5, 4), QPointF(7, 4));
    wave.cubicTo(QPointF(10, 4), QPointF(11, 20), QPointF(14, 20));
    wave.cubicTo(QPointF(17, 20), QPointF(19.5, 16), QPointF(22, 12));
    painter.drawPath(wave);
}

void drawFileTransfer(QPainter& painter, const QColor&)
{
    polyline(painter, {{5, 20}, {5, 3}, {14, 3}, {19, 8}, {19, 12}});
    polyline(painter, {{14, 3}, {14, 8}, {19, 8}});
    polyline(painter, {{5, 20}, {11, 20}});
    polyline(painter, {{9, 16}, {21, 16}});
    polyline(painter, {{18, 13}, {21, 16}, {18, 19}});
}

void drawRecord(QPainter& painter, const QColor& colour)
{
    painter.drawEllipse(QRectF(3, 3, 18, 18));
    filledDot(painter, colour, {12, 12}, 8, false);
}

void drawSend(QPainter& painter, const QColor&)
{
    polyline(painter, {{3, 12}, {21, 12}});
    polyline(painter, {{14, 5}, {21, 12}, {14, 19}});
}

void drawMore(QPainter& painter, const QColor& colour)
{
    for (const double x : {5.0, 12.0, 19.0}) {
        // Outlined dots: the pen makes each 3.4 units across, heavier than the json dots.
        filledDot(painter, colour, QPointF(x, 12), 1.6, true);
    }
}

using FigureDrawer = void (*)(QPainter&, const QColor&);

struct Figure {
    const char* name;
    FigureDrawer draw;
};

// Searched in order by exact name. Several names may share a drawer, as code and xml, and port and
// lightning, do. A new icon needs only a drawer and a row here.
constexpr Figure figures[] = {
    {"gear", drawGear},
    {"plus", drawPlus},
    {"clock", drawClock},
    {"hex", drawHex},
    {"wrap", drawWrap},
    {"terminal", drawTerminal},
    {"cursor", drawCursor},
    {"json", drawJson},
    {"code", drawCode},
    {"xml", drawCode},
    {"scriptCollapse", drawChevronUp},
    {"scriptExpand", drawChevronDown},
    {"clipboard", drawClipboard},
    {"dock", drawDock},
    {"control", drawSliders},
    {"widgets", drawWidgets},
    {"close", drawClose},
    {"refresh", drawRefresh},
    {"search", drawSearch},
    {"pause", drawPause},
    {"play", drawPlay},
    {"trash", drawTrash},
    {"follow", drawFollow},
    {"export", drawExport},
    {"repeat", drawRepeat},
    {"wave", drawWave},
    {"port", drawLightning},
    {"lightning", drawLightning},
    {"file-transfer", drawFileTransfer},
    {"send", drawSend},
    {"record", drawRecord},
    {"more", drawMore},
};

void drawFigure(QPainter& painter, const QString& name, const QColor& colour)
{
    for (const Figure& figure : figures) {
        if (name == QLatin1String(figure.name)) {
            figure.draw(painter, colour);
            return;
        }
    }
    // Any name not in the table draws the page figure rather than nothing.
    drawPage(painter, colour);
}

} // namespace

void drawIcon(QPainter& painter, const QString& name, QRectF rect, const QColor& colour, double angle)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Order matters here. Moving to the centre before rotating turns the figure about its own
    // middle. The final shift by -12 then puts grid point (12, 12) at that centre.
    painter.translate(rect.center());
    painter.rotate(angle);
    // The shorter side sets one scale for both axes, so the grid stays square. A 22-pixel square
    // gives 22/24 ≈ 0.917, and the 1.8-unit pen comes out about 1.65 pixels wide.
    const double scale = std::min(rect.width(), rect.height()) / 24.0;
    painter.scale(scale, scale);
    painter.translate(-12, -12);
    painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // No brush by default, so closed shapes such as the clock and gear are drawn as outlines;
    // drawers that fill set their own brush.
    painter.setBrush(Qt::NoBrush);
    drawFigure(painter, name, colour);
    painter.restore();
}

QIcon icon(const QString& name, const QColor& colour, int size)
{
    // Twice the pixels at device pixel ratio 2: the painter works in logical units of `size`, and
    // the icon stays sharp on high-density screens.
    QPixmap pixmap(2 * size, 2 * size);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        drawIcon(painter, name, QRectF(0, 0, size, size), colour, 0);
    }
    return QIcon(pixmap);
}

} // namespace vn
