/*
 * Tests the main Window: its starting size and named widgets, its timers, and what waits for the
 * first painted frame. Further tests cover how workspace settings are read, how torn-off windows
 * share the root's look, fonts and sidebar width, and tab handling (control pages, renaming,
 * context menus, docking back). The status line and AI toast, update button states, agent endpoint
 * checks, closing, and the update-check scheduling helpers are covered too. WorkspaceFolder gives
 * each test its own temporary folder, engine and MCP server, writes settings.json and opens a root
 * window. Torn-off windows are built with the same engine, server and path and with the root as
 * parent. comparePalette and compareLook check what a theme must set.
 */
#include "core/Channel.h"
#include "core/Engine.h"
#include "core/Version.h"
#include "mcp/McpServer.h"
#include "ui/agents/AgentEnvironment.h"
#include "ui/kit/BackgroundSurface.h"
#include "ui/kit/ConnectionBar.h"
#include "ui/kit/DetachableTabs.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/StatusLed.h"
#include "ui/kit/Theme.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/update/UpdateDialog.h"
#include "ui/update/UpdateService.h"
#include "ui/window/AiActivity.h"
#include "ui/window/UpdateChecks.h"
#include "ui/window/ConnectionForm.h"
#include "ui/window/ConnectionSidebar.h"
#include "ui/window/McpBridge.h"
#include "ui/window/PortPoll.h"
#include "ui/window/PortText.h"
#include "ui/window/SidebarDock.h"
#include "ui/window/Window.h"
#include "ui/window/Workspace.h"
#include "ui/window/WindowLook.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyleOption>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace vn;

namespace {

// One engine, one server and a workspace file in a folder of its own.
struct WorkspaceFolder {
    // Declared first, so it is destroyed last, after the engine and server that use the folder.
    QTemporaryDir folder;
    Engine engine;
    // Declared after `engine`, so it is built after the engine it points to and destroyed before
    // it.
    McpServer server{&engine};

    // The file need not exist: a window opened without it reads defaults, as the "no file" row of
    // workspaceSwitches shows.
    QString path() const { return folder.filePath(QStringLiteral("settings.json")); }

    void write(const QJsonObject& settings) const
    {
        QFile file(path());
        // A failed QVERIFY returns from this helper only; the calling test goes on, with the
        // failure recorded.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(settings).toJson());
    }

    // A root window has no parent; the caller owns it through the unique_ptr.
    std::unique_ptr<Window> open() { return std::make_unique<Window>(&engine, &server, path(), nullptr); }
};

template <typename T>
T* child(QWidget* window, const char* name)
{
    // Searches every descendant by object name and returns null when there is none or the type
    // differs.
    return window->findChild<T*>(QLatin1String(name));
}

QTimer* timer(QObject* owner, const char* name)
{
    return owner->findChild<QTimer*>(QLatin1String(name));
}

// The palette a window and what it holds draw their text from; fields, panels
// and buttons take the rest of their colours from the style.
void comparePalette(const QPalette& palette, const Theme& theme)
{
    // Placeholder text is the theme's text colour at alpha 128 of 255, about half opacity.
    QColor placeholder = theme.text;
    placeholder.setAlpha(128);
    const std::pair<QPalette::ColorRole, QColor> table[] = {
        {QPalette::Text, theme.text},         {QPalette::WindowText, theme.text},
        {QPalette::ButtonText, theme.text},   {QPalette::PlaceholderText, placeholder},
        {QPalette::ToolTipBase, theme.panel}, {QPalette::ToolTipText, theme.text},
    };
    // All three groups are checked, so an inactive or disabled window draws text in the same
    // colours.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (const auto& [role, colour] : table)
            QCOMPARE(palette.color(group, role), colour);
    }
}

// What the window shows of a theme: its surface, a field, the side bar.
void compareLook(Window* window, const Theme& theme)
{
    QVERIFY(window->styleSheet().isEmpty());
    auto* sidebar = window->findChild<QFrame*>(QStringLiteral("sidebar"));
    QVERIFY(sidebar);
    // Samples the same point as the backgrounds test, where the sidebar's own opaque side colour
    // shows when there is no picture.
    QCOMPARE(sidebar->grab().toImage().pixelColor(sidebar->width() / 2, sidebar->height() - 4), theme.side);
    auto* name = window->findChild<QLineEdit*>(QStringLiteral("connectionName"));
    // The name field is checked only when the window has one.
    if (name) {
        QCOMPARE(name->palette().color(QPalette::Base), theme.panel);
        QCOMPARE(name->palette().color(QPalette::Highlight), theme.accent);
    }
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rootWindowShape();
    void everyWidgetIsNamed_data();
    void everyWidgetIsNamed();
    void timersOfAWindow();
    void firstFrameComesFirst();
    void workspaceSwitches_data();
    void workspaceSwitches();
    void savedLoopbackShowsAsNull();
    void tornOffWindowTakesTheRootsLook();
    void dataFontIsShapedForEveryWindow();
    void dockButtonReturnsThePages();
    void themeReachesEveryWindow();
    void themeReachesTornOffTabPages();
    void themeChangeKeepsEverySize();
    void narrowWindowsNarrowTheSidebar();
    void statusLineReportsFailuresAndAgents();
    void settingsDialogIsKept();
    void updateButtonFollowsTheService();
    void agentEndpointsAreChecked();
    void closingTheRootEndsTheSessions();
    void backgroundsAreReadBesideTheSettings();
    void tabBarFitsItsHeader();
    void controlPagesAndTabs();
    void renameTabInPlace_data();
    void renameTabInPlace();
    void f2RenamesTheCurrentTab();
    void tabMenuEntries_data();
    void tabMenuEntries();
    void movedOverATabBarDocksBack();
    void portHelpers_data();
    void portHelpers();
    void updateChecksStayOffline_data();
    void updateChecksStayOffline();
    void updateChecksRepeatEverySixHours();
};

