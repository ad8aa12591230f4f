/*
 * Checks that KitBox paints a panel pixel for pixel as Qt paints a plain QWidget whose style sheet
 * holds the matching rule, and that its rectangle helpers subtract border and padding correctly.
 * Each data row pairs a rule string with a KitBox built to match it. The test grabs the reference
 * widget and a BoxWidget carrying the box over the same background holder under Fusion, and
 * compares the two images. Every pixel must match, including the corners where the holder's colour
 * shows through.
 */
#include "ui/kit/KitBox.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QTest>
#include <QWidget>

// Registers KitBox as a metatype so it can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(vn::KitBox)

using namespace vn;

namespace {

// These three equal the hex colours written in the rule strings (#f6f4e8, #7c8c74). Behind is the
// holder's window colour, which shows wherever a box leaves pixels unpainted, such as outside
// rounded corners.
const QColor Fill(0xf6, 0xf4, 0xe8);
const QColor Edge(0x7c, 0x8c, 0x74);
const QColor Behind(0xdc, 0xe2, 0xd3);

// A widget that paints one box on the colour behind it.
class BoxWidget : public QWidget {
public:
    // Set by the test before the grab; paintEvent reads it on each paint.
    KitBox box;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The box is given the widget's whole rectangle, just as the reference's style-sheet
        // background covers its whole rectangle.
        box.paint(&painter, rect());
    }
};

