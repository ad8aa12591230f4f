/*
 * Builds a serial control page's body around one SerialControlPanel. The constructor puts the
 * panel in the main layout, lends it the status label and wires it to the page. Binding and every
 * tick hand the panel the live channel. The page's settings are the panel's own, kept under one
 * key. For search, the panel's receive monitor is offered only while it reads the asked channel.
 */
#include "ui/pages/PanelInstrument.h"

#include "core/Channel.h"
#include "ui/controls/SerialControlPanel.h"
#include "ui/controls/SerialMonitorDialog.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/PageHost.h"

#include <QBoxLayout>

namespace vn {

PanelInstrument::PanelInstrument(ControlPage* page, QWidget* parent)
    : Instrument(page, QStringLiteral("控制目标"), parent)
{
    m_panel = new SerialControlPanel(this);
    mainLayout()->addWidget(m_panel, 1);
    useStatusLabel(m_panel->statusLabel());
    wireToPage();
    // A change of the panel is saved as the page's own.
    connect(m_panel, &SerialControlPanel::changed, this, &Instrument::settingsChanged);
    if (page) {
        // The page is held through a QPointer, so a zoom asked for after the page is gone does
        // nothing.
        const QPointer<ControlPage> guarded(page);
        connect(m_panel, &SerialControlPanel::zoomRequested, this, [guarded](int steps) {
            if (guarded)
                guarded->zoom(steps);
        });
    }
}

PanelInstrument::~PanelInstrument() = default;

void PanelInstrument::tick(Channel* live)
{
    // The panel follows whatever channel the tick passes, null included.
    m_panel->setChannel(live);
}

void PanelInstrument::bind(Channel* live)
{
    // The base binding is done first, then the panel is pointed at the same channel.
    Instrument::bind(live);
    m_panel->setChannel(live);
}

void PanelInstrument::addSearchViews(QList<SearchView*>& views, const Channel* channel)
{
    SerialMonitorDialog* monitor = m_panel->receiveMonitor();
    // The monitor is offered only when it exists and its channel id matches the searched
    // channel's.
    if (monitor && channel && monitor->channelId() == channel->id())
        views.append(monitor);
}

void PanelInstrument::addSettings(QJsonObject& object) const
{
    object.insert(QStringLiteral("serial_controls"), m_panel->settings());
}

void PanelInstrument::restoreOwn(const QJsonObject& settings)
{
    // A missing key yields an empty object, which is what the panel is restored from then.
    m_panel->restore(settings.value(QStringLiteral("serial_controls")).toObject());
}

void PanelInstrument::applyOwnAppearance(const Theme& theme, const QFont& dataFont)
{
    m_panel->setTheme(theme);
    m_panel->setDataFont(dataFont);
}

} // namespace vn