void WindowTest::rootWindowShape()
{
    WorkspaceFolder workspace;
    auto window = workspace.open();
    QCOMPARE(window->width(), 1400);
    // 960 px high, or less when the primary screen offers less height.
    QCOMPARE(window->height(), std::min(960, QGuiApplication::primaryScreen()->availableGeometry().height()));
    QCOMPARE(window->minimumSize(), QSize(480, 320));
    QCOMPARE(window->windowTitle(), QStringLiteral("Varnelle · Native ") + QString::fromLatin1(Version));
    QVERIFY(!window->windowIcon().isNull());
    QCOMPARE(window->font().family(), Theme::interfaceFont().family());
    QCOMPARE(window->rootWindow(), window.get());
    QCOMPARE(window->windows().size(), 1);
    QCOMPARE(window->windows().first(), window.get());
    // The root is owned by its unique_ptr and is not deleted on close, unlike a torn-off window.
    QVERIFY(!window->testAttribute(Qt::WA_DeleteOnClose));

    // The sidebar keeps its width while the window is wide enough.
    QCOMPARE(window->sidebarDock()->width(), 246);
    QCOMPARE(window->sidebarDock()->scroll()->width(), 246);
    // The scroll area resizes its content and never scrolls sideways, so the dock's width fixes
    // the content width.
    QVERIFY(window->sidebarDock()->scroll()->widgetResizable());
    QCOMPARE(window->sidebarDock()->scroll()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    QCOMPARE(child<QWidget>(window.get(), "rail")->width(), 54);
    QCOMPARE(child<QWidget>(window.get(), "rail")->layout()->contentsMargins(), QMargins(9, 16, 9, 12));
    auto* sidebar = child<QFrame>(window.get(), "sidebar");
    QCOMPARE(sidebar->minimumWidth(), 200);
    // The Ignored policy with a 200 px minimum makes the sidebar take the width the dock gives it
    // rather than its size hint.
    QCOMPARE(sidebar->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    QCOMPARE(sidebar->layout()->contentsMargins(), QMargins(16, 16, 16, 16));
    QCOMPARE(sidebar->layout()->spacing(), 12);
    auto* header = child<QWidget>(window.get(), "tabHeader");
    QCOMPARE(header->height(), 49);
    QCOMPARE(header->layout()->contentsMargins(), QMargins(6, 4, 12, 0));
    QCOMPARE(child<QWidget>(window.get(), "newPage")->size(), QSize(30, 36));
    QVERIFY(child<BackgroundSurface>(window.get(), "root")->caption);

    auto* toast = child<QFrame>(window.get(), "aiToast");
    QVERIFY(toast->isHidden());
    QCOMPARE(toast->maximumWidth(), 560);
    QVERIFY(toast->property("roundedPopup").toBool());
    QCOMPARE(child<QWidget>(window.get(), "aiToastClose")->size(), QSize(24, 24));
    QCOMPARE(child<QWidget>(window.get(), "aiToastDetail")->height(), 26);

    auto* progress = child<QProgressBar>(window.get(), "updateProgress");
    QCOMPARE(progress->size(), QSize(90, 8));
    QVERIFY(progress->isHidden());
    QVERIFY(!progress->isTextVisible());
    QVERIFY(child<QPushButton>(window.get(), "updateButton")->isHidden());
    auto* version = child<QLabel>(window.get(), "currentVersionStatus");
    QCOMPARE(version->text(), QStringLiteral("v") + QString::fromLatin1(Version));
    QCOMPARE(version->toolTip(), QStringLiteral("当前运行版本：Varnelle ") + QString::fromLatin1(Version));
    QVERIFY(!window->statusBar()->isSizeGripEnabled());

    // One empty session page, selected.
    QCOMPARE(window->pages().size(), 1);
    QCOMPARE(window->current(), window->pages().first());
    QVERIFY(!window->current()->isControl());
    QCOMPARE(window->tabs()->tabText(0), QStringLiteral("新收发页"));
    QCOMPARE(window->stack()->currentWidget(), window->current());
    // The update service waits for the first frame; a window not shown has it
    // from the loop's first turn.
    QTRY_VERIFY(window->updateService());
    QCOMPARE(window->updateService()->parent(), window.get());
}

void WindowTest::everyWidgetIsNamed_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("inRoot");
    QTest::addColumn<bool>("inTornOff");
    // Each row is an object name and whether the root and a torn-off window own it; the update
    // widgets belong to the root only, and the dock button to torn-off windows only.
    const std::tuple<const char*, bool, bool> rows[] = {
        {"root", true, true},           {"rail", true, true},          {"sidebar", true, true},
        {"parameterScroll", true, true}, {"parameterGrip", true, true}, {"tabHeader", true, true},
        {"newPage", true, true},        {"aiToast", true, true},       {"aiToastText", true, true},
        {"aiToastDetail", true, true},  {"aiToastAll", true, true},    {"aiToastClose", true, true},
        {"connectionLed", true, true},  {"currentVersionStatus", true, true},
        {"renameCurrentTab", true, true},
        {"updateProgress", true, false}, {"updateButton", true, false}, {"dock", false, true},
    };
    for (const auto& [name, inRoot, inTornOff] : rows)
        QTest::newRow(name) << QString::fromLatin1(name) << inRoot << inTornOff;
}

void WindowTest::everyWidgetIsNamed()
{
    QFETCH(QString, name);
    QFETCH(bool, inRoot);
    QFETCH(bool, inTornOff);
    WorkspaceFolder workspace;
    auto root = workspace.open();
    QPointer<Window> torn = new Window(&workspace.engine, &workspace.server, workspace.path(), root.get());
    const auto has = [&name](Window* window) {
        // findChildren searches the whole tree, and the torn-off window is a child of the root, so
        // the root's search also finds the torn-off window's widgets.
        const QList<QObject*> found = window->findChildren<QObject*>(name);
        // A torn-off window is the root's child: count only what it owns itself.
        return std::any_of(found.begin(), found.end(), [window](QObject* object) {
            // Walks up to the nearest Window; the object counts only when that is the window asked
            // about. For example, "dock" found from the root lies under the torn-off window, so it
            // does not count for the root.
            for (QObject* up = object; up; up = up->parent()) {
                if (qobject_cast<Window*>(up))
                    return up == window;
            }
            return false;
        });
    };
    QCOMPARE(has(root.get()), inRoot);
    QCOMPARE(has(torn.data()), inTornOff);
}

// The ports are listed, and the update service made, only after the window's
// first frame reached the screen.
void WindowTest::firstFrameComesFirst()
{
    WorkspaceFolder workspace;
    auto window = workspace.open();
    bool listedBeforeFrame = false;
    int listings = 0;
    Window* shown = window.get();
    // The provider counts listings and notes whether any came before the window had a first-frame
    // record.
    window->portPoll()->setProvider([&]() {
        ++listings;
        listedBeforeFrame = listedBeforeFrame || !shown->firstFrame();
        return QJsonArray();
    });
    // The spy is made before show() so that the first paint's signal cannot be missed.
    QSignalSpy painted(window.get(), &Window::firstFramePainted);
    window->show();
    // Just after show() nothing is painted yet, so the service does not exist.
    QVERIFY(!window->updateService());
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_COMPARE(painted.count(), 1);
    QVERIFY(window->firstFrame());
    // The frame record holds a positive steadyNanos once the frame was painted.
    QVERIFY(window->firstFrame()->steadyNanos > 0);
    QVERIFY(window->updateService());
    QTRY_VERIFY(listings > 0);
    QVERIFY(!listedBeforeFrame);
    QVERIFY(timer(window.get(), "portTimer")); // the port poll started
}

void WindowTest::timersOfAWindow()
{
    WorkspaceFolder workspace;
    auto window = workspace.open();
    // What the first frame does not need starts after it; a window never
    // shown starts it at the loop's first turn.
    QVERIFY(!timer(window.get(), "portTimer"));
    QVERIFY(!window->updateService());
    QTRY_VERIFY(timer(window.get(), "portTimer"));
    // The tick runs from the start; the port list and the SSH configuration
    // are watched, their slow polls only stand in where a watch cannot be set.
    const std::tuple<const char*, int, bool> expected[] = {{"tickTimer", 40, true},
                                                           {"portTimer", 3000, false},
                                                           {"deviceRefreshTimer", 150, false},
                                                           {"sshConfigTimer", 3000, false},
                                                           {"toastTimer", 10000, false}};
    for (const auto& [name, interval, running] : expected) {
        QTimer* found = timer(window.get(), name);
        QVERIFY2(found, name);
        QCOMPARE(found->interval(), interval);
        QCOMPARE(found->isActive(), running);
    }
    QVERIFY(timer(window.get(), "toastTimer")->isSingleShot());
    // The offscreen platform never asks the network for updates.
    QVERIFY(!timer(window->updateService(), "updateCheckTimer"));
    QVERIFY(!window->updateService()->isChecking());
}

void WindowTest::workspaceSwitches_data()
{
    QTest::addColumn<QJsonObject>("settings");
    QTest::addColumn<bool>("aiControl");
    QTest::addColumn<QJsonObject>("protocols");
    // Defaults: all four protocols open and AI control off.
    const QJsonObject all{{"serial", true}, {"tcp", true}, {"udp", true}, {"ssh", true}};
    QTest::newRow("no file") << QJsonObject() << false << all;
    QTest::newRow("ai control and no udp")
        << QJsonObject{{"allow_ai_control", true}, {"mcp_protocols", QJsonObject{{"udp", false}}}} << true
        << QJsonObject{{"serial", true}, {"tcp", true}, {"udp", false}, {"ssh", true}};
    // Values of the wrong JSON type fall back to defaults: the string "yes" is not a bool, nor is
    // the number 0.
    QTest::newRow("wrong types read as defaults")
        << QJsonObject{{"allow_ai_control", "yes"}, {"mcp_protocols", QJsonObject{{"ssh", 0}}}} << false << all;
}

void WindowTest::workspaceSwitches()
{
    QFETCH(QJsonObject, settings);
    QFETCH(bool, aiControl);
    QFETCH(QJsonObject, protocols);
    WorkspaceFolder workspace;
    // The "no file" row writes nothing, so the window opens with no settings file at all.
    if (!settings.isEmpty())
        workspace.write(settings);
    auto window = workspace.open();
    QCOMPARE(workspace.engine.allowAiControl, aiControl);
    QCOMPARE(workspace.server.protocolAccess(), protocols);
    // The loaded copy is the file, marked as keeping its control pages on
    // their own (null for a file without them) once the window is built.
    QJsonObject loaded = settings;
    // The window adds a null widget_pages when the file has none, so the expected object is given
    // the same entry.
    if (!loaded.contains(QStringLiteral("widget_pages")))
        loaded.insert(QStringLiteral("widget_pages"), QJsonValue(QJsonValue::Null));
    QCOMPARE(window->workspace()->settings(), loaded);
}

void WindowTest::savedLoopbackShowsAsNull()
{
    WorkspaceFolder workspace;
    workspace.write({{"connection", QJsonObject{{"kind", "serial"}, {"port", "loop://"}, {"baudrate", 9600}}}});
    auto window = workspace.open();
    QCOMPARE(window->form().port, QStringLiteral("NULL"));
    QCOMPARE(window->form().baudrate, 9600);
    QCOMPARE(window->pages().first()->config().port, QStringLiteral("NULL"));
    QCOMPARE(window->sidebar()->shownConnection().value(QStringLiteral("port")).toString(), QStringLiteral("NULL"));

    Config other;
    other.kind = QStringLiteral("tcp-client");
    other.network_port = 9100;
    // Loading a config into the form keeps it field for field.
    window->loadForm(other);
    QCOMPARE(window->form(), other);
}

void WindowTest::tornOffWindowTakesTheRootsLook()
{
    WorkspaceFolder workspace;
    auto root = workspace.open();
    // The root is changed before the torn-off window is built, so the test sees what that window
    // copies from the root at construction.
    root->applyTheme(true);
    root->windowLook()->setDataFont(QFont(QStringLiteral("Monospace"), 17));
    root->sidebarDock()->setWidth(300);
    // templates() returns a reference, so this assignment changes the root's list.
    root->templates() = QJsonArray{QJsonObject{{"name", "ping"}}};
    BackgroundSpec tuning = root->look().windowBackground;
    tuning.opacity = 60;
    root->windowLook()->setBackground(false, tuning);
    QPointer<Window> torn = new Window(&workspace.engine, &workspace.server, workspace.path(), root.get());
    QCOMPARE(torn->rootWindow(), root.get());
    QCOMPARE(torn->rootWindow(), root.get());
    QCOMPARE(root->windows().size(), 2);
    QCOMPARE(root->windows().at(1), torn.data());
    // A torn-off window deletes itself on close, unlike the root.
    QVERIFY(torn->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(torn->isWindow());
    // It is the root's child widget and still a top-level window.
    QCOMPARE(torn->parentWidget(), root.get());
    QVERIFY(torn->look().theme.dark);
    QCOMPARE(torn->look().theme, root->look().theme);
    QCOMPARE(torn->look().dataFont, root->look().dataFont);
    QCOMPARE(torn->sidebarDock()->width(), 300);
    QCOMPARE(torn->templates(), root->templates());
    QCOMPARE(torn->look().windowBackground.opacity, 60);
    // Only the root makes an update service.
    QVERIFY(!torn->updateService());
    comparePalette(torn->palette(), Theme::make(true));

    // A root that goes with a torn-off window still open takes that window
    // first, while what it holds of the root is still there.
    QStringList gone;
    connect(torn.data(), &QObject::destroyed, [&gone] { gone.append(QStringLiteral("torn-off window")); });
    for (QObject* shared : {static_cast<QObject*>(root->workspace()), static_cast<QObject*>(root->portPoll()),
                            static_cast<QObject*>(root->windowLook())})
        connect(shared, &QObject::destroyed, [&gone] { gone.append(QStringLiteral("shared")); });
    // Deleting the root deletes its torn-off child too, which nulls the QPointer.
    root.reset();
    QVERIFY(!torn);
    QCOMPARE(gone.first(), QStringLiteral("torn-off window"));
    QCOMPARE(gone.size(), 4);
}

void WindowTest::dataFontIsShapedForEveryWindow()
{
    // A page's zoom passes a bare font: the window still applies the
    // fall-back family and the size limits, in every window, and saves.
    WorkspaceFolder workspace;
    auto root = workspace.open();
    QPointer<Window> torn = new Window(&workspace.engine, &workspace.server, workspace.path(), root.get());
    // A 40 pt bare font set through the torn-off window is clamped to 32 pt and given the
    // fall-back families, in both windows.
    torn->setDataFont(QFont(QStringLiteral("Monospace"), 40));
    for (Window* window : {root.get(), torn.data()}) {
        QCOMPARE(window->look().dataFont.pointSize(), 32);
        QCOMPARE(window->look().dataFont.families(),
                 QStringList({QStringLiteral("Monospace"), Theme::defaultDataFont().family(),
                              QStringLiteral("Microsoft YaHei UI")}));
    }
    // finish() writes the workspace file; the saved size is the clamped 32, not the 40 asked for.
    root->workspace()->finish();
    QFile file(workspace.path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject appearance = QJsonDocument::fromJson(file.readAll()).object().value("appearance").toObject();
    QCOMPARE(appearance.value("font_size").toInt(), 32);
    delete torn;
}

void WindowTest::dockButtonReturnsThePages()
{
    WorkspaceFolder workspace;
    auto root = workspace.open();
    // Moves page 0 into a new window near (400, 300); the root gets a fresh page so it keeps one.
    Window* torn = root->detachConnection(0, QPoint(400, 300), false);
    QVERIFY(torn);
    QCOMPARE(torn->pages().size(), 1);
    // The root is never left without a page.
    QCOMPARE(root->pages().size(), 1);
    Pane* moved = torn->pages().first();
    QCOMPARE(moved->host(), torn);
    QCOMPARE(torn->windowTitle(), QStringLiteral("新收发页 · Varnelle"));

    const QPointer<Window> guard(torn);
    // The dock button closes the torn-off window, which deletes itself, and returns its page to
    // the root, now with two pages.
    QTest::mouseClick(child<IconButton>(torn, "dock"), Qt::LeftButton);
    QTRY_VERIFY(guard.isNull());
    QCOMPARE(root->windows().size(), 1);
    QCOMPARE(root->pages().size(), 2);
    QVERIFY(root->pages().contains(moved));
    QCOMPARE(moved->host(), root.get());
}

void WindowTest::themeReachesEveryWindow()
{
    WorkspaceFolder workspace;
    auto root = workspace.open();
    comparePalette(root->palette(), Theme::make(false));
    QPointer<Window> torn = new Window(&workspace.engine, &workspace.server, workspace.path(), root.get());

    // The theme is set through the torn-off window, yet the root follows too.
    torn->applyTheme(true); // any window reaches all of them
    for (Window* window : {root.get(), torn.data()}) {
        QVERIFY(window->look().theme.dark);
        comparePalette(window->palette(), Theme::make(true));
        // The LED, every icon button and the background surface's base colour follow the theme as
        // well.
        QCOMPARE(window->sidebar()->controls()->fields().led->theme, Theme::make(true));
        for (IconButton* button : window->findChildren<IconButton*>())
            QCOMPARE(button->theme, window->look().theme);
        QCOMPARE(child<BackgroundSurface>(window, "root")->baseColor, Theme::make(true).bg);
        compareLook(window, Theme::make(true));
    }

    root->applyTheme(false);
    for (Window* window : {root.get(), torn.data()}) {
        QVERIFY(!window->look().theme.dark);
        comparePalette(window->palette(), Theme::make(false));
        compareLook(window, Theme::make(false));
    }

    // With a window picture the panels turn see-through and the rail darkens it.
    const auto panel = [&root](const char* name) {
        auto* widget = root->findChild<QWidget*>(QLatin1String(name));
        QImage shown(widget->size(), QImage::Format_ARGB32);
        shown.fill(Qt::transparent);
        QPainter painter(&shown);
        QStyleOption option;
        option.initFrom(widget);
        widget->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, widget);
        painter.end();
        return shown.pixelColor(widget->width() / 2, widget->height() / 2);
    };
    QCOMPARE(panel("rail"), root->look().theme.rail);
    QCOMPARE(panel("sidebar"), root->look().theme.side);
    // `false` here selects the window background, as applyBackgrounds then marks the surface with
    // windowPicture.
    root->windowLook()->setPicture(false, QImage(4, 4, QImage::Format_RGB32));
    root->applyBackgrounds();
    QVERIFY(child<BackgroundSurface>(root.get(), "root")->property("windowPicture").toBool());
    // The rail stays partly opaque at alpha 200 over the picture, while the sidebar becomes fully
    // transparent.
    QCOMPARE(panel("rail").alpha(), 200);
    QCOMPARE(panel("sidebar").alpha(), 0);
}

void WindowTest::themeReachesTornOffTabPages()
{
    WorkspaceFolder workspace;
    auto root = workspace.open();
    // Torn off, a page keeps the look of the window it was torn from.
    DetachableTabs tabs(root.get());
    auto* page = new QWidget;
    auto* button = new IconButton(QStringLiteral("gear"), QStringLiteral("设置"), page);
    tabs.addTab(page, QStringLiteral("外观"));
    QPointer<FloatingPage> floating = tabs.detachPage(0, QPoint(100, 100), false);
    QVERIFY(floating);

    root->applyTheme(true);
    QVERIFY(floating->styleSheet().isEmpty());
    comparePalette(floating->palette(), Theme::make(true));
    QCOMPARE(button->theme, Theme::make(true));
    QCOMPARE(floating->font().family(), Theme::interfaceFont().family());
    root->applyTheme(false);
    QCOMPARE(button->theme, Theme::make(false));
    // Closes the floating page so it is gone before the stack objects are destroyed.
    floating->close();
}

// A theme chosen while the program runs sizes every widget as before: what
// a widget keeps over the style's polish (the port and baud boxes' 40
// pixels) holds after the new colours too.
void WindowTest::themeChangeKeepsEverySize()
{
    WorkspaceFolder workspace;
    auto root = workspace.open();
    root->resize(1400, 800);
    root->show();
    QVERIFY(QTest::qWaitForWindowExposed(root.get()));
    // Takes the size hint and minimum size of every named, visible widget, keyed by object name.
    const auto sizes = [&root] {
        QMap<QString, std::pair<QSize, QSize>> shown;
        for (const QWidget* widget : root->findChildren<QWidget*>()) {
            if (!widget->objectName().isEmpty() && widget->isVisible())
                shown.insert(widget->objectName(), {widget->sizeHint(), widget->minimumSize()});
        }
        return shown;
    };
    // Formats a pair as hint and least size for the failure message.
    const auto text = [](const std::pair<QSize, QSize>& size) {
        return QStringLiteral("hint %1x%2 least %3x%4")
            .arg(size.first.width())
            .arg(size.first.height())
            .arg(size.second.width())
            .arg(size.second.height());
    };
    const QMap<QString, std::pair<QSize, QSize>> before = sizes();
    // The serial port box must be shown, so the widget named in the comment above is covered.
    QVERIFY(before.contains(QStringLiteral("serialPort")));
    // Each theme is compared with the sizes taken before any change, dark first and then light
    // again.
    for (const bool dark : {true, false}) {
        root->applyTheme(dark);
        const QMap<QString, std::pair<QSize, QSize>> after = sizes();
        QStringList changed;
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            // A name missing afterwards reads as a pair of invalid sizes, so a widget that
            // vanished also counts as changed.
            if (after.value(it.key()) != it.value())
                changed << it.key() + QLatin1Char(' ') + text(it.value()) + QStringLiteral(" → ")
                               + text(after.value(it.key()));
        }
        QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QStringLiteral(", "))));
    }
}

