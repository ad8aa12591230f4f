// A Qt generic plugin that scripts/screenshots loads into the built program
// (QT_QPA_GENERIC_PLUGINS=vnlookwalk) to take a picture of every dialog, menu,
// list and tool tip the window opens, not only of the window: with
// VN_LOOK_WALK naming a folder, it opens them one after another the way a
// user does (a button clicked, a context menu asked for, a tip hovered), saves
// each as <folder>/<step>.png and closes it again. It finds what to open by
// object name and text only, so the same plugin walks an older build of the
// program too, and two builds' pictures can be compared pixel by pixel.
// VN_LOOK_WALK_ROUTE chooses the route: "demo" (the window with the demo
// data), "serial" (a serial page on an open port) or "ssh" (the SSH form
// reaching a server whose key is not yet known). The list of the steps taken,
// and of those that found nothing to open, goes to <folder>/walk.log; when the
// walk ends the program is closed.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGenericPlugin>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QToolButton>
#include <QToolTip>
#include <QWidget>

#include <functional>
#include <vector>

namespace {

// The first visible widget of that object name and class.
QWidget* visibleNamed(const QString& name, const char* className = "QWidget")
{
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->objectName() == name && widget->isVisible() && widget->inherits(className))
            return widget;
    }
    return nullptr;
}

// A visible button showing that text (mnemonics aside).
QAbstractButton* buttonWithText(const QString& text)
{
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (button && button->isVisible() && button->text().remove(QLatin1Char('&')) == text)
            return button;
    }
    return nullptr;
}

// The menu's entry of that object name or text, or the one opening the
// submenu of that object name.
QAction* menuAction(QMenu* menu, const QString& nameOrText)
{
    if (!menu)
        return nullptr;
    for (QAction* action : menu->actions()) {
        if (action->objectName() == nameOrText || action->text().section(QLatin1Char('\t'), 0, 0) == nameOrText
            || (action->menu() && action->menu()->objectName() == nameOrText))
            return action;
    }
    return nullptr;
}

// The menu open in front: the active pop-up, or else the last shown.
QMenu* openMenu()
{
    if (auto* active = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
        return active;
    QMenu* last = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->isVisible())
            last = menu;
    }
    return last;
}

// The main window's tab bar of pages.
QTabBar* pageTabs()
{
    if (auto* bar = qobject_cast<QTabBar*>(visibleNamed(QStringLiteral("connections"), "QTabBar")))
        return bar;
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* bar = qobject_cast<QTabBar*>(widget);
        if (bar && bar->isVisible() && bar->window()->inherits("QMainWindow"))
            return bar;
    }
    return nullptr;
}

// Brings the page whose tab shows that title to the front.
bool showPage(const QString& title)
{
    QTabBar* bar = pageTabs();
    if (!bar)
        return false;
    for (int index = 0; index < bar->count(); ++index) {
        if (bar->tabText(index).contains(title)) {
            bar->setCurrentIndex(index);
            return true;
        }
    }
    return false;
}

bool showSettingsPage(const QString& title)
{
    auto* pages = qobject_cast<QTabWidget*>(visibleNamed(QStringLiteral("settingsPages"), "QTabWidget"));
    if (!pages)
        return false;
    for (int index = 0; index < pages->count(); ++index) {
        if (pages->tabText(index) == title) {
            pages->setCurrentIndex(index);
            return true;
        }
    }
    return false;
}

// Asks the widget for its context menu as a right click there does.
void contextMenuAt(QWidget* widget, QPoint local)
{
    if (!widget)
        return;
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, widget->mapToGlobal(local));
    QCoreApplication::sendEvent(widget, &event);
}

// Shows the widget's tip as resting the pointer on it does.
bool tipOf(QWidget* widget, QPoint local = QPoint(-1, -1))
{
    if (!widget)
        return false;
    if (local.x() < 0)
        local = widget->rect().center();
    QHelpEvent event(QEvent::ToolTip, local, widget->mapToGlobal(local));
    QCoreApplication::sendEvent(widget, &event);
    return true;
}

bool click(QAbstractButton* button)
{
    if (!button || !button->isEnabled())
        return false;
    button->click();
    return true;
}

bool clickNamed(const QString& name)
{
    return click(qobject_cast<QAbstractButton*>(visibleNamed(name, "QAbstractButton")));
}

QAbstractButton* buttonWithTip(const QString& tip)
{
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (button && button->isVisible() && button->toolTip() == tip)
            return button;
    }
    return nullptr;
}

