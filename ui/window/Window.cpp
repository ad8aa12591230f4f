#include "ui/window/Window.h"

#include "core/Channel.h"
#include "core/ConnectionKinds.h"
#include "core/Engine.h"
#include "core/Version.h"
#include "core/ssh/SshAuthSession.h"
#include "mcp/McpServer.h"
#include "mcp/ProtocolAccess.h"
#include "platform/ProcessAge.h"
#include "ui/kit/BackgroundSurface.h"
#include "ui/kit/Combo.h"
#include "ui/kit/ConnectionBar.h"
#include "ui/kit/DetachableTabs.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/MoveEndWatcher.h"
#include "ui/kit/Role.h"
#include "ui/kit/StatusLed.h"
#include "ui/kit/WindowChrome.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/PageMigration.h"
#include "ui/pages/SessionPage.h"
#include "ui/pages/WaveFormatHelp.h"
#include "ui/ssh/SshDialogs.h"
#include "ui/update/InstallerLaunch.h"
#include "ui/update/UpdateDialog.h"
#include "ui/update/UpdateService.h"
#include "ui/views/FontWarmup.h"
#include "ui/window/AiActivity.h"
#include "ui/window/ConnectionForm.h"
#include "ui/window/ConnectionSidebar.h"
#include "ui/window/FirstFrame.h"
#include "ui/window/McpBridge.h"
#include "ui/window/MemoryReturn.h"
#include "ui/window/PageTabs.h"
#include "ui/window/ParameterGrip.h"
#include "ui/window/PortPoll.h"
#include "ui/window/PortText.h"
#include "core/ssh/SshConfigWatch.h"
#include "ui/window/SettingsDialog.h"
#include "ui/window/SidebarDock.h"
#include "ui/window/StartupNotice.h"
#include "ui/window/StatusLine.h"
#include "ui/window/StatusText.h"
#include "ui/window/TabHeader.h"
#include "ui/window/TickPace.h"
#include "ui/window/UpdateChecks.h"
#include "ui/window/WindowLimits.h"
#include "ui/window/WindowLook.h"
#include "ui/window/WindowRail.h"
#include "ui/window/WindowStatus.h"
#include "ui/window/WindowWidgets.h"
#include "ui/window/Workspace.h"
#include "ui/window/WorkspaceFile.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QStatusBar>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace vn {

Window::Window(Engine* engineIn, McpServer* serverIn, const QString& path, Window* rootIn)
    : QMainWindow(rootIn, Qt::Window)
    , m_root(rootIn)
    , m_engine(engineIn)
    , m_server(serverIn)
    , ui(std::make_unique<Widgets>())
{
    installWindowChrome();

    // The window list, the root first.
    rootWindow()->m_windows.append(QPointer<Window>(this));

    setWindowTitle(QStringLiteral("Varnelle · Native ") + QString::fromLatin1(Version));
    // The chrome's icon from the start: the native window is made with it,
    // rather than with a drawing whose sizes the display asks to be drawn.
    setWindowIcon(windowChromeIcon());
    setFont(Theme::interfaceFont());
    setMinimumSize(MinimumWindowSize);
    const QScreen* screen = QGuiApplication::primaryScreen();
    resize(1400, screen ? std::min(960, screen->availableGeometry().height()) : 960);

    const int sidebarWidth = m_root ? joinRoot() : openWorkspace(path);
    buildLayout(sidebarWidth);
    if (!m_root)
        startRootServices();
    openPages();

    connect(m_engine, &Engine::channelsChanged, this, &Window::syncConnections);

    startTimers();

    if (auto* port = findChild<QWidget*>(QStringLiteral("serialPort")))
        port->setFocus();

    if (!m_root) {
        installMcpUi();
        awaitFirstFrame();
    }
}

int Window::joinRoot()
{
    setAttribute(Qt::WA_DeleteOnClose);
    m_workspace = m_root->m_workspace;
    m_ports = m_root->m_ports;
    m_sshConfig = m_root->m_sshConfig;
    m_look = m_root->m_look;
    return m_root->m_dock->width();
}

