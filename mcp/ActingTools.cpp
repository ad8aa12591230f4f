#include "mcp/McpServer.h"

#include "core/Channel.h"
#include "core/Config.h"
#include "core/Engine.h"
#include "core/Fail.h"
#include "mcp/ConnectionRequest.h"
#include "mcp/ToolArguments.h"

#include <QPromise>

#include <memory>
#include <stdexcept>

namespace vn {

namespace {

// What the agent can do about a refusal: a busy port or a missing permission
// is not mended by changing the configuration, and says who has to act.
QString adviceFor(const Channel* channel)
{
    using Cause = platform::SerialPortRefusal::Cause;
    switch (channel->refusal()) {
    case Cause::Busy:
        return QStringLiteral("串口被其他程序占用，重试或修改配置都无济于事：请用户先关闭占用它的程序（或断开本程序中"
                              "占用它的连接），之后可再次 open_connection");
    case Cause::Permission:
        // The refusal itself says what fits: joining a group, logging in
        // again, or an administrator's change of the device's mode.
        return QStringLiteral("这是系统账户的权限问题，修改配置无济于事：请用户按上面的提示在系统中处理，"
                              "之后可再次 open_connection");
    case Cause::Missing:
        return QStringLiteral("可用 list_serial_ports 查看现有串口，改用存在的端口或等设备接入后再次 open_connection");
    case Cause::None:
    case Cause::Other:
        break;
    }
    return QStringLiteral("修正配置后可再次 open_connection");
}

// A connection that failed at once is a failed call, not a success whose
// state the agent has to notice; the channel stays, as its page shows it.
QString openFailure(const Channel* channel, const QStringList& ignored)
{
    QString text = QStringLiteral("连接 %1 打开失败：%2。连接已保留在列表中（状态 error），%3，或用 close_connection 关闭")
                       .arg(channel->id(), channel->error(), adviceFor(channel));
    if (!ignored.isEmpty())
        text += QStringLiteral("；未使用的配置键：%1（%2 连接使用 %3）")
                    .arg(ignored.join(QStringLiteral("、")), channel->kind(),
                         Config::keysOf(channel->kind()).join(QStringLiteral("、")));
    return text;
}

// What open_connection answers for a channel whose open has ended.
QJsonObject opened(const Channel* channel, const QStringList& ignored)
{
    if (channel->hasFailed())
        fail(openFailure(channel, ignored));
    QJsonObject result = channel->describe();
    result.insert(QStringLiteral("ignored_keys"), QJsonArray::fromStringList(ignored));
    return result;
}

// A serial port opens once the look for other programs that have it open
// has ended, a moment later (longer on a busy machine): the call is answered
// then, as it would have been at once, and the calls behind it go on
// meanwhile.
QFuture<QJsonObject> openedLater(QObject* server, Channel* channel, const QStringList& ignored)
{
    auto promise = std::make_shared<QPromise<QJsonObject>>();
    promise->start();
    // Whichever comes first answers, and cuts the other.
    auto gone = std::make_shared<QMetaObject::Connection>();
    QObject::connect(
        channel, &Channel::openSettled, channel,
        [promise, gone, channel, ignored] {
            QObject::disconnect(*gone);
            try {
                promise->addResult(opened(channel, ignored));
            } catch (const std::exception&) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        },
        Qt::SingleShotConnection);
    *gone = QObject::connect(
        channel, &QObject::destroyed, server,
        [promise] {
            promise->setException(std::make_exception_ptr(
                std::runtime_error(QStringLiteral("连接在打开过程中被关闭").toUtf8().toStdString())));
            promise->finish();
        },
        Qt::SingleShotConnection);
    return promise->future();
}

} // namespace

// The tools that act on connections; the AI-control gate has been passed
// before any of this runs.
ToolResult McpServer::sendData(const ToolCall& call)
{
    const QJsonObject& arguments = call.arguments;
    const QString peer = call.tool.argument("peer").text(arguments);
    const QString newline = call.tool.argument("newline").text(arguments);
    const QString encoding = call.tool.argument("encoding").text(arguments);
    const bool hex = call.tool.argument("hex_mode").flag(arguments);
    const ArgumentRow& payloadRow = call.tool.argument("payload");
    // Left out, it is not an empty text: sending nothing (or a bare line
    // ending) and answering as if sent would hide the agent's mistake.
    if (!payloadRow.givenIn(arguments))
        fail(QStringLiteral("需要 payload：要发送的文本，hex_mode 为 true 时是 HEX 字节，例如 01 03 00 00"));
    const QString payload = payloadRow.text(arguments);
    const QByteArray bytes = Engine::encode(payload, hex, encoding, newline);
    return call.channel->send(bytes, peer, QStringLiteral("mcp"));
}

ToolResult McpServer::openConnection(const ToolCall& call)
{
    const QJsonObject given = call.tool.argument("config").object(call.arguments);
    requireProtocol(requestedKind(given));
    const ConnectionRequest request = connectionRequest(given);
    Q_EMIT guiConnectionOpening();
    Channel* channel = engine->open(request.config);
    Q_EMIT guiConnectionOpened(channel);
    if (channel->openPending())
        return openedLater(this, channel, request.ignored);
    return opened(channel, request.ignored);
}

ToolResult McpServer::closeConnection(const ToolCall& call)
{
    call.channel->close();
    return call.channel->describe();
}

} // namespace vn
