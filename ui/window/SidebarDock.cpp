/*
 * Places a window's parameter sidebar, a scroll area with a drag grip beside it. In wide windows
 * it sits in the central widget's box row; in narrow ones it floats over the pages at hand-set
 * geometry. The owner calls arrange() when the window's width or page changes, toggled() when the
 * rail's toggle flips, and followToggle() when a page comes forward. m_wanted carries the user's
 * choice through narrow spells, during which the toggle itself is forced off. Scroll area and grip
 * are children of the central widget from the start but join its row only in arrange().
 */
#include "ui/window/SidebarDock.h"

#include "ui/kit/IconButton.h"
#include "ui/window/ParameterGrip.h"
#include "ui/window/WorkspaceFile.h"

#include <QBoxLayout>
#include <QFrame>
#include <QMainWindow>
#include <QScrollArea>
#include <QSignalBlocker>

#include <algorithm>

namespace vn {

namespace {

// The pages keep this much beside a docked sidebar.
constexpr int PageRoom = 320;
constexpr int GripWidth = 8;

} // namespace

SidebarDock::SidebarDock(QMainWindow* window, QWidget* rail, IconButton* toggle, QFrame* sidebar,
                         const WindowLook* look, int width)
    : QObject(window)
    , m_window(window)
    , m_rail(rail)
    , m_toggle(toggle)
    , m_width(width)
{
    setObjectName(QStringLiteral("sidebarDock"));
    QWidget* surface = window->centralWidget();
    // Parented to the central widget but not put in its layout: arrange() decides whether it joins
    // the row.
    m_scroll = new QScrollArea(surface);
    m_scroll->setObjectName(QStringLiteral("parameterScroll"));
    // Resizable, with no horizontal scroll bar, so the sidebar takes exactly the fixed width set
    // on the area.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidget(sidebar);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setFixedWidth(std::min(m_width, std::max(MinimumParameterWidth, window->width() - 382)));
    m_scroll->setMinimumHeight(0);
    m_grip = new ParameterGrip(m_scroll, look, surface);
}

int SidebarDock::fitted(int width) const
{
    const int available = m_window->centralWidget()->width() - (m_rail ? m_rail->width() : 0);
    // Example: with a central widget 1200 wide, a 48-pixel rail and a 1260-wide window, available
    // is 1152 and the limit is 1152 − 320 − 8 = 824, so a requested 900 comes back as 824. The
    // minimum parameter width wins over both.
    const int limit = std::max(MinimumParameterWidth,
                               available - (m_window->width() >= WideWindow ? PageRoom : 0) - GripWidth);
    return std::max(MinimumParameterWidth, std::min(width, limit));
}

void SidebarDock::arrange(bool hasPage)
{
    QWidget* central = m_window->centralWidget();
    QScrollArea* scroll = m_scroll;
    ParameterGrip* grip = m_grip;
    auto* row = central ? qobject_cast<QBoxLayout*>(central->layout()) : nullptr;
    if (!row)
        return;
    const int windowWidth = m_window->width();
    const bool wide = windowWidth >= WideWindow;
    // Whether the scroll area is already in the row tells which layout the last call left, so
    // widgets move only when the window crosses the 900-pixel line.
    const bool inside = row->indexOf(scroll) >= 0;
    const int available = central->width() - (m_rail ? m_rail->width() : 0);

    if (!wide && inside) {
        row->removeWidget(scroll);
        row->removeWidget(grip);
        scroll->hide();
        grip->hide();
        // Blocked, so forcing the toggle off does not run what its signals drive; m_wanted keeps
        // the user's choice for when the window widens again.
        const QSignalBlocker blocker(m_toggle);
        m_toggle->setChecked(false);
    } else if (wide && !inside) {
        row->insertWidget(1, scroll, 0);
        row->insertWidget(2, grip, 0);
        scroll->setVisible(m_wanted && hasPage);
        const QSignalBlocker blocker(m_toggle);
        m_toggle->setChecked(m_wanted);
    }

    if (wide) {
        // Example: with 1000 pixels available and a chosen width of 400 the sidebar gets min(400,
        // 672) = 400. With 600 available it gets 272, unless the minimum parameter width is
        // larger.
        const int shown = std::max(MinimumParameterWidth,
                                   std::min(m_width, std::max(MinimumParameterWidth, available - 328)));
        scroll->setFixedWidth(shown);
        grip->setVisible(!scroll->isHidden());
    } else {
        const int shown = std::max(MinimumParameterWidth,
                                   std::min(m_width, std::max(MinimumParameterWidth, available - GripWidth)));
        scroll->setFixedWidth(shown);
        // Floating: placed by hand just right of the rail at full height, with the grip on its
        // right edge, and both raised above the pages they cover.
        const int left = m_rail ? m_rail->geometry().right() + 1 : 0;
        scroll->setGeometry(left, 0, shown, central->height());
        grip->setGeometry(left + shown, 0, GripWidth, central->height());
        grip->setVisible(!scroll->isHidden());
        scroll->raise();
        grip->raise();
    }

    // Applies the row now, so geometries are settled before listeners of arranged() look at them.
    row->activate();
    Q_EMIT arranged(wide);
}

void SidebarDock::toggled(bool on, bool hasPage)
{
    m_wanted = on;
    // Without a page the sidebar stays hidden even when wanted; arrange() then docks or floats it
    // for the current width.
    const bool shown = on && hasPage;
    m_scroll->setVisible(shown);
    m_grip->setVisible(shown);
    if (shown)
        m_scroll->raise();
    arrange(hasPage);
}

void SidebarDock::followToggle()
{
    // Unlike toggled(), this leaves m_wanted alone and reads the toggle as it stands, which
    // arrange() has already turned off in a narrow window.
    m_scroll->setVisible(m_toggle->isChecked());
    m_grip->setVisible(m_toggle->isChecked());
    m_toggle->setEnabled(true);
}

} // namespace vn
