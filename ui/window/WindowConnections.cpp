/*
 * Window methods that open, close and show connections and keep every window's tabs in step with
 * the engine's channels. connectionAction reads the sidebar form and either closes the bound
 * channel or opens one through the engine, with its signals blocked and m_opening set. It then
 * binds the channel to an existing page, the edited page or a new session page; openPlayback does
 * the same for a recording file. syncConnections, run on each window afterwards, drops pages whose
 * channel the engine no longer lists, gives each channel a page and a coloured state tab, and
 * relabels control pages. busy() makes syncConnections and activate do nothing while an open or a
 * sidebar load is under way.
 */
#include "ui/window/Window.h"

#include "core/Channel.h"
#include "core/ConnectionKinds.h"
#include "core/ConnectionState.h"
#include "core/Engine.h"
#include "ui/kit/ConnectionBar.h"
#include "ui/kit/IconPainter.h"
#include "ui/kit/PlainText.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/window/ConnectionSidebar.h"
#include "ui/window/McpBridge.h"
#include "ui/window/PageTabs.h"
#include "ui/window/PortPoll.h"
#include "ui/window/RecordingFileDialog.h"
#include "ui/window/Workspace.h"

#include <QPainter>
#include <QPixmap>
#include <QStatusBar>

namespace vn {

namespace {

// Maps the state's traits colour onto the theme. Muted, and any value not listed in the switch,
// falls through to theme.muted.
QColor stateColour(const Theme& theme, ConnectionState state)
{
    switch (traitsOf(state).colour) {
    case StateColour::Green:
        return theme.green;
    case StateColour::Red:
        return theme.red;
    case StateColour::Amber:
        return theme.amber;
    case StateColour::Muted:
        break;
    }
    return theme.muted;
}

// Draws an 8 by 8 square of the colour at offset 4, so it sits centred in a transparent 16 by 16
// pixmap; this is the tab's state icon.
QIcon stateSquare(const QColor& colour)
{
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.fillRect(QRect(4, 4, 8, 8), colour);
    return QIcon(picture);
}

// True while the engine's channel map still holds this exact pointer as a value, found by a linear
// scan over every entry.
bool registered(Engine* engine, Channel* channel)
{
    for (const auto& entry : engine->channels()) {
        if (entry.second == channel)
            return true;
    }
    return false;
}

// Every session page of every window, the root window's first, each window's
// in attach order.
QList<SessionPage*> sessionPages(Window* root)
{
    QList<SessionPage*> found;
    for (const Window* window : root->allWindows()) {
        for (Pane* page : window->pages()) {
            if (SessionPage* session = page->asSession())
                found.append(session);
        }
    }
    return found;
}

QString connectionKey(const Pane* page)
{
    // A page bound to a channel is keyed by the channel's config, and an unbound page by the
    // config it holds. An unconnected page with the same settings therefore yields the same key.
    return page->channel() ? page->channel()->config().key() : page->config().key();
}

// The session page the sidebar should edit for the current page; null when
// there is none.
SessionPage* sidebarTarget(Window* window)
{
    const QList<SessionPage*> sessions = sessionPages(window->rootWindow());
    Pane* shown = window->current();
    // A shown session page is always its own target.
    if (SessionPage* session = shown ? shown->asSession() : nullptr)
        return session;
    if (const ControlPage* control = shown ? shown->asControl() : nullptr) {
        // The page of the control page's channel; else of the channel that
        // stands for its key (never a failed twin of a live one); else any
        // page of that key.
        const QString& key = control->followedKey();
        // The control page's own channel wins. With no channel and an empty key there is no
        // standing channel; otherwise it is the engine's live channel for the key.
        Channel* const standing = control->channel() ? control->channel()
                                  : key.isEmpty()    ? nullptr
                                                     : window->engine()->liveChannel(key);
        SessionPage* sameKey = nullptr;
        for (SessionPage* page : sessions) {
            if (standing && page->channel() == standing)
                return page;
            // Remembers the first page whose key matches, in sessionPages order, as a fallback for
            // when no page holds the standing channel.
            if (!sameKey && !key.isEmpty() && connectionKey(page) == key)
                sameKey = page;
        }
        // A control page that follows a key returns here even when no page matched, so it gets
        // null rather than an unrelated page. One with an empty key falls through to the sidebar's
        // page.
        if (sameKey || !key.isEmpty())
            return sameKey;
    }
    // The page the sidebar already edits is kept only if it still exists in some window. Otherwise
    // the first session page of all windows is used, or null when there is none.
    if (SessionPage* edited = window->sidebarPage(); edited && sessions.contains(edited))
        return edited;
    return sessions.value(0, nullptr);
}

} // namespace

void Window::connectionAction()
{
    if (!current())
        return;
    // Points the sidebar at the right page before the form is read below.
    syncParameterPane(false);
    // With no session page to edit anywhere, the action only makes a new page.
    if (!m_sidebar->page()) {
        newConnection();
        return;
    }
    // Guarded pointers, since opening and syncing below can delete pages. target is non-null only
    // when the current page is a control page.
    const QPointer<ControlPage> target = current()->asControl();
    const QPointer<SessionPage> page = m_sidebar->page();
    // The engine's prior blocking state is restored on both the success path and the exception
    // path.
    const bool blocked = m_engine->signalsBlocked();
    try {
        // Refreshes the port list, unless the window is closing, before the form is read.
        refreshPorts();
        const Config config = form();
        if (Channel* bound = page->channel()) {
            // A serial form whose port is the literal "NULL", over a bound serial channel, also
            // counts as the same connection.
            const bool loopback = bound->kindTraits().isSerialPort() && config.kindTraits().isSerialPort()
                && config.port == QLatin1String("NULL");
            // The same key on an active channel turns the action into a disconnect. Repeat sending
            // stops first, then the channel closes, and nothing is opened.
            if ((config.key() == bound->config().key() || loopback) && bound->isActive()) {
                stopRepeatSend(page);
                bound->close();
                updateStatus();
                return;
            }
        }
        const QJsonObject saved = m_workspace->view(config.key());
        // Armed before the open, as the page that will show the connection
        // says: its saved settings, the page the sidebar edits, or the
        // default for new pages.
        const QJsonValue savedRecording = saved.value(QStringLiteral("record_to_file"));
        const bool record = savedRecording.isBool() ? savedRecording.toBool()
                            : page && !page->channel() ? page->recordsToFile()
                                                       : m_engine->recordingSettings().recordNewPages;
        // Engine signals are held back and busy() is true during the open, so syncConnections
        // cannot act before the channel is bound to a page here.
        m_engine->blockSignals(true);
        m_opening = true;
        Channel* channel = m_engine->open(config, record);
        m_opening = false;
        // If some window already shows the returned channel, that page is brought forward, unless
        // a control page started the action.
        SessionPage* shown = findPane(channel);
        if (shown && !target) {
            showPane(shown);
        } else if (!shown && page && !page->channel()) {
            page->setChannel(channel);
            if (!saved.isEmpty())
                page->restore(saved);
        } else if (!shown) {
            SessionPage* fresh = newConnection();
            fresh->setTypedPort(page ? page->typedPort() : QString());
            fresh->setChannel(channel);
            if (!saved.isEmpty())
                fresh->restore(saved);
            loadForm(config);
        }
        // A control page that started the action now follows the channel's key and stays the
        // current tab.
        if (target) {
            target->setFollowedKey(channel->config().key());
            target->refreshFollowed();
            const int index = m_tabs->indexOf(target);
            m_tabs->bar()->setCurrentIndex(index);
            activate(index);
        }
        // Every window resyncs while signals are still blocked and m_opening is already false, so
        // each window can give the channel its page.
        for (Window* window : allWindows())
            window->syncConnections();
        m_engine->blockSignals(blocked);
        // A port that failed to open at once (no such device) is told where
        // the user looks after clicking, as a refused setting is; one opened
        // a moment later, once the look for other programs that have it open
        // has ended, is told then.
        if (channel->hasFailed()) {
            error(channel->error());
        } else if (channel->openPending()) {
            // QPointer because the channel may be gone before openSettled fires. The single-shot
            // connection drops itself after the first emission.
            const QPointer<Channel> opening(channel);
            connect(
                channel, &Channel::openSettled, this,
                [this, opening] {
                    if (opening && opening->hasFailed())
                        error(opening->error());
                    updateStatus();
                },
                Qt::SingleShotConnection);
        }
    } catch (const std::exception& failure) {
        // The exception path undoes m_opening and the signal block, then shows the exception text
        // in the status bar.
        m_opening = false;
        m_engine->blockSignals(blocked);
        error(QString::fromUtf8(failure.what()));
    }
    // Reached on every path except the early returns above.
    updateStatus();
}

// Opens a recording file as a playback channel, without recording, and always in a new session
// page. Returns that page, or null when building the config or opening it throws.
SessionPage* Window::openPlayback(const QString& file)
{
    const bool blocked = m_engine->signalsBlocked();
    try {
        const Config config = Config::playback(file);
        m_engine->blockSignals(true);
        m_opening = true;
        Channel* channel = m_engine->open(config, false);
        m_opening = false;
        SessionPage* page = newConnection();
        page->setChannel(channel);
        if (const QJsonObject saved = m_workspace->view(config.key()); !saved.isEmpty())
            page->restore(saved);
        loadForm(config);
        for (Window* window : allWindows())
            window->syncConnections();
        m_engine->blockSignals(blocked);
        if (channel->hasFailed())
            error(channel->error());
        updateStatus();
        return page;
    } catch (const std::exception& failure) {
        m_opening = false;
        m_engine->blockSignals(blocked);
        error(QString::fromUtf8(failure.what()));
        updateStatus();
        return nullptr;
    }
}

// The dialog starts in the resolved recording folder; a cancelled choice, an empty string, opens
// nothing.
void Window::choosePlayback()
{
    const QString chosen = chooseRecordingFile(this, m_engine->recordingSettings().resolvedFolder());
    if (!chosen.isEmpty())
        openPlayback(chosen);
}

void Window::syncConnections()
{
    // Skipped while busy or while this window is closing, so it never acts on a half-finished open
    // or teardown.
    if (busy() || m_closing)
        return;
    // Pages of removed channels go first, so the loop below sees only channels the engine still
    // lists.
    dropUnregisteredPages();
    for (const auto& entry : m_engine->channels()) {
        Channel* channel = entry.second;
        // Built-in demo channels never get session tabs.
        if (channel->config().isBuiltinDemo())
            continue;
        // sessionPageFor may create a page; null means this window does not show the channel.
        if (SessionPage* page = sessionPageFor(channel))
            showChannelTab(page, channel);
    }
    // A control page's tooltip prompts for a data source when its followed key is empty, and names
    // the key otherwise.
    for (Pane* page : pages()) {
        ControlPage* control = page->asControl();
        if (!control)
            continue;
        control->refreshFollowed();
        m_tabs->setLook(control, instrumentIcon(control), QString(),
                        control->followedKey().isEmpty()
                            ? QStringLiteral("控件页面 · 请选择数据来源")
                            : plainToolTip(QStringLiteral("数据来源：") + control->followedKey()));
    }

    // If the current page is no longer among the tabs, the bar's current index is activated. An
    // empty window gets a fresh page, so no window is left without a tab.
    if (!pages().isEmpty() && !m_tabs->holds(current())) {
        m_tabs->clearCurrent();
        activate(m_tabs->bar()->currentIndex());
    } else if (pages().isEmpty()) {
        m_tabs->clearCurrent();
        newConnection();
    }
    syncParameterPane(false);
    adjustTabs();
    updateStatus();
    // Only when m_root is set does the window title follow the current tab's text.
    if (m_root && current())
        setWindowTitle(m_tabs->bar()->tabText(m_tabs->indexOf(current())) + QStringLiteral(" · Varnelle"));
}

void Window::dropUnregisteredPages()
{
    // Iterates a copy, since take() changes pages(). Control pages and unbound pages stay; removed
    // pages are destroyed by deleteLater on a later event-loop turn.
    const QList<Pane*> before = pages();
    for (Pane* page : before) {
        if (page->isControl() || !page->channel() || registered(m_engine, page->channel()))
            continue;
        m_tabs->take(page);
        m_sidebar->forget(page);
        page->deleteLater();
    }
}

SessionPage* Window::sessionPageFor(Channel* channel)
{
    // Returns this window's page for the channel if it has one.
    for (Pane* candidate : pages()) {
        if (SessionPage* session = candidate->asSession(); session && session->channel() == channel)
            return session;
    }
    // A page is created only when m_root is unset, the bridge is not holding new pages, and no
    // window already shows the channel.
    if (m_root || (m_bridge && m_bridge->holdingNewPages()) || findPane(channel))
        return nullptr;
    // Opened behind the page the user is on, which stays in front.
    SessionPage* page = newConnection(false);
    page->setChannel(channel);
    page->restore(m_workspace->view(channel->config().key()));
    return page;
}

void Window::showChannelTab(SessionPage* page, const Channel* channel)
{
    // The page's own title wins over the channel name.
    const QString text = page->title().isEmpty() ? channel->name() : page->title();
    const QColor colour = stateColour(look().theme, channel->state());
    // The name an agent or the user gave, the port and a system's error
    // text: all shown as written.
    m_tabs->setLook(page,
                    m_tabs->icon(QStringLiteral("state ") + colour.name(QColor::HexArgb),
                                 [&] { return stateSquare(colour); }),
                    text,
                    plainToolTip(text + QStringLiteral(" · ") + stateText(channel->state()) + QLatin1Char('\n')
                                 + channel->error()));
}

SessionPage* Window::sidebarPage() const
{
    return m_sidebar->page();
}

bool Window::busy() const
{
    // True while an open from this window is under way or while the sidebar is loading; this
    // guards syncConnections and activate.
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
    // Prefixes the message and shows it for 12000 ms, 12 seconds.
    statusBar()->showMessage(QStringLiteral("操作失败：") + message, 12000);
}

void Window::refreshPorts()
{
    if (!m_closing)
        m_ports->refresh();
}

QJsonArray Window::listedPorts() const
{
    return m_ports->ports();
}

void Window::showPorts(const QJsonArray& ports)
{
    // Control pages re-resolve their followed source only when the sidebar reports that the list
    // it shows changed.
    if (m_sidebar->showPorts(ports)) {
        for (Pane* page : pages()) {
            if (ControlPage* control = page->asControl())
                control->refreshFollowed();
        }
    }
    updateStatus();
}

} // namespace vn