void WindowTest::narrowWindowsNarrowTheSidebar()
{
    WorkspaceFolder workspace;
    auto root = workspace.open();
    // A torn-off window takes the root's width and fits it to its own 1400 px:
    // at most the window width less 382, never below 220.
    root->sidebarDock()->setWidth(4096);
    QPointer<Window> wide = new Window(&workspace.engine, &workspace.server, workspace.path(), root.get());
    QCOMPARE(wide->sidebarDock()->scroll()->width(), 1400 - 382);
    root->sidebarDock()->setWidth(300);
    QPointer<Window> normal = new Window(&workspace.engine, &workspace.server, workspace.path(), root.get());
    QCOMPARE(normal->sidebarDock()->scroll()->width(), 300);
}

void WindowTest::statusLineReportsFailuresAndAgents()
{
    WorkspaceFolder workspace;
    auto window = workspace.open();
    // The message is shown with a failure prefix in the status bar.
    window->error(QStringLiteral("端口被占用"));
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("操作失败：端口被占用"));

    // "OK" in upper case is not the ok status, so the toast shows a failure; the empty summary
    // falls back to the tool name, and the error ends the tool tip.
    QJsonObject record{{"seq", 3}, {"tool", "send_data"}, {"summary", ""}, {"status", "OK"},
                       {"client", "codex"}, {"time", "2026-01-01T00:00:00.000Z"}, {"duration_ms", 12},
                       {"error", "boom"}};
    window->showAiActivity(record);
    QCOMPARE(window->activity()->last(), record);
    auto* toast = child<QFrame>(window.get(), "aiToast");
    QVERIFY(!toast->isHidden());
    // An upper-case status is not "ok", and an empty summary falls back to the tool.
    QCOMPARE(child<QLabel>(window.get(), "aiToastText")->text(), QStringLiteral("AI · 失败 · send_data"));
    QVERIFY(child<QLabel>(window.get(), "aiToastText")->toolTip().endsWith(QStringLiteral("\n错误：boom")));
    // The 10 s single-shot toast timer starts when the toast shows; the close button hides the
    // toast at once.
    QVERIFY(timer(window.get(), "toastTimer")->isActive());
    QVERIFY(!child<QLabel>(window.get(), "aiStatus")->isHidden());
    QTest::mouseClick(child<IconButton>(window.get(), "aiToastClose"), Qt::LeftButton);
    QVERIFY(toast->isHidden());
}

