/*
 * Shows a data source's samples as a WavePlot, with an optional live-values table beside it in a
 * splitter, control rows for follow, sample limit, axes, plot settings and format help, and a
 * status line. The page's tick calls tick(), which updates the plot. When something changed and
 * the body is shown, it starts a 16 ms precise timer, and timerTick keeps redrawing until
 * kQuietRefreshes ticks in a row bring nothing new; a pause or a hide also stops it. The values
 * table is rebuilt only when the newest samples differ from the last snapshot. Settings keep the
 * controls, the plot's presentation and the splitter sizes.
 */
#include "ui/pages/PlotInstrument.h"

#include "core/Channel.h"
#include "core/Source.h"
#include "core/StoredValues.h"
#include "ui/kit/Factories.h"
#include "ui/kit/FoldingRow.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/Splitter.h"
#include "ui/kit/Theme.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/PageHost.h"
#include "ui/pages/ValuesTable.h"
#include "ui/plot/WavePlot.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

namespace vn {

namespace {

QPushButton* namedButton(const QString& text, const QString& objectName)
{
    QPushButton* made = button(text, QString());
    // An empty objectName leaves the name the button factory gave.
    if (!objectName.isEmpty())
        made->setObjectName(objectName);
    return made;
}

QCheckBox* checkBox(const QString& text, const QString& objectName, const QString& toolTip)
{
    auto* box = new QCheckBox(text);
    if (!objectName.isEmpty())
        box->setObjectName(objectName);
    box->setToolTip(toolTip);
    // Every box starts checked, matching restoreOwn's default of true for both axes.
    box->setChecked(true);
    return box;
}

} // namespace

PlotInstrument::PlotInstrument(ControlPage* page, bool valuesShown, QWidget* parent)
    : Instrument(page, QStringLiteral("数据来源"), parent)
{
    m_refresh.setParent(this);
    m_refresh.setObjectName(QStringLiteral("waveRefresh"));
    // The controls are built before the values panel, because buildValuesPanel wires m_settings,
    // m_xAxis, m_yAxis and m_valuesToggle to the plot it creates.
    buildDisplayRow();
    buildControls();
    buildValuesPanel();
    // Checking the toggle here, once the panel exists, runs valuesToggled to show it.
    if (valuesShown)
        m_valuesToggle->setChecked(true);
    // The follow box and the plot mirror each other; a check state set to what it already is emits
    // nothing, so the pair does not loop.
    connect(m_follow, &QCheckBox::toggled, m_plot, &WavePlot::setFollowLatest);
    connect(m_plot, &WavePlot::followLatestChanged, m_follow, &QCheckBox::setChecked);
    connect(m_plot, &WavePlot::presentationChanged, this, &Instrument::settingsChanged);
    // 16 ms is about sixty redraws a second, as long as samples keep changing.
    m_refresh.setInterval(16);
    m_refresh.setTimerType(Qt::PreciseTimer);
    connect(&m_refresh, &QTimer::timeout, this, &PlotInstrument::timerTick);
    // A new sample limit applies at once through a tick on the bound channel.
    connect(m_points, &QSpinBox::valueChanged, this, [this]() { tick(channel()); });
    connect(m_autoScale, &QPushButton::clicked, m_plot, &WavePlot::resetView);
    connect(m_formatHelp, &QPushButton::clicked, this, &PlotInstrument::showFormatHelp);
    addStatusLabel();
    wireToPage();
}

PlotInstrument::~PlotInstrument() = default;

void PlotInstrument::buildControls()
{
    m_follow = checkBox(QStringLiteral("跟随最新"), QStringLiteral("waveFollow"),
                        QStringLiteral("保留当前横轴跨度和纵轴范围，平移到最新采样；自动缩放可恢复完整范围"));
    m_points = new QSpinBox;
    m_points->setObjectName(QStringLiteral("wavePoints"));
    // 1000 is also the fallback restoreOwn uses when the saved count is not a number.
    m_points->setRange(100, 5000);
    m_points->setValue(1000);
    m_points->setFixedWidth(112);
    m_points->setToolTip(QStringLiteral("保留的采样上限；滚轮调整可见范围"));
    m_autoScale = namedButton(QStringLiteral("自动缩放"), QString());
    m_settings = namedButton(QStringLiteral("波形设置"), QStringLiteral("waveSettings"));
    m_formatHelp = namedButton(QStringLiteral("数据格式"), QStringLiteral("waveFormatHelpButton"));
    for (QWidget* widget : {static_cast<QWidget*>(m_follow), static_cast<QWidget*>(m_points),
                            static_cast<QWidget*>(m_autoScale), static_cast<QWidget*>(m_settings),
                            static_cast<QWidget*>(m_formatHelp)})
        displayRow()->addWidget(widget);

    m_xAxis = checkBox(QStringLiteral("X 轴"), QStringLiteral("waveXAxis"),
                       QStringLiteral("显示横轴刻度与采样序号；隐藏后仍可缩放和拖动"));
    m_yAxis = checkBox(QStringLiteral("Y 轴"), QStringLiteral("waveYAxis"),
                       QStringLiteral("显示纵轴数值刻度；隐藏后仍可缩放和拖动"));
    sourceRow()->addWidget(m_xAxis);
    sourceRow()->addWidget(m_yAxis);

    m_valuesToggle = namedButton(QStringLiteral("实时数值"), QStringLiteral("waveValuesToggle"));
    m_valuesToggle->setCheckable(true);
    m_valuesToggle->setToolTip(QStringLiteral("显示或隐藏波形页内的实时数值面板"));
    displayRow()->insertWidget(1, m_valuesToggle);
}

void PlotInstrument::buildValuesPanel()
{
    m_plot = new WavePlot;
    m_valuesPanel = new QFrame;
    m_valuesPanel->setObjectName(QStringLiteral("waveValuesPanel"));
    m_valuesPanel->setMinimumWidth(260);
    auto* panelLayout = new QVBoxLayout(m_valuesPanel);
    panelLayout->setContentsMargins(10, 8, 6, 6);
    QHBoxLayout* header = horizontal(nullptr);
    header->addWidget(new QLabel(QStringLiteral("实时数值")));
    header->addStretch();
    auto* hide = new IconButton(QStringLiteral("close"), QStringLiteral("隐藏实时数值面板"));
    hide->setObjectName(QStringLiteral("waveValuesClose"));
    header->addWidget(hide);
    panelLayout->addLayout(header);
    m_values = new ValuesTable;
    panelLayout->addWidget(m_values, 1);

    m_valuesSplitter = new Splitter(Qt::Horizontal);
    m_valuesSplitter->setObjectName(QStringLiteral("waveValuesSplitter"));
    m_valuesSplitter->addWidget(m_plot);
    m_valuesSplitter->addWidget(m_valuesPanel);
    m_valuesSplitter->setStretchFactor(0, 3);
    m_valuesSplitter->setStretchFactor(1, 1);
    // The panel starts hidden; valuesToggled shows it and sets the remembered sizes.
    m_valuesPanel->hide();
    mainLayout()->addWidget(m_valuesSplitter, 1);

    connect(m_settings, &QPushButton::clicked, m_plot, &WavePlot::openPlotSettings);
    connect(m_xAxis, &QCheckBox::toggled, m_plot, &WavePlot::setXAxisVisible);
    connect(m_yAxis, &QCheckBox::toggled, m_plot, &WavePlot::setYAxisVisible);
    connect(m_valuesToggle, &QPushButton::toggled, this, &PlotInstrument::valuesToggled);
    connect(m_valuesToggle, &QPushButton::clicked, this, &Instrument::settingsChanged);
    // The close button clicks the toggle, so the check state, the saved setting and the panel's
    // visibility change together.
    connect(hide, &IconButton::clicked, m_valuesToggle, &QPushButton::click);
    connect(m_valuesSplitter, &QSplitter::splitterMoved, this, [this]() {
        // Sizes are taken only while the panel shows; a hidden panel's sizes are not worth
        // keeping.
        if (m_valuesPanel->isVisible())
            m_valuesSizes = m_valuesSplitter->sizes();
    });
}

int PlotInstrument::sampleLimit() const
{
    return m_points->value();
}

// --- Refresh -------------------------------------------------------------------

void PlotInstrument::tick(Channel* live)
{
    // The channel is remembered before the early return, so a paused body still knows it.
    remember(live);
    if (!live || paused())
        return;
    // Samples came while the timer rested: it redraws while they keep coming.
    if (tickWaveform(live) && isVisible() && !m_refresh.isActive()) {
        // The quiet count starts over, so the timer gets its full run of idle ticks.
        m_quietRefreshes = 0;
        m_refresh.start();
    }
}

bool PlotInstrument::tickWaveform(Channel* live)
{
    bool changed = m_plot->updateChannel(live, sampleLimit());
    qint64 samples = 0;
    qint64 rejected = 0;
    // Totals are summed over every peer source of the channel.
    for (const auto& [name, source] : live->peers()) {
        samples += source->sampleCount();
        rejected += source->rejectedLines();
    }
    // A new rejected line alone also counts as a change, which keeps the status line and the timer
    // current.
    changed = changed || samples != m_shownSamples || rejected != m_shownRejected;
    m_shownSamples = samples;
    m_shownRejected = rejected;
    // The table is worked on only while its panel is shown.
    if (m_valuesToggle->isChecked())
        refreshValues(live);
    statusLabel()->setText(QStringLiteral("%1 个采样    %2 条曲线    格式错误 %3 帧")
                               .arg(samples)
                               .arg(m_plot->curves().size())
                               .arg(rejected));
    return changed;
}

void PlotInstrument::refreshValues(Channel* live)
{
    m_freshValues.clear();
    if (live)
        readNewestSamples(live->peers(), m_freshValues);
    // Nothing new since the last build: no table work at all. A table left
    // with rows while there is nothing to show is emptied all the same.
    if (m_freshValues == m_valueSnapshot && !(m_freshValues.empty() && m_values->topLevelItemCount() > 0))
        return;
    // Swapped, not copied: both keep their room for the next refresh.
    m_valueSnapshot.swap(m_freshValues);
    // The table is filled from the snapshot, with the plot passed in as well.
    m_values->fill(m_valueSnapshot, *m_plot);
}

void PlotInstrument::clearDisplay()
{
    // Clears with the current channel and sample limit.
    m_plot->clearSamples(channel(), sampleLimit());
    m_valueSnapshot.clear();
    m_values->clear();
    statusLabel()->setText(QStringLiteral("已清空，等待新数据"));
}

void PlotInstrument::startAfresh()
{
    m_valueSnapshot.clear();
    m_values->clear();
    // An empty object empties the plot's samples.
    m_plot->setSamples(QJsonObject());
}

// --- Switches and timer ------------------------------------------------------

void PlotInstrument::pauseToggled(bool on)
{
    Instrument::pauseToggled(on);
    if (on) {
        // Unpausing restarts the timer only when visible, then ticks at once so waiting samples
        // show without delay.
        m_refresh.stop();
    } else if (isVisible()) {
        m_quietRefreshes = 0;
        m_refresh.start();
        tick(channel());
    }
}

void PlotInstrument::valuesToggled(bool on)
{
    if (!on) {
        const QList<int> sizes = m_valuesSplitter->sizes();
        // A panel that never got laid out reports a zero width; keep the last good sizes then.
        if (sizes.size() == 2 && sizes.at(0) > 0 && sizes.at(1) > 0)
            m_valuesSizes = sizes;
        m_valuesPanel->hide();
        return;
    }
    m_valuesPanel->show();
    // The remembered sizes are put back when the panel shows again.
    m_valuesSplitter->setSizes(m_valuesSizes);
    // The snapshot is cleared so refreshValues's equality check cannot skip filling a panel shown
    // again; a paused body fills nothing.
    m_valueSnapshot.clear();
    if (!paused())
        refreshValues(channel());
}

void PlotInstrument::timerTick()
{
    const QWidget* top = QWidget::window();
    Channel* live = channel();
    // tickWaveform runs only when visible, the window is not minimized, a channel is bound and the
    // body is not paused; anything else counts as a quiet tick.
    const bool changed = isVisible() && !(top && top->isMinimized()) && live && !paused() && tickWaveform(live);
    m_quietRefreshes = changed ? 0 : m_quietRefreshes + 1;
    // After kQuietRefreshes quiet ticks in a row the timer rests until tick() sees new samples.
    if (m_quietRefreshes >= kQuietRefreshes)
        m_refresh.stop();
}

void PlotInstrument::showEvent(QShowEvent* event)
{
    Instrument::showEvent(event);
    // A paused body stays still when shown; otherwise the timer starts with a fresh quiet count.
    if (!paused()) {
        m_quietRefreshes = 0;
        m_refresh.start();
    }
}

void PlotInstrument::hideEvent(QHideEvent* event)
{
    m_refresh.stop();
    Instrument::hideEvent(event);
}

void PlotInstrument::showFormatHelp()
{
    // Needs both the page and its window; without either, nothing opens.
    if (page() && page()->host())
        page()->host()->waveHelp();
}

// --- Settings and appearance ---------------------------------------------------

void PlotInstrument::addSettings(QJsonObject& object) const
{
    object.insert(QStringLiteral("points"), m_points->value());
    object.insert(QStringLiteral("x_axis"), m_xAxis->isChecked());
    object.insert(QStringLiteral("y_axis"), m_yAxis->isChecked());
    object.insert(QStringLiteral("wave_presentation"), m_plot->presentationSettings());
    // A page that is not on screen has no laid-out splitter: its sizes are the remembered ones.
    const QList<int> sizes = m_valuesPanel->isVisible() ? m_valuesSplitter->sizes() : m_valuesSizes;
    // When a size is missing, 760 and 320 are written.
    object.insert(QStringLiteral("values_sizes"), QJsonArray{sizes.value(0, 760), sizes.value(1, 320)});
    object.insert(QStringLiteral("show_values"), m_valuesToggle->isChecked());
}

void PlotInstrument::restoreOwn(const QJsonObject& settings)
{
    const QJsonValue points = settings.value(QStringLiteral("points"));
    // A value that is not a number falls back to 1000; the spin box then holds it within
    // 100..5000.
    m_points->setValue(points.isDouble() ? points.toInt(1000) : 1000);
    m_xAxis->setChecked(boolOf(settings, QStringLiteral("x_axis"), true));
    m_yAxis->setChecked(boolOf(settings, QStringLiteral("y_axis"), true));
    m_plot->restorePresentation(settings.value(QStringLiteral("wave_presentation")).toObject());
    const QJsonArray sizes = settings.value(QStringLiteral("values_sizes")).toArray();
    // Saved sizes are taken only as two positive widths; otherwise the current ones stay.
    if (sizes.size() == 2 && sizes.at(0).toInt() > 0 && sizes.at(1).toInt() > 0)
        m_valuesSizes = {sizes.at(0).toInt(), sizes.at(1).toInt()};
    // valuesToggled runs only if this changes the check state.
    m_valuesToggle->setChecked(boolOf(settings, QStringLiteral("show_values"), false));
}

void PlotInstrument::applyOwnAppearance(const Theme& theme, const QFont& dataFont)
{
    // The theme is set as a field, so update() asks for the repaint that shows it.
    m_plot->theme = theme;
    m_plot->setFont(dataFont);
    m_plot->update();
    m_values->setFont(dataFont);
}

} // namespace vn
