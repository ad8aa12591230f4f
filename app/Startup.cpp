#include "app/Startup.h"

#include "app/CommandLine.h"
#include "app/HeadlessModes.h"
#include "app/HandOverPeer.h"
#include "app/PreviewOptions.h"
#include "app/SingleInstance.h"
#include "app/StartRequests.h"
#include "app/WorkspaceLock.h"
#include "core/Engine.h"
#include "core/SerialFarewell.h"
#include "core/Version.h"
#include "mcp/McpServer.h"
#include "platform/QuitSignals.h"
#include "platform/RuntimeFolders.h"
#include "platform/UserName.h"
#include "ui/agents/BuiltinGuides.h"
#include "ui/kit/FontPreload.h"
#include "ui/kit/KitStyle.h"
#include "ui/kit/QtMessageFilter.h"
#include "ui/kit/QtTranslations.h"
#include "ui/kit/Theme.h"
#include "ui/kit/WindowChrome.h"
#include "ui/window/StartupNotice.h"
#include "ui/window/Window.h"
#include "ui/window/Workspace.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <optional>

namespace vn {

namespace {

// A run that ends before any window (help, version, a rejected command line,
// the skill modes run by installers and scripts) needs no display: without
// one, the default platform would abort the process before it could answer.
void withoutDisplayWhenNoWindow(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (!opensWindow(arguments))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

void setIdentity()
{
    QApplication::setApplicationName(QStringLiteral("Varnelle"));
    QApplication::setApplicationVersion(QString::fromLatin1(Version));
    // The desktop entry the windows belong to (Wayland's app id), so the dock
    // shows the installed icon; under X11 the window class "Varnelle" does.
    QApplication::setDesktopFileName(QStringLiteral(VN_APP_ID));
    installKitStyle();
    QApplication::setFont(Theme::interfaceFont());
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/brand/lightning.svg")));
}

HeadlessRequest headlessRequest(const CommandLine& line)
{
    HeadlessRequest request;
    request.detect = line.isSet(line.detectSkillAgents);
    request.install = line.isSet(line.installSkill);
    request.agent = line.value(line.installSkill);
    request.report = line.isSet(line.skillReport);
    request.reportPath = line.value(line.skillReport);
    return request;
}

PreviewRequest previewRequest(const CommandLine& line)
{
    PreviewRequest request;
    request.demo = line.isSet(line.demo);
    request.view = line.value(line.view);
    request.screenshot = line.value(line.screenshot);
    request.readyFile = line.value(line.readyFile);
    request.quitAfter = line.isSet(line.quitAfter);
    request.quitAfterMs = line.value(line.quitAfter);
    request.windowSize = line.value(line.windowSize);
    return request;
}

// Stopped by the system (logout, shutdown, Ctrl+C, a closed terminal), the
// program ends as when the user closes its window: the workspace written,
// with a change still waiting for its write, every channel closed and its
// port let go, then the loop's own end and the usual teardown.
void closeOnStopRequest(QuitSignals& quit, Window* root)
{
    QObject::connect(&quit, &QuitSignals::requested, root, [root] {
        root->close();
        // Posted after what the close posted: the loop ends even when a
        // dialog's own loop runs or a window the close did not reach stays.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
}

// The windowed program, from the engine to the end of the event loop. Its
// locals are destroyed in reverse: preview target, window, server, engine.
int runWindow(const QElapsedTimer& clock, qint64 mainSteadyNanos, const CommandLine& line, const PortChoice& port,
              SingleInstance& instance, WorkspaceLock& workspace, QuitSignals& quit, const QString& placeNotice)
{
    Engine engine;
    McpServer server(&engine);
    if (port.fixed)
        server.start(port.port);
    else
        server.startAvailable(port.port);
    // A later start on this workspace names this copy by it.
    workspace.notePort(server.isListening() ? std::optional<quint16>(server.serverPort()) : std::nullopt);

    Window window(&engine, &server, line.settingsPath(), nullptr);
    logFirstFrame(window, mainSteadyNanos);
    // The workspace records the port actually taken when the wanted one was
    // busy: written a moment later, not before the window's first frame.
    if (!port.fixed && server.isListening())
        window.workspace()->saveSoon();

    Window* root = &window;
    // The server and the lock outlive the window, and so what reads them.
    auto* requests = new StartRequests(window, [&server, &workspace] {
        return RunningCopy{workspace.workspace(), workspace.startedOn(),
                           server.isListening() ? std::optional<quint16>(server.serverPort()) : std::nullopt,
                           QCoreApplication::applicationPid()};
    });
    instance.onHandOver(root, [requests](HandOverPeer* peer) { requests->take(peer); });

    closeOnStopRequest(quit, root);
    if (!placeNotice.isEmpty())
        new StartupNotice(root, QString(), placeNotice, StartupNotice::Form::StatusLine);

    window.show();
    QTimer::singleShot(0, root, [root] { root->checkAgentEndpoints(); });

    QPointer<Window> previewTarget = root;
    const PreviewRequest preview = previewRequest(line);
    if (preview.demo)
        openDemo(window);
    armPreviewSteps(window, preview, clock, previewTarget);

    const int code = QApplication::exec();
    // A start from now on waits for this copy to be gone instead of handing
    // its request to a window that is no more.
    instance.stopListening();
    // The window has closed every channel; a serial port whose far end still
    // owed an answer to a transfer's block is let go once it has come (at
    // most a second), its CAN CAN said, before the process goes.
    engine.serialFarewells().settle();
    return code;
}

// What this start hands to a copy already running on its workspace.
HandOverRequest handOverRequest(const CommandLine& line, const QElapsedTimer& clock)
{
    HandOverRequest request;
    request.arguments = QCoreApplication::arguments().mid(1);
    request.directory = QDir::currentPath();
    request.settings = QFileInfo(line.settingsPath()).absoluteFilePath();
    request.clock = clock;
    return request;
}

// Whether this start asks for nothing but the window: all an older running
// copy does is bring it to the front.
bool onlyToTheFront(const CommandLine& line)
{
    if (!line.positionalArguments().isEmpty())
        return false;
    for (const QCommandLineOption* option : {&line.mcpPort, &line.demo, &line.view, &line.screenshot, &line.readyFile,
                                             &line.quitAfter, &line.windowSize}) {
        if (line.isSet(*option))
            return false;
    }
    return true;
}

QString workspaceHeldBy(const QString& settingsPath, const WorkspaceLock::Holder& holder)
{
    const QString pid = holder.pid > 0 ? QString::number(holder.pid) : QStringLiteral("未知");
    const QString served = holder.port ? QString::number(*holder.port)
                                       : holder.started ? QStringLiteral("未在监听") : QStringLiteral("尚未确定");
    return QStringLiteral("工作区 %1 已由另一个正在运行的 Varnelle 使用（进程 %2，MCP 端口 %3）")
        .arg(QDir::toNativeSeparators(settingsPath), pid, served);
}

// The end of a start that handed over: what the running copy did on
// standard output (0), what it refused or failed to do on standard error
// (6), and a copy that did not answer, named by `holder`, on standard error
// too (5): this start opens no window on the workspace all the same.
int endHandedOver(const std::optional<HandOverResult>& result, const QString& holder, const QString& unreachable,
                  const QString& advice = QStringLiteral("要同时运行第二个实例，请用 --settings 为它指定另一个工作区文件。"))
{
    const auto say = [](std::FILE* stream, const QString& text) {
        std::fputs(qPrintable(QStringLiteral("Varnelle：") + text + QLatin1Char('\n')), stream);
    };
    if (result && result->outcome == HandOverResult::Outcome::Done) {
        say(stdout, result->said);
        return 0;
    }
    if (result && result->outcome == HandOverResult::Outcome::Refused) {
        say(stderr, result->said);
        return 6;
    }
    say(stderr, holder + QStringLiteral("，但它") + (result ? result->said : unreachable)
                    + QStringLiteral("；本次启动不再打开窗口，以免两个实例写同一个工作区。") + advice);
    return 5;
}

// Another running copy answered under the single-instance name. A copy that
// did not answer is named by the workspace's lock when the lock names it.
int endHandedToRunning(const HandOverResult& result, const QString& settingsPath, const PortChoice& port)
{
    if (const std::optional<WorkspaceLock::Holder> note = WorkspaceLock::holderOf(settingsPath);
        note && note->pid == result.pid)
        return endHandedOver(result, workspaceHeldBy(WorkspaceLock(settingsPath).workspace(), *note), QString());
    if (port.fixed)
        return endHandedOver(
            result, QStringLiteral("MCP 端口 %1 已由另一个正在运行的 Varnelle 使用（进程 %2）").arg(port.port).arg(result.pid),
            QString(), QStringLiteral("要同时运行第二个实例，请用 --mcp-port 为它指定另一个端口。"));
    return endHandedOver(result,
                         QStringLiteral("工作区 %1 已由另一个正在运行的 Varnelle 使用（进程 %2）")
                             .arg(QDir::toNativeSeparators(QFileInfo(settingsPath).absoluteFilePath()))
                             .arg(result.pid),
                         QString());
}

// Another running copy holds the workspace (its lock says so), under
// another single-instance name: the port or the path it was given differ.
// This copy opens no window on it; it hands over to that copy's window.
int handOverWorkspace(SingleInstance& instance, const WorkspaceLock& workspace, const HandOverRequest& request,
                      bool onlyFront)
{
    const WorkspaceLock::Holder& holder = workspace.holder();
    std::optional<HandOverResult> result;
    if (!holder.activation.isEmpty())
        result = instance.handOver(holder.activation, request, onlyFront);
    const QString unreachable = holder.activation.isEmpty() ? QStringLiteral("不接收其他启动的请求")
                                                            : QStringLiteral("没有响应（无法连接到它的单实例套接字）");
    return endHandedOver(result, workspaceHeldBy(workspace.workspace(), holder), unreachable);
}

} // namespace

int qMain(int argc, char** argv)
{
    QElapsedTimer clock;
    clock.start();
    const qint64 mainSteadyNanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();

    // Before Qt looks for it: a private folder of the process's own where
    // the session gives none, so that Qt neither complains nor leaves its
    // own folder in the temporary folder.
    platform::standInForSessionRuntimeFolder();
    installQtMessageFilter();
    withoutDisplayWhenNoWindow(argc, argv);
    QApplication app(argc, argv);
    // Qt's font database and the stand-ins of the program's fonts are found
    // on a thread of their own while this one goes on to the window; the
    // fonts' substitutions are in place before it starts.
    std::optional<FontPreload> fonts;
    if (opensWindow(QCoreApplication::arguments())) {
        Theme::installFontSubstitutions();
        fonts.emplace();
    }
    // From here to the very end, teardown included: a head-less mode stops at
    // its next step with its files whole, a window closes as its user would,
    // and a second request ends any run at once.
    QuitSignals quit;
    // Before any window or dialog exists: Qt's own buttons, dialogs and
    // menus read Chinese everywhere, not only where we set the text ourselves.
    installQtTranslations();
    setIdentity();
    installWindowChrome();

    QFile installation;
    WorkspacePlace place = workspacePlace(QApplication::applicationDirPath(), installation);

    CommandLine line(place.path);
    line.process(app);

    if (const std::optional<int> code = runHeadlessMode(headlessRequest(line), &AgentEnvironment::current,
                                                        builtinGuides(), toStandardError,
                                                        [&quit] { return quit.pending() != 0; }))
        return *code;
    // Only a run that keeps its workspace at the place starts it from the
    // file beside the executable; one given --settings leaves both alone.
    if (!line.isSet(line.settings))
        adoptEarlierWorkspace(place);

    const PortChoice port = resolvePort(line);
    if (!port.valid) {
        std::fputs(qPrintable(QStringLiteral("--mcp-port 的值“%1”无效：需要 0..65535 的十进制端口号\n")
                                  .arg(line.value(line.mcpPort))),
                   stderr);
        return 2;
    }
    if (line.isSet(line.windowSize)) {
        if (const QString refused = readWindowSize(line.value(line.windowSize)).error; !refused.isEmpty()) {
            std::fputs(qPrintable(refused + QLatin1Char('\n')), stderr);
            return 2;
        }
    }

    SingleInstance instance;
    const std::optional<quint16> fixedPort = port.fixed ? std::optional<quint16>(port.port) : std::nullopt;
    const HandOverRequest request = handOverRequest(line, clock);
    const bool onlyFront = onlyToTheFront(line);
    if (const std::optional<HandOverResult> handed = instance.handOverToRunning(
            SingleInstance::name(userName(), fixedPort, line.settingsPath()), request, onlyFront))
        return endHandedToRunning(*handed, line.settingsPath(), port);
    // The name follows the port when one is given, and the path as given
    // otherwise: the workspace's own lock keeps a copy under another name
    // off a workspace that one runs on.
    WorkspaceLock workspace(line.settingsPath());
    if (workspace.claim(instance.activationPath()) == WorkspaceLock::Outcome::HeldElsewhere)
        return handOverWorkspace(instance, workspace, request, onlyFront);

    QStringList notices;
    if (!line.isSet(line.settings) && !place.notice.isEmpty())
        notices << place.notice;
    if (!workspace.folderFailure().isEmpty())
        notices << workspace.folderFailure();
    return runWindow(clock, mainSteadyNanos, line, port, instance, workspace, quit,
                     notices.join(QStringLiteral("；")));
}

} // namespace vn