void WindowTest::settingsDialogIsKept()
{
    WorkspaceFolder workspace;
    auto window = workspace.open();
    // The dialog is made on the first open only.
    QVERIFY(!window->settingsDialog());
    QTest::mouseClick(child<IconButton>(window.get(), "settingsButton"), Qt::LeftButton);
    QDialog* dialog = window->settingsDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->objectName(), QStringLiteral("settingsDialog"));
    auto* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("settingsPages"));
    QVERIFY(tabs);
    QCOMPARE(tabs->tabText(0), QStringLiteral("外观"));
    // A second open returns the same dialog.
    window->openSettings();
    QCOMPARE(window->settingsDialog(), dialog);
    // Once the dialog is deleted, the window reports none, so its pointer to the dialog is
    // cleared.
    delete dialog;
    QVERIFY(!window->settingsDialog());
}

void WindowTest::updateButtonFollowsTheService()
{
    WorkspaceFolder workspace;
    auto window = workspace.open();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY(window->updateService()); // made once the first frame is painted
    UpdateService* service = window->updateService();
    auto* button = child<QPushButton>(window.get(), "updateButton");
    auto* progress = child<QProgressBar>(window.get(), "updateProgress");

    // The service's signals are emitted directly to walk the button through each state.
    Q_EMIT service->updateAvailable(QStringLiteral("0.16.0"));
    QVERIFY(button->isVisible());
    QCOMPARE(button->text(), QStringLiteral("发现新版本 v0.16.0  ↓"));
    QCOMPARE(button->toolTip(), QStringLiteral("查看 Varnelle v0.16.0 的更新说明"));

    // A total of 0 means no size is known yet, so the bar stays hidden.
    Q_EMIT service->downloadProgress(100, 0); // no total yet: nothing to show
    QVERIFY(progress->isHidden());
    // 3145728 of 10485760 bytes is 3 of 10 MiB, shown as 30 % and "3.0 / 10.0 MB".
    Q_EMIT service->downloadProgress(3145728, 10485760);
    QVERIFY(progress->isVisible());
    QCOMPARE(progress->value(), 30);
    QCOMPARE(progress->toolTip(), QStringLiteral("已下载 3.0 / 10.0 MB"));
    QCOMPARE(button->text(), QStringLiteral("正在下载更新 30% ↓"));

    // A failure hides the bar, changes the button text and puts the reason in the status bar.
    Q_EMIT service->downloadFailed(QStringLiteral("校验失败"));
    QVERIFY(progress->isHidden());
    QCOMPARE(button->text(), QStringLiteral("更新下载未完成 · 查看并重试"));
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("校验失败"));

    Q_EMIT service->downloadReady(QStringLiteral("/tmp/installer"));
    QCOMPARE(button->text(), QStringLiteral("更新已下载 · 查看并安装"));
    QCOMPARE(button->toolTip(), QStringLiteral("安装包已校验，点击打开更新窗口"));

    // One dialog, made on the first click and shown again on every later one.
    QTest::mouseClick(button, Qt::LeftButton);
    // The first click makes exactly one dialog; the later click shows the same hidden one again.
    const QList<UpdateDialog*> dialogs = window->findChildren<UpdateDialog*>();
    QCOMPARE(dialogs.size(), 1);
    QTRY_VERIFY(dialogs.first()->isVisible());
    dialogs.first()->hide();
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(window->findChildren<UpdateDialog*>().size(), 1);
    QVERIFY(dialogs.first()->isVisible());
}

