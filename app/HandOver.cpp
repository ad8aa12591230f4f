/*
 * Carries a second start's command line to the copy already running and brings back its answer,
 * one JSON line at a time over a local socket. encodeHandOver and decodeHandOver turn a
 * HandOverRequest into a compact line and back. On the running copy's side, planHandOver parses
 * the arguments again with its own CommandLine and returns either a HandOverPlan or a refusal of
 * all of it; acceptedAnswer, refusedAnswer and doneAnswer are the lines sent back. On the start's
 * side, handOverOn writes the request, then uses readAnswer to wait for an acceptance and then for
 * the result, each under its own deadline.
 */
#include "app/HandOver.h"

#include "app/CommandLine.h"
#include "app/ViewPresetNames.h"
#include "core/Version.h"
#include "platform/FileIdentity.h"
#include "platform/LocalSockets.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

#include <algorithm>

namespace vn {

namespace {

// A request or an answer is a short line; anything longer is not one.
constexpr qint64 MaxLineBytes = 64 * 1024;

// Paths in messages are shown with the platform's separators.
QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Names the running copy by its process id in every message.
QString running(qint64 pid)
{
    return QStringLiteral("正在运行的 Varnelle（进程 %1）").arg(pid);
}

// Said of every refusal of an option: what the running copy left undone.
QString nothingDone(const RunningCopy& copy)
{
    // Appended only to refusals raised after the workspace and port checks pass.
    return QStringLiteral("；%1没有执行本次启动的任何选项。").arg(running(copy.pid));
}

bool sameWorkspace(const QString& asked, const RunningCopy& copy)
{
    // copy.workspace is already in realFilePath form, so the same canonical path decides at once.
    if (platform::realFilePath(asked) == copy.workspace)
        return true;
    // A hard link is the same file under a name of its own.
    const std::optional<platform::FileIdentity> one = platform::fileIdentity(asked);
    // A path with no file identity, for example one that does not exist, matches only by path.
    if (!one)
        return false;
    // A name still linked to the file the copy first took counts as its workspace, even after
    // saves replaced that file.
    if (copy.startedOn && one->sameFile(*copy.startedOn))
        return true;
    // Otherwise the request is compared with the file now at the copy's workspace path.
    const std::optional<platform::FileIdentity> now = platform::fileIdentity(copy.workspace);
    return now && one->sameFile(*now);
}

QString viewNames()
{
    QStringList names;
    for (const char* name : ViewPresetNames)
        names << QString::fromLatin1(name);
    // Joined with an enumeration comma for the refusal that lists the valid names.
    return names.join(QStringLiteral("、"));
}

bool isViewName(const QString& view)
{
    // The match is exact and case-sensitive.
    return std::any_of(ViewPresetNames.begin(), ViewPresetNames.end(),
                       [&view](const char* name) { return view == QLatin1String(name); });
}

QByteArray line(const QJsonObject& object)
{
    // Compact JSON contains no raw newline, so the trailing '\n' is what ends each message for
    // readLine.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

enum class Heard { Line, HungUp, TimedOut };

// The next line from the running copy, by `deadline`. A line that is no JSON
// object counts as one that says nothing.
Heard readAnswer(QLocalSocket& socket, const QDeadlineTimer& deadline, QJsonObject& answer)
{
    for (;;) {
        // A complete buffered line is taken first, even when the socket has since closed.
        if (socket.canReadLine()) {
            // A line that is not a JSON object becomes an empty object, which callers treat as
            // unrecognised.
            answer = QJsonDocument::fromJson(socket.readLine(MaxLineBytes)).object();
            return Heard::Line;
        }
        // More than MaxLineBytes without a newline is returned as an empty line, so the caller
        // gives up instead of waiting.
        if (socket.bytesAvailable() > MaxLineBytes) {
            answer = QJsonObject();
            return Heard::Line;
        }
        // With no full line buffered, a closed connection is a hang-up.
        if (socket.state() != QLocalSocket::ConnectedState)
            return Heard::HungUp;
        if (deadline.hasExpired())
            return Heard::TimedOut;
        // Waits at least 1 ms. A plain timeout loops back to the deadline check; any other failure
        // with nothing buffered is a hang-up, and bytes that did arrive are taken on the next
        // pass.
        if (!socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))
            && socket.error() != QLocalSocket::SocketTimeoutError && socket.bytesAvailable() == 0)
            return Heard::HungUp;
    }
}

} // namespace

QByteArray encodeHandOver(const HandOverRequest& request)
{
    return line(QJsonObject{
        {QStringLiteral("hand_over"), 1},
        {QStringLiteral("arguments"), QJsonArray::fromStringList(request.arguments)},
        {QStringLiteral("directory"), request.directory},
        {QStringLiteral("settings"), request.settings},
        {QStringLiteral("elapsed_ms"), request.clock.isValid() ? request.clock.elapsed() : request.elapsedMs},
    });
}

