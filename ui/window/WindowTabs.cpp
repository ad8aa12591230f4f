/*
 * Implements the window's tab handling: a tab's context menu, renaming tabs and connections, the
 * menu for new pages, and moving pages between windows. Menu actions and deferred calls hold pages
 * and channels through QPointer and look tab indices up again when they run, so a page that moved
 * or closed in the meantime is skipped. Every move goes through transferPane, which takes a page
 * out of this window's tabs and sidebar and attaches it to the target. detachConnection builds an
 * emptied window to receive the page, and dockAfterMove hands every page to the window whose tab
 * bar is under the cursor, then closes this one.
 */
#include "ui/window/Window.h"

#include "core/Channel.h"
#include "ui/kit/ConnectionBar.h"
#include "ui/kit/IconPainter.h"
#include "ui/pages/Pane.h"
#include "ui/window/ConnectionSidebar.h"
#include "ui/window/PageTabs.h"
#include "ui/window/TabTitleEditor.h"
#include "ui/window/WindowWidgets.h"
#include "ui/window/Workspace.h"

#include <QCursor>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QTimer>

namespace vn {

namespace {

// True for the four states in which the channel is in use or on its way there; the menu enables
// exactly one of disconnect and reconnect from it.
bool activeChannelState(const QString& state)
{
    return state == QLatin1String("connected") || state == QLatin1String("listening")
        || state == QLatin1String("connecting") || state == QLatin1String("reconnecting");
}

} // namespace

void Window::tabMenu(const QPoint& position)
{
    // A point off every tab gives no page, and then no menu is shown.
    Pane* page = m_tabs->pageAt(m_tabs->bar()->tabAt(position));
    if (!page)
        return;
    const QPointer<Pane> guarded(page);
    // Indices are looked up when an entry is chosen: tabs may move meanwhile.
    const auto indexOf = [this, guarded]() { return guarded ? m_tabs->indexOf(guarded) : -1; };

    QMenu menu(this);
    menu.setObjectName(QStringLiteral("tabMenu"));
    QAction* rename = menu.addAction(QStringLiteral("重命名标签\tF2"));
    rename->setObjectName(QStringLiteral("renameTab"));
    connect(rename, &QAction::triggered, this, [this, indexOf]() {
        // Deferred to the next event-loop turn so the title editor opens only after exec() has
        // returned and the menu is gone.
        QTimer::singleShot(0, this, [this, indexOf]() {
            if (const int index = indexOf(); index >= 0)
                beginTabRename(index);
        });
    });
    menu.addSeparator();
    // Connection entries appear only for session pages that have a channel; the display-clearing
    // entry below needs only a non-control page.
    if (!page->isControl() && page->channel) {
        const QPointer<Channel> channel = page->channel;
        const bool active = activeChannelState(channel->state);
        QAction* stop = menu.addAction(QStringLiteral("断开连接"));
        stop->setEnabled(active);
        connect(stop, &QAction::triggered, this, [channel, guarded]() {
            // Repeat sending on the page stops before the channel closes, whether or not the
            // channel still exists.
            stopRepeatSend(guarded);
            if (channel)
                channel->close();
        });
        QAction* reopen = menu.addAction(QStringLiteral("重新连接"));
        reopen->setEnabled(!active);
        connect(reopen, &QAction::triggered, this, [channel]() {
            if (channel)
                channel->open();
        });
        connect(menu.addAction(QStringLiteral("重命名连接名称")), &QAction::triggered, this,
                [this, channel]() { renameConnection(channel); });
        menu.addSeparator();
        connect(menu.addAction(QStringLiteral("导出日志…")), &QAction::triggered, this, [guarded]() {
            if (guarded)
                guarded->exportLog();
        });
    }
    if (!page->isControl()) {
        connect(menu.addAction(QStringLiteral("清空显示")), &QAction::triggered, this, [guarded]() {
            if (guarded)
                guarded->clearView();
        });
    }
    connect(menu.addAction(QStringLiteral("移至独立窗口")), &QAction::triggered, this, [this, indexOf]() {
        if (const int index = indexOf(); index >= 0)
            detachConnection(index, QCursor::pos(), false);
    });
    menu.addSeparator();
    connect(menu.addAction(page->isControl() ? QStringLiteral("关闭控件页面")
                                             : QStringLiteral("关闭收发页面及连接")),
            &QAction::triggered, this, [this, indexOf]() {
                if (const int index = indexOf(); index >= 0)
                    closeTab(index);
            });
    // exec() blocks until an entry is chosen or the menu is dismissed; the menu and its
    // connections are destroyed on return.
    menu.exec(m_tabs->bar()->mapToGlobal(position));
}

void Window::renameConnection(Channel* channel)
{
    const QPointer<Channel> guarded(channel);
    // A null channel does nothing; the dialog below also runs its own event loop, so the channel
    // is checked again afterwards.
    if (!guarded)
        return;
    bool accepted = false;
    const QString text = QInputDialog::getText(this, QStringLiteral("重命名连接"), QStringLiteral("名称"),
                                               QLineEdit::Normal, guarded->name, &accepted)
                             .trimmed();
    // Cancelled or blank names leave the connection unchanged; surrounding spaces are trimmed
    // first.
    if (!accepted || text.isEmpty() || !guarded)
        return;
    guarded->name = text;
    // Both the live name and the stored config name change, so the config carries the new name.
    guarded->config.name = text;
    // Only the name field follows: the rest of the form may hold edits the
    // user has not applied yet.
    if (current() && current()->channel == guarded)
        m_sidebar->showName(text);
    syncConnections();
}

void Window::dockAfterMove(const QPoint& globalPos)
{
    // Only a window without m_root (a torn-off one) docks; the first other window whose tab bar is
    // under the cursor receives its pages.
    if (!m_root)
        return;
    QPointer<Window> target;
    for (Window* window : allWindows()) {
        if (window != this && cursorOver(window->m_tabs->bar(), globalPos)) {
            target = window;
            break;
        }
    }
    if (!target)
        return;
    // After the window system has finished the move.
    QTimer::singleShot(0, this, [this, target]() {
        if (!target)
            return;
        // Set before the transfers so transferPane neither activates a remaining page nor opens a
        // new connection in a window that is about to close.
        m_closing = true;
        // A copy, because each transfer removes the page from this window's list.
        const QList<Pane*> moving = pages();
        for (Pane* page : moving)
            transferPane(page, target);
        close();
    });
}

void Window::beginTabRename(int index)
{
    Pane* page = m_tabs->pageAt(index);
    if (!page)
        return;
    TabTitleEditor* editor = m_tabs->editTitle(index);

    const QPointer<Pane> guarded(page);
    editor->commit = [this, editor, guarded](bool accepted) {
        // The commit is ignored if it was cancelled, the page is gone, or the page now lives in
        // another window.
        if (!accepted || !guarded || guarded->host() != this)
            return;
        const QString title = editor->text().trimmed();
        const int at = m_tabs->indexOf(guarded);
        if (title.isEmpty() || at < 0)
            return;
        guarded->title = title;
        m_tabs->bar()->setTabText(at, title);
        // With m_root set and the renamed page current, the title becomes "<title> · Varnelle".
        if (m_root && current() == guarded)
            setWindowTitle(title + QStringLiteral(" · Varnelle"));
        syncConnections();
        adjustTabs();
        saveSettings();
    };
    editor->show();
    editor->raise();
    editor->setFocus();
    editor->selectAll();
}

QMenu* Window::newPageMenu()
{
    // Parented to this window, so Qt owns it; each call builds a new menu.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("newPageMenu"));
    QAction* receive = menu->addAction(icon(QStringLiteral("lightning"), look().theme.text, 20),
                                       QStringLiteral("新建收发页面"));
    receive->setObjectName(QStringLiteral("newReceivePage"));
    connect(receive, &QAction::triggered, this, [this]() { newConnection(); });
    menu->addSeparator();
    QMenu* controls = menu->addMenu(icon(QStringLiteral("widgets"), look().theme.text, 20), QStringLiteral("新建控件页面"));
    controls->setObjectName(QStringLiteral("newWidgetPage"));
    const std::pair<const char*, QString> entries[] = {
        {"waveform", QStringLiteral("数值波形")},
        {"json", QStringLiteral("JSON")},
        {"xml", QStringLiteral("XML")},
        {"control", QStringLiteral("串口控制")},
    };
    for (const auto& [kind, text] : entries) {
        const QString name = QString::fromLatin1(kind);
        QAction* action = controls->addAction(icon(instrumentIconName(name), look().theme.muted, 20), text);
        action->setObjectName(QStringLiteral("new_") + name);
        connect(action, &QAction::triggered, this, [this, name]() {
            // The new control page binds to the current page's channel, or to none when there is
            // no current page or it has no channel.
            Channel* channel = current() && current()->channel ? current()->channel.data() : nullptr;
            newInstrument(name, channel, true, QString());
        });
    }
    return menu;
}

void Window::transferPane(Pane* page, Window* target)
{
    if (!page || !target || target == this || !m_tabs->holds(page))
        return;
    // The current session page without a channel first takes the sidebar form; a half-typed field
    // makes form() throw and leaves the old config.
    if (page == current() && !page->isControl() && !page->channel) {
        try {
            page->config = form();
        } catch (const std::exception&) {
            // The page keeps the settings it had.
        }
    }
    stopRepeatSend(page);
    m_tabs->take(page);
    m_sidebar->forget(page);

    target->attachPane(page);
    // Unless the window is closing, it shows its current tab again, or opens a fresh connection
    // when no page is left.
    if (!m_closing) {
        if (!pages().isEmpty())
            activate(m_tabs->bar()->currentIndex());
        else
            newConnection();
    }
    adjustTabs();
    target->syncConnections();
}

Window* Window::detachConnection(int index, const QPoint& globalPos, bool systemMove)
{
    Pane* page = m_tabs->pageAt(index);
    if (!page)
        return nullptr;
    // Returns nullptr for an index with no page; otherwise the new window is built from the same
    // engine, server and workspace path.
    auto* torn = new Window(m_engine, m_server, m_workspace->path(), rootWindow());
    // The new window's own empty page makes way for the one moving in.
    const QList<Pane*> fresh = torn->pages();
    for (Pane* empty : fresh) {
        torn->m_tabs->take(empty);
        delete empty;
    }
    torn->m_tabs->clearCurrent();
    torn->m_sidebar->forget(torn->m_sidebar->page());

    transferPane(page, torn);
    torn->resize(1100, 760);
    // Placed so the cursor ends up 100 px right of and 14 px below the window's top-left corner.
    torn->move(globalPos - QPoint(100, 14));
    torn->show();
    torn->raise();
    torn->activateWindow();
    if (systemMove)
        beginNativeMove(torn);
    return torn;
}

} // namespace vn
