/*
 * Window methods that create, attach, show, retitle, move and close tab pages. Session pages carry
 * a channel, while control pages follow a source key; control pages come from newInstrument or are
 * rebuilt from older page settings by restoreInstruments. Every new page passes through
 * attachPane, which hosts it, adds its tab and links it to the root window's memory return, then
 * activates it or styles it on a later turn. activate switches the shown page and the sidebar.
 * transferPane and detachConnection move a page between windows, and dockAfterMove merges a
 * dragged window into another's tab bar.
 */
#include "ui/window/Window.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "ui/kit/ConnectionBar.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/IconPainter.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/Instrument.h"
#include "ui/pages/PageMigration.h"
#include "ui/pages/SessionPage.h"
#include "ui/views/LogView.h"
#include "ui/views/TerminalView.h"
#include "ui/window/ConnectionSidebar.h"
#include "ui/window/MemoryReturn.h"
#include "ui/window/PageTabs.h"
#include "ui/window/SidebarDock.h"
#include "ui/window/TabTitleEditor.h"
#include "ui/window/WindowWidgets.h"
#include "ui/window/Workspace.h"

#include <QAbstractButton>
#include <QCursor>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QTimer>

#include <map>

namespace vn {

namespace {

// The four kinds newInstrument accepts after normalizing.
const QStringList& controlKinds()
{
    static const QStringList kinds = {QStringLiteral("waveform"), QStringLiteral("json"), QStringLiteral("xml"),
                                      QStringLiteral("control")};
    return kinds;
}

QString defaultTitle(const QString& kind)
{
    if (kind == QLatin1String("waveform"))
        return QStringLiteral("数值波形");
    if (kind == QLatin1String("control"))
        return QStringLiteral("串口控制");
    // Other kinds are titled with their upper-cased name, for example json gives JSON.
    return kind.toUpper();
}

QString tabText(Pane* page)
{
    // Tab text falls back from the page's own title, to the channel name, to a fixed new-page
    // label.
    if (!page->title().isEmpty())
        return page->title();
    if (page->channel())
        return page->channel()->name();
    return QStringLiteral("新收发页");
}

} // namespace

void stopRepeatSend(Pane* page)
{
    // Unchecks the page's child button named repeatSend; a null page, or a page with no such
    // button, is left alone.
    if (auto* repeat = page ? page->findChild<QAbstractButton*>(QStringLiteral("repeatSend")) : nullptr)
        repeat->setChecked(false);
}

SessionPage* Window::newConnection(bool inFront)
{
    auto* page = new SessionPage(this, m_tabs->stack());
    attachPane(page, inFront);
    return page;
}

ControlPage* Window::newInstrument(const QString& kind, Channel* channel, bool select, const QString& sourceKey)
{
    const QString normal = Instrument::normalizedKind(kind);
    // Returns null for a kind outside controlKinds, or when switching to a demo source throws.
    if (!controlKinds().contains(normal))
        return nullptr;

    Channel* source = channel;
    // A control page takes only a serial channel as its source.
    if (normal == QLatin1String("control") && source && !source->kindTraits().isSerialPort())
        source = nullptr;
    // Generator channels are swapped for the demo that matches the kind: JSON and XML need the
    // structured demo, and waveform needs the waveform demo.
    if (source && source->kindTraits().endpoint == Endpoint::Generator) {
        try {
            const bool structured = source->config().isStructuredDemo();
            if ((normal == QLatin1String("json") || normal == QLatin1String("xml")) && !structured)
                source = m_engine->structuredDemo();
            else if (normal == QLatin1String("waveform") && structured)
                source = m_engine->waveformDemo();
        } catch (const std::exception& failure) {
            error(QString::fromUtf8(failure.what()));
            return nullptr;
        }
    }

    // Remembered so that, when select is false, the previous page is made current again after
    // attachPane brings the new one forward.
    Pane* before = current();
    auto* page = new ControlPage(this, kind, this);

    QStringList taken;
    for (const Window* window : allWindows()) {
        for (Pane* other : window->pages()) {
            if (other->isControl())
                taken.append(other->title());
        }
    }
    const QString base = defaultTitle(normal);
    QString title = base;
    // Titles are unique among control pages of all windows. When the base is taken, the loop tries
    // base 2, then base 3, and so on.
    for (int number = 2; taken.contains(title); ++number)
        title = QStringLiteral("%1 %2").arg(base).arg(number);
    page->setTitle(title);

    if (source) {
        page->setSourceKey(source->config().key());
    } else if (normal == QLatin1String("control")) {
        // With no source channel, a control page keeps sourceKey only if it starts with serial:,
        // while other kinds keep whatever key was given.
        page->setSourceKey(sourceKey.startsWith(QLatin1String("serial:")) ? sourceKey : QString());
    } else {
        page->setSourceKey(sourceKey);
    }
    attachPane(page);

    if (!select && m_tabs->holds(before)) {
        const int index = m_tabs->indexOf(before);
        m_tabs->bar()->setCurrentIndex(index);
        activate(index);
    }
    return page;
}

void Window::restoreInstruments(const QJsonObject& page, const QString& key)
{
    // Does nothing when m_root is set, or when the settings already hold widget_pages.
    if (m_root || m_workspace->settings().contains(QStringLiteral("widget_pages")))
        return;
    QJsonArray wanted = page.value(QStringLiteral("instruments")).toArray();
    // Older settings: show_wave without an instruments array adds one waveform. A nonzero parser
    // adds a structured entry with parser minus one, unless one is already listed; for example,
    // parser 2 gives parser 1.
    if (!page.contains(QStringLiteral("instruments")) && page.value(QStringLiteral("show_wave")).toBool())
        wanted.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("waveform")}});
    const int parser = page.value(QStringLiteral("parser")).toInt(0);
    if (parser != 0) {
        const bool hasStructured = std::any_of(wanted.begin(), wanted.end(), [](const QJsonValue& entry) {
            return entry.toObject().value(QStringLiteral("kind")) == QJsonValue(QStringLiteral("structured"));
        });
        if (!hasStructured)
            wanted.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("structured")},
                                      {QStringLiteral("parser"), parser - 1}});
    }
    // Each wanted entry is stamped with this key before migration.
    for (qsizetype index = 0; index < wanted.size(); ++index) {
        QJsonObject entry = wanted.at(index).toObject();
        entry.insert(QStringLiteral("source_key"), key);
        wanted.replace(index, entry);
    }

    // Counts entries per kind and creates a page only while fewer pages of that kind already
    // follow the key. With two waveform entries and one existing waveform page, only the second
    // entry creates one, so restoring twice adds no duplicates.
    std::map<QString, int> seen;
    for (const QJsonValue& value : migrateInstrumentPages(wanted)) {
        QJsonObject entry = value.toObject();
        const QString kind = entry.value(QStringLiteral("kind")).toString();
        const int count = ++seen[kind];
        int existing = 0;
        for (const Window* window : allWindows()) {
            for (Pane* other : window->pages()) {
                const ControlPage* control = other->asControl();
                if (control && control->sourceKey() == key && control->kind() == kind)
                    ++existing;
            }
        }
        if (existing >= count)
            continue;
        entry.insert(QStringLiteral("source_key"), key);
        // Created with select false, so the page that was current stays in front.
        if (ControlPage* created = newInstrument(kind, nullptr, false, key))
            created->restore(entry);
    }
}

