#pragma once

#include "core/Config.h"
#include "ui/kit/Look.h"
#include "ui/pages/PageHost.h"
#include "ui/window/ReadingBudget.h"
#include "ui/window/TickMeter.h"

#include <QIcon>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QDialog;
class QMenu;
class QStackedWidget;

namespace vn {

class AiActivity;
class Channel;
class ConnectionBar;
class ControlPage;
class ConnectionSidebar;
class Engine;
class McpBridge;
class McpServer;
class PageTabs;
class Pane;
class PortPoll;
class SessionPage;
class SshConfigWatch;
class SidebarDock;
class TickPace;
class ToolCallRecord;
class UpdateService;
class WindowLook;
class WindowStatus;
class Workspace;

// Every top-level window of the program. The one start-up creates (no root)
// is the root window: it owns what all windows share (the Workspace, the
// PortPoll, the WindowLook), the McpBridge, the update service and the list
// of all windows. Torn-off windows are its Qt children, hold its shared
// collaborators, and delete themselves on close.
//
// A window is composed of collaborators, each owning its state: PageTabs (its
// pages and their tabs), ConnectionSidebar (the connection form and the page
// it edits), SidebarDock (where that sidebar sits), WindowStatus (the state it
// shows), AiActivity (the agents' calls), ReadingBudget (what the tick reads).
// The window builds them, wires them together and runs the operations that
// span several: making, moving and closing pages, connecting, the tick.
// Pages reach it through PageHost only.
//
// Its own code: Window.cpp (building, wiring, the tick, closing, dialogs),
// WindowPages.cpp (pages and tabs), WindowConnections.cpp (connecting and the
// sidebar's page), WindowTheme.cpp (the shared look applied to every window).
class Window : public QMainWindow, public PageHost {
    Q_OBJECT
public:
    Window(Engine* engine, McpServer* server, const QString& settingsPath, Window* root);
    ~Window() override;

    // --- Composition ----------------------------------------------------------
    Engine* engine() const override { return m_engine; }
    McpServer* server() const { return m_server; }
    // The root window (the one start-up made), this one when it is the root.
    Window* rootWindow();
    // The root window's list of windows, itself first, then torn-off ones in
    // the order they opened; a closed window's entry reads null. allWindows()
    // is the open ones.
    const QList<QPointer<Window>>& windows() const;
    QList<Window*> allWindows() const;
    // Closing or docking back: the window no longer follows the engine.
    bool isClosing() const { return m_closing; }

    // The collaborators others reach: those every window shares (the root
    // window's), the root window's bridge to the MCP server (null in a
    // torn-off window), and this window's own.
    Workspace* workspace() const { return m_workspace; }
    PortPoll* portPoll() const { return m_ports; }
    WindowLook* windowLook() const { return m_look; }
    McpBridge* mcpBridge() const { return m_bridge; }
    ConnectionSidebar* sidebar() const { return m_sidebar; }
    SidebarDock* sidebarDock() const { return m_dock; }
    AiActivity* activity() const { return m_activity; }
    // Widgets others reach: the tab bar, the page stack, the settings dialog
    // (null until first opened) and the root window's update service.
    ConnectionBar* tabs() const;
    QStackedWidget* stack() const;
    QDialog* settingsDialog() const;
    UpdateService* updateService() const;

    // --- Workspace file -------------------------------------------------------
    // Takes the workspace as it is now and hands it to the workspace's writer.
    void saveSettings() override;
    // Saves and waits until the file is written, for readers of the file
    // that must see it at once.
    void saveSettingsNow();
    // The packet templates every page shares.
    QJsonArray& templates() override;

    // --- Theme and backgrounds (WindowTheme.cpp) --------------------------------
    const Look& look() const override;
    // Every window takes the palette (each restyles itself as
    // applyLocalTheme does), then every torn-off tab page.
    void applyTheme(bool dark);
    // Marks the root surface as showing a picture behind the window (the
    // style then draws the strips see-through) and repaints when that changed.
    void showWindowPicture();
    void setDataFont(const QFont& font) override;
    QWidget* backgroundSettingsPanel();
    void applyBackgrounds();

