/*
 * Shows the curves held in a WaveCurveStore as a cached image, and turns wheel, drag and hover
 * input into changes of the horizontal and vertical view. The intake calls (updateChannel,
 * setSamples, clearSamples) end in dataChanged, which bumps the revision, marks the value range
 * and the image stale and schedules a repaint. Presentation setters change `present` and emit
 * presentationChanged. The horizontal range either follows the newest samples (followLatest,
 * optionally only the last followWidth) or is the fixed xView. The vertical range is either the
 * cached range of the visible values or, once yManual is set by a wheel or a drag, yView.
 * paintEvent draws the image that renderedImage rebuilds only when it is stale, then draws the
 * hover readout on top of it.
 */
#include "ui/plot/WavePlot.h"

#include "core/Channel.h"
#include "ui/kit/PlainText.h"
#include "ui/kit/Role.h"
#include "ui/plot/WaveHoverReadout.h"
#include "ui/plot/WaveLegend.h"
#include "ui/plot/WaveSettingsDialogs.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QJsonDocument>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace vn {

namespace {

// Keeps a pointer's fraction of the area within 0..1, so a pointer over an axis band or past the
// area's edge anchors the zoom at the nearest edge.
double clamped01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

// The side of the help button; the legend row leaves 24 pixels on its right.
constexpr int HelpSide = 20;

} // namespace

WavePlot::WavePlot(QWidget* parent)
    : QWidget(parent)
{
    setMinimumSize(200, 180);
    // Mouse tracking makes mouseMoveEvent run with no button pressed, so the hover readout follows
    // the pointer.
    setMouseTracking(true);
    // Focus lets the Copy shortcut below, limited to this widget and its children, fire once the
    // plot has been clicked or tabbed to.
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(QStringLiteral("移动鼠标查看原始采样值；点击通道显示或隐藏，右键设置样式；"
                              "滚轮缩放双轴；Shift 仅横轴，Ctrl 仅纵轴；左键自由平移；双击恢复跟随"));
    legend = std::make_unique<WaveLegend>(this);
    // The help is asked for here, or shown over the margins; over the curves
    // it would cover the readout the pointer is there to read.
    helpButton = new QToolButton(this);
    helpButton->setObjectName(QStringLiteral("waveHelp"));
    setRole(helpButton, Role::BareToolButton);
    helpButton->setText(QStringLiteral("?"));
    // Reuses the widget tooltip set just above, so this must come after setToolTip.
    helpButton->setToolTip(toolTip());
    helpButton->setAccessibleName(QStringLiteral("波形操作说明"));
    helpButton->setFocusPolicy(Qt::TabFocus);
    connect(helpButton, &QToolButton::clicked, this, [this] {
        // On click the help shows at once, just below the button, without waiting for the hover
        // delay.
        QToolTip::showText(helpButton->mapToGlobal(QPoint(0, helpButton->height())), helpButton->toolTip(), helpButton);
    });
    copyAction = new QAction(QStringLiteral("复制当前读数"), this);
    copyAction->setObjectName(QStringLiteral("copyWaveReadout"));
    copyAction->setShortcut(QKeySequence::Copy);
    // The Copy key only reaches this action while the plot or a child has focus, so other widgets
    // keep their own Copy.
    copyAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    copyAction->setEnabled(false);   // enabled while the mouse is over the plot area
    connect(copyAction, &QAction::triggered, this, &WavePlot::copyReadout);
    // Adding the action to the widget is what makes its shortcut live; the context menu later
    // shows the same action.
    addAction(copyAction);
}

WavePlot::~WavePlot() = default;

// ---- intake ---------------------------------------------------------------

bool WavePlot::updateChannel(Channel* target, int n)
{
    // The store reports whether the view should be reset and whether the curves changed; the reset
    // comes before dataChanged so that the repaint already uses follow mode.
    const WaveCurveStore::Intake intake = store.updateChannel(target, n);
    if (intake.viewReset)
        resetView();
    if (intake.changed)
        dataChanged();
    return intake.changed;
}

void WavePlot::setSamples(const QJsonObject& samples)
{
    // Replacing the whole sample set always resets the view and counts as a change, even if the
    // samples are the same.
    store.setSamples(samples);
    resetView();
    dataChanged();
}

void WavePlot::clearSamples(Channel* target, int n)
{
    store.clearSamples(target, n);
    resetView();
    dataChanged();
}

Channel* WavePlot::channel() const
{
    return store.channel.data();
}

bool WavePlot::sampleIsCurrent(const QString& source, qint64 index) const
{
    return store.sampleIsCurrent(source, index);
}