int Window::openWorkspace(const QString& path)
{
    // Anything missing or malformed in the workspace file takes its default.
    m_workspace = new Workspace(path, m_engine, m_server, this);
    m_ports = new PortPoll(m_engine, this);
    // The SSH host list is there before the first page loads its connection
    // when the configuration is quick to read; a larger one is read off the
    // window's thread and listed when it comes.
    m_sshConfig = new SshConfigWatch(this);
    m_sshConfig->setObjectName(QStringLiteral("sshConfigWatch"));
    m_sshConfig->readNow();
    m_bridge = new McpBridge(this, m_server);
    if (const QString notice = m_workspace->start(QDateTime::currentDateTime()); !notice.isEmpty())
        new StartupNotice(this, QStringLiteral("工作区文件无法读取"), notice);
    const QJsonObject& settings = m_workspace->settings();
    const QJsonObject appearance = settings.value(QStringLiteral("appearance")).toObject();
    const WorkspaceAppearance fileLook = readAppearance(appearance);
    m_look = new WindowLook(this);
    m_look->load(fileLook, appearance, path);
    // The style draws every widget in the saved theme from the first.
    applyKitTheme(m_look->look().theme);
    // Every channel's SSH questions reach the root window through the engine.
    connect(m_engine, &Engine::sshPromptRequested, this,
            [this](SshAuthPrompt* prompt) { showSshAuthPrompt(prompt, this, look().theme); });
    m_engine->allowAiControl = settings.value(QStringLiteral("allow_ai_control")).toBool(false);
    m_engine->setRecordingSettings(RecordingSettings::fromWorkspace(settings));
    // A connection an agent opens gets its page a turn later: it records as
    // that page will, by its saved settings or as new pages do.
    m_engine->setRecordsNewChannel([workspace = QPointer<Workspace>(m_workspace), engine = m_engine](const Config& config) {
        const QJsonValue saved = workspace ? workspace->view(config.key()).value(QStringLiteral("record_to_file"))
                                           : QJsonValue();
        return saved.isBool() ? saved.toBool() : engine->recordingSettings().recordNewPages;
    });
    const QJsonObject protocols = settings.value(QStringLiteral("mcp_protocols")).toObject();
    for (const QString& protocol : protocolSwitchKeys())
        m_server->setProtocolEnabled(protocol, protocols.value(protocol).toBool(true));
    return fileLook.parameterWidth;
}

void Window::startRootServices()
{
    // The pool's threads (the SSH configuration's looks, filter trials, the
    // agents' configuration check) sleep until given work: an idle one no
    // longer wakes after 30 s to end, only to be made again for the next.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    connect(ui->status, &StatusLine::updateRequested, this, &Window::openUpdateDialog);
    ui->memoryReturn = new MemoryReturn(this);
    ui->relayLogs = new QTimer(this);
    ui->relayLogs->setObjectName(QStringLiteral("relayLogs"));
    ui->relayLogs->setSingleShot(true);
    ui->relayLogs->setInterval(RelayLogsAfterMs);
    connect(ui->relayLogs, &QTimer::timeout, this, &Window::relayShownLogs);
    connect(m_workspace, &Workspace::saveDue, this, &Window::saveSettings);
    // Said as what it means to the user: the workspace on disk is the old one.
    connect(m_workspace, &Workspace::writeFailed, this,
            [this](const QString& reason) { error(QStringLiteral("工作区设置未保存：") + reason); });
}

void Window::openPages()
{
    SessionPage* first = newConnection();
    Config saved = Config::fromJson(m_workspace->settings().value(QStringLiteral("connection")).toObject());
    if (saved.port == QLatin1String("loop://"))
        saved.port = QStringLiteral("NULL");
    first->setConfig(saved);
    loadForm(saved);

    if (!m_root)
        restoreWorkspace(first);

    if (const int index = m_tabs->indexOf(first); index >= 0)
        m_tabs->bar()->setCurrentIndex(index);
    activate(m_tabs->bar()->currentIndex());
    applyLocalTheme(look().theme.dark);
}