    // --- Connecting and the sidebar (WindowConnections.cpp) ---------------------
    // The session page the sidebar's form edits.
    SessionPage* sidebarPage() const;
    // True while the form is filled or the connect action opens a channel:
    // the window's tabs and state wait meanwhile.
    bool busy() const;
    // Holds the tabs and state as the connect action does while it opens a channel.
    void setBusy(bool on) { m_opening = on; }
    Config form() const;
    void loadForm(const Config& config);
    // Lists the ports once through the port poll, which tells the engine
    // which serial devices are gone and fills every window's port box.
    void refreshPorts();
    void syncParameterPane(bool force);
    // Sets the width of every window's sidebar, within what this one shows.
    void resizeParameters(int width);
    void arrangeParameters();
    void connectionAction();
    // Opens a recording's part (its .rec, or its .log) as a playback page in
    // this window and shows it; the parts after it play after it. Null, the
    // cause said in the status line, when it cannot be played.
    SessionPage* openPlayback(const QString& file) override;
    // Asks for a recording with a file dialog and opens it as above.
    void choosePlayback();
    void syncConnections();
    void updateStatus() override;
    void error(const QString& message) override;

    // --- Pages and tabs (WindowPages.cpp) -------------------------------------
    // The window's pages in the order they came, and the one shown (null
    // while none is).
    const QList<Pane*>& pages() const;
    Pane* current() const;
    // `inFront`: the new page becomes the current one; a page opened
    // behind the current one is not shown (nor laid out) until it is chosen.
    SessionPage* newConnection(bool inFront = true);
    ControlPage* newInstrument(const QString& kind, Channel* channel, bool select, const QString& sourceKey);
    void restoreInstruments(const QJsonObject& page, const QString& key);
    void activate(int index);
    void showPane(Pane* page);
    SessionPage* findPane(Channel* channel) override;
    void closeTab(int index);
    void tabMenu(const QPoint& position);
    void beginTabRename(int index);
    void adjustTabs();
    QMenu* newPageMenu();
    void transferPane(Pane* page, Window* target);
    Window* detachConnection(int index, const QPoint& globalPos, bool systemMove);
    // A torn-off window whose move ended over another window's tab bar moves
    // its pages there and closes; the root window never docks away.
    void dockAfterMove(const QPoint& globalPos);

    // --- Dialogs and agents (Window.cpp) ----------------------------------------
    void openSettings();
    void openAiAudit();
    // Checks every installed agent tool's configuration, off the window's
    // thread (McpBridge); the root window's only.
    void checkAgentEndpoints();
    void showAiActivity(const QJsonObject& record);
    // An agent's call as the server recorded it; made JSON when drawn.
    void showAiCall(const ToolCallRecord& record);
    void showAuditDetail(const QJsonObject& record);
    void installUpdate(const QString& path);

    // --- Start-up -------------------------------------------------------------
    // When the window's first frame reached the screen: the steady clock then
    // and the process's age then (nanoseconds; nothing when unreadable).
    struct FirstFrameTime {
        qint64 steadyNanos = 0;
        std::optional<qint64> processAgeNanos;
    };
    const std::optional<FirstFrameTime>& firstFrame() const { return m_firstFrame; }

Q_SIGNALS:
    void firstFramePainted();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Construction steps. A torn-off window joins the root's shared
    // collaborators; the root window makes them from the workspace file, and
    // starts what only it runs. Both return the sidebar's width.
    int joinRoot();
    int openWorkspace(const QString& path);
    void startRootServices();
    void buildLayout(int sidebarWidth);
    void buildSidebar();
    void connectLayout();
    // The first session page with the saved connection, the root window's
    // restored pages, the first page in front and the look applied.
    void openPages();
    void restoreWorkspace(SessionPage* first);
    void startTimers();
    // What the first frame does not need starts after it (the root window's):
    // the port watch and its first listing, the SSH configuration's watch,
    // the fonts' warm-up, the update service. A window not shown by the first
    // turn of the event loop starts them then; one the system never exposes,
    // a second later.
    void awaitFirstFrame();
    void startAfterFirstFrame();
    void tick();
    // Hands the MCP server the GUI's services (the root window, once).
    void installMcpUi();
    void positionAiToast();
    void openUpdateDialog();