QComboBox* comboWithTip(const QString& tip)
{
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* combo = qobject_cast<QComboBox*>(widget);
        if (combo && combo->isVisible() && combo->toolTip() == tip)
            return combo;
    }
    return nullptr;
}

QWidget* visibleOfClass(const char* className)
{
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->isVisible() && widget->inherits(className))
            return widget;
    }
    return nullptr;
}

bool popupCombo(QComboBox* combo)
{
    if (!combo)
        return false;
    combo->showPopup();
    return true;
}

bool popupCombo(const QString& name)
{
    return popupCombo(qobject_cast<QComboBox*>(visibleNamed(name, "QComboBox")));
}

bool showButtonMenu(const QString& name)
{
    QWidget* widget = visibleNamed(name, "QAbstractButton");
    if (auto* push = qobject_cast<QPushButton*>(widget); push && push->menu()) {
        push->showMenu();
        return true;
    }
    if (auto* tool = qobject_cast<QToolButton*>(widget); tool && tool->menu()) {
        tool->showMenu();
        return true;
    }
    return false;
}

// Opens the submenu of that name of the open menu.
bool openSubmenu(const QString& name)
{
    QMenu* menu = openMenu();
    QAction* action = menuAction(menu, name);
    if (!action || !action->menu())
        return false;
    menu->setActiveAction(action);
    action->menu()->popup(menu->mapToGlobal(menu->actionGeometry(action).topRight()));
    return true;
}

// Chooses an entry of the open menu with the keyboard, as a user does.
bool chooseInMenu(const QString& nameOrText)
{
    QMenu* menu = openMenu();
    QAction* action = menuAction(menu, nameOrText);
    if (!action)
        return false;
    menu->setActiveAction(action);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(menu, &press);
    return true;
}

// The dialog that runs its own loop now.
QWidget* modalDialog()
{
    QWidget* modal = QApplication::activeModalWidget();
    return modal && modal->inherits("QDialog") ? modal : nullptr;
}

// Opens a button's menu and, a moment later, chooses its first entry.
bool chooseFirstOfMenu(const QString& button)
{
    QTimer::singleShot(400, [] {
        if (QMenu* menu = openMenu(); menu && !menu->actions().isEmpty())
            chooseInMenu(menu->actions().first()->text());
    });
    return showButtonMenu(button);
}

// An agent's call to the program's own server, on the port its command line
// names: initialize, then list_connections, each answered before the next.
void callAgentTool(QObject* owner)
{
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype at = arguments.indexOf(QStringLiteral("--mcp-port"));
    const int port = at >= 0 ? arguments.value(at + 1).toInt() : 0;
    if (port <= 0)
        return;
    auto* network = new QNetworkAccessManager(owner);
    const auto post = [network, port](const QByteArray& body, const QByteArray& session) {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/mcp").arg(port)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Accept", "application/json, text/event-stream");
        if (!session.isEmpty())
            request.setRawHeader("Mcp-Session-Id", session);
        return network->post(request, body);
    };
    QNetworkReply* hello = post(QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
                                R"("capabilities":{},"clientInfo":{"name":"walk","version":"1"}}})"),
                                QByteArray());
    QObject::connect(hello, &QNetworkReply::finished, owner, [hello, post] {
        hello->deleteLater();
        const QByteArray session = hello->rawHeader("Mcp-Session-Id");
        QNetworkReply* ready = post(QByteArray(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), session);
        QObject::connect(ready, &QNetworkReply::finished, ready, [ready, post, session] {
            ready->deleteLater();
            QNetworkReply* call = post(QByteArray(R"({"jsonrpc":"2.0","id":2,"method":"tools/call",)"
                                       R"("params":{"name":"list_connections","arguments":{}}})"),
                                       session);
            QObject::connect(call, &QNetworkReply::finished, call, &QObject::deleteLater);
        });
    });
}

// One step: something is opened, and what appears is saved.
struct Step {
    QString name;
    // Opens what the step shows; false: there was nothing to open it with.
    std::function<bool()> open;
    // What to take the picture of; by default the window that appeared.
    std::function<QWidget*()> shown = nullptr;
    // What becomes of what appeared: closed, kept open for the next steps (a
    // menu for its submenu, a dialog for its pages), or closed with all that
    // was kept.
    enum class After { Close, Keep, CloseAll } after = After::Close;
};
using After = Step::After;