void WavePlot::dataChanged()
{
    // The revision lets callers notice new data through dataRevision without comparing curves.
    ++revision;
    valueRangeDirty = true;
    store.noteOrdinals();
    updateLegend();
    imageDirty = true;
    update();
}

bool WavePlot::isCurveVisible(const QString& key) const
{
    return !present.hiddenCurves.contains(key);
}

void WavePlot::setCurveVisible(const QString& key, bool visible)
{
    if (visible)
        present.hiddenCurves.remove(key);
    else
        present.hiddenCurves.insert(key);
    // The automatic value range depends on which curves are shown, so the manual y view is dropped
    // and y refits. Hovering is cleared so that no readout is drawn until the pointer moves again.
    valueRangeDirty = true;
    yManual = false;
    hovering = false;
    updateLegend();
    imageDirty = true;
    update();
    Q_EMIT presentationChanged();
}

QColor WavePlot::curveColor(const QString& key) const
{
    const QColor own = curveStyle(key).color;
    if (own.isValid())
        return own;
    // A curve without its own colour takes one of six by its position in store.curveOrder,
    // wrapping around: position 7 gives palette[1]. A key missing from curveOrder takes position
    // 0.
    const QColor palette[6] = {theme.accent, theme.green, QColor(0x6c, 0x92, 0xa0),
                               QColor(0xb0, 0x83, 0x9a), theme.red, QColor(0x9e, 0x9a, 0x52)};
    return palette[store.curveOrder.value(key, 0) % 6];
}

// ---- ranges and view ------------------------------------------------------

WaveRange WavePlot::sampleBounds() const
{
    return vn::sampleBounds(store.curves);
}

WaveRange WavePlot::horizontalRange() const
{
    // While following, the range ends at the newest sample's x: with followWidth 50 and bounds {0,
    // 200} it is {150, 200}. With followWidth 0 the whole sample span is shown.
    if (!followLatest)
        return xView;
    const WaveRange bounds = sampleBounds();
    if (followWidth > 0)
        return {bounds.second - followWidth, bounds.second};
    return bounds;
}

WaveRange WavePlot::verticalRange() const
{
    return yManual ? yView : valueRange();
}

WaveRange WavePlot::valueRange() const
{
    // The cache is mutable so this const getter can fill it. dataChanged, setCurveVisible and
    // restorePresentation mark it dirty.
    if (valueRangeDirty) {
        cachedValueRange = vn::valueRange(store.curves, present.hiddenCurves);
        valueRangeDirty = false;
    }
    return cachedValueRange;
}

void WavePlot::setFollowLatest(bool on)
{
    if (on == followLatest)
        return;
    if (on) {
        // Turning follow on keeps the current zoom width: with xView {100, 160}, followWidth
        // becomes 60 and the window slides to end at the newest sample. The y range is frozen as
        // it stands, so enabling follow alone does not refit y.
        followWidth = xView.second - xView.first;
        yView = verticalRange();
        yManual = true;
    } else {
        // horizontalRange is read while followLatest is still true, so xView freezes the range now
        // shown and the view does not jump.
        xView = horizontalRange();
    }
    followLatest = on;
    Q_EMIT followLatestChanged(on);
    imageDirty = true;
    update();
}

void WavePlot::resetView()
{
    // Returns to the automatic view: follow the whole span (followWidth 0) and fit y to the
    // values. Any drag and hover end. followLatestChanged is emitted only if follow really
    // changes.
    hovering = false;
    dragging = false;
    yManual = false;
    followWidth = 0;
    unsetCursor();
    if (!followLatest) {
        followLatest = true;
        Q_EMIT followLatestChanged(true);
    }
    imageDirty = true;
    update();
}

void WavePlot::setXAxisVisible(bool visible)
{
    showAxis(xAxisVisible, visible);
}

void WavePlot::setYAxisVisible(bool visible)
{
    showAxis(yAxisVisible, visible);
}

void WavePlot::showAxis(bool& axis, bool visible)
{
    if (visible == axis)
        return;
    // The plot area moves with an axis: a drag begun on the old one ends.
    axis = visible;
    dragging = false;
    imageDirty = true;
    update();
}

void WavePlot::invalidatePlot()
{
    imageDirty = true;
    update();
}

QRectF WavePlot::plotArea() const
{
    // During a drag the area stays at its press-time rectangle. Otherwise the left edge follows
    // the width of the y labels, which changes as the pan moves the vertical range, while the pan
    // maths divides by dragArea's size.
    if (dragging)
        return dragArea;
    return wavePlotArea(size(), font(), verticalRange(),
                        {.x = xAxisVisible, .y = yAxisVisible, .yTitle = !yAxisLabel().isEmpty()});
}

