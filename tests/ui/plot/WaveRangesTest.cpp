/*
 * Exercises WavePlot's view logic: automatic x and y ranges, wheel zoom and drag pan with their
 * numeric limits, following the latest sample, the hover readout and its copy action, the tool tip
 * help, the context menu copy and axis visibility. Helpers build sample documents in the JSON
 * shape setSamples takes and send synthetic wheel and mouse events straight to the widget, so no
 * real pointer or event loop is needed for most steps. The free functions scaledRange,
 * translatedRange, axisGrid and waveAxisText are also called directly. Each test builds its own
 * sized and shown Plot, so no state carries from one test to the next.
 */
#include "ui/plot/WavePlot.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QLocale>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QWheelEvent>

#include <cfloat>
#include <cmath>

using namespace vn;

namespace {

// A plot showing the field "v" of the given samples (index, value).
QJsonObject wave(const QList<QPointF>& points, const QString& field = QStringLiteral("v"))
{
    QJsonArray samples;
    for (const QPointF& p : points)
        samples.append(QJsonObject{{"index", p.x()}, {"values", QJsonObject{{field, p.y()}}}});
    // Every sample goes into the single source "default", one field per sample.
    return {{"sources", QJsonObject{{"default", QJsonObject{{"samples", samples}}}}}};
}

// Values cycle 0 to 6 through i % 7; for example ramp(1, 10) gives 1..6, 0, 1, 2, 3, so any ramp
// of seven or more samples spans values 0 to 6.
QList<QPointF> ramp(int from, int to)
{
    QList<QPointF> points;
    for (int i = from; i <= to; ++i)
        points.append(QPointF(i, i % 7));
    return points;
}

// Returns whether the plot accepted the wheel event; angle is in eighths of a degree, so 120 is
// one notch.
bool wheel(WavePlot& plot, const QPointF& at, QPoint angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           QPoint pixels = QPoint())
{
    QWheelEvent event(at, plot.mapToGlobal(at), pixels, angle, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    // Events start out accepted, so without clearing the flag first the return value could not
    // tell whether the plot took the event.
    event.setAccepted(false);
    QApplication::sendEvent(&plot, &event);
    return event.isAccepted();
}

// held is the button state during the event, so a move with Qt::LeftButton held counts as a drag.
void mouse(WavePlot& plot, QEvent::Type type, const QPointF& at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, plot.mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(&plot, &event);
}

double width(const WaveRange& r)
{
    return r.second - r.first;
}

// Given a fixed size and shown before any test reads plotArea, so its geometry is settled.
struct Plot : WavePlot {
    Plot()
    {
        resize(800, 500);
        show();
    }
};

} // namespace

class WaveRangesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void emptyAndSingle()
    {
        Plot plot;
        // With no samples the bounds default to 0..1 and the values to -0.1..1.1, a tenth of
        // margin on each side.
        QCOMPARE(plot.sampleBounds(), (WaveRange{0, 1}));
        QCOMPARE(plot.valueRange(), (WaveRange{-0.1, 1.1}));
        // An empty plot refuses the wheel, and a press on it does not stop following.
        QVERIFY(!wheel(plot, plot.plotArea().center(), {0, 120}));
        mouse(plot, QEvent::MouseButtonPress, plot.plotArea().center(), Qt::LeftButton, Qt::LeftButton);
        QVERIFY(plot.followsLatest());
        plot.setSamples(wave({{7, 5}}));
        // A single sample at index 7 still gets a range one index wide, 7..8, and its value 5 gets
        // 4.5..5.5.
        QCOMPARE(plot.sampleBounds(), (WaveRange{7, 8}));
        QCOMPARE(plot.valueRange(), (WaveRange{4.5, 5.5}));
        plot.setSamples(wave({{1, 0}, {2, 0}}));
        // A flat run of zeros gets only ±0.001 around it.
        QCOMPARE(plot.valueRange(), (WaveRange{-0.001, 0.001}));
    }