class Walk : public QObject {
public:
    Walk(QString folder, QString path, QObject* parent)
        : QObject(parent)
        , dir(std::move(folder))
        , route(std::move(path))
        , log(QDir(dir).filePath(QStringLiteral("walk.log")))
    {
        QDir().mkpath(dir);
        log.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
        buildSteps();
        timer.setInterval(100);
        connect(&timer, &QTimer::timeout, this, &Walk::tick);
        // The window, its pages and the demo's first data settle first.
        QTimer::singleShot(2500, this, [this] {
            // A caret that blinks would make two pictures of one build differ.
            QApplication::setCursorFlashTime(0);
            timer.start();
        });
    }

private:
    enum class Phase { Begin, Waiting, Settling, Closing };

    void note(const QString& text)
    {
        log.write(text.toUtf8() + '\n');
        log.flush();
    }

    QSet<QWidget*> topLevels() const
    {
        QSet<QWidget*> visible;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible())
                visible.insert(widget);
        }
        return visible;
    }

    QWidget* appeared() const
    {
        QWidget* found = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && !before.contains(widget))
                found = widget;
        }
        // A tool tip is the last to show over what opened it.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->inherits("QTipLabel") && !before.contains(widget))
                return widget;
        }
        if (QWidget* popup = QApplication::activePopupWidget(); popup && !before.contains(popup))
            return popup;
        if (QWidget* modal = QApplication::activeModalWidget(); modal && !before.contains(modal))
            return modal;
        return found;
    }

    void save(QWidget* widget, const QString& name)
    {
        // A widget inside a window as the window shows it, with what lies
        // under its rounded corners.
        QWidget* window = widget->window();
        const QImage image = widget->isWindow()
                                 ? widget->grab().toImage()
                                 : window->grab(QRect(widget->mapTo(window, QPoint()), widget->size())).toImage();
        const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
        if (image.isNull() || !image.save(path))
            note(QStringLiteral("%1: the picture could not be saved").arg(name));
        else
            note(QStringLiteral("%1: %2x%3 %4").arg(name).arg(image.width()).arg(image.height())
                     .arg(QString::fromLatin1(widget->metaObject()->className())));
    }

    void closeAppeared()
    {
        QToolTip::hideText();
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible() || keepers.contains(widget))
                continue;
            if (before.contains(widget) && !opened.contains(widget))
                continue;
            if (auto* dialog = qobject_cast<QDialog*>(widget))
                dialog->reject();
            else if (!widget->inherits("QMainWindow") || opened.contains(widget))
                widget->close();
        }
    }

    void tick()
    {
        if (busy)
            return;
        if (index >= steps.size()) {
            timer.stop();
            note(QStringLiteral("done"));
            closeAll();
            return;
        }
        Step& step = steps[index];
        switch (phase) {
        case Phase::Begin: {
            before = topLevels();
            opened.clear();
            waited = 0;
            phase = Phase::Waiting;
            // Opened from the loop, not from this tick: a dialog that runs its
            // own loop keeps this timer turning.
            busy = true;
            QTimer::singleShot(0, this, [this, &step] {
                busy = false;
                if (!step.open()) {
                    note(QStringLiteral("%1: nothing to open it with").arg(step.name));
                    next(After::Close);
                    return;
                }
            });
            return;
        }
        case Phase::Waiting: {
            QWidget* target = step.shown ? step.shown() : appeared();
            if (target && target->isVisible()) {
                shownWidget = target;
                phase = Phase::Settling;
                waited = 0;
                return;
            }
            if (++waited > 150) {
                note(QStringLiteral("%1: nothing appeared").arg(step.name));
                next(After::Close);
            }
            return;
        }
        case Phase::Settling:
            // Long enough for layouts and motions to end, on a busy machine too.
            if (++waited < 8)
                return;
            if (shownWidget)
                save(shownWidget, step.name);
            else
                note(QStringLiteral("%1: closed before its picture").arg(step.name));
            if (step.after == After::Keep && shownWidget && !keepers.contains(shownWidget))
                keepers.append(shownWidget);
            next(step.after);
            return;
        case Phase::Closing: {
            // What closes is gone before the next step looks for what is new:
            // a tip hides a moment after it is told to.
            const bool lingering = visibleOfClass("QTipLabel") || QApplication::activePopupWidget();
            if (++waited >= 3 && (!lingering || waited > 30))
                phase = Phase::Begin;
            return;
        }
        }
    }

    void next(After after)
    {
        if (after != After::Keep) {
            for (QWidget* widget : topLevels()) {
                if (!before.contains(widget))
                    opened.insert(widget);
            }
            closeAppeared();
        }
        if (after == After::CloseAll) {
            for (QWidget* keeper : std::as_const(keepers)) {
                if (keeper)
                    keeper->close();
            }
            keepers.clear();
        }
        ++index;
        phase = Phase::Closing;
        waited = 0;
    }

    void closeAll()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->inherits("QMainWindow") && widget->isVisible()) {
                widget->close();
            }
        }
    }

    void add(const QString& name, std::function<bool()> open, std::function<QWidget*()> shown = nullptr,
             After after = After::Close)
    {
        steps.push_back(Step{name, std::move(open), std::move(shown), after});
    }

    // A step that shows a window already open after a change in it.
    void addView(const QString& name, const QString& window, std::function<bool()> change)
    {
        add(name, std::move(change), [window] { return visibleNamed(window); }, After::Keep);
    }

    void buildSteps();
    void demoRoute();
    void serialRoute();
    void sshRoute();

    QString dir;
    QString route;
    QFile log;
    std::vector<Step> steps;
    std::size_t index = 0;
    Phase phase = Phase::Begin;
    int waited = 0;
    bool busy = false;
    QSet<QWidget*> before;
    QSet<QWidget*> opened;
    QList<QPointer<QWidget>> keepers;
    QPointer<QWidget> shownWidget;
    QTimer timer;
};