QJsonObject WavePlot::inspect(const QPointF& point) const
{
    return WaveHoverReadout(*this).inspect(point);
}

// ---- interaction ----------------------------------------------------------

void WavePlot::wheelEvent(QWheelEvent* event)
{
    const QRectF area = plotArea();
    const QPointF p = event->position();
    bool mayX = false;
    bool mayY = false;
    // Below the area (the x axis band) only x zooms, left of it (the y axis band) only y zooms,
    // and inside it both zoom. Anywhere else, such as the band above the curves, the event is
    // ignored and goes on to the parent.
    if (p.y() >= area.bottom() && p.x() >= area.left()) {
        mayX = p.x() != area.left();
    } else if (p.x() <= area.left() && p.y() >= area.top()) {
        mayY = true;
    } else if (area.contains(p)) {
        mayX = mayY = true;
    } else {
        event->ignore();
        return;
    }
    const double steps = wheelSteps(*event);
    // With no curves, or a wheel delta that rounds to no step, the event passes on to the parent.
    if (store.curves.isEmpty() || steps == 0) {
        event->ignore();
        return;
    }
    // 1.15 per wheel step: two steps give a factor of about 1.32.
    const double factor = std::pow(1.15, steps);
    if (event->modifiers() & Qt::ShiftModifier)
        mayY = false;
    if (event->modifiers() & Qt::ControlModifier)
        mayX = false;
    // The old x range and the pointer fraction are taken from the layout before any zoom, because
    // the y zoom below can widen the labels and move the area's left edge.
    const WaveRange xOld = horizontalRange();
    const double ax = clamped01((p.x() - area.left()) / area.width());
    if (mayY) {
        const double ay = clamped01((area.bottom() - p.y()) / area.height());
        yView = scaledRange(verticalRange(), ay, factor, false);
        yManual = true;
    }
    if (mayX) {
        // Zooming x leaves follow mode. setFollowLatest first freezes xView, which is then
        // replaced by the scaled range.
        setFollowLatest(false);
        xView = scaledRange(xOld, ax, factor, true);
        // The y labels may have changed the area's left edge: keep the sample
        // under the pointer where it is.
        const QRectF laidOut = plotArea();
        const double r = clamped01((p.x() - laidOut.left()) / laidOut.width());
        // anchor is the x value that was under the pointer. For example, xOld {0, 100} with ax
        // 0.25 gives an anchor of 25. If the new width is 80 and r becomes 0.3, xView is {1, 81}.
        const double anchor = xOld.first + (xOld.second - xOld.first) * ax;
        const double w = xView.second - xView.first;
        xView = {anchor - w * r, anchor + w * (1 - r)};
    }
    imageDirty = true;
    update();
    event->accept();
}