void WindowTest::agentEndpointsAreChecked()
{
    WorkspaceFolder workspace;
    // The server runs before the window, so the check has a server address to compare with.
    QVERIFY(workspace.server.start(0));
    auto window = workspace.open();
    const QString tools = workspace.folder.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(tools));
    // A runnable stub with the agent's name in a private tools folder; the environment set below
    // looks only there and in a home inside the temporary folder.
    QFile codex(tools + QStringLiteral("/codex"));
    QVERIFY(codex.open(QIODevice::WriteOnly));
    codex.write("#!/bin/sh\n");
    codex.close();
    codex.setPermissions(codex.permissions() | QFileDevice::ExeOwner);
    const QString home = workspace.folder.filePath(QStringLiteral("home"));
    // Replaces the real environment, so the check never reads the user's own home or PATH.
    window->mcpBridge()->setAgentEnvironment([home, tools]() {
        AgentEnvironment environment;
        environment.home = home;
        environment.appData = home + QStringLiteral("/.config");
        environment.path = {tools};
        return environment;
    });
    window->checkAgentEndpoints();
    // The check runs away from the window's thread; its result comes back.
    QTRY_COMPARE(workspace.server.agentChecks().size(), 1);
    const QJsonObject check = workspace.server.agentChecks().first().toObject();
    QCOMPARE(check.value(QStringLiteral("agent")).toString(), QStringLiteral("codex"));
    // The agent is found, reported as not matching, and paired with the server's own URL as the
    // expected one.
    QCOMPARE(check.value(QStringLiteral("matches")).toBool(), false);
    QCOMPARE(check.value(QStringLiteral("expected_url")).toString(), workspace.server.url());
    // Refreshes the MCP label, which then counts the one agent that still needs a check.
    window->updateStatus();
    QVERIFY(child<QLabel>(window.get(), "mcpStatus")->text().endsWith(QStringLiteral(" · 1 个 Agent 待检查")));
}