std::optional<HandOverRequest> decodeHandOver(const QByteArray& text)
{
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    // Requires version 1 and an arguments array; one non-string argument rejects the whole
    // request.
    if (object.value(QStringLiteral("hand_over")).toInt() != 1
        || !object.value(QStringLiteral("arguments")).isArray())
        return std::nullopt;
    HandOverRequest request;
    for (const QJsonValue& argument : object.value(QStringLiteral("arguments")).toArray()) {
        if (!argument.isString())
            return std::nullopt;
        request.arguments << argument.toString();
    }
    // A missing directory or settings value becomes an empty string.
    request.directory = object.value(QStringLiteral("directory")).toString();
    request.settings = object.value(QStringLiteral("settings")).toString();
    // Clamped to between 0 and one day in milliseconds, so a value of -5 becomes 0.
    request.elapsedMs = std::clamp<qint64>(object.value(QStringLiteral("elapsed_ms")).toInteger(), 0, 86400000);
    return request;
}

HandOverPlan planHandOver(const HandOverRequest& request, const RunningCopy& copy)
{
    HandOverPlan plan;
    CommandLine line{QString()};
    // parse treats the first entry as the program name, so one is put in front; an unknown option
    // or a missing value is refused, with this copy's version named.
    if (!line.parse(QStringList{QStringLiteral("varnelle")} + request.arguments)) {
        plan.refusal = QStringLiteral("%1的版本是 %2，它不认识本次启动的命令行：%3")
                           .arg(running(copy.pid), QString::fromLatin1(Version), line.errorText());
        return plan;
    }

    // Where it runs first: a copy cannot move to another workspace or port.
    if (!request.settings.isEmpty() && !sameWorkspace(request.settings, copy)) {
        plan.refusal = QStringLiteral("MCP 端口 %1 已由另一个正在运行的 Varnelle 使用（进程 %2，工作区 %3），"
                                      "它不能改开本次启动的工作区 %4；本次启动不再打开窗口。"
                                      "要同时运行第二个实例，请用 --mcp-port 为它指定另一个端口。")
                           .arg(copy.port ? QString::number(*copy.port) : line.value(line.mcpPort))
                           .arg(copy.pid)
                           .arg(shown(copy.workspace), shown(request.settings));
        return plan;
    }
    if (line.isSet(line.mcpPort)) {
        const QString given = line.value(line.mcpPort);
        const std::optional<quint16> port = parsePortText(given);
        if (!port) {
            plan.refusal = QStringLiteral("--mcp-port 的值“%1”无效：需要 0..65535 的十进制端口号").arg(given);
            return plan;
        }
        // 0 asks for any free port, which the one it serves is.
        if (*port != 0 && port != copy.port) {
            plan.refusal = QStringLiteral("工作区 %1 已由另一个正在运行的 Varnelle 使用（进程 %2，MCP 端口 %3），"
                                          "它不能改用本次启动要求的 --mcp-port %4；本次启动不再打开窗口。"
                                          "要同时运行第二个实例，请用 --settings 为它指定另一个工作区文件。")
                               .arg(shown(copy.workspace))
                               .arg(copy.pid)
                               .arg(copy.port ? QString::number(*copy.port) : QStringLiteral("未在监听"))
                               .arg(*port);
            return plan;
        }
    }

    if (const QStringList loose = line.positionalArguments(); !loose.isEmpty()) {
        plan.refusal = QStringLiteral("不认识的参数“%1”：Varnelle 只接受 --help 列出的选项").arg(loose.first())
                       + nothingDone(copy);
        return plan;
    }
    if (line.isSet(line.quitAfter)) {
        plan.refusal = QStringLiteral("--quit-after 只关闭本次启动自己打开的窗口，不会关闭已在使用的窗口")
                       + nothingDone(copy);
        return plan;
    }
    // Each head-less option is refused under its own name, such as "install-skill".
    for (const QCommandLineOption* headless : {&line.installSkill, &line.skillReport, &line.detectSkillAgents}) {
        if (line.isSet(*headless)) {
            plan.refusal = QStringLiteral("--%1 不打开窗口，只在本次启动中执行").arg(headless->names().first())
                           + nothingDone(copy);
            return plan;
        }
    }
    if (line.isSet(line.view)) {
        plan.view = line.value(line.view);
        if (!isViewName(plan.view)) {
            plan.refusal = QStringLiteral("--view 的值“%1”不是预览名称（可用：%2）").arg(plan.view, viewNames())
                           + nothingDone(copy);
            return plan;
        }
    }
    if (line.isSet(line.windowSize)) {
        // Uses the same validation as a command line given directly, with its message followed by
        // nothingDone.
        const WindowSizeRequest size = readWindowSize(line.value(line.windowSize));
        if (!size.error.isEmpty()) {
            plan.refusal = size.error + nothingDone(copy);
            return plan;
        }
        plan.windowSize = size.size;
    }

    // Paths are the start's: read from where it was started.
    const auto pathOf = [&](const QCommandLineOption& option) {
        const QString given = line.value(option);
        return given.isEmpty() ? given : QDir(request.directory).absoluteFilePath(given);
    };
    // Checked whenever either option is set, even when its path is already absolute.
    if ((line.isSet(line.readyFile) || line.isSet(line.screenshot)) && !QDir::isAbsolutePath(request.directory)) {
        plan.refusal = QStringLiteral("本次启动没有给出它的工作目录，无法确定文件的位置") + nothingDone(copy);
        return plan;
    }
    plan.readyFile = pathOf(line.readyFile);
    plan.screenshot = pathOf(line.screenshot);
    plan.demo = line.isSet(line.demo);
    return plan;
}

