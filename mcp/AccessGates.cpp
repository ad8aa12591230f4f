/*
 * Checks each tool call against its gates before running it, and turns the tool's result into JSON
 * for direct callers. runTool finds the tool by name, passGates applies the AI-control switch, the
 * protocol switch and the channel lookup that the tool's access kind asks for, and only then is
 * the tool's member function called with the checked call. Protocol access is held in the `access`
 * object, keyed by protocolSwitchOf(kind). A kind found as a non-protocol connection is always
 * open; any other kind is open only when its key holds true.
 */
#include "mcp/McpServer.h"

#include "core/Channel.h"
#include "core/Choices.h"
#include "core/Engine.h"
#include "core/Fail.h"
#include "mcp/JournalReadText.h"
#include "mcp/ProtocolAccess.h"
#include "mcp/ToolArguments.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QJsonDocument>

#include <variant>

namespace vn {

namespace {

const char ClosedProtocol[] = "该协议的 MCP 访问已关闭，请在设置 → AI / MCP 中开启";

// The refusal lists every name in the tool table, so the agent sees what it could have called.
QString unknownTool(const QString& name)
{
    QStringList names;
    for (const ToolDefinition& tool : toolTable())
        names.append(QString::fromLatin1(tool.name));
    return choiceRefusal(QStringLiteral("未知工具"), name, names);
}

} // namespace

ToolResult McpServer::runTool(const QString& name, const QJsonObject& arguments)
{
    const ToolDefinition* tool = findTool(name);
    if (!tool)
        fail(unknownTool(name));
    // A gate that refuses throws through fail, so the tool body never runs; otherwise the call
    // arrives with its channel already resolved.
    return (this->*tool->run)(passGates(*tool, arguments));
}

QJsonValue McpServer::call(const QString& name, const QJsonObject& arguments)
{
    const ToolResult result = runTool(name, arguments);
    // Four result forms are handled in turn: a pending search future, a written result, a journal
    // read, and a plain JSON value, taken last.
    if (const auto* later = std::get_if<QFuture<QJsonObject>>(&result)) {
        if (!later->isFinished()) {
            // A request is answered when the search's answer comes, without
            // waiting (finishCall); a caller here waits, the loop turning.
            QEventLoop loop;
            QFutureWatcher<QJsonObject> watcher;
            QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
            watcher.setFuture(*later);
            // The watcher is connected before the future is set, so a later finish quits the loop;
            // checking again keeps the loop from being entered for a future that is already done.
            if (!later->isFinished())
                loop.exec();
        }
        return searchResult(*later);
    }
    if (const auto* written = std::get_if<WrittenResult>(&result))
        return QJsonDocument::fromJson(written->compact).object();
    if (const auto* read = std::get_if<JournalRead>(&result)) {
        std::vector<AnswerPiece> pieces;
        JournalReadText(engine->journal(), *read).appendPieces(pieces, false);
        return QJsonDocument::fromJson(joinedPieces(pieces)).object();
    }
    return std::get<QJsonValue>(result);
}

ToolCall McpServer::passGates(const ToolDefinition& tool, const QJsonObject& arguments) const
{
    // AiControl::First refuses before any argument is looked at; AfterChannel refuses only after
    // the channel check, so a closed protocol or wrong kind is reported first.
    if (tool.aiControl == ToolDefinition::AiControl::First && !engine->allowAiControl)
        fail(QStringLiteral("AI 控制未开启，请在桌面设置 → AI / MCP 中允许发送报文和控制连接"));
    ToolCall call{tool, arguments};
    switch (tool.access) {
    case ToolDefinition::Access::Free:
    case ToolDefinition::Access::OwnCheck:
        break;
    case ToolDefinition::Access::SerialProtocol:
        requireProtocol(QStringLiteral("serial"));
        break;
    case ToolDefinition::Access::Channel:
    case ToolDefinition::Access::SerialChannel:
        call.channel = accessibleChannel(tool.argument("channel_id").text(arguments));
        // SerialChannel tools also need a connection kind whose traits run scripts, and the
        // refusal names the kind it got.
        if (tool.access == ToolDefinition::Access::SerialChannel && !call.channel->kindTraits().runsScripts)
            fail(QStringLiteral("帧脚本仅适用于串口连接（kind serial），%1 是 %2 连接")
                     .arg(call.channel->id(), call.channel->kind()));
        break;
    }
    if (tool.aiControl == ToolDefinition::AiControl::AfterChannel && !engine->allowAiControl)
        fail(QStringLiteral("AI 控制未开启，不能修改或启用脚本"));
    return call;
}

QJsonObject McpServer::protocolAccess() const
{
    return access;
}

bool McpServer::protocolEnabled(const QString& kind) const
{
    if (const ConnectionKind* found = findConnectionKind(kind); found && !found->protocol)
        return true;
    // A missing key or a non-bool value counts as closed.
    const QJsonValue value = access.value(protocolSwitchOf(kind));
    return value.isBool() && value.toBool();
}

void McpServer::setProtocolEnabled(const QString& protocol, bool enabled)
{
    const QString key = protocolSwitchOf(protocol);
    // Only switches already present in `access` may be set, so an unknown protocol cannot add a
    // key.
    if (!access.contains(key))
        fail(choiceRefusal(QStringLiteral("未知的 MCP 协议"), protocol, protocolSwitchKeys()));
    const QJsonValue stored = access.value(key);
    // A stored non-bool reads as false; when the state would not change, nothing is emitted.
    if ((stored.isBool() && stored.toBool()) == enabled)
        return;
    access.insert(key, enabled);
    Q_EMIT protocolAccessChanged();
}

void McpServer::requireProtocol(const QString& kind) const
{
    if (!protocolEnabled(kind))
        fail(QString::fromUtf8(ClosedProtocol));
}

Channel* McpServer::accessibleChannel(const QString& channelId) const
{
    if (channelId.trimmed().isEmpty())
        fail(QStringLiteral("必须指定非空 channel_id；先调用 list_connections 或 get_status，核对协议、端口和状态后选择连接 ID。"
                            "不会自动选择连接或读取全局历史。"));
    Channel* channel = engine->get(channelId);
    if (!protocolEnabled(channel->accessKind()))
        fail(QString::fromUtf8(ClosedProtocol));
    return channel;
}

QJsonArray McpServer::visibleConnections() const
{
    QJsonArray connections;
    // Connections of closed protocols are left out, just as accessibleChannel refuses them.
    for (const auto& [id, channel] : engine->channels()) {
        if (protocolEnabled(channel->accessKind()))
            connections.append(channel->describe());
    }
    return connections;
}

} // namespace vn