void WindowTest::closingTheRootEndsTheSessions()
{
    WorkspaceFolder workspace;
    // AI control starts on, so the test can see that closing turns it off.
    workspace.write({{"allow_ai_control", true}});
    auto root = workspace.open();
    Config demo;
    demo.kind = QStringLiteral("demo");
    demo.name = QStringLiteral("示例数据");
    // The engine opens the channel and the window makes its page later, hence the retry.
    QPointer<Channel> channel = workspace.engine.open(demo);
    QVERIFY(channel);
    QTRY_VERIFY(root->findPane(channel));
    // Moves that channel's page into a torn-off window, which the root's close must also end.
    QPointer<Window> torn = root->detachConnection(paneIndex(root->tabs(), root->findPane(channel)), QPoint(), false);
    QVERIFY(torn);

    // Closing the root closes the torn-off window, turns AI control off, closes the channel and
    // stops the tick.
    QVERIFY(root->close());
    QVERIFY(root->isClosing());
    QTRY_VERIFY(torn.isNull());
    QVERIFY(!workspace.engine.allowAiControl);
    QCOMPARE(channel->state(), ConnectionState::Closed);
    QVERIFY(!timer(root.get(), "tickTimer")->isActive());
}

void WindowTest::backgroundsAreReadBesideTheSettings()
{
    WorkspaceFolder workspace;
    // Pictures are read from a backgrounds folder beside settings.json, by paths relative to it.
    QVERIFY(QDir(workspace.folder.path()).mkpath(QStringLiteral("backgrounds")));
    QImage picture(16, 8, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QVERIFY(picture.save(workspace.folder.filePath(QStringLiteral("backgrounds/sky.png"))));
    workspace.write({{"appearance",
                      QJsonObject{{"window_background", QJsonObject{{"file", "backgrounds/sky.png"}, {"opacity", 70}}},
                                  {"receive_background", QJsonObject{{"file", "backgrounds/missing.png"}}}}}});
    auto window = workspace.open();
    QCOMPARE(window->look().windowBackground.opacity, 70);
    QCOMPARE(window->look().windowBackgroundImage.size(), QSize(16, 8));
    // A picture that cannot be read leaves that background without one.
    QCOMPARE(window->look().receiveBackground.file, QStringLiteral("backgrounds/missing.png"));
    QVERIFY(window->look().receiveBackgroundImage.isNull());
    auto* surface = child<BackgroundSurface>(window.get(), "root");
    QCOMPARE(surface->background.image.size(), QSize(16, 8));
    QVERIFY(surface->property("windowPicture").toBool());
}

void WindowTest::tabBarFitsItsHeader()
{
    WorkspaceFolder workspace;
    auto root = workspace.open();
    root->show();
    QVERIFY(QTest::qWaitForWindowExposed(root.get()));
    auto* header = child<QWidget>(root.get(), "tabHeader");
    // The tab bar is as wide as its hint but at most the header width less 80; once the window is
    // narrowed, it is never below 64 px.
    QTRY_COMPARE(root->tabs()->width(), std::min(root->tabs()->sizeHint().width(), header->width() - 80));
    root->resize(500, 400); // the header keeps 100 px or so; the tabs never shrink below 64
    QTRY_COMPARE(root->tabs()->width(), std::max(64, std::min(root->tabs()->sizeHint().width(), header->width() - 80)));
}

void WindowTest::controlPagesAndTabs()
{
    WorkspaceFolder workspace;
    auto window = workspace.open();
    Pane* session = window->pages().first();
    // An unknown kind gives null and adds no page.
    QVERIFY(!window->newInstrument(QStringLiteral("gauge"), nullptr, true, QString()));
    // `false` makes the page without selecting it; the last argument is the source key the page
    // follows.
    ControlPage* first = window->newInstrument(QStringLiteral("waveform"), nullptr, false, QStringLiteral("tcp:x"));
    QCOMPARE(window->current(), session); // made without selecting it
    ControlPage* second = window->newInstrument(QStringLiteral("values"), nullptr, true, QString());
    QCOMPARE(window->current(), second);
    QCOMPARE(first->title(), QStringLiteral("数值波形"));
    // The "values" kind shares the waveform title, so the second page gets the suffix " 2".
    QCOMPARE(second->title(), QStringLiteral("数值波形 2"));
    QCOMPARE(first->followedKey(), QStringLiteral("tcp:x"));
    ControlPage* control = window->newInstrument(QStringLiteral("control"), nullptr, true, QStringLiteral("tcp:x"));
    QCOMPARE(control->title(), QStringLiteral("串口控制"));
    // The control page follows serial sources only, so it ignores the tcp key.
    QVERIFY(control->followedKey().isEmpty()); // a control page follows serial sources only
    // Tab 0 is the session page, 1 and 2 the two waveform pages; an index of -1 gives no page.
    QCOMPARE(paneIndex(window->tabs(), second), 2);
    QCOMPARE(tabPane(window->tabs(), 2), second);
    QVERIFY(!tabPane(window->tabs(), -1));

    // Closing the page numbered 2 frees the number, so the next waveform page takes " 2" again.
    window->closeTab(paneIndex(window->tabs(), second));
    ControlPage* again = window->newInstrument(QStringLiteral("waveform"), nullptr, true, QString());
    QCOMPARE(again->title(), QStringLiteral("数值波形 2"));

    // The last tab closed leaves a fresh session page.
    while (window->tabs()->count() > 1)
        window->closeTab(window->tabs()->count() - 1);
    Pane* last = window->pages().first();
    window->closeTab(0);
    QCOMPARE(window->pages().size(), 1);
    QVERIFY(window->pages().first() != last);
    QVERIFY(!window->pages().first()->isControl());
    QCOMPARE(window->tabs()->count(), 1);

    // The caller owns the returned menu and must delete it.
    QMenu* menu = window->newPageMenu();
    QCOMPARE(menu->objectName(), QStringLiteral("newPageMenu"));
    QVERIFY(menu->findChild<QAction*>(QStringLiteral("newReceivePage")));
    QVERIFY(menu->findChild<QMenu*>(QStringLiteral("newWidgetPage")));
    delete menu;
}

void WindowTest::renameTabInPlace_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("finish");
    QTest::addColumn<QString>("title");
    // Each row is the typed text, the key that finishes and the expected title: Return and Enter
    // commit the trimmed text, while Escape or only blanks keep the default title.
    QTest::newRow("return") << "串口 A" << int(Qt::Key_Return) << "串口 A";
    QTest::newRow("enter trims") << "  板卡  " << int(Qt::Key_Enter) << "板卡";
    QTest::newRow("escape keeps") << "丢弃" << int(Qt::Key_Escape) << "新收发页";
    QTest::newRow("blanks keep") << "   " << int(Qt::Key_Return) << "新收发页";
}