    void zoomLimits()
    {
        // x: never narrower than one index, never wider than 50000.
        QCOMPARE(width(scaledRange({0, 10}, 0.5, 1000, true)), 1.0);
        QCOMPARE(width(scaledRange({0, 10}, 0.5, 1e-6, true)), 50000.0);
        // y: the span stops at the resolution of doubles near the anchor.
        WaveRange y{1e6 - 1, 1e6 + 1};
        for (int i = 0; i < 400; ++i)
            y = scaledRange(y, 0.5, 1.15, false);
        // Zooming in 400 times by 1.15 must stop within 10 % of 16·DBL_EPSILON·1e6, so the span
        // stays a few representable doubles wide.
        QVERIFY(std::abs(width(y) / (16 * DBL_EPSILON * 1e6) - 1) < 0.1);
        WaveRange z{-1, 1};
        for (int i = 0; i < 6000; ++i)
            z = scaledRange(z, 0.5, 1.15, false);
        // Around zero the floor is about 1e-300 instead, so 6000 zoom steps end between 1e-300 and
        // 2e-300.
        QVERIFY(width(z) >= 1e-300 && width(z) < 2e-300);
        // Leaving the doubles keeps the old range or clamps to ±DBL_MAX.
        QCOMPARE(width(scaledRange({-1e308, 1e308}, 0.5, 1e-3, false)), DBL_MAX);
        // Anchored at 1.0 the upper end stays put, at 1.7e308.
        QCOMPARE(scaledRange({1e308, 1.7e308}, 1.0, 1e-3, false).second, 1.7e308);
        // A shift of ten widths would leave the doubles, so the range is returned unchanged; a
        // shift of -0.5 moves 0..10 by half its width, to -5..5.
        QCOMPARE(translatedRange({1e308, 1.5e308}, 10), (WaveRange{1e308, 1.5e308}));
        QCOMPARE(translatedRange({0, 10}, -0.5), (WaveRange{-5, 5}));
    }

    void following()
    {
        Plot plot;
        plot.setSamples(wave(ramp(1, 250)));
        // While following, the whole sample range 1..250 is shown.
        QCOMPARE(plot.horizontalRange(), (WaveRange{1, 250}));
        // Zoom x to some width, then follow again: that width is the window.
        QVERIFY(wheel(plot, QPointF(plot.plotArea().center().x(), plot.plotArea().bottom() + 10), {0, 360}));
        QVERIFY(!plot.followsLatest());
        const double w = width(plot.horizontalRange());
        // For example 249 / 1.15³ ≈ 163.7 indices wide.
        QVERIFY(std::abs(w - 249 / std::pow(1.15, 3)) < 1e-9);
        const WaveRange yShown = plot.verticalRange();
        QSignalSpy follow(&plot, &WavePlot::followLatestChanged);
        plot.setFollowLatest(true);
        QCOMPARE(follow.count(), 1);
        // Following again keeps that width, right-aligned to the newest sample 250.
        QCOMPARE(plot.horizontalRange(), (WaveRange{250 - w, 250}));
        // Fewer samples than before count as a reset: the full range 1..20 comes back and, as the
        // plot was already following, no signal is sent.
        plot.setSamples(wave(ramp(1, 20)));   // a reset: all samples again
        QCOMPARE(plot.horizontalRange(), (WaveRange{1, 20}));
        QCOMPARE(follow.count(), 1);
        Q_UNUSED(yShown);
    }

    void frozenYAfterFollowing()
    {
        Plot plot;
        plot.setSamples(wave(ramp(1, 100)));
        plot.setFollowLatest(false);
        const WaveRange shown = plot.verticalRange();
        plot.setFollowLatest(true);
        // New samples while following put y back on automatic, equal to the value range.
        plot.setSamples(wave({{1, 100}, {2, 200}}));   // resets y to automatic
        QCOMPARE(plot.verticalRange(), plot.valueRange());
        plot.setFollowLatest(false);
        // Toggling follow off and on does not bring back the y range frozen earlier.
        plot.setFollowLatest(true);
        QCOMPARE(plot.verticalRange(), plot.valueRange());
        QVERIFY(shown != plot.verticalRange());
    }

