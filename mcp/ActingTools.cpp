#include "mcp/McpServer.h"

#include "core/Channel.h"
#include "core/Config.h"
#include "core/Engine.h"
#include "core/Fail.h"
#include "mcp/ConnectionRequest.h"
#include "mcp/ToolArguments.h"

namespace vn {

namespace {

// A connection that failed at once is a failed call, not a success whose
// state the agent has to notice; the channel stays, as its page shows it.
QString openFailure(const Channel* channel, const QStringList& ignored)
{
    QString text = QStringLiteral("连接 %1 打开失败：%2。连接已保留在列表中（状态 error），修正配置后可再次 "
                                  "open_connection，或用 close_connection 关闭")
                       .arg(channel->id, channel->error);
    if (!ignored.isEmpty())
        text += QStringLiteral("；未使用的配置键：%1（%2 连接使用 %3）")
                    .arg(ignored.join(QStringLiteral("、")), channel->config.kind,
                         Config::keysOf(channel->config.kind).join(QStringLiteral("、")));
    return text;
}

} // namespace

// The three tools that act on connections; the AI-control gate has been
// passed in call() before any of this runs.
QJsonObject McpServer::actingTool(const QString& name, const QJsonObject& arguments)
{
    if (name == QLatin1String("open_connection")) {
        const QJsonObject given = args::object(arguments, QStringLiteral("config"));
        requireProtocol(requestedKind(given));
        const ConnectionRequest request = connectionRequest(given);
        Q_EMIT guiConnectionOpening();
        Channel* channel = engine->open(request.config);
        Q_EMIT guiConnectionOpened(channel);
        if (channel->state == QLatin1String("error"))
            fail(openFailure(channel, request.ignored));
        QJsonObject result = channel->describe();
        result.insert(QStringLiteral("ignored_keys"), QJsonArray::fromStringList(request.ignored));
        return result;
    }
    Channel* channel = accessibleChannel(args::string(arguments, QStringLiteral("channel_id")));
    if (name == QLatin1String("close_connection")) {
        channel->close();
        return channel->describe();
    }
    const QString peer = args::string(arguments, QStringLiteral("peer"));
    const QString newline = args::string(arguments, QStringLiteral("newline"), lineEndingKey(LineEnding::None));
    const QString encoding = args::string(arguments, QStringLiteral("encoding"), QStringLiteral("utf-8"));
    const bool hex = args::boolean(arguments, QStringLiteral("hex_mode"), false);
    const QString payload = args::string(arguments, QStringLiteral("payload"));
    const QByteArray bytes = Engine::encode(payload, hex, encoding, newline);
    return channel->send(bytes, peer, QStringLiteral("mcp"));
}

} // namespace vn