QByteArray acceptedAnswer(qint64 pid, int dueMs)
{
    // due_ms tells the start how long the work may take before the done line.
    return line(QJsonObject{{QStringLiteral("accepted"), true},
                            {QStringLiteral("pid"), pid},
                            {QStringLiteral("due_ms"), dueMs}});
}

QByteArray refusedAnswer(const QString& why)
{
    return line(QJsonObject{{QStringLiteral("refused"), why}});
}

QByteArray doneAnswer(const QString& said, const QString& error)
{
    // "done" is true exactly when error is empty, and "error" appears only then it is false.
    QJsonObject answer{{QStringLiteral("done"), error.isEmpty()}, {QStringLiteral("said"), said}};
    if (!error.isEmpty())
        answer.insert(QStringLiteral("error"), error);
    return line(answer);
}

HandOverResult handOverOn(QLocalSocket& socket, const HandOverRequest& request, bool onlyToTheFront)
{
    HandOverResult result;
    // The peer's process id, or 0 when the system does not report one.
    result.pid = platform::localPeerProcess(int(socket.socketDescriptor())).value_or(0);
    // A copy that is stopped still has the system take the bytes: the
    // answer, not the write, tells whether it is there.
    socket.write(encodeHandOver(request));
    socket.flush();

    QJsonObject answer;
    switch (readAnswer(socket, QDeadlineTimer(HandOverAcceptMs), answer)) {
    case Heard::TimedOut:
        // The outcome stays Unanswered; with HandOverAcceptMs at 10000 the message says 10
        // seconds.
        result.said = QStringLiteral("没有在 %1 秒内响应").arg(HandOverAcceptMs / 1000);
        return result;
    case Heard::HungUp:
        // An older copy takes any connection for "come to the front" and
        // hangs up without reading.
        result.unheard = true;
        if (onlyToTheFront) {
            result.outcome = HandOverResult::Outcome::Done;
            result.said = QStringLiteral("已把%1的窗口调到前台。").arg(running(result.pid));
        } else {
            result.outcome = HandOverResult::Outcome::Refused;
            result.said = QStringLiteral("%1是较早的版本，只把窗口调到了前台，没有执行本次启动的选项（%2）。")
                              .arg(running(result.pid), request.arguments.join(QLatin1Char(' ')));
        }
        return result;
    case Heard::Line:
        break;
    }
    // A refusal means nothing was done, and its text is shown as it came.
    if (answer.contains(QStringLiteral("refused"))) {
        result.outcome = HandOverResult::Outcome::Refused;
        result.said = answer.value(QStringLiteral("refused")).toString();
        return result;
    }
    // Any line without "accepted": true, including the empty object from an unreadable line,
    // counts as refused.
    if (!answer.value(QStringLiteral("accepted")).toBool()) {
        result.outcome = HandOverResult::Outcome::Refused;
        result.said = QStringLiteral("%1的回答无法识别，本次启动的选项可能没有执行。").arg(running(result.pid));
        return result;
    }

    // due_ms is clamped to 0..600000. The end is awaited for due plus HandOverAcceptMs: due 2000
    // gives 12000 ms, which the message rounds up to 12 seconds.
    const qint64 due = std::clamp<qint64>(answer.value(QStringLiteral("due_ms")).toInteger(), 0, 600000);
    switch (readAnswer(socket, QDeadlineTimer(due + HandOverAcceptMs), answer)) {
    case Heard::TimedOut:
        // Accepted but not finished in time: the outcome stays Unanswered.
        result.said = QStringLiteral("接受了请求，但没有在 %1 秒内完成").arg((due + HandOverAcceptMs + 999) / 1000);
        return result;
    case Heard::HungUp:
        result.outcome = HandOverResult::Outcome::Refused;
        result.said = QStringLiteral("%1接受了请求，但在完成之前断开了连接（它可能已经关闭），"
                                     "本次启动的选项可能没有全部执行。")
                          .arg(running(result.pid));
        return result;
    case Heard::Line:
        break;
    }
    const QString said = answer.value(QStringLiteral("said")).toString();
    if (answer.value(QStringLiteral("done")).toBool()) {
        result.outcome = HandOverResult::Outcome::Done;
        result.said = said;
        return result;
    }
    result.outcome = HandOverResult::Outcome::Refused;
    const QString error = answer.value(QStringLiteral("error")).toString();
    // On failure the running copy's error text directly follows what it said.
    result.said = said + error;
    return result;
}

} // namespace vn
