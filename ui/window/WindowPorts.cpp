/*
 * Window methods that start a port refresh, read the current port list from the port poll, and
 * pass a new listing to the sidebar. When the sidebar reports a change, every control page
 * re-reads its source, and the status is then redrawn.
 */
#include "ui/window/Window.h"

#include "ui/pages/Pane.h"
#include "ui/window/ConnectionSidebar.h"
#include "ui/window/PageTabs.h"
#include "ui/window/PortPoll.h"

namespace vn {

void Window::refreshPorts()
{
    // No refresh is started once the window is closing.
    if (!m_closing)
        m_ports->refresh();
}

QJsonArray Window::listedPorts() const
{
    return m_ports->ports();
}

void Window::showPorts(const QJsonArray& ports)
{
    if (m_sidebar->showPorts(ports)) {
        for (Pane* page : pages()) {
            if (page->isControl())
                page->refreshSource();
        }
    }
    // Runs whether or not the listing changed.
    updateStatus();
}

} // namespace vn