Window::~Window()
{
    if (!m_root) {
        // A change waiting for its write is not lost with a window that goes
        // without being closed.
        if (m_workspace->savePending())
            saveSettings();
        // The last write reaches the disk before the window's children go.
        m_workspace->finish();
    }
    // Children die after the members they report to; silence them first.
    m_closing = true;
    if (!m_root) {
        // Torn-off windows are children of this one that Qt would delete
        // after the shared collaborators they hold; they go first.
        for (Window* other : allWindows()) {
            if (other != this)
                delete other;
        }
    }
    if (m_tabs)
        m_tabs->bar()->blockSignals(true);
    delete ui->updateService;
    delete takeCentralWidget();
}

void Window::buildLayout(int sidebarWidth)
{
    ui->surface = new BackgroundSurface;
    ui->surface->setObjectName(QStringLiteral("root"));
    setRole(ui->surface, Role::WindowSurface);
    // The root surface paints the window background for the whole window, so it
    // joins the caption strip without a seam.
    ui->surface->caption = true;
    setCentralWidget(ui->surface);
    auto* row = new QHBoxLayout(ui->surface);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* rail = new WindowRail(ui->surface);
    ui->rail = rail;
    ui->sidebarToggle = rail->sidebarToggle;
    ui->settingsButton = rail->settingsButton;
    row->addWidget(rail);

    ui->sidebar = new QFrame;
    ui->sidebar->setObjectName(QStringLiteral("sidebar"));
    setRole(ui->sidebar, Role::Sidebar);
    ui->sidebar->setMinimumWidth(200);
    ui->sidebar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ui->sidebar->setAutoFillBackground(false);
    ui->sidebarLayout = new QVBoxLayout(ui->sidebar);
    ui->sidebarLayout->setContentsMargins(16, 16, 16, 16);
    ui->sidebarLayout->setSpacing(12);
    buildSidebar();

    m_dock = new SidebarDock(this, rail, ui->sidebarToggle, ui->sidebar, m_look, sidebarWidth);
    row->addWidget(m_dock->scroll());
    row->addWidget(m_dock->grip());

    ui->content = new QWidget(ui->surface);
    ui->content->setObjectName(QStringLiteral("workspace"));
    setRole(ui->content, Role::Workspace);
    auto* column = new QVBoxLayout(ui->content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new TabHeader(m_root != nullptr, ui->content);
    ui->tabHeader = header;
    ui->newPage = header->newPage;
    ui->dock = header->dock;
    connect(header, &TabHeader::resized, this, [this]() {
        adjustTabs();
        positionAiToast();
    });
    column->addWidget(header);
    auto* stack = new QStackedWidget(ui->content);
    stack->setObjectName(QStringLiteral("pageStack"));
    column->addWidget(stack, 1);
    m_tabs = new PageTabs(header->tabs, stack, this);
    row->addWidget(ui->content, 1);

    ui->status = new StatusLine(statusBar(), m_root == nullptr);
    m_status = new WindowStatus(m_sidebar->controls(), ui->status, m_server, this);
    m_activity = new AiActivity(ui->content, ui->tabHeader, ui->status, this);

    connectLayout();
}

void Window::buildSidebar()
{
    m_sidebar = new ConnectionSidebar(m_engine, m_look, m_sshConfig, ui->sidebar, ui->sidebarLayout, this);
    connect(m_sidebar, &ConnectionSidebar::connectRequested, this, &Window::connectionAction);
    connect(m_sidebar, &ConnectionSidebar::changed, this, &Window::updateStatus);
    connect(m_sidebar, &ConnectionSidebar::portPicked, this, &Window::refreshPorts);
    connect(m_sidebar, &ConnectionSidebar::renamed, this, &Window::syncConnections);
    connect(m_sidebar, &ConnectionSidebar::serialApplied, this, [this](int rate) {
        for (Window* window : allWindows())
            window->syncParameterPane(false);
        statusBar()->showMessage(QStringLiteral("驱动已确认波特率：%1 bps").arg(rate), 4000);
    });
    connect(m_sidebar, &ConnectionSidebar::failed, this, &Window::error);
    connect(m_sidebar, &ConnectionSidebar::notice, this,
            [this](const QString& message, int ms) { statusBar()->showMessage(message, ms); });
}

void Window::connectLayout()
{
    connect(ui->sidebarToggle, &IconButton::toggled, this,
            [this](bool on) { m_dock->toggled(on, current() != nullptr); });
    connect(ui->sidebarToggle, &IconButton::toggled, this,
            [this]() { QTimer::singleShot(0, this, &Window::adjustTabs); });
    connect(ui->settingsButton, &IconButton::clicked, this, &Window::openSettings);
    connect(m_dock->grip(), &ParameterGrip::widthRequested, this, &Window::resizeParameters);
    connect(m_dock->grip(), &ParameterGrip::settled, this, &Window::saveSettings);
    connect(m_dock, &SidebarDock::arranged, this, [this](bool wide) {
        if (ui->status) {
            ui->status->want(ui->status->mcp, wide);
            ui->status->message->setMaximumWidth(std::max(80, width() - (wide ? 210 : 70)));
        }
        QTimer::singleShot(0, this, &Window::adjustTabs);
    });

    m_tabs->bar()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tabs->bar(), &QTabBar::customContextMenuRequested, this, &Window::tabMenu);
    connect(m_tabs->bar(), &QTabBar::currentChanged, this, &Window::activate);
    connect(m_tabs->bar(), &QTabBar::tabCloseRequested, this, &Window::closeTab);
    connect(m_tabs->bar(), &QTabBar::tabMoved, this, [this]() { activate(m_tabs->bar()->currentIndex()); });
    connect(m_tabs, &PageTabs::closeRequested, this, [this](Pane* page) { closeTab(m_tabs->indexOf(page)); });
    connect(m_tabs->bar(), &TearTabBar::tearRequested, this,
            [this](int index, const QPoint& globalPos) { detachConnection(index, globalPos, true); });
    connect(ui->newPage, &IconButton::clicked, this, [this]() {
        QMenu* menu = newPageMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(ui->newPage->mapToGlobal(QPoint(0, ui->newPage->height() + 4)));
    });
    if (ui->dock)
        connect(ui->dock, &IconButton::clicked, this, &QWidget::close);

    connect(m_activity, &AiActivity::detailRequested, this, &Window::showAuditDetail);
    connect(m_activity, &AiActivity::allRequested, this, &Window::openAiAudit);

    auto* rename = new QShortcut(QKeySequence(Qt::Key_F2), this);
    rename->setObjectName(QStringLiteral("renameCurrentTab"));
    connect(rename, &QShortcut::activated, this, [this]() {
        if (!m_tabs->bar()->findChild<QLineEdit*>(QStringLiteral("tabTitleEditor")))
            beginTabRename(m_tabs->bar()->currentIndex());
    });
}