void Window::attachPane(Pane* page, bool inFront)
{
    page->setHost(this);
    tickSoon();
    ControlPage* control = page->asControl();
    const int index = m_tabs->add(page, tabText(page), control ? instrumentIcon(control) : QIcon(), look().theme);
    // UniqueConnection keeps a page that is attached again, as after a move between windows, from
    // being connected twice.
    returnMemoryWhenReleased(page);
    if (control)
        control->refreshSource();

    adjustTabs();
    // The background branch applies only when this window's current page is still one of its tabs;
    // otherwise the new page is made current.
    if (!inFront && m_tabs->holds(current())) {
        // A page behind the current one takes its look in a turn of its own:
        // building a page and restyling it were one long turn, and an agent
        // opening thirty connections made thirty of them. A millisecond on,
        // not at once, so that the loop's timers due meanwhile come first.
        QTimer::singleShot(1, Qt::PreciseTimer, page, [page] { page->applyAppearance(); });
        return;
    }
    // The look first: a page is polished and laid out when it is first
    // shown, and a font set after that lays it out again.
    page->applyAppearance();
    m_tabs->bar()->setCurrentIndex(index);
    activate(index);
    if (m_root)
        setWindowTitle(m_tabs->bar()->tabText(index) + QStringLiteral(" · Varnelle"));
}