void Walk::buildSteps()
{
    if (route == QLatin1String("serial"))
        serialRoute();
    else if (route == QLatin1String("ssh"))
        sshRoute();
    else
        demoRoute();
}

void Walk::demoRoute()
{
    // An agent's call: the toast over the page and the call's detail.
    add(QStringLiteral("ai-toast"), [this] {
        callAgentTool(this);
        return true;
    }, [] { return visibleNamed(QStringLiteral("aiToast")); });
    add(QStringLiteral("ai-call-detail"), [] { return clickNamed(QStringLiteral("aiToastDetail")); },
        [] { return visibleNamed(QStringLiteral("mcpCallDetail")); });

    // Tips: an icon button of the tab header, a tool button of the page.
    add(QStringLiteral("tip-new-page"), [] { return tipOf(visibleNamed(QStringLiteral("newPage"))); });
    add(QStringLiteral("tip-timestamps"), [] { return tipOf(visibleNamed(QStringLiteral("timestamps"))); });
    add(QStringLiteral("tip-settings"), [] { return tipOf(visibleNamed(QStringLiteral("settingsButton"))); });

    // The tab header's "+" menu and its submenu.
    add(QStringLiteral("menu-new-page"), [] { return clickNamed(QStringLiteral("newPage")); }, nullptr, After::Keep);
    add(QStringLiteral("menu-new-widget-page"), [] { return openSubmenu(QStringLiteral("newWidgetPage")); }, nullptr,
        After::CloseAll);
    // The context menu of a tab.
    add(QStringLiteral("menu-tab"), [] {
        QTabBar* bar = pageTabs();
        if (!bar || bar->count() == 0)
            return false;
        contextMenuAt(bar, bar->tabRect(bar->currentIndex()).center());
        return true;
    });

    // The side bar's lists.
    add(QStringLiteral("popup-protocol"), [] { return popupCombo(QStringLiteral("protocolSelector")); });
    add(QStringLiteral("popup-baud"), [] { return popupCombo(QStringLiteral("baudRate")); });
    add(QStringLiteral("popup-parity"), [] { return popupCombo(QStringLiteral("parity")); });

    // The session page: its send box's menu, the packet templates' menu, the
    // send bar's lists; the parity's tip, of many lines.
    add(QStringLiteral("menu-send-text"), [] {
        QWidget* sender = visibleNamed(QStringLiteral("sender"));
        auto* text = sender ? sender->findChild<QPlainTextEdit*>() : nullptr;
        if (!text)
            return false;
        contextMenuAt(text->viewport(), QPoint(30, 12));
        return true;
    });
    // The recording switch's menu and the connection's recordings it opens.
    add(QStringLiteral("menu-record"), [] {
        QWidget* record = visibleNamed(QStringLiteral("recordToFile"));
        if (!record)
            return false;
        contextMenuAt(record, record->rect().center());
        return true;
    }, nullptr, After::Keep);
    add(QStringLiteral("recordings"), [] { return chooseInMenu(QStringLiteral("openRecordings")); },
        [] { return visibleNamed(QStringLiteral("recordingBrowser")); }, After::CloseAll);
    add(QStringLiteral("menu-templates"), [] { return click(buttonWithTip(QStringLiteral("报文模板"))); });
    add(QStringLiteral("popup-encoding"), [] { return popupCombo(comboWithTip(QStringLiteral("收发文本编码"))); });
    add(QStringLiteral("popup-newline"), [] { return popupCombo(comboWithTip(QStringLiteral("发送时追加的换行符"))); });
    add(QStringLiteral("tip-parity"), [] { return tipOf(visibleNamed(QStringLiteral("parity"))); });

    // Settings: every page, the dialogs they open, and the menu of their tabs.
    add(QStringLiteral("settings-appearance"), [] { return clickNamed(QStringLiteral("settingsButton")); },
        [] { return visibleNamed(QStringLiteral("settingsDialog")); }, After::Keep);
    add(QStringLiteral("font-dialog"), [] { return clickNamed(QStringLiteral("dataFontChoice")); },
        [] { return visibleNamed(QStringLiteral("dataFontDialog")); });
    addView(QStringLiteral("settings-mcp"), QStringLiteral("settingsDialog"),
            [] { return showSettingsPage(QStringLiteral("AI / MCP")); });
    add(QStringLiteral("agent-skills"), [] { return clickNamed(QStringLiteral("configureAgentSkills")); },
        [] { return visibleNamed(QStringLiteral("agentSkillDialog")); });
    addView(QStringLiteral("settings-about"), QStringLiteral("settingsDialog"),
            [] { return showSettingsPage(QStringLiteral("关于")); });
    addView(QStringLiteral("settings-history"), QStringLiteral("settingsDialog"),
            [] { return showSettingsPage(QStringLiteral("版本回溯")); });
    add(QStringLiteral("menu-settings-tab"), [] {
        QWidget* pages = visibleNamed(QStringLiteral("settingsPages"));
        QTabBar* bar = pages ? pages->findChild<QTabBar*>() : nullptr;
        if (!bar)
            return false;
        contextMenuAt(bar, bar->tabRect(0).center());
        return true;
    }, nullptr, After::CloseAll);

    // The waveform page: the plot's menu and its settings.
    add(QStringLiteral("menu-plot"), [] {
        if (!showPage(QStringLiteral("数值波形")))
            return false;
        QWidget* plot = visibleOfClass("vn::WavePlot");
        if (!plot)
            return false;
        contextMenuAt(plot, QPoint(plot->width() / 2, plot->height() / 2));
        return true;
    }, nullptr, After::Keep);
    add(QStringLiteral("plot-settings"), [] { return chooseInMenu(QStringLiteral("波形设置…")); }, nullptr,
        After::CloseAll);
    add(QStringLiteral("menu-curve"), [] {
        QWidget* channel = visibleNamed(QStringLiteral("waveChannel"));
        if (!channel)
            return false;
        contextMenuAt(channel, channel->rect().center());
        return true;
    }, nullptr, After::Keep);
    add(QStringLiteral("curve-settings"), [] { return chooseInMenu(QStringLiteral("editWaveCurve")); }, nullptr,
        After::CloseAll);
    add(QStringLiteral("tip-wave-help"), [] { return clickNamed(QStringLiteral("waveHelp")); });
    add(QStringLiteral("wave-format-help"), [] { return clickNamed(QStringLiteral("waveFormatHelpButton")); });

    // The JSON page's assistant.
    add(QStringLiteral("json-assistant"), [] {
        if (!showPage(QStringLiteral("JSON")))
            return false;
        return clickNamed(QStringLiteral("jsonAssistant"));
    });

    // A control page: its menus, the control editor, a group's name, a
    // preset's cards and a card's layer menu, the caution dialogs, the serial
    // monitor.
    add(QStringLiteral("control-page"), [] {
        QTimer::singleShot(400, [] {
            openSubmenu(QStringLiteral("newWidgetPage"));
            QTimer::singleShot(400, [] { chooseInMenu(QStringLiteral("new_control")); });
        });
        return clickNamed(QStringLiteral("newPage"));
    }, [] { return visibleNamed(QStringLiteral("serialControlPanel")) ? pageTabs()->window() : nullptr; });
    add(QStringLiteral("menu-control-add"), [] { return showButtonMenu(QStringLiteral("addSerialControl")); });
    add(QStringLiteral("menu-control-presets"), [] { return showButtonMenu(QStringLiteral("addControlExamples")); });
    add(QStringLiteral("menu-control-manage"), [] {
        QAbstractButton* manage = buttonWithText(QStringLiteral("管理组"));
        auto* button = qobject_cast<QPushButton*>(manage);
        if (!button || !button->menu())
            return false;
        button->showMenu();
        return true;
    });
    add(QStringLiteral("control-group-name"), [] { return clickNamed(QStringLiteral("addControlGroup")); });
    add(QStringLiteral("control-editor"), [] { return chooseFirstOfMenu(QStringLiteral("addSerialControl")); },
        modalDialog);
    add(QStringLiteral("control-cards"), [] { return chooseFirstOfMenu(QStringLiteral("addControlExamples")); }, [] {
        QWidget* card = visibleNamed(QStringLiteral("serialControlCard"));
        return card ? card->window() : nullptr;
    });
    add(QStringLiteral("menu-control-layer"), [] { return showButtonMenu(QStringLiteral("controlLayerMenu")); });
    add(QStringLiteral("control-clear"), [] { return clickNamed(QStringLiteral("clearAllControls")); });
    add(QStringLiteral("control-group-delete"), [] {
        auto* button = qobject_cast<QPushButton*>(buttonWithText(QStringLiteral("管理组")));
        if (!button || !button->menu())
            return false;
        QTimer::singleShot(400, [] { chooseInMenu(QStringLiteral("删除控件组")); });
        button->showMenu();
        return true;
    }, modalDialog);
    add(QStringLiteral("serial-monitor"), [] { return clickNamed(QStringLiteral("controlMonitorToggle")); },
        [] { return visibleNamed(QStringLiteral("serialMonitorDialog")); });

    // A menu entry's tip.
    add(QStringLiteral("tip-control-preset"), [] {
        QTimer::singleShot(400, [] {
            QMenu* menu = openMenu();
            if (!menu || menu->actions().isEmpty())
                return;
            QAction* first = menu->actions().first();
            const QRect place = menu->actionGeometry(first);
            QHelpEvent event(QEvent::ToolTip, place.center(), menu->mapToGlobal(place.center()));
            QCoreApplication::sendEvent(menu, &event);
        });
        return showButtonMenu(QStringLiteral("addControlExamples"));
    }, [] { return visibleOfClass("QTipLabel"); });
}