void WindowTest::renameTabInPlace()
{
    QFETCH(QString, typed);
    QFETCH(int, finish);
    QFETCH(QString, title);
    WorkspaceFolder workspace;
    auto window = workspace.open();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The editor lies over tab 0, starts with the whole current title selected and takes at most
    // 80 characters.
    window->beginTabRename(0);
    auto* editor = window->tabs()->findChild<QLineEdit*>(QStringLiteral("tabTitleEditor"));
    QVERIFY(editor);
    QCOMPARE(editor->text(), QStringLiteral("新收发页"));
    QCOMPARE(editor->selectedText(), QStringLiteral("新收发页"));
    QCOMPARE(editor->maxLength(), 80);
    QVERIFY(editor->geometry().intersects(window->tabs()->tabRect(0)));
    editor->setText(typed);
    QTest::keyClick(editor, Qt::Key(finish));
    QCOMPARE(window->tabs()->tabText(0), title);
    // A page whose title is the default keeps an empty title of its own.
    QCOMPARE(window->pages().first()->title(), title == QStringLiteral("新收发页") ? QString() : title);
    const QPointer<QLineEdit> guard(editor);
    // The editor is removed after finishing, possibly on a later turn, hence the retry.
    QTRY_VERIFY(guard.isNull());
}

void WindowTest::f2RenamesTheCurrentTab()
{
    WorkspaceFolder workspace;
    auto window = workspace.open();
    window->show();
    window->activateWindow();
    // The F2 shortcut reaches the window only once it is active.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_F2);
    auto* first = window->tabs()->findChild<QLineEdit*>(QStringLiteral("tabTitleEditor"));
    QVERIFY(first);
    first->setText(QStringLiteral("不会保存"));
    // F2 again while an editor is open does nothing.
    QTest::keyClick(window.get(), Qt::Key_F2);
    QCOMPARE(window->tabs()->findChildren<QLineEdit*>(QStringLiteral("tabTitleEditor")).size(), 1);
    // A new rename cancels the open editor without taking its text.
    window->beginTabRename(0);
    QCOMPARE(window->tabs()->tabText(0), QStringLiteral("新收发页"));
    auto* second = window->tabs()->findChildren<QLineEdit*>(QStringLiteral("tabTitleEditor")).last();
    QVERIFY(second != first);
    second->setText(QStringLiteral("主板"));
    // Losing the focus commits.
    window->sidebarDock()->scroll()->setFocus();
    QTRY_COMPARE(window->tabs()->tabText(0), QStringLiteral("主板"));
}

void WindowTest::tabMenuEntries_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("disabled");
    QTest::newRow("session page without a channel")
        << "session" << QStringList{"重命名标签\tF2", "清空显示", "移至独立窗口", "关闭收发页面及连接"} << QStringList();
    QTest::newRow("control page") << "control" << QStringList{"重命名标签\tF2", "移至独立窗口", "关闭控件页面"}
                                  << QStringList();
    QTest::newRow("closed connection")
        << "closed"
        << QStringList{"重命名标签\tF2", "断开连接", "重新连接", "重命名连接名称", "导出日志…", "清空显示",
                       "移至独立窗口", "关闭收发页面及连接"}
        << QStringList{"断开连接"};
}

