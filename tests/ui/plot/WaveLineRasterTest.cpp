#include "ui/plot/WaveLineRaster.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace vn;

namespace {

// The pixels a column must cover: the rows between top and bottom, each by
// how much of it lies between them.
struct Covered {
    int column = 0;
    double top = 0;
    double bottom = 0;
};

// Drawings here are black on white: how much of the pixel is inked, 0 to 1.
double ink(const QImage& image, int x, int y)
{
    return (255 - qRed(image.pixel(x, y))) / 255.0;
}

QImage white(const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

double cover(int row, double top, double bottom)
{
    return std::clamp(std::min(row + 1.0, bottom) - std::max(double(row), top), 0.0, 1.0);
}

// The most ink within one pixel of (x, y).
double nearby(const QImage& image, int x, int y)
{
    double most = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (image.rect().contains(x + dx, y + dy))
                most = std::max(most, ink(image, x + dx, y + dy));
    return most;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<QPointF>)
Q_DECLARE_METATYPE(std::vector<Covered>)

class WaveLineRasterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void columnsAreSpans_data()
    {
        QTest::addColumn<std::vector<QPointF>>("points");
        QTest::addColumn<int>("alpha");
        QTest::addColumn<QRect>("clip");
        QTest::addColumn<std::vector<Covered>>("covered");
        const QRect all(0, 0, 64, 48);
        QTest::newRow("one column") << std::vector<QPointF>{{10.2, 5}, {10.5, 12}, {10.8, 8}} << 255 << all
                                    << std::vector<Covered>{{10, 4.5, 12.5}};
        QTest::newRow("from the last value of the column before")
            << std::vector<QPointF>{{10.2, 20}, {10.7, 22}, {11.1, 30}, {11.4, 26}, {11.9, 28}} << 255 << all
            << std::vector<Covered>{{10, 19.5, 22.5}, {11, 21.5, 30.5}};
        // Half opaque, so that a pixel drawn twice would show darker.
        QTest::newRow("down and up again, drawn once")
            << std::vector<QPointF>{{20.1, 10}, {20.3, 30}, {20.6, 12}, {20.9, 29}} << 128 << all
            << std::vector<Covered>{{20, 9.5, 30.5}};
        QTest::newRow("a level run")
            << std::vector<QPointF>{{30.1, 15.25}, {30.6, 15.25}, {31.2, 15.25}, {31.9, 15.25}, {32.0, 15.25},
                                    {32.5, 15.25}}
            << 128 << all << std::vector<Covered>{{30, 14.75, 15.75}, {31, 14.75, 15.75}, {32, 14.75, 15.75}};
        QTest::newRow("both ends in one row") << std::vector<QPointF>{{40.2, 10.3}, {40.5, 10.6}} << 255 << all
                                              << std::vector<Covered>{{40, 9.8, 11.1}};
        QTest::newRow("an edge between two columns")
            << std::vector<QPointF>{{50.1, 5}, {50.8, 5}, {51.2, 35}, {51.7, 35}} << 255 << all
            << std::vector<Covered>{{50, 4.5, 5.5}, {51, 4.5, 35.5}};
        QTest::newRow("cut by the clip") << std::vector<QPointF>{{5.5, 2}, {5.5, 40}} << 255 << QRect(0, 10, 64, 10)
                                         << std::vector<Covered>{{5, 10, 20}};
    }

    // A column of several vertices is one run of pixels: whole between its
    // ends, each end row by how much of it the pen covers; nothing else.
    void columnsAreSpans()
    {
        QFETCH(std::vector<QPointF>, points);
        QFETCH(int, alpha);
        QFETCH(QRect, clip);
        QFETCH(std::vector<Covered>, covered);
        QImage image = white(QSize(64, 48));
        WaveLineRaster::drawPolyline(image, clip, points.data(), qsizetype(points.size()), QColor(0, 0, 0, alpha),
                                     1.0);
        const double opacity = alpha / 255.0;
        for (int x = 0; x < image.width(); ++x) {
            const auto column =
                std::find_if(covered.begin(), covered.end(), [x](const Covered& c) { return c.column == x; });
            for (int y = 0; y < image.height(); ++y) {
                const double expected = column == covered.end() ? 0.0 : cover(y, column->top, column->bottom) * opacity;
                QVERIFY2(std::abs(ink(image, x, y) - expected) < 0.02,
                         qPrintable(QStringLiteral("pixel %1,%2: ink %3, expected %4")
                                        .arg(x)
                                        .arg(y)
                                        .arg(ink(image, x, y))
                                        .arg(expected)));
            }
        }
    }

    void spansCoverWhatTheStrokeCovers_data()
    {
        QTest::addColumn<double>("pitch");   // pixels from one sample to the next; 0: uneven
        QTest::newRow("dense") << 0.3;
        QTest::newRow("two a column") << 0.5;
        QTest::newRow("one a column") << 1.0;
        QTest::newRow("sparse") << 3.7;
        QTest::newRow("uneven") << 0.0;
    }

    // Drawn as spans where the vertices crowd and as segments elsewhere, a
    // curve inks what the painter's one-pixel stroke of it inks: give or take
    // the pixel a connection moves into the next column and the row an
    // antialiased end spreads into.
    void spansCoverWhatTheStrokeCovers()
    {
        QFETCH(double, pitch);
        QRandomGenerator random(int(pitch * 10) + 1);
        std::vector<QPointF> points;
        for (double x = 20; x < 380;) {
            const double wave = 100 + 60 * std::sin(x * 0.03);
            const bool spike = random.bounded(20) == 0;
            points.emplace_back(x, wave + random.bounded(30.0) - 15 + (spike ? random.bounded(120.0) - 60 : 0));
            x += pitch > 0 ? pitch : random.bounded(4) == 0 ? random.bounded(6.0) : random.bounded(0.6);
        }
        const QSize size(400, 200);
        QImage spans = white(size);
        WaveLineRaster::drawPolyline(spans, spans.rect(), points.data(), qsizetype(points.size()), Qt::black, 1.0);
        QImage stroke = white(size);
        {
            QPainter painter(&stroke);
            painter.setRenderHint(QPainter::Antialiasing, true);
            QPen pen(Qt::black, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
            pen.setCosmetic(true);
            painter.setPen(pen);
            painter.drawPolyline(points.data(), int(points.size()));
        }
        int inked = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                if (ink(spans, x, y) >= 0.5) {
                    ++inked;
                    QVERIFY2(nearby(stroke, x, y) >= 0.2,
                             qPrintable(QStringLiteral("%1,%2 not stroked").arg(x).arg(y)));
                }
                if (ink(stroke, x, y) >= 0.5)
                    QVERIFY2(nearby(spans, x, y) >= 0.2, qPrintable(QStringLiteral("%1,%2 not drawn").arg(x).arg(y)));
            }
        }
        QVERIFY(inked > 1000);
    }
};

QTEST_MAIN(WaveLineRasterTest)
#include "WaveLineRasterTest.moc"