void Window::restoreWorkspace(SessionPage* first)
{
    const QJsonObject& settings = m_workspace->settings();
    first->restore(settings.value(QStringLiteral("appearance")).toObject());
    const QJsonObject views = settings.value(QStringLiteral("views")).toObject();
    for (auto it = views.constBegin(); it != views.constEnd(); ++it)
        restoreInstruments(it.value().toObject(), it.key());
    const QJsonArray controls = migrateInstrumentPages(settings.value(QStringLiteral("widget_pages")).toArray());
    // From here on the workspace counts as one that keeps its control pages on
    // their own, so pages restored later never convert older settings again. An
    // older file lacks the key: it is stored as null, since inserting the
    // undefined value that value() gives for it would remove the key instead.
    if (!settings.contains(QStringLiteral("widget_pages")))
        m_workspace->keep(QStringLiteral("widget_pages"), QJsonValue(QJsonValue::Null));
    for (const QJsonValue& value : controls) {
        const QJsonObject object = value.toObject();
        if (ControlPage* page = newInstrument(object.value(QStringLiteral("kind")).toString(), nullptr, false,
                                       object.value(QStringLiteral("source_key")).toString()))
            page->restore(object);
    }
}

void Window::startTimers()
{
    m_pace = new TickPace(this);
    ui->tickTimer = m_pace->timer();
    connect(ui->tickTimer, &QTimer::timeout, this, &Window::tick);
    m_pace->start();
    // What may give a sleeping tick work: the journal grows (every change
    // of a channel's state, its bytes), a channel's script results come, the
    // channels change, an agent called. The user's input the pace hears
    // itself; pages and the window ask through wakeTick(). A call wakes it
    // through the record as the server keeps it: the record made an object
    // (toolCalled) costs a quarter of a status call, and nothing here reads it.
    connect(m_engine, &Engine::awaitedEventAdded, this, &Window::wakeTick);
    connect(m_engine, &Engine::eventAdded, this, &Window::wakeTick);
    connect(m_engine, &Engine::channelsChanged, this, &Window::wakeTick);
    connect(m_server, &McpServer::callRecorded, this, &Window::wakeTick);
    // The status line's MCP label follows the server.
    connect(m_server, &McpServer::portChanged, this, &Window::wakeTick);
    connect(m_server, &McpServer::protocolAccessChanged, this, &Window::wakeTick);
    connect(m_server, &McpServer::refusalNoted, this, &Window::wakeTick);

    // One port poll for the whole process: the root window's fills every
    // window's port box.
    connect(m_ports, &PortPoll::listed, this, [this](const QJsonArray& ports) {
        if (!m_closing)
            showPorts(ports);
    });
    if (m_root) {
        refreshPorts();
        auto* moves = new MoveEndWatcher(this);
        moves->setObjectName(QStringLiteral("moveEndWatcher"));
        connect(moves, &MoveEndWatcher::moveEnded, this, &Window::dockAfterMove);
    }
}