void WindowTest::tabMenuEntries()
{
    QFETCH(QString, page);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, disabled);
    WorkspaceFolder workspace;
    auto window = workspace.open();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    Pane* target = window->pages().first();
    if (page == QLatin1String("control")) {
        // A control page of kind "json", selected.
        target = window->newInstrument(QStringLiteral("json"), nullptr, true, QString());
    } else if (page == QLatin1String("closed")) {
        Config demo;
        demo.kind = QStringLiteral("demo");
        QPointer<Channel> channel = workspace.engine.open(demo);
        QTRY_VERIFY((target = window->findPane(channel)));
        // The channel is closed after its page exists, so the page shows a closed connection whose
        // disconnect entry is disabled.
        channel->close();
    }
    QStringList shown;
    QStringList off;
    // tabMenu blocks in the menu's loop; this zero-delay timer runs inside it, reads the entries
    // and closes the menu so that tabMenu returns.
    QTimer::singleShot(0, this, [&]() {
        auto* menu = window->findChild<QMenu*>(QStringLiteral("tabMenu"));
        QVERIFY(menu);
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            shown.append(action->text());
            if (!action->isEnabled())
                off.append(action->text());
        }
        menu->close();
    });
    // Opens the menu at the centre of the target's tab.
    window->tabMenu(window->tabs()->tabRect(paneIndex(window->tabs(), target)).center());
    QCOMPARE(shown, entries);
    QCOMPARE(off, disabled);
    // Beside the tabs there is no menu at all.
    window->tabMenu(QPoint(window->tabs()->width() + 50, 5));
}

void WindowTest::movedOverATabBarDocksBack()
{
    WorkspaceFolder workspace;
    auto root = workspace.open();
    root->show();
    QVERIFY(QTest::qWaitForWindowExposed(root.get()));
    root->newInstrument(QStringLiteral("xml"), nullptr, true, QString());
    // Index 1 is the XML control page just made; it moves out, leaving the root one page.
    QPointer<Window> torn = root->detachConnection(1, QPoint(600, 300), false);
    QVERIFY(torn);
    QVERIFY(QTest::qWaitForWindowExposed(torn.data()));
    QCOMPARE(root->pages().size(), 1);

    // The root never docks away, and a move that ends elsewhere changes nothing.
    root->dockAfterMove(torn->tabs()->mapToGlobal(torn->tabs()->rect().center()));
    torn->dockAfterMove(QPoint(-5000, -5000));
    // Docking is queued, so one turn of the loop would run it; the window still being there shows
    // nothing was queued.
    QCoreApplication::processEvents(); // a dock would be queued for the next turn
    QVERIFY(torn);
    QCOMPARE(root->pages().size(), 1);

    // A torn-off window moved over the root's tabs docks its page back and goes away.
    torn->dockAfterMove(root->tabs()->mapToGlobal(root->tabs()->rect().center()));
    QTRY_VERIFY(torn.isNull());
    QCOMPARE(root->pages().size(), 2);
    QVERIFY(root->pages().last()->isControl());
}

void WindowTest::portHelpers_data()
{
    QTest::addColumn<QJsonObject>("port");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("usb");
    // Each row is a port object with its expected serial text and USB text; numeric IDs become
    // four-digit upper-case hex, so 0x403 shows as "0403".
    QTest::newRow("full") << QJsonObject{{"serial_number", "A1"}, {"hwid", "A1"}, {"vendor_id", 0x303A},
                                         {"product_id", 0x1001}}
                          << "A1" << "VID 303A · PID 1001";
    QTest::newRow("short ids are padded") << QJsonObject{{"vendor_id", 0x403}, {"product_id", 0x6001}} << ""
                                          << "VID 0403 · PID 6001";
    // With no serial_number key the hwid is used; with an empty serial_number, as in the next row,
    // it stays empty.
    QTest::newRow("no serial key") << QJsonObject{{"hwid", "ACPI\\PNP0501"}, {"vendor_id", QJsonValue()}}
                                   << "ACPI\\PNP0501" << "";
    QTest::newRow("empty serial stays empty") << QJsonObject{{"serial_number", ""}, {"hwid", "X"}} << "" << "";
    // IDs given as text are not numbers, so no USB text is made.
    QTest::newRow("text ids are not numbers") << QJsonObject{{"vendor_id", "1A86"}} << "" << "";
}

void WindowTest::portHelpers()
{
    QFETCH(QJsonObject, port);
    QFETCH(QString, serial);
    QFETCH(QString, usb);
    QCOMPARE(serialNumber(port), serial);
    QCOMPARE(usbIdentity(port), usb);
    // Instrument kinds map to icon names, not always to the same word.
    QCOMPARE(instrumentIconName(QStringLiteral("waveform")), QStringLiteral("wave"));
    QCOMPARE(instrumentIconName(QStringLiteral("structured")), QStringLiteral("widgets"));
}

void WindowTest::updateChecksStayOffline_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("allowed");
    // Each row is a platform, the arguments and whether checks are allowed: the offscreen platform
    // and the exact --screenshot option turn them off, while "--screenshot=a.png" is a different
    // argument.
    QTest::newRow("desktop") << "xcb" << QStringList{"varnelle", "--demo"} << true;
    QTest::newRow("offscreen") << "offscreen" << QStringList{"varnelle"} << false;
    QTest::newRow("screenshot") << "xcb" << QStringList{"varnelle", "--screenshot", "a.png"} << false;
    QTest::newRow("only the exact option") << "wayland" << QStringList{"varnelle", "--screenshot=a.png"} << true;
}

void WindowTest::updateChecksStayOffline()
{
    QFETCH(QString, platform);
    QFETCH(QStringList, arguments);
    QFETCH(bool, allowed);
    QCOMPARE(updateChecksAllowed(platform, arguments), allowed);
}

// One single-shot timer for the next check, two seconds after the start and
// then six hours after each check: nothing wakes the program in between.
void WindowTest::updateChecksRepeatEverySixHours()
{
    // The check's sweep of old downloads looks in a cache of its own here.
    QTemporaryDir cache;
    // The old value is kept for the end; a null value means the variable was unset, so it is unset
    // again rather than set to empty.
    const QByteArray cacheBefore = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
    UpdateService service;
    // With automatic checks off, a timeout does not start a check, yet the schedule is still kept.
    service.setAutomaticChecks(false);
    scheduleUpdateChecks(&service);
    QTimer* next = timer(&service, "updateCheckTimer");
    QVERIFY(next);
    // Only one timer child, and each reschedule reuses it.
    QCOMPARE(service.findChildren<QTimer*>().size(), 1);
    QVERIFY(next->isSingleShot());
    QVERIFY(next->isActive());
    QCOMPARE(next->interval(), 2000);
    for (int check = 0; check < 2; ++check) {
        // Emits the timer's timeout directly, standing for the timer firing without waiting.
        QVERIFY(QMetaObject::invokeMethod(next, "timeout"));
        QVERIFY(next->isSingleShot());
        QVERIFY(next->isActive());
        // 21600000 ms is 6 × 3600 × 1000, six hours.
        QCOMPARE(next->interval(), 21600000);
        QCOMPARE(service.findChildren<QTimer*>().size(), 1);
    }
    QVERIFY(!service.isChecking());
    // Restores the cache location so later tests see the environment as before.
    if (cacheBefore.isNull())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", cacheBefore);
}

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
