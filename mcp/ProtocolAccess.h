#pragma once

#include "core/ConnectionKinds.h"

#include <QString>
#include <QStringList>

#include <array>

namespace vn {

// The switches that open a kind of connection to agents, one a row: the key
// the server's access object, get_status's "protocol_access" and the
// workspace's "mcp_protocols" use, and what the settings page shows for it.
// Both TCP kinds share one switch; demo generators need none.
struct ProtocolSwitch {
    const char* key;
    const char* label;   // UTF-8
    const char* tip;     // UTF-8
};

inline constexpr std::array<ProtocolSwitch, 4> kProtocolSwitches{{
    {"serial", "串口", "允许 AI 读取和访问此协议的会话"},
    {"tcp", "TCP", "允许 AI 读取和访问 TCP 客户端、服务端会话"},
    {"udp", "UDP", "允许 AI 读取和访问此协议的会话"},
    {"ssh", "SSH", "允许 AI 读取和访问此协议的会话"},
}};

// The keys of every switch, in the table's order.
inline QStringList protocolSwitchKeys()
{
    QStringList keys;
    for (const ProtocolSwitch& each : kProtocolSwitches)
        keys.append(QString::fromLatin1(each.key));
    return keys;
}

// The switch a connection kind is reached by (its row's protocol: "tcp" for
// both TCP kinds); a switch's own key, and a kind that needs none, name
// themselves.
inline QString protocolSwitchOf(const QString& kind)
{
    const ConnectionKind* found = findConnectionKind(kind);
    return found && found->protocol ? QString::fromLatin1(found->protocol) : kind;
}

} // namespace vn