void Window::activate(int index)
{
    Pane* page = m_tabs->pageAt(index);
    // Does nothing for an index with no page, or while busy().
    if (!page || busy())
        return;
    tickSoon();
    // What the user typed for an unconnected page stays with it; a half-filled
    // form is not stored, and switching pages goes on.
    m_sidebar->keepTyped();
    // Leaving a page ends its repeated sending.
    if (Pane* leaving = current(); leaving != page && m_tabs->holds(leaving))
        stopRepeatSend(leaving);
    m_tabs->show(page);
    // The forced sync reloads the sidebar for the new page even when its target looks unchanged.
    syncParameterPane(true);
    // The toggle, not the wish it remembers: a narrow window keeps its
    // floating sidebar closed until the user opens it.
    m_dock->followToggle();
    updateStatus();
    if (m_root)
        setWindowTitle(m_tabs->bar()->tabText(index) + QStringLiteral(" · Varnelle"));
}

void Window::showPane(Pane* page)
{
    // Works on the page's owning window, which may not be this one. It selects the tab, restores a
    // minimised window, and raises and focuses it.
    Window* owner = page ? windowOf(page) : nullptr;
    if (!owner)
        return;
    const int index = owner->m_tabs->indexOf(page);
    if (index < 0)
        return;
    owner->m_tabs->bar()->setCurrentIndex(index);
    owner->activate(index);
    if (owner->isMinimized())
        owner->showNormal();
    owner->raise();
    owner->activateWindow();
}

SessionPage* Window::findPane(Channel* channel)
{
    if (!channel)
        return nullptr;
    // Searches all windows and returns the first match in allWindows order.
    for (const Window* window : allWindows()) {
        for (Pane* page : window->pages()) {
            if (SessionPage* session = page->asSession(); session && session->channel() == channel)
                return session;
        }
    }
    return nullptr;
}

QList<Pane*> Window::pagesOf(Channel* channel) const
{
    // Unlike findPane, this also collects control pages: any page whose channel() is this one.
    QList<Pane*> found;
    if (!channel)
        return found;
    for (const Window* window : allWindows()) {
        for (Pane* page : window->pages()) {
            if (page->channel() == channel)
                found.append(page);
        }
    }
    return found;
}

QJsonArray& Window::templates()
{
    return m_workspace->templates();
}

void Window::pageRetitled(Pane* page)
{
    const int index = m_tabs->indexOf(page);
    // A tab that is not found, or an empty title, leaves the tab text unchanged.
    if (index < 0 || page->title().isEmpty())
        return;
    m_tabs->bar()->setTabText(index, page->title());
    adjustTabs();
}

void Window::sourceChosen(Pane* page)
{
    if (current() == page)
        syncParameterPane(true);
    updateStatus();
}

void Window::sessionRestored(const QJsonObject& page, Channel* channel)
{
    // Without a channel, the key comes from the workspace's connection setting.
    const QString key = channel ? channel->config().key()
                                : Config::fromJson(m_workspace->settings().value(QStringLiteral("connection")).toObject()).key();
    restoreInstruments(page, key);
}

void Window::returnMemoryWhenReleased(Pane* page)
{
    // One collaborator for every window, so that pages closed in several
    // windows at once still come to one return.
    MemoryReturn* memory = rootWindow()->ui->memoryReturn;
    // Without a memory-return collaborator, neither the memory links nor the relayout link is
    // made.
    if (!memory)
        return;
    connect(page, &QObject::destroyed, memory, &MemoryReturn::request, Qt::UniqueConnection);
    if (const SessionPage* session = page->asSession()) {
        connect(session->terminalView(), &TerminalView::historyReleased, memory, &MemoryReturn::request,
                Qt::UniqueConnection);
        connect(session->logView(), &LogView::relaid, memory, &MemoryReturn::request, Qt::UniqueConnection);
    }
    // Each page closed starts the wait again: closing many in a row is laid
    // out afresh once, after the last.
    if (QTimer* relay = rootWindow()->ui->relayLogs)
        connect(page, &QObject::destroyed, relay, qOverload<>(&QTimer::start), Qt::UniqueConnection);
}