void Window::wakeTick()
{
    ++m_wakes;
    // What woke the tick may show in the status without a journal event
    // (a script's frames, the server's state): the next tick shows it again.
    m_statusDue = true;
    if (!m_pace || !m_pace->asleep())
        return;
    reading.wake();
    m_pace->wake();
}

bool Window::animating() const
{
    for (const Pane* page : pages()) {
        if (const Channel* live = page->channel(); live && live->transferActive())
            return true;
    }
    return false;
}

void Window::awaitFirstFrame()
{
    // The pages' fonts meet the rare scripts after the frame, not before it.
    FontWarmup::hold(true);
    QTimer::singleShot(0, this, [this] {
        if (!isVisible())
            startAfterFirstFrame();
        else
            QTimer::singleShot(1000, this, &Window::startAfterFirstFrame);
    });
}

void Window::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_root || m_watchingFirstFrame || m_firstFrame || !windowHandle())
        return;
    m_watchingFirstFrame = true;
    FirstFrame::watch(windowHandle(), [this] {
        m_firstFrame = FirstFrameTime{std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count(),
                                      platform::processAgeNanos()};
        Q_EMIT firstFramePainted();
        startAfterFirstFrame();
    });
}

void Window::startAfterFirstFrame()
{
    if (m_startedAfterFrame || m_closing)
        return;
    m_startedAfterFrame = true;
    FontWarmup::hold(false);
    refreshPorts();
    m_ports->start();
    // A change of the files starts a look off the window's thread; every
    // window's sidebar hears of what it read.
    m_sshConfig->watchChanges();
    ui->updateService = new UpdateService(this);
    ui->updateService->setObjectName(QStringLiteral("updateService"));
    ui->updateService->setAutomaticChecks(userWantsUpdateChecks(m_workspace->settings()));
    ui->status->follow(ui->updateService);
    // Previews, screenshots and tests must not reach the network.
    if (updateChecksAllowed(QGuiApplication::platformName(), QCoreApplication::arguments()))
        scheduleUpdateChecks(ui->updateService);
}

void Window::tick()
{
    const TickMeter::Scope timing(tickMeter);
    bool working = reading.read(pages(), m_engine->journal().lastSeq());
    // The status shows the pages' channels, every change of which (state,
    // error, bytes both ways) the journal records; what else it shows follows
    // its own signals, and the port list brings all of it up to date when
    // the devices change. An idle window so leaves its status widgets alone.
    SessionPage* edited = m_sidebar->page();
    const WindowStatus::Seen seen{m_engine->journal().lastSeq(),
                                  current(),
                                  edited,
                                  current() ? current()->channel() : nullptr,
                                  edited ? edited->channel() : nullptr,
                                  pages().size(),
                                  busy()};
    // The status also follows the form the user fills in, and what woke the tick.
    const bool touched = m_pace->takeTouch();
    const bool due = std::exchange(m_statusDue, false) || touched;
    if (m_status->changedSince(seen)) {
        updateStatus();
        working = true;
    } else if (due) {
        updateStatus();
    }
    if (m_activity->refreshTables(qobject_cast<SettingsDialog*>(ui->settingsDialog.data()), m_engine, m_server,
                                  m_wakes))
        working = true;
    // What a tick ran for may have let go of memory nobody announced.
    if (MemoryReturn* memory = rootWindow()->ui->memoryReturn)
        memory->wake();
    // A tick that found nothing lets the window's thread sleep until
    // something happens (TickPace).
    m_pace->ran(working || busy() || animating());
    // Asleep, the window hears of the next event whoever journals it.
    if (m_pace->asleep())
        m_engine->wakeOnNextEvent();
}