void Walk::serialRoute()
{
    // The page connects to the port its settings name; once open, what only an
    // open serial port offers is reached.
    add(QStringLiteral("serial-connect"), [] { return click(buttonWithText(QStringLiteral("建立连接"))); }, [] {
        QWidget* transfer = visibleNamed(QStringLiteral("serialFileTransfer"));
        return transfer && transfer->isEnabled() ? transfer->window() : nullptr;
    });
    add(QStringLiteral("popup-port"), [] { return popupCombo(QStringLiteral("serialPort")); });
    add(QStringLiteral("script-editor"), [] { return clickNamed(QStringLiteral("scriptEdit")); });
    add(QStringLiteral("file-transfer"), [] { return clickNamed(QStringLiteral("serialFileTransfer")); });
    add(QStringLiteral("terminal"), [] { return clickNamed(QStringLiteral("terminalMode")); },
        [] { return visibleNamed(QStringLiteral("terminalClipboard")) ? pageTabs()->window() : nullptr; });
    add(QStringLiteral("menu-clipboard"), [] { return clickNamed(QStringLiteral("terminalClipboard")); });
}

void Walk::sshRoute()
{
    // The form opens on SSH from its settings; the server's key is new to it.
    add(QStringLiteral("ssh-cache"), [] { return clickNamed(QStringLiteral("sshClearCache")); });
    add(QStringLiteral("ssh-prompt"), [] { return click(buttonWithText(QStringLiteral("建立连接"))); }, modalDialog);
}

} // namespace

class LookWalkPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "LookWalk.json")

public:
    QObject* create(const QString& key, const QString&) override
    {
        const QString folder = qEnvironmentVariable("VN_LOOK_WALK");
        if (key.compare(QLatin1String("vnlookwalk"), Qt::CaseInsensitive) != 0 || folder.isEmpty())
            return nullptr;
        return new Walk(folder, qEnvironmentVariable("VN_LOOK_WALK_ROUTE"), nullptr);
    }
};

#include "LookWalk.moc"