void Window::relayShownLogs()
{
    // Asks every session page's log view, in every window, to lay out afresh.
    for (Window* each : allWindows()) {
        for (Pane* page : each->pages()) {
            if (const SessionPage* session = page->asSession())
                session->logView()->relayAfresh();
        }
    }
}

QIcon Window::instrumentIcon(const ControlPage* page)
{
    const QString name = instrumentIconName(page->kind());
    const QColor muted = look().theme.muted;
    // Requested under a key of icon name plus muted colour, so a theme with another muted colour
    // asks for a different icon.
    return m_tabs->icon(name + QLatin1Char(' ') + muted.name(QColor::HexArgb), [&] { return icon(name, muted, 20); });
}

void Window::closeTab(int index)
{
    Pane* page = m_tabs->pageAt(index);
    if (!page)
        return;
    // A bound session page is not removed here. The channel is removed from the engine, and
    // dropUnregisteredPages later takes out pages whose channel the engine no longer lists.
    if (Channel* bound = page->channel(); bound && !page->isControl()) {
        // A failed twin of a live channel leaves the key's entry to the live one.
        const QString key = bound->config().key();
        // The page's settings are kept under the key only if the bound channel is the one
        // liveChannel returns for it.
        if (m_engine->liveChannel(key, bound) == bound)
            m_workspace->keepView(key, page->settings());
        m_engine->remove(bound->id());
        return;
    }
    m_tabs->take(page);
    page->deleteLater();
    tickSoon();
    m_tabs->clearCurrent();
    m_sidebar->forget(page);
    // An emptied window gets a new session page, so it always has a tab.
    if (!pages().isEmpty())
        activate(m_tabs->bar()->currentIndex());
    else
        attachPane(new SessionPage(this, this));
    adjustTabs();
}

void Window::adjustTabs()
{
    // The width is the header width minus 120 when m_root is set, or minus 80 otherwise, but never
    // below 64. A 150 px header with m_root set gives 64.
    if (m_tabs)
        m_tabs->fit(std::max(64, ui->tabHeader->width() - (m_root ? 120 : 80)));
}