void Window::saveSettings()
{
    Window* top = rootWindow();
    if (top != this) {
        top->saveSettings();
        return;
    }
    WorkspaceState state;
    for (Window* each : allWindows()) {
        state.pages.append(each->pages());
        if (const QDialog* dialog = each->settingsDialog(); dialog && dialog->isVisible())
            state.dialogGeometry = QString::fromLatin1(dialog->saveGeometry().toBase64());
    }
    state.front = current();
    state.sidebarEdits = m_sidebar->page() != nullptr;
    if (state.sidebarEdits) {
        try {
            state.form = form().json();
        } catch (const std::exception&) {
            // A half-typed field keeps the connection last written.
        }
    }
    state.look = &look();
    state.parameterWidth = m_dock->width();
    m_workspace->write(state);
}

void Window::saveSettingsNow()
{
    saveSettings();
    m_workspace->finish();
}

void Window::updateStatus()
{
    if (!current() || busy())
        return;
    // A typed device path is watched for, so that its note ("设备不存在")
    // goes as soon as the device is there, wherever its link lies.
    const ConnectionForm* form = m_sidebar->controls();
    const QString typed = form->fields().port->currentText();
    if (m_ports)
        m_ports->follow(this, connectionKind(form->kind()).isSerialPort() && isDevicePath(typed) ? typed : QString());
    m_status->show(current(), m_sidebar->page());
}

Window* Window::rootWindow()
{
    return m_root ? m_root : this;
}

const QList<QPointer<Window>>& Window::windows() const
{
    return (m_root ? m_root : this)->m_windows;
}

QList<Window*> Window::allWindows() const
{
    const Window* top = m_root ? m_root : this;
    QList<Window*> walk;
    for (const QPointer<Window>& each : std::as_const(top->m_windows)) {
        if (each)
            walk.append(each.data());
    }
    return walk;
}

QDialog* Window::settingsDialog() const
{
    return ui->settingsDialog;
}

const QList<Pane*>& Window::pages() const { return m_tabs->pages(); }
Pane* Window::current() const { return m_tabs->current(); }
ConnectionBar* Window::tabs() const { return m_tabs->bar(); }
QStackedWidget* Window::stack() const { return m_tabs->stack(); }

void Window::resizeParameters(int width)
{
    if (!centralWidget())
        return;
    const int taken = m_dock->fitted(width);
    for (Window* each : allWindows()) {
        each->m_dock->setWidth(taken);
        each->arrangeParameters();
    }
}

void Window::arrangeParameters()
{
    m_dock->arrange(current() != nullptr);
}
UpdateService* Window::updateService() const { return ui->updateService; }

bool Window::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
    if (event->type() == QEvent::Resize && m_tabs) {
        adjustTabs();
        arrangeParameters();
        positionAiToast();
    }
    return handled;
}

void Window::closeEvent(QCloseEvent* event)
{
    m_closing = true;
    m_pace->stop();
    if (!m_root) {
        m_ports->stop();
        m_sshConfig->stopWatching();
    }

    if (m_root) {
        if (!m_root->m_closing) {
            const QList<Pane*> moving = pages();
            for (Pane* page : moving)
                transferPane(page, m_root);
            m_root->raise();
        }
        m_root->m_windows.removeIf([this](const QPointer<Window>& window) { return window == this; });
        event->accept();
        return;
    }

    // The save comes first so the file keeps the user's AI-control choice.
    saveSettings();
    const QList<QPointer<Window>> others = m_windows;
    for (const QPointer<Window>& window : others) {
        if (window && window != this)
            window->close();
    }
    for (DetachableTabs* tabsWidget : findChildren<DetachableTabs*>())
        tabsWidget->restoreAll();
    m_engine->allowAiControl = false;
    std::vector<QPointer<Channel>> open;
    for (const auto& entry : m_engine->channels())
        open.emplace_back(entry.second);
    for (const QPointer<Channel>& channel : open) {
        if (channel)
            channel->close();
    }
    event->accept();
}

