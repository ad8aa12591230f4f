#include "ui/window/Window.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "ui/pages/Pane.h"
#include "ui/window/ConnectionSidebar.h"
#include "ui/window/PageTabs.h"

#include <QStatusBar>

namespace vn {

namespace {

// Every session page of every window, the root window's first, each window's
// in attach order.
QList<Pane*> sessionPages(Window* root)
{
    QList<Pane*> found;
    for (const Window* window : root->allWindows()) {
        for (Pane* page : window->pages()) {
            if (!page->isControl())
                found.append(page);
        }
    }
    return found;
}

QString connectionKey(const Pane* page)
{
    return page->channel ? page->channel->config.key() : page->config.key();
}

// The session page the sidebar should edit for the current page; null when
// there is none.
Pane* sidebarTarget(Window* window)
{
    const QList<Pane*> sessions = sessionPages(window->rootWindow());
    Pane* shown = window->current();
    if (shown && !shown->isControl())
        return shown;
    if (shown) {
        // The page of the control page's channel; else of the channel that
        // stands for its key (never a failed twin of a live one); else any
        // page of that key.
        const QString& key = shown->sourceKey;
        Channel* const standing = shown->channel ? shown->channel.data()
                                  : key.isEmpty() ? nullptr
                                                  : window->engine()->liveChannel(key);
        Pane* sameKey = nullptr;
        for (Pane* page : sessions) {
            if (standing && page->channel == standing)
                return page;
            if (!sameKey && !key.isEmpty() && connectionKey(page) == key)
                sameKey = page;
        }
        if (sameKey || !key.isEmpty())
            return sameKey;
    }
    if (Pane* edited = window->sidebarPage(); edited && sessions.contains(edited))
        return edited;
    return sessions.value(0, nullptr);
}

} // namespace

Pane* Window::sidebarPage() const
{
    return m_sidebar->page();
}

bool Window::busy() const
{
    return m_opening || m_sidebar->loading();
}

Config Window::form() const
{
    return m_sidebar->form();
}

void Window::loadForm(const Config& config)
{
    m_sidebar->loadForm(config);
}

void Window::syncParameterPane(bool force)
{
    m_sidebar->edit(sidebarTarget(this), force);
}

void Window::error(const QString& message)
{
    statusBar()->showMessage(QStringLiteral("操作失败：") + message, 12000);
}

} // namespace vn
