#pragma once

#include <QString>
#include <QStringList>

#include <array>

namespace vn {

// One kind of connection: the key a Config carries in "kind" and, for the
// kinds the connection form offers, the name its kind selector shows.
struct ConnectionKind {
    const char* key;
    const char* label; // UTF-8; null for a kind the form does not offer
};

// Every kind, in the order of the connection form's kind selector; the demo
// generators are opened by the program and by agents, never from the form.
// Header only, so that the widget kit fills the selector without linking the
// engine.
inline constexpr std::array<ConnectionKind, 6> kConnectionKinds{{
    {"serial", "串口"},
    {"tcp-client", "TCP 客户端"},
    {"tcp-server", "TCP 服务端"},
    {"udp", "UDP"},
    {"ssh", "SSH"},
    {"demo", nullptr},
}};

// The keys of every kind, in the table's order.
inline QStringList connectionKindKeys()
{
    QStringList keys;
    for (const ConnectionKind& kind : kConnectionKinds)
        keys.append(QString::fromLatin1(kind.key));
    return keys;
}

} // namespace vn