    void wheelAxes_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("xChanges");
        QTest::addColumn<bool>("yChanges");
        // Shift limits the zoom to x, Control to y, and both together change nothing while the
        // event is still accepted.
        QTest::newRow("inside") << "inside" << 0 << true << true << true;
        QTest::newRow("inside shift") << "inside" << int(Qt::ShiftModifier) << true << true << false;
        QTest::newRow("inside ctrl") << "inside" << int(Qt::ControlModifier) << true << false << true;
        QTest::newRow("inside both") << "inside" << int(Qt::ShiftModifier | Qt::ControlModifier) << true << false
                                     << false;
        // Below the plot the strip zooms x, left of it y; the point left of and below the corner
        // is taken but changes neither, while points above or right of the plot are refused.
        QTest::newRow("x strip") << "x strip" << 0 << true << true << false;
        QTest::newRow("y strip") << "y strip" << 0 << true << false << true;
        QTest::newRow("corner edge") << "left edge below" << 0 << true << false << false;
        QTest::newRow("above") << "above" << 0 << false << false << false;
        QTest::newRow("right") << "right" << 0 << false << false << false;
    }

    void wheelAxes()
    {
        QFETCH(QString, where);
        QFETCH(int, modifiers);
        QFETCH(bool, accepted);
        QFETCH(bool, xChanges);
        QFETCH(bool, yChanges);
        Plot plot;
        plot.setSamples(wave(ramp(1, 500)));
        const QRectF a = plot.plotArea();
        // Strip points sit 20 px outside the bottom or left edge; refused points sit 10 px above
        // or right of the plot.
        const QMap<QString, QPointF> points{{"inside", a.center()},
                                            {"x strip", QPointF(a.center().x(), a.bottom() + 20)},
                                            {"y strip", QPointF(a.left() - 20, a.center().y())},
                                            {"left edge below", QPointF(a.left(), a.bottom() + 20)},
                                            {"above", QPointF(a.center().x(), a.top() - 10)},
                                            {"right", QPointF(a.right() + 10, a.center().y())}};
        const WaveRange x = plot.horizontalRange();
        const WaveRange y = plot.verticalRange();
        QCOMPARE(wheel(plot, points.value(where), {0, 120}, Qt::KeyboardModifiers(modifiers)), accepted);
        QCOMPARE(plot.horizontalRange() != x, xChanges);
        QCOMPARE(plot.verticalRange() != y, yChanges);
    }

    void wheelSteps_data()
    {
        QTest::addColumn<QPoint>("angle");
        QTest::addColumn<QPoint>("pixels");
        QTest::addColumn<double>("steps");
        // One step per 120 of angle, capped at 6 (2000 / 120 ≈ 16.7 counts as 6); negative steps
        // zoom out.
        QTest::newRow("one notch") << QPoint(0, 120) << QPoint() << 1.0;
        QTest::newRow("three notches") << QPoint(0, 360) << QPoint() << 3.0;
        QTest::newRow("2000 counts as 6") << QPoint(0, 2000) << QPoint() << 6.0;
        QTest::newRow("back") << QPoint(0, -240) << QPoint() << -2.0;
        // Smooth-scrolling devices send a fraction of a notch per event.
        QTest::newRow("smooth quarter") << QPoint(0, 30) << QPoint() << 0.25;
        QTest::newRow("smooth eighth") << QPoint(0, -15) << QPoint() << -0.125;
        // Without an angle, 40 pixels count as half a step, so 80 pixels make one.
        QTest::newRow("pixels only") << QPoint() << QPoint(0, 40) << 0.5;
    }

    void wheelSteps()
    {
        QFETCH(QPoint, angle);
        QFETCH(QPoint, pixels);
        QFETCH(double, steps);
        Plot plot;
        plot.setSamples(wave(ramp(1, 1000)));
        const WaveRange y = plot.verticalRange();
        QVERIFY(wheel(plot, plot.plotArea().center(), angle, Qt::ControlModifier, pixels));
        // Each step divides the y span by 1.15, so the old-to-new width ratio is 1.15 to the power
        // of the steps.
        QVERIFY(std::abs(width(y) / width(plot.verticalRange()) - std::pow(1.15, steps)) < 1e-9);
    }

    void wheelKeepsTheSampleUnderThePointer()
    {
        Plot plot;
        plot.setSamples(wave(ramp(1, 1000)));
        const QRectF a = plot.plotArea();
        const QPointF at(a.left() + a.width() * 0.3, a.center().y());
        const WaveRange before = plot.horizontalRange();
        // The sample index 30 % of the way across the shown range, where the pointer is.
        const double under = before.first + width(before) * 0.3;
        wheel(plot, at, {0, 240}, Qt::ShiftModifier);
        const WaveRange after = plot.horizontalRange();
        const QRectF b = plot.plotArea();
        // The area is read again after the zoom, and the same pointer fraction of the new range
        // must still land on that sample.
        QVERIFY(std::abs(after.first + width(after) * (at.x() - b.left()) / b.width() - under) < 1e-6);
    }

    void panAndReset()
    {
        Plot plot;
        plot.setSamples(wave(ramp(1, 1000)));
        const QRectF a = plot.plotArea();
        const WaveRange x = plot.horizontalRange();
        const WaveRange y = plot.verticalRange();
        QSignalSpy follow(&plot, &WavePlot::followLatestChanged);
        const QPointF start = a.center();
        // A press stops following at once, with one signal, and shows the closed hand.
        mouse(plot, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(plot.cursor().shape(), Qt::ClosedHandCursor);
        QCOMPARE(follow.count(), 1);
        // Drag a tenth of the width right and a fifth of the height down.
        const QPointF end = start + QPointF(a.width() / 10, a.height() / 5);
        mouse(plot, QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
        QCOMPARE(plot.plotArea(), a);   // fixed while panning
        const WaveRange px = plot.horizontalRange();
        const WaveRange py = plot.verticalRange();
        // The view moves with the pointer: x starts a tenth of its width earlier, and y starts a
        // fifth of its span higher, since values grow upward while screen rows grow downward.
        QVERIFY(std::abs(px.first - (x.first - width(x) / 10)) < 1e-9);
        QVERIFY(std::abs(py.first - (y.first + width(y) / 5)) < 1e-9);
        mouse(plot, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
        // A double-click resumes following, restores the full x range and puts y back on
        // automatic.
        mouse(plot, QEvent::MouseButtonDblClick, end, Qt::LeftButton, Qt::LeftButton);
        QVERIFY(plot.followsLatest());
        QCOMPARE(follow.count(), 2);
        QCOMPARE(plot.horizontalRange(), x);
        QCOMPARE(plot.verticalRange(), plot.valueRange());
        mouse(plot, QEvent::MouseButtonDblClick, end, Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(follow.count(), 2);   // already following: no signal
    }

    void hoverReadout()
    {
        Plot plot;
        plot.setSamples({{"sources", QJsonObject{{"default", QJsonObject{{"samples", QJsonArray{
            QJsonObject{{"index", 10}, {"values", QJsonObject{{"a", 1.0}, {"b", 3.25}}}},
            QJsonObject{{"index", 20}, {"values", QJsonObject{{"a", 2.0}, {"b", 4.5}}}}}}}}}}});
        const QRectF area = plot.plotArea();
        const WaveRange x = plot.horizontalRange();
        const WaveRange y = plot.verticalRange();
        // Maps a sample index and value to widget pixels: x from the area's left edge, y up from
        // its bottom edge.
        const auto at = [&](double sx, double sy) {
            return QPointF(area.left() + (sx - x.first) / width(x) * area.width(),
                           area.bottom() - (sy - y.first) / width(y) * area.height());
        };
        // The nearest point wins: (19, 4.4) lies by b's sample at 20.
        QCOMPARE(plot.inspect(at(19, 4.4)), (QJsonObject{{"channel", "b"}, {"sample", 20.0}, {"value", 4.5}}));
        QCOMPARE(plot.inspect(at(11, 1.1)), (QJsonObject{{"channel", "a"}, {"sample", 10.0}, {"value", 1.0}}));
        // Outside the plot area nothing is hit and the object is empty.
        QVERIFY(plot.inspect(QPointF(area.left() - 5, area.center().y())).isEmpty());
        plot.setCurveVisible("b", false);   // y returns to automatic over a
        const WaveRange ya = plot.verticalRange();
        // The top-right corner lies nearest to a's last sample once y has refitted to a alone.
        const QJsonObject hit = plot.inspect(QPointF(area.right() - 1, area.top() + 1));
        QCOMPARE(hit.value("channel").toString(), QStringLiteral("a"));
        QVERIFY(ya != y);

        QCOMPARE(plot.readoutLines(hit), (QStringList{"a", "值  2", "采样  #20"}));
        // With x_increment 0.5 and unit ms, sample 20 reads as 20 × 0.5 = 10 ms on the added X
        // line, and the value gains its unit V.
        plot.restorePresentation({{"y_unit", "V"}, {"x_increment", 0.5}, {"x_unit", "ms"}, {"hidden", QJsonArray{"b"}}});
        QCOMPARE(plot.readoutLines(hit), (QStringList{"a", "值  2 V", "采样  #20", "X  10 ms"}));

        // The copy action takes the hovered sample as one compact line.
        QApplication::clipboard()->clear();
        const QPointF over = at(20, 2.0);
        // A real pointer move, so the hover state that the copy action reads is set.
        QTest::mouseMove(&plot, over.toPoint());
        auto* copy = plot.findChild<QAction*>("copyWaveReadout");
        QVERIFY(copy && copy->isEnabled());
        QCOMPARE(copy->shortcut(), QKeySequence(QKeySequence::Copy));
        copy->trigger();
        // The index is written as the whole number 20, not 20.0.
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("{\"channel\":\"a\",\"sample\":20,\"value\":2}"));
        // Leaving the curves, at (2, 2) outside the area, disables the copy action.
        QTest::mouseMove(&plot, QPoint(2, 2));
        QVERIFY(!copy->isEnabled());
    }

    // The long help never covers the readout: over the curves a rest of the
    // pointer shows no tool tip; the margins and the help button show it.
    void helpStaysOffTheReadout()
    {
        Plot plot;
        plot.setSamples(wave(ramp(0, 50)));
        const QString help = plot.toolTip();
        QVERIFY(help.startsWith(QStringLiteral("移动鼠标查看原始采样值")));
        const QRectF area = plot.plotArea();
        const auto rest = [&plot](const QPoint& at) {
            // Sends the tool tip event directly, as a pointer coming to rest would.
            QHelpEvent event(QEvent::ToolTip, at, plot.mapToGlobal(at));
            QApplication::sendEvent(&plot, &event);
        };

        rest(area.center().toPoint());
        QVERIFY(!QToolTip::isVisible());

        // Halfway between the widget's left edge and the plot area, inside the axis margin.
        const QPoint margin(int(area.left()) / 2, int(area.center().y()));
        QVERIFY(!area.contains(margin));
        rest(margin);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), help);
        // Back over the curves, the help goes away.
        rest(area.center().toPoint());
        QTRY_VERIFY(!QToolTip::isVisible());

        auto* button = plot.findChild<QToolButton*>(QStringLiteral("waveHelp"));
        QVERIFY(button && button->isVisible());
        QCOMPARE(button->toolTip(), help);
        // The help button lies outside the plot area and shows the same help when clicked.
        QVERIFY(!area.intersects(QRectF(button->geometry())));
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), help);
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    // Any finite value the wave parser takes keeps a labelled y axis: the
    // automatic range, zooming and panning stay finite, every tick gets its
    // own label inside the widget, and the readout shows the value as it is.
    void extremeSamplesKeepALabelledAxis_data()
    {
        QTest::addColumn<QList<double>>("values");
        // The gap between 1e300 and the next double up, so the row below spans 64 such gaps.
        const double ulp300 = std::nextafter(1e300, 2e300) - 1e300;
        QTest::newRow("both ends of the doubles") << QList<double>{DBL_MAX, -DBL_MAX};
        QTest::newRow("1e308 and -1e308") << QList<double>{1e308, -1e308, 0};
        QTest::newRow("lone DBL_MAX") << QList<double>{DBL_MAX};
        QTest::newRow("lone -DBL_MAX") << QList<double>{-DBL_MAX};
        QTest::newRow("near DBL_MAX") << QList<double>{DBL_MAX, DBL_MAX * 0.999999};
        QTest::newRow("tiny span near a huge value") << QList<double>{1e300, 1e300 + 64 * ulp300};
        QTest::newRow("subnormals") << QList<double>{5e-324, 1e-310, -4e-320};
        QTest::newRow("huge and subnormal") << QList<double>{DBL_MAX, 5e-324};
        QTest::newRow("-DBL_MAX and smallest normal") << QList<double>{-DBL_MAX, DBL_MIN};
    }

    void extremeSamplesKeepALabelledAxis()
    {
        QFETCH(QList<double>, values);
        QList<QPointF> points;
        // Sixty samples cycling through the row's values, so even one value fills the plot.
        for (int i = 0; i < 60; ++i)
            points.append(QPointF(i + 1, values.at(i % values.size())));
        Plot plot;
        plot.setSamples(wave(points));

        const auto check = [&](const char* step) {
            const WaveRange y = plot.verticalRange();
            const QString where = QString::fromLatin1(step) + QStringLiteral(": ")
                                  + QString::number(y.first, 'g', 17) + QStringLiteral(" .. ")
                                  + QString::number(y.second, 'g', 17);
            // Each view must stay finite and ordered, with the plot area inside the widget.
            QVERIFY2(std::isfinite(y.first) && std::isfinite(y.second) && y.first < y.second, qPrintable(where));
            const QRectF area = plot.plotArea();
            QVERIFY2(QRectF(plot.rect()).contains(area), qPrintable(where));
            const WaveTicks ticks = axisGrid(y, area.height(), 60, false);
            // At least two major ticks, each a distinct label, so the axis never collapses into
            // one repeated label.
            QVERIFY2(ticks.majors.size() >= 2, qPrintable(where));
            QStringList labels;
            for (double v : ticks.majors) {
                // A tick may lie within a hair of a step past an end.
                const double slack = ticks.step * 1e-6;
                QVERIFY2(std::isfinite(v) && v >= y.first - slack && v <= y.second + slack, qPrintable(where));
                labels.append(waveAxisText(v, ticks.step));
            }
            QCOMPARE(QSet<QString>(labels.cbegin(), labels.cend()).size(), labels.size());
            // The labels are drawn: the band left of the plot carries ink.
            const QImage& image = plot.renderedImage();
            // Counts pixels differing from the panel colour in the band left of the plot, leaving
            // out the 4 px next to it, so only labels are counted and not the plot's edge.
            const QRgb panel = plot.theme.panel.rgb();
            int ink = 0;
            for (int x = 0; x < int(area.left()) - 4; ++x)
                for (int row = int(area.top()); row < int(area.bottom()); ++row)
                    ink += image.pixel(x, row) != panel;
            QVERIFY2(ink > 20, qPrintable(where));
        };
        check("automatic");

        // The readout over the first sample names its value in full.
        const QRectF area = plot.plotArea();
        const WaveRange x = plot.horizontalRange();
        const WaveRange y = plot.verticalRange();
        // Computed in long double because y.second - y.first overflows to infinity in double when
        // the range runs from -DBL_MAX to DBL_MAX.
        const long double frac = ((long double)values.first() - y.first) / ((long double)y.second - y.first);
        const QPointF over(area.left() + (1 - x.first) / width(x) * area.width(),
                           double((long double)area.bottom() - frac * area.height()));
        // Rounding can put the point a hair outside the area, so y is clamped into it before
        // inspecting.
        const QJsonObject hit = plot.inspect(QPointF(over.x(), std::clamp(over.y(), area.top(), area.bottom())));
        QCOMPARE(hit.value("value").toDouble(), values.first());
        // The value appears in its shortest round-trip form in the C locale, not cut to a few
        // digits.
        QVERIFY(plot.readoutLines(hit).contains(
            QStringLiteral("值  ") + QLocale::c().toString(values.first(), 'g', QLocale::FloatingPointShortest)));
        QVERIFY(QRectF(plot.rect()).contains(plot.readoutBox(over, plot.readoutLines(hit))));

        // 720 is capped at six steps, so each wheel zooms y by 1.15⁶.
        for (int i = 0; i < 40; ++i)   // down to the finest span the doubles allow
            wheel(plot, area.center(), {0, 720}, Qt::ControlModifier);
        check("zoomed in");
        for (int i = 0; i < 80; ++i)   // and out past the ends of the doubles
            wheel(plot, area.center(), {0, -720}, Qt::ControlModifier);
        check("zoomed out");
        const QPointF start = area.center();
        // A drag down by 40 % of the height pans y.
        mouse(plot, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        mouse(plot, QEvent::MouseMove, start + QPointF(0, area.height() * 0.4), Qt::NoButton, Qt::LeftButton);
        mouse(plot, QEvent::MouseButtonRelease, start + QPointF(0, area.height() * 0.4), Qt::LeftButton,
              Qt::NoButton);
        check("panned");
    }

    void readoutBoxStaysInside()
    {
        Plot plot;
        const QStringList lines{"a", "值  2", "采样  #20"};
        const QRectF beside = plot.readoutBox(QPointF(100, 100), lines);
        // The box sits 18 px right of and below the pointer: (100, 100) gives (118, 118).
        QCOMPARE(beside.topLeft(), QPointF(118, 118));
        // Near the right and bottom edges the box flips to the other side.
        const QRectF flipped = plot.readoutBox(QPointF(plot.width() - 20, plot.height() - 30), lines);
        // Near the right and bottom edges it is placed 18 px left of and above the pointer
        // instead.
        QCOMPARE(flipped.right(), plot.width() - 20 - 18.0);
        QCOMPARE(flipped.bottom(), plot.height() - 30 - 18.0);
        // Never closer than 8 px to the sides and 4 px to top and bottom.
        const QRectF corner = plot.readoutBox(QPointF(2, 2), lines);
        QVERIFY(corner.left() >= 8 && corner.top() >= 4);
        const QRectF wide = plot.readoutBox(QPointF(2, 2), {QString(500, QLatin1Char('x'))});
        // Text wider than the widget is cut to the widget width less the 8 px on each side.
        QCOMPARE(wide.left(), 8.0);
        QCOMPARE(wide.width(), plot.width() - 16.0);
    }

    // Hovering repaints the overlay only; the cached image is rebuilt when
    // the view changes.
    void hoverKeepsTheCachedImage()
    {
        Plot plot;
        plot.setSamples(wave(ramp(1, 300)));
        // The cache key changes whenever the rendered image is replaced or modified.
        const qint64 key = plot.renderedImage().cacheKey();
        QTest::mouseMove(&plot, plot.plotArea().center().toPoint());
        QCOMPARE(plot.renderedImage().cacheKey(), key);
        wheel(plot, plot.plotArea().center(), {0, 120});
        QVERIFY(plot.renderedImage().cacheKey() != key);
    }

    void copyLatestValuesFromTheMenu()
    {
        Plot plot;
        const auto copyLatest = [&plot] {
            // Queued before the context menu event, so it runs once the menu is up and its event
            // loop turns, triggers the entry and closes the menu.
            QTimer::singleShot(0, &plot, [] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                QVERIFY(menu);
                for (QAction* action : menu->actions()) {
                    if (action->text() == QStringLiteral("复制最新通道值"))
                        action->trigger();
                }
                menu->close();
            });
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), plot.mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(&plot, &event);
        };
        copyLatest();
        // With no samples the copy gives an empty JSON object.
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("{}"));
        plot.setSamples(wave({{1, 1.5}, {2, -3}}));
        plot.setCurveVisible("v", false);   // hidden curves are included
        copyLatest();
        // Only the newest sample of each curve is copied, here -3.
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("{\"v\":-3}"));
    }

    void axesVisibility()
    {
        Plot plot;
        plot.setSamples(wave(ramp(1, 10)));
        plot.setYAxisVisible(false);
        // Without the y axis the left margin shrinks to 12 px.
        QCOMPARE(plot.plotArea().left(), 12.0);
        plot.setXAxisVisible(false);
        QCOMPARE(plot.plotArea().bottom(), plot.height() - 12.0);
        plot.setXAxisVisible(true);
        // With the x axis shown the bottom margin is 60 px, without it 12 px.
        QCOMPARE(plot.plotArea().bottom(), plot.height() - 60.0);
    }
};

QTEST_MAIN(WaveRangesTest)
#include "WaveRangesTest.moc"