// Makes the holder the parent of the child, so the child is destroyed with the holder when this
// returns; the widgets the test creates with new need no other cleanup. The holder fills with
// Behind. The grab is converted to ARGB32 so both images compare pixels in one format.
QImage onBackground(QWidget* child, const QSize& size)
{
    QWidget holder;
    holder.resize(size);
    QPalette colours = holder.palette();
    colours.setColor(QPalette::Window, Behind);
    holder.setPalette(colours);
    holder.setAutoFillBackground(true);
    child->setParent(&holder);
    child->setGeometry(QRect(QPoint(), size));
    return holder.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// The box painter draws a panel as Qt draws a box described by its style
// rules, to the pixel: the program's look did not change when it moved from a
// style sheet into the style. Qt's own rendering of the same box is the reference.
class KitBoxTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Fusion is the base style the reference style sheet is drawn over, so both images rest on the
    // same style.
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    void paintsAsStyleRules_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("rule");
        QTest::addColumn<KitBox>("box");
        // Uses the same border width and radius on every side, with the fill and edge colours
        // matching the rule's hex values.
        const auto uniform = [](int width, int radius) { return KitBox::rounded(Fill, width, Edge, radius); };
        const auto row = [](const char* name, QSize size, const QString& rule, const KitBox& box) {
            QTest::newRow(name) << size << rule << box;
        };
        row("field", {213, 38}, "background: #f6f4e8; border: 1px solid #7c8c74; border-radius: 8px;", uniform(1, 8));
        row("card", {300, 120}, "background: #f6f4e8; border: 1px solid #7c8c74; border-radius: 12px;",
            uniform(1, 12));
        row("small round", {33, 17}, "background: #f6f4e8; border: 1px solid #7c8c74; border-radius: 6px;",
            uniform(1, 6));
        row("thick", {50, 20}, "background: #f6f4e8; border: 2px solid #7c8c74; border-radius: 8px;", uniform(2, 8));
        // Radii that do not fit beside each other are dropped, not shrunk.
        row("too round", {30, 12}, "background: #f6f4e8; border: 1px solid #7c8c74; border-radius: 8px;",
            uniform(1, 8));
        // No border at all: width 0 with radius 5, to match a rule that sets only border-radius.
        row("round only", {40, 11}, "background: #f6f4e8; border-radius: 5px;", uniform(0, 5));
        row("square", {60, 30}, "background: #f6f4e8; border: 1px solid #7c8c74;", uniform(1, 0));
        // Only the bottom edge is set, matching "border: none" followed by a bottom border.
        KitBox bottom;
        bottom.background = Fill;
        bottom.withEdge(KitBox::Bottom, 1, Edge);
        row("bottom line", {80, 30}, "background: #f6f4e8; border: none; border-bottom: 1px solid #7c8c74;", bottom);
        KitBox right;
        right.background = Fill;
        right.withEdge(KitBox::Right, 2, Edge);
        row("right edge", {54, 60}, "background: #f6f4e8; border: none; border-right: 2px solid #7c8c74;", right);
        // Where edges of two colours meet at a square corner, each is cut on the diagonal.
        KitBox corner;
        corner.background = Fill;
        // withEdge returns the box, so edges can be chained; the two edges here differ in width as
        // well as colour.
        corner.withEdge(KitBox::Top, 2, Edge).withEdge(KitBox::Left, 3, QColor(0xdc, 0x8c, 0x38));
        row("two colours", {40, 30},
            "background: #f6f4e8; border: none; border-top: 2px solid #7c8c74; border-left: 3px solid #dc8c38;",
            corner);
        KitBox tab;
        tab.background = Fill;
        // Only the two top corners are rounded, as the rule names only those radii.
        tab.radius[KitBox::TopLeft] = 6;
        tab.radius[KitBox::TopRight] = 6;
        row("tab", {90, 36},
            "background: #f6f4e8; border-top-left-radius: 6px; border-top-right-radius: 6px;", tab);
    }

    void paintsAsStyleRules()
    {
        QFETCH(QSize, size);
        QFETCH(QString, rule);
        QFETCH(KitBox, box);
        // WA_StyledBackground makes a plain QWidget paint its style-sheet background. The
        // object-name selector keeps the rule on this widget alone, not on the holder.
        auto* reference = new QWidget;
        reference->setObjectName(QStringLiteral("box"));
        reference->setAttribute(Qt::WA_StyledBackground);
        reference->setStyleSheet(QStringLiteral("QWidget#box { %1 }").arg(rule));
        const QImage expected = onBackground(reference, size);
        auto* painted = new BoxWidget;
        painted->box = box;
        const QImage actual = onBackground(painted, size);
        QCOMPARE(actual.size(), expected.size());
        for (int y = 0; y < expected.height(); ++y) {
            for (int x = 0; x < expected.width(); ++x) {
                // Stops at the first differing pixel in row-major order and reports its position
                // and both colours.
                if (actual.pixel(x, y) != expected.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2: %3, expected %4")
                                         .arg(x).arg(y)
                                         .arg(QColor(actual.pixel(x, y)).name(), QColor(expected.pixel(x, y)).name())));
            }
        }
    }

    void contentsKeepBorderAndPadding()
    {
        // The margins are the padding: left 10, top 6, right 28, bottom 6, inside a 1-pixel
        // border.
        KitBox box = KitBox::rounded(Fill, 1, Edge, 8, QMargins(10, 6, 28, 6));
        // The padding rectangle lies inside the 1-pixel border: (1,1), with 100−2 = 98 by 38−2 =
        // 36.
        QCOMPARE(box.paddingRect(QRect(0, 0, 100, 38)), QRect(1, 1, 98, 36));
        // The padding is removed as well: x 1+10 = 11, y 1+6 = 7, width 98−10−28 = 60, height
        // 36−6−6 = 24.
        QCOMPARE(box.contentsRect(QRect(0, 0, 100, 38)), QRect(11, 7, 60, 24));
        // The inverse of contentsRect: 60+10+28+2 = 100 and 24+6+6+2 = 38.
        QCOMPARE(box.outerSize(QSize(60, 24)), QSize(100, 38));
        // A top edge of width 0 takes away one pixel of border, so the height drops to 37.
        box.withEdge(KitBox::Top, 0, Edge);
        QCOMPARE(box.outerSize(QSize(60, 24)), QSize(100, 37));
    }
};

QTEST_MAIN(KitBoxTest)
#include "KitBoxTest.moc"
