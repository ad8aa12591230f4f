#include "mcp/McpServer.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "core/Fail.h"
#include "mcp/ToolArguments.h"
#include "mcp/UsageGuide.h"

namespace vn {

namespace {

// What both record reads are asked, from the rows they share, in the order
// they have always been read: a call wrong in two is refused for the first.
struct RecordRead {
    qint64 after = 0;
    int limit = 0;
    // The per-source cursors, each a whole number as "after" is: one written
    // as a string counts as its number, not as "start over".
    QJsonObject cursors;

    explicit RecordRead(const ToolCall& call)
        : after(call.tool.argument("after").whole(call.arguments))
        , limit(int(call.tool.argument("limit").whole(call.arguments)))
        , cursors(call.tool.argument("cursors").object(call.arguments))
    {
        for (auto it = cursors.begin(); it != cursors.end(); ++it)
            it.value() = args::integer64(it.value(), 0, [&] { return QStringLiteral("cursors.") + it.key(); });
    }
};

} // namespace

ToolResult McpServer::readUsageGuide(const ToolCall& call)
{
    return UsageGuide::read(call.tool.argument("topic").text(call.arguments));
}

ToolResult McpServer::getStatus(const ToolCall&)
{
    return status();
}

ToolResult McpServer::listSerialPorts(const ToolCall&)
{
    return engine->ports();
}

ToolResult McpServer::listConnections(const ToolCall&)
{
    return visibleConnections();
}

ToolResult McpServer::readChannelEvents(const ToolCall& call)
{
    return readEvents(call, false);
}

ToolResult McpServer::readAllEvents(const ToolCall& call)
{
    return readEvents(call, true);
}

ToolResult McpServer::readWaveform(const ToolCall& call)
{
    return call.channel->waveform(int(call.tool.argument("limit").whole(call.arguments)));
}

ToolResult McpServer::readStructured(const ToolCall& call)
{
    const RecordRead read(call);
    return call.channel->structured(read.after, read.limit, read.cursors);
}

ToolResult McpServer::readScriptResults(const ToolCall& call)
{
    const RecordRead read(call);
    return call.channel->scriptResults(read.after, read.limit, read.cursors);
}

ToolResult McpServer::listSearchViews(const ToolCall& call)
{
    requireGuiSearch(bool(m_searchViewsHandler));
    return QJsonValue(m_searchViewsHandler(call.channel));
}

ToolResult McpServer::searchLogs(const ToolCall& call)
{
    // Without the GUI nothing of the search is looked at.
    requireGuiSearch(bool(m_searchHandler));
    // The window's search reads the arguments in the types their rows give them.
    return m_searchHandler(call.channel, checkedArguments(call.arguments, *call.tool.arguments));
}

const WrittenResult& McpServer::status()
{
    StatusAnswer::Inputs& inputs = statusAnswer.next();
    inputs.latestCursor = engine->journal().lastSeq();
    inputs.sessionId = engine->journal().sessionId();
    inputs.allowAiControl = engine->allowAiControl;
    inputs.protocolAccess = access;
    inputs.agentChecks = m_agentChecks;
    inputs.port = isListening() ? serverPort() : 0;
    inputs.connections.clear();
    for (const auto& [id, channel] : engine->channels()) {
        if (protocolEnabled(channel->accessKind()))
            inputs.connections.push_back(channel->description());
    }
    return statusAnswer.answer();
}

JournalRead McpServer::readEvents(const ToolCall& call, bool allChannels) const
{
    const QJsonObject& arguments = call.arguments;
    if (allChannels && arguments.contains(QLatin1String("channel_id")))
        fail(QStringLiteral("read_all_events 读取所有已开放连接的历史，不接受 channel_id；读取单个连接请使用 read_events 并指定 channel_id。"));
    // Its range checked, though the wait itself is the line's (callOrWait).
    call.tool.argument("wait_ms").whole(arguments);
    const int limit = int(call.tool.argument("limit").whole(arguments));
    const qint64 after = call.tool.argument("after").whole(arguments);

    const auto visible = [this](const QString& channelId, const QString& protocol) {
        // An event of a kind without a switch of its own (a recording played
        // back) is its channel's to open.
        const ConnectionKind* row = findConnectionKind(protocol);
        if (!protocol.isEmpty() && (!row || row->protocol))
            return protocolEnabled(protocol);
        const auto found = engine->channels().find(channelId);
        return protocolEnabled(found != engine->channels().end() ? found->second->accessKind() : protocol);
    };
    const Channel* channel = allChannels ? nullptr : call.channel;
    JournalRead read;
    const Journal& journal = engine->journal();
    read.page = journal.page(after, limit, channel ? channel->id() : QString(), visible);
    read.result = Journal::result(read.page, journal.sessionId(), QJsonArray());
    if (!channel) {
        read.result.insert(QStringLiteral("scope"), QStringLiteral("all_channels"));
    } else {
        read.result.insert(QStringLiteral("scope"), QStringLiteral("channel"));
        read.result.insert(QStringLiteral("channel_id"), channel->id());
        read.result.insert(QStringLiteral("protocol"), channel->kind());
        read.result.insert(QStringLiteral("connection_state"), stateKey(channel->state()));
    }
    return read;
}

void McpServer::requireGuiSearch(bool handed)
{
    if (!handed)
        fail(QStringLiteral("GUI 搜索服务尚未连接"));
}

} // namespace vn