void Window::tabMenu(const QPoint& position)
{
    Pane* page = m_tabs->pageAt(m_tabs->bar()->tabAt(position));
    // No menu opens when the click is not on a page's tab.
    if (!page)
        return;
    const QPointer<Pane> guarded(page);
    const QPointer<SessionPage> session = page->asSession();
    // Indices are looked up when an entry is chosen: tabs may move meanwhile.
    const auto indexOf = [this, guarded]() { return guarded ? m_tabs->indexOf(guarded) : -1; };

    QMenu menu(this);
    menu.setObjectName(QStringLiteral("tabMenu"));
    QAction* rename = menu.addAction(QStringLiteral("重命名标签\tF2"));
    rename->setObjectName(QStringLiteral("renameTab"));
    connect(rename, &QAction::triggered, this, [this, indexOf]() {
        // Renaming starts on a zero timer, after menu.exec has returned, and looks up the index at
        // that point.
        QTimer::singleShot(0, this, [this, indexOf]() {
            if (const int index = indexOf(); index >= 0)
                beginTabRename(index);
        });
    });
    menu.addSeparator();
    // Connection entries appear only for a session page bound to a channel. Disconnect is enabled
    // only while it is active, and reconnect only while it is not.
    if (session && session->channel()) {
        const QPointer<Channel> channel = session->channel();
        const bool active = channel->isActive();
        QAction* stop = menu.addAction(QStringLiteral("断开连接"));
        stop->setEnabled(active);
        connect(stop, &QAction::triggered, this, [channel, guarded]() {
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
        connect(menu.addAction(QStringLiteral("导出日志…")), &QAction::triggered, this, [session]() {
            if (session)
                session->exportLog();
        });
    }
    if (session) {
        connect(menu.addAction(QStringLiteral("清空显示")), &QAction::triggered, this, [session]() {
            if (session)
                session->clearView();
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
    // exec blocks until the menu closes; every handler re-checks its QPointer before acting.
    menu.exec(m_tabs->bar()->mapToGlobal(position));
}

void Window::renameConnection(Channel* channel)
{
    const QPointer<Channel> guarded(channel);
    if (!guarded)
        return;
    bool accepted = false;
    const QString text = QInputDialog::getText(this, QStringLiteral("重命名连接"), QStringLiteral("名称"),
                                               QLineEdit::Normal, guarded->name(), &accepted)
                             .trimmed();
    // Cancelling, an empty trimmed name, or a channel deleted while the dialog was open changes
    // nothing.
    if (!accepted || text.isEmpty() || !guarded)
        return;
    guarded->rename(text);
    // Only the name field follows: the rest of the form may hold edits the
    // user has not applied yet.
    if (current() && current()->channel() == guarded)
        m_sidebar->showName(text);
    syncConnections();
}

void Window::dockAfterMove(const QPoint& globalPos)
{
    // Acts only when m_root is set. It finds the first other window whose tab bar lies under the
    // release point.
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
        // Set first, so transferPane neither activates a remaining page nor makes a new one, and
        // syncConnections here is skipped while the window empties.
        m_closing = true;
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
        // Ignored when cancelled, when the page is gone, or when it has moved to another window.
        if (!accepted || !guarded || guarded->host() != this)
            return;
        const QString title = editor->text().trimmed();
        const int at = m_tabs->indexOf(guarded);
        if (title.isEmpty() || at < 0)
            return;
        guarded->setTitle(title);
        m_tabs->bar()->setTabText(at, title);
        if (m_root && current() == guarded)
            setWindowTitle(title + QStringLiteral(" · Varnelle"));
        // After the title is set, the connections resync, the tabs refit and the settings are
        // saved.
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
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("newPageMenu"));
    QAction* receive = menu->addAction(icon(QStringLiteral("lightning"), look().theme.text, 20),
                                       QStringLiteral("新建收发页面"));
    receive->setObjectName(QStringLiteral("newReceivePage"));
    // The menu is parented to the window.
    connect(receive, &QAction::triggered, this, [this]() { newConnection(); });
    QAction* playback = menu->addAction(icon(QStringLiteral("play"), look().theme.text, 20),
                                        QStringLiteral("回放记录…"));
    playback->setObjectName(QStringLiteral("newPlaybackPage"));
    connect(playback, &QAction::triggered, this, &Window::choosePlayback);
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
            // Instrument entries take the current page's channel as their source and are brought
            // to the front.
            Channel* channel = current() ? current()->channel() : nullptr;
            newInstrument(name, channel, true, QString());
        });
    }
    return menu;
}

void Window::transferPane(Pane* page, Window* target)
{
    if (!page || !target || target == this || !m_tabs->holds(page))
        return;
    // An unbound current session page first stores the sidebar form as its config, so typed
    // settings move with it. A form that throws leaves the old config.
    if (page == current() && !page->isControl() && !page->channel()) {
        try {
            page->setConfig(form());
        } catch (const std::exception&) {
            // The page keeps the settings it had.
        }
    }
    stopRepeatSend(page);
    m_tabs->take(page);
    m_sidebar->forget(page);

    // attachPane in the target brings the page to the front there.
    target->attachPane(page);
    // Unless this window is closing, it activates its new current page, or makes a fresh one when
    // empty.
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
    // The new window shares the engine, server and workspace path, and gets the root window as its
    // last argument.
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
    // Placed so that the cursor sits 100 px right of and 14 px below the window's corner.
    torn->move(globalPos - QPoint(100, 14));
    torn->show();
    torn->raise();
    torn->activateWindow();
    // When systemMove is true, the drag is handed on through beginNativeMove.
    if (systemMove)
        beginNativeMove(torn);
    return torn;
}

} // namespace vn
