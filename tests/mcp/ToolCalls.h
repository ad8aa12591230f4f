#pragma once

// What the tool tests share: the refusals of the gates every call passes,
// and a call's refusal as text.

#include "mcp/McpServer.h"

#include <QJsonObject>
#include <QString>

#include <exception>

namespace vn::test {

inline const QString AiOff = QStringLiteral("AI 控制未开启，请在桌面设置 → AI / MCP 中允许发送报文和控制连接");
inline const QString Closed = QStringLiteral("该协议的 MCP 访问已关闭，请在设置 → AI / MCP 中开启");
inline const QString EmptyId = QStringLiteral("必须指定非空 channel_id；先调用 list_connections 或 get_status，核对协议、端口和状态后选择连接 ID。不会自动选择连接或读取全局历史。");

// The message of a failing call, or "(no failure)".
inline QString refusalOf(McpServer& server, const QString& tool, const QJsonObject& arguments)
{
    try {
        server.call(tool, arguments);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("(no failure)");
}

} // namespace vn::test
