/*
 * Sizes and places the parameter sidebar of a window. resizeParameters clamps a requested width to
 * what this window can show and writes it to every window the root tracks, so all windows share
 * one width. arrangeParameters then docks the sidebar into the central row layout when the window
 * is wide, or floats it over the pages beside the rail, clamping the shared width again to its own
 * room. Both return early unless the central widget, the sidebar scroll area, the grip and a box
 * layout all exist.
 */
#include "ui/window/Window.h"

#include "ui/kit/IconButton.h"
#include "ui/window/PageTabs.h"
#include "ui/window/ParameterGrip.h"
#include "ui/window/StatusLine.h"
#include "ui/window/StatusText.h"
#include "ui/window/WindowWidgets.h"
#include "ui/window/WorkspaceFile.h"

#include <QBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>

namespace vn {

namespace {

// From this window width on the sidebar is docked beside the pages, which keep
// 320 pixels; below it the sidebar floats over the pages.
constexpr int WideWindow = 900;
// Room kept for the pages when docked.
constexpr int PageRoom = 320;
// Matches the grip's fixed width.
constexpr int GripWidth = 8;

} // namespace

void Window::resizeParameters(int width)
{
    const QWidget* central = centralWidget();
    if (!central)
        return;
    // Example: central 1200, no rail and a window 1200 wide give available 1200 and limit 872, so
    // a request of 1000 becomes 872.
    const int available = central->width() - (ui->rail ? ui->rail->width() : 0);
    const int limit = std::max(MinimumParameterWidth,
                               available - (this->width() >= WideWindow ? PageRoom : 0) - GripWidth);
    const int taken = std::max(MinimumParameterWidth, std::min(width, limit));
    // Windows already deleted are skipped; if the root tracks none, only this window is set.
    QList<Window*> walk;
    for (const QPointer<Window>& each : std::as_const(rootWindow()->windows)) {
        if (each)
            walk.append(each.data());
    }
    if (walk.isEmpty())
        walk.append(this);
    for (Window* each : walk) {
        each->parameterWidth = taken;
        // Each window clamps the shared width again to its own room.
        each->arrangeParameters();
    }
}

void Window::arrangeParameters()
{
    QWidget* central = centralWidget();
    QScrollArea* scroll = ui->parameterScroll;
    ParameterGrip* grip = ui->grip;
    auto* row = central ? qobject_cast<QBoxLayout*>(central->layout()) : nullptr;
    if (!scroll || !grip || !row)
        return;
    const int windowWidth = width();
    const bool wide = windowWidth >= WideWindow;
    // The mode changes only when the width class and the sidebar's place disagree; otherwise only
    // the sizes below are set.
    const bool inside = row->indexOf(scroll) >= 0;
    const int railWidth = ui->rail ? ui->rail->width() : 0;
    const int available = central->width() - railWidth;

    if (!wide && inside) {
        row->removeWidget(scroll);
        row->removeWidget(grip);
        scroll->hide();
        grip->hide();
        // Blocked so the toggle's handler does not act on a change made only to mirror the state.
        const QSignalBlocker blocker(ui->sidebarToggle);
        ui->sidebarToggle->setChecked(false);
    } else if (wide && !inside) {
        // Placed right after the row's first item, with the grip after it.
        row->insertWidget(1, scroll, 0);
        row->insertWidget(2, grip, 0);
        // Shown only when the user wants it and a page is current.
        scroll->setVisible(parameterVisible && current());
        const QSignalBlocker blocker(ui->sidebarToggle);
        ui->sidebarToggle->setChecked(parameterVisible);
    }

    if (ui->status)
        ui->status->want(ui->status->mcp, wide);

    if (wide) {
        // 328 is PageRoom plus GripWidth. With available 700 and a stored width of 500, the
        // sidebar gets 372 (if that is at least the minimum).
        const int shown = std::max(MinimumParameterWidth,
                                   std::min(parameterWidth, std::max(MinimumParameterWidth, available - 328)));
        scroll->setFixedWidth(shown);
        grip->setVisible(!scroll->isHidden());
        if (ui->status)
            ui->status->message->setMaximumWidth(std::max(80, windowWidth - 210));
    } else {
        const int shown = std::max(MinimumParameterWidth,
                                   std::min(parameterWidth, std::max(MinimumParameterWidth, available - GripWidth)));
        scroll->setFixedWidth(shown);
        // A floating sidebar sits outside the layout, so it is placed by geometry at the rail's
        // right edge and raised above the pages.
        const int left = ui->rail ? ui->rail->geometry().right() + 1 : 0;
        scroll->setGeometry(left, 0, shown, central->height());
        grip->setGeometry(left + shown, 0, GripWidth, central->height());
        grip->setVisible(!scroll->isHidden());
        scroll->raise();
        grip->raise();
        if (ui->status)
            ui->status->message->setMaximumWidth(std::max(80, windowWidth - 70));
    }

    // The layout is applied now, and adjustTabs is queued for the next turn, after the new
    // geometry has settled.
    row->activate();
    QTimer::singleShot(0, this, &Window::adjustTabs);
}

} // namespace vn