    // This window takes the palette: its own widgets, its pages (replayed in
    // the new colours) and its tabs.
    void applyLocalTheme(bool dark);

    // Connection sync steps: pages whose channel the engine let go leave; the
    // session page that shows a channel, made in the root window when no
    // window shows it; its tab's state square and text.
    void dropUnregisteredPages();
    SessionPage* sessionPageFor(Channel* channel);
    void showChannelTab(SessionPage* page, const Channel* channel);
    // Every window's port box shows what the port poll listed.
    void showPorts(const QJsonArray& ports);

    // A page comes into this window: its tab, its place in the stack, and in
    // front unless `inFront` is false.
    void attachPane(Pane* page, bool inFront = true);
    // A control page's tab icon, in the muted colour.
    QIcon instrumentIcon(const ControlPage* page);
    // Asks for a new connection name ("重命名连接") and gives it to the channel.
    void renameConnection(Channel* channel);
    // Once the page is gone, and whenever its terminal drops a long history,
    // the heap's free memory goes back to the system (MemoryReturn).
    void returnMemoryWhenReleased(Pane* page);
    // The shown session pages' logs, laid out afresh (LogView::relayAfresh)
    // a while after the last of several pages closed, and the heap they
    // leave given back.
    void relayShownLogs();
    static constexpr int RelayLogsAfterMs = 1000;

    // What else pages ask of their window (PageHost).
    QJsonArray listedPorts() const override;
    QList<Pane*> pagesOf(Channel* channel) const override;
    void pageRetitled(Pane* page) override;
    void sourceChosen(Pane* page) override;
    void sessionRestored(const QJsonObject& page, Channel* channel) override;
    void waveHelp() override;
    void tickSoon() override;
    // Whether something on the window's pages moves by itself, so that its
    // tick keeps running: a file transfer under way.
    bool animating() const;

    Window* m_root = nullptr;           // null in the root window
    QList<QPointer<Window>> m_windows;  // root only: every window, the root first
    bool m_closing = false;
    bool m_opening = false;             // the connect action is opening a channel
    Engine* m_engine = nullptr;
    McpServer* m_server = nullptr;

    // Shared: the root window's, which owns them.
    Workspace* m_workspace = nullptr;
    PortPoll* m_ports = nullptr;
    SshConfigWatch* m_sshConfig = nullptr; // the hosts of ~/.ssh/config, watched once for every window
    WindowLook* m_look = nullptr;
    McpBridge* m_bridge = nullptr;      // root only

    // This window's own, Qt children of it.
    PageTabs* m_tabs = nullptr;
    ConnectionSidebar* m_sidebar = nullptr;
    SidebarDock* m_dock = nullptr;
    WindowStatus* m_status = nullptr;
    AiActivity* m_activity = nullptr;
    QPointer<TickPace> m_pace;
    quint64 m_wakes = 0; // what woke the tick, counted
    bool m_statusDue = false; // something woke the tick that the status may show

    struct Widgets; // pointers to the window's child widgets (owned by Qt's parent tree)
    std::unique_ptr<Widgets> ui;
    TickMeter tickMeter;    // the tick's durations, logged when asked for
    ReadingBudget reading;  // what the pages read in a tick
    std::optional<FirstFrameTime> m_firstFrame;
    bool m_watchingFirstFrame = false;
    bool m_startedAfterFrame = false;
};

// Free helpers the window's collaborators share.
QString instrumentIconName(const QString& kind);
// The page a tab shows, the tab of a page, and the window that shows a page.
Pane* tabPane(ConnectionBar* bar, int index);
int paneIndex(ConnectionBar* bar, Pane* page);
Window* windowOf(const Pane* page);
// Releases the page's repeat-send toggle, which ends its repeated sending.
void stopRepeatSend(Pane* page);

} // namespace vn