QString instrumentIconName(const QString& kind)
{
    if (kind == QLatin1String("waveform"))
        return QStringLiteral("wave");
    if (kind == QLatin1String("control"))
        return QStringLiteral("control");
    if (kind == QLatin1String("json"))
        return QStringLiteral("json");
    if (kind == QLatin1String("xml"))
        return QStringLiteral("xml");
    return QStringLiteral("widgets");
}

Pane* tabPane(ConnectionBar* bar, int index)
{
    if (!bar || index < 0 || index >= bar->count())
        return nullptr;
    return qobject_cast<Pane*>(bar->tabData(index).value<QObject*>());
}

Window* windowOf(const Pane* page)
{
    return page ? dynamic_cast<Window*>(page->host()) : nullptr;
}

int paneIndex(ConnectionBar* bar, Pane* page)
{
    if (!bar || !page)
        return -1;
    for (int index = 0; index < bar->count(); ++index) {
        if (tabPane(bar, index) == page)
            return index;
    }
    return -1;
}

void Window::installMcpUi()
{
    m_bridge->install();
    connect(m_bridge, &McpBridge::agentChecksStored, this, &Window::updateStatus);
}

void Window::checkAgentEndpoints()
{
    if (m_bridge)
        m_bridge->checkAgentEndpoints();
}

void Window::openSettings()
{
    rootWindow()->checkAgentEndpoints();
    wakeTick();
    if (!ui->settingsDialog)
        ui->settingsDialog = new SettingsDialog(this);
    QDialog* dialog = ui->settingsDialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void Window::openAiAudit()
{
    openSettings();
    if (auto* dialog = qobject_cast<SettingsDialog*>(ui->settingsDialog.data()))
        dialog->showCallLog();
}

void Window::waveHelp()
{
    WaveFormatHelp::show(rootWindow());
}

void Window::showAiActivity(const QJsonObject& record)
{
    m_activity->show(record);
}

void Window::showAiCall(const ToolCallRecord& record)
{
    m_activity->show(record);
}

void Window::positionAiToast()
{
    if (m_activity)
        m_activity->position();
}

void Window::showAuditDetail(const QJsonObject& record)
{
    // Over the call log when that is what the user is looking at; the dialog
    // is kept hidden between openings and is no parent to show a detail over.
    QWidget* parent = this;
    if (ui->settingsDialog && ui->settingsDialog->isVisible())
        parent = ui->settingsDialog;
    AiActivity::showDetail(record, parent);
}

void Window::openUpdateDialog()
{
    if (!ui->updateService)
        return;
    if (!ui->updateDialog) {
        ui->updateDialog = new UpdateDialog(ui->updateService, this);
        connect(ui->updateDialog, &UpdateDialog::installRequested, this, &Window::installUpdate);
    }
    ui->updateDialog->refresh();
    ui->updateDialog->showNormal();
    ui->updateDialog->raise();
    ui->updateDialog->activateWindow();
}

void Window::installUpdate(const QString& path)
{
    switch (handOverPackage(path)) {
    case HandOver::Started:
        // The program closes once the installer has the package, so it can replace us.
        QApplication::closeAllWindows();
        return;
    case HandOver::NoInstaller: {
        // The user installs it from a terminal; the program keeps running meanwhile.
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("安装更新"),
                                    QStringLiteral("没有找到可以安装软件包的桌面程序（GNOME 软件或 KDE Discover）。"
                                                   "请在终端中运行下面的命令安装更新，完成后重新启动瓦内勒："),
                                    QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("updateInstallCommand"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setTextFormat(Qt::PlainText);
        box->setInformativeText(installCommand(path));
        // The command is there to be copied; a path is never read as markup.
        if (auto* command = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            command->setTextFormat(Qt::PlainText);
            command->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        }
        box->open();
        return;
    }
    case HandOver::Failed:
        break;
    }
    statusBar()->showMessage(QStringLiteral("无法启动更新安装程序"), 10000);
}

} // namespace vn