void WavePlot::mousePressEvent(QMouseEvent* event)
{
    const QRectF area = plotArea();
    // A left press inside the area, with data present, starts a pan. The area and both ranges are
    // remembered here so that each move recomputes from the press point rather than from the
    // previous move, and rounding errors do not build up.
    if (event->button() == Qt::LeftButton && area.contains(event->position()) && !store.curves.isEmpty()) {
        // dragArea is set before dragging becomes true, because from then on plotArea returns it.
        dragArea = area;
        dragStart = event->position();
        // The range is read while still following, before setFollowLatest(false) freezes it.
        dragXRange = horizontalRange();
        dragYRange = verticalRange();
        dragging = true;
        setFollowLatest(false);
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void WavePlot::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF p = event->position();
    hoverPos = p;
    // The hover state is recomputed on every move, and Copy is enabled only while the pointer is
    // over the area.
    hovering = plotArea().contains(p);
    copyAction->setEnabled(hovering);
    if (dragging && (event->buttons() & Qt::LeftButton)) {
        // Both offsets are fractions of the press-time area. x is negated and y is not, because
        // widget y grows downward while values grow upward.
        xView = translatedRange(dragXRange, -(p.x() - dragStart.x()) / dragArea.width());
        yView = translatedRange(dragYRange, (p.y() - dragStart.y()) / dragArea.height());
        yManual = true;
        // Only a pan makes the image stale; a plain hover repaints just the readout over the
        // cached image.
        imageDirty = true;
    } else {
        setCursor(hovering ? Qt::CrossCursor : Qt::ArrowCursor);
    }
    update();
    event->accept();
}

void WavePlot::mouseReleaseEvent(QMouseEvent* event)
{
    // Ending the pan lets plotArea recompute the layout for the new ranges, so the image is
    // rebuilt.
    if (event->button() == Qt::LeftButton && dragging) {
        dragging = false;
        unsetCursor();
        imageDirty = true;
        update();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void WavePlot::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // A double-click undoes every zoom and pan and goes back to following the newest samples.
        resetView();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void WavePlot::leaveEvent(QEvent* event)
{
    hovering = false;
    // During a drag the closed hand stays, since the pan goes on while the button is held outside
    // the widget.
    if (!dragging)
        unsetCursor();
    update();
    QWidget::leaveEvent(event);
}

void WavePlot::resizeEvent(QResizeEvent* event)
{
    // In the top right corner, right of the legend row.
    helpButton->setGeometry(width() - HelpSide - 2, 4, HelpSide, HelpSide);
    updateLegend();
    // The image size depends on the widget size, so a resize always rebuilds it.
    imageDirty = true;
    update();
    QWidget::resizeEvent(event);
}

bool WavePlot::event(QEvent* event)
{
    // Over the curves the widget tooltip would cover the readout. Hiding it and returning true
    // keeps QWidget from showing it; over the margins the normal tooltip still appears.
    if (event->type() == QEvent::ToolTip
        && plotArea().contains(static_cast<QHelpEvent*>(event)->pos())) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

void WavePlot::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* settings = menu.addAction(QStringLiteral("波形设置…"));
    connect(settings, &QAction::triggered, this, &WavePlot::openPlotSettings);
    const QJsonObject hit = inspect(event->pos());
    // A click on or near a curve's sample adds a settings item for that curve; elsewhere only the
    // plot items appear.
    if (!hit.isEmpty()) {
        const QString key = hit.value(QLatin1String("channel")).toString();
        QAction* curve = menu.addAction(QStringLiteral("曲线设置 · ") + menuText(curveLabel(key)) + QStringLiteral("…"));
        connect(curve, &QAction::triggered, this, [this, key] { openCurveSettings(key); });
    }
    menu.addSeparator();
    // Copy is enabled for the menu only when the last hover point finds a sample. After exec
    // returns it goes back to following the hover state, so the keyboard shortcut works as before.
    copyAction->setEnabled(hovering && !inspect(hoverPos).isEmpty());
    menu.addAction(copyAction);
    QAction* latest = menu.addAction(QStringLiteral("复制最新通道值"));
    connect(latest, &QAction::triggered, this, &WavePlot::copyLatestValues);
    menu.exec(event->globalPos());
    copyAction->setEnabled(hovering);
}

void WavePlot::copyReadout()
{
    if (!hovering)
        return;
    const QJsonObject hit = inspect(hoverPos);
    if (hit.isEmpty())
        return;
    // QJsonObject keeps its keys sorted, which is the order channel, sample, value.
    QApplication::clipboard()->setText(QString::fromUtf8(QJsonDocument(hit).toJson(QJsonDocument::Compact)));
}

void WavePlot::copyLatestValues()
{
    QJsonObject latest;
    for (auto it = store.curves.cbegin(); it != store.curves.cend(); ++it) {
        // Hidden curves are included as well; empty curves are left out. Each value is the y of
        // the curve's last stored point.
        if (!it.value().isEmpty())
            latest.insert(it.key(), it.value().constLast().y());
    }
    QApplication::clipboard()->setText(QString::fromUtf8(QJsonDocument(latest).toJson(QJsonDocument::Compact)));
}

// ---- presentation ---------------------------------------------------------

void WavePlot::setCurveStyle(const QString& key, const WaveCurveStyle& style)
{
    // The style is normalized before storing, so everything later reads only normalized styles.
    present.curveStyles.insert(key, normalizedStyle(style));
    updateLegend();
    invalidatePlot();
    Q_EMIT presentationChanged();
}

void WavePlot::resetCurveStyle(const QString& key)
{
    present.curveStyles.remove(key);
    updateLegend();
    invalidatePlot();
    Q_EMIT presentationChanged();
}

QString WavePlot::curveLabel(const QString& key) const
{
    const Channel* bound = store.channel.data();
    // Only for a waveform-demo channel do the four known keys get display names; any other key, or
    // any other channel, uses the key itself as the label.
    if (!bound || !bound->config().isWaveformDemo())
        return key;
    if (key == QLatin1String("sine"))
        return QStringLiteral("正弦波");
    if (key == QLatin1String("square"))
        return QStringLiteral("方波");
    if (key == QLatin1String("triangle"))
        return QStringLiteral("三角波");
    if (key == QLatin1String("sawtooth"))
        return QStringLiteral("锯齿波");
    return key;
}

QStringList WavePlot::readoutChannels() const
{
    return present.readoutChannels(store.curves.keys());
}

void WavePlot::setReadoutChannels(const QStringList& names)
{
    present.setReadoutChannels(names);
    updateLegend();
    Q_EMIT presentationChanged();
}

void WavePlot::useAutomaticReadouts()
{
    // Drops the user's own choice, so readoutChannels goes back to its automatic selection.
    present.readoutsChosen = false;
    present.readouts.clear();
    updateLegend();
    Q_EMIT presentationChanged();
}

void WavePlot::restorePresentation(const QJsonObject& settings)
{
    // Replaces the whole presentation. The hidden curves may differ, so the value range is
    // recomputed, and a drag is dropped because plotArea would stop using dragArea. No signal is
    // emitted, since the host supplied these settings itself.
    present = WavePresentation::fromJson(settings);
    valueRangeDirty = true;
    dragging = false;
    updateLegend();
    invalidatePlot();
}

void WavePlot::changePresentation(const QJsonObject& settings)
{
    restorePresentation(settings);
    // Unlike restorePresentation, this tells the host so that it can save the new settings.
    Q_EMIT presentationChanged();
}

// ---- dialogs --------------------------------------------------------------

void WavePlot::openPlotSettings()
{
    runPlotSettingsDialog(*this);
}

void WavePlot::openCurveSettings(const QString& key)
{
    runCurveSettingsDialog(*this, key);
}

void WavePlot::openReadoutChannels()
{
    runReadoutChannelsDialog(*this);
}

void WavePlot::curveMenu(const QString& key, const QPoint& globalPosition)
{
    runCurveMenu(*this, key, globalPosition);
}

void WavePlot::updateLegend()
{
    legend->update();
}

// ---- painting -------------------------------------------------------------

QList<QColor> WavePlot::themeColours() const
{
    // theme is a plain field the host overwrites without notice, so these colours are kept from
    // the last render and compared in renderedImage.
    return {theme.panel, theme.line, theme.text, theme.accent, theme.green, theme.red, theme.muted};
}

bool WavePlot::imageIsCurrent() const
{
    const qreal ratio = devicePixelRatioF();
    // The image is matched against the size in device pixels: a width of 301 at a ratio of 1.5
    // needs ceil(451.5) = 452.
    return !imageDirty && image.width() == int(std::ceil(width() * ratio))
           && image.height() == int(std::ceil(height() * ratio)) && image.devicePixelRatio() == ratio;
}

void WavePlot::rebuildImage()
{
    WaveScene scene;
    scene.size = size();
    scene.ratio = devicePixelRatioF();
    scene.font = font();
    scene.theme = theme;
    // plotArea is read once, so the frame and the curves share one layout.
    scene.area = plotArea();
    scene.x = horizontalRange();
    scene.y = verticalRange();
    scene.xIncrement = present.xIncrement;
    scene.xAxisVisible = xAxisVisible;
    scene.yAxisVisible = yAxisVisible;
    scene.xLabel = xAxisLabel();
    scene.yLabel = yAxisLabel();
    scene.empty = store.curves.isEmpty();
    scene.curves.reserve(std::size_t(store.curves.size()));
    for (auto it = store.curves.cbegin(); it != store.curves.cend(); ++it) {
        // Hidden and empty curves are left out. Points are passed by pointer into store.curves, so
        // the scene is rendered before the store can change.
        if (isCurveVisible(it.key()) && !it.value().isEmpty())
            scene.curves.push_back({&it.value(), curveColor(it.key()), curveStyle(it.key())});
    }
    renderer.render(image, scene);
    imageDirty = false;
    renderedFont = font();
    renderedColours = themeColours();
}

const QImage& WavePlot::renderedImage()
{
    // A new theme or font is found by comparison with the last render; the legend is refreshed
    // too, since it paints with the same theme.
    if (renderedColours != themeColours() || renderedFont != font()) {
        updateLegend();
        imageDirty = true;
    }
    if (!imageIsCurrent())
        rebuildImage();
    return image;
}

void WavePlot::paintEvent(QPaintEvent*)
{
    // Makes sure the image is current before it is drawn.
    renderedImage();
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), image);
    drawInspection(painter);
}

QStringList WavePlot::readoutLines(const QJsonObject& hit) const
{
    return WaveHoverReadout(*this).lines(hit);
}

QRectF WavePlot::readoutBox(const QPointF& at, const QStringList& lines) const
{
    return WaveHoverReadout(*this).box(at, lines);
}

void WavePlot::drawInspection(QPainter& painter)
{
    // No readout is shown during a pan, because the pointer is moving the view rather than reading
    // it.
    if (hovering && !dragging)
        WaveHoverReadout(*this).draw(painter, hoverPos);
}

} // namespace vn
