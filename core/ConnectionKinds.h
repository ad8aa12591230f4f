#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>

namespace vn {

// What a connection of a kind is made to. Each has its own page in the
// connection form, its own rules for its settings (Config::validate) and its
// own identity (Config::key, Config::callName).
enum class Endpoint {
    // A serial device, or the "loop://" loopback: a port and its line
    // settings, watched as devices come and go; control panels and file
    // transfers drive it.
    SerialPort,
    // Addresses and ports.
    Network,
    // A host reached through the system's ssh.
    SshHost,
    // Data the program makes up itself; nothing can be sent to it.
    Generator,
    // A recording on disk (its .rec part), played back as it first came;
    // nothing can be sent to it, and it is not recorded again.
    Recording,
    // A key no kind has (a setting read before it was checked).
    None,
};

// Whom a connection of a kind exchanges bytes with.
enum class PeerSet {
    // The far end alone: a send names no peer.
    One,
    // The clients that connected to it; the send bar lists them.
    Clients,
    // Whoever sends it datagrams; a send names the address it goes to.
    Datagrams,
};

// One kind of connection: the key a Config carries in "kind", and what the
// kind does, so that no code asks which kind it is to know.
struct ConnectionKind {
    const char* key;
    // UTF-8. The name the connection form's kind selector shows; null for a
    // kind the form does not offer.
    const char* label;
    Endpoint endpoint;
    PeerSet peers;
    // It is found at an address of its own (bind_host and bind_port), which
    // is what it is called by.
    bool listens;
    // A frame script may decode what it receives.
    bool runsScripts;
    // A remote terminal: its page shows the terminal alone, in UTF-8, and
    // what is typed comes back as the far end's echo, so it is not journaled
    // as sent.
    bool terminalOnly;
    // The switch that opens it to agents (mcp/ProtocolAccess.h); null for a
    // kind that needs none.
    const char* protocol;
    // The Config keys it is made from besides "kind" and "name", in order,
    // separated by spaces.
    const char* settings;

    bool severalPeers() const { return peers != PeerSet::One; }
    bool takesSends() const { return endpoint != Endpoint::Generator && endpoint != Endpoint::Recording; }
    bool isSerialPort() const { return endpoint == Endpoint::SerialPort; }
    // It plays a recording back: its page has the playback's controls.
    bool playsBack() const { return endpoint == Endpoint::Recording; }
    // What it brings may be recorded to disk; a recording played back is on
    // disk already.
    bool recordable() const { return endpoint != Endpoint::Recording; }
};

// Every kind, in the order of the connection form's kind selector; the demo
// generators are opened by the program and by agents, never from the form.
// Header only, so that the widget kit fills the selector without linking the
// engine.
inline constexpr std::array<ConnectionKind, 7> kConnectionKinds{{
    {"serial", "串口", Endpoint::SerialPort, PeerSet::One, false, true, false, "serial",
     "port baudrate bytesize parity stopbits flow dtr rts"},
    {"tcp-client", "TCP 客户端", Endpoint::Network, PeerSet::One, false, false, false, "tcp", "host network_port"},
    {"tcp-server", "TCP 服务端", Endpoint::Network, PeerSet::Clients, true, false, false, "tcp", "bind_host bind_port"},
    {"udp", "UDP", Endpoint::Network, PeerSet::Datagrams, true, false, false, "udp",
     "host network_port bind_host bind_port"},
    {"ssh", "SSH", Endpoint::SshHost, PeerSet::One, false, false, true, "ssh",
     "ssh_host ssh_user ssh_port ssh_identity"},
    // Agents reach a playback through the switch of the kind it recorded
    // (Channel::accessKind), not a switch of its own.
    {"playback", "回放记录", Endpoint::Recording, PeerSet::One, false, true, false, nullptr, "recording_file"},
    {"demo", nullptr, Endpoint::Generator, PeerSet::One, false, false, false, nullptr, "host"},
}};

// What a key that names no kind does: nothing.
inline constexpr ConnectionKind kNoConnectionKind{"", nullptr, Endpoint::None, PeerSet::One, false, false, false,
                                                  nullptr, ""};

// The kind of the key, or null.
inline const ConnectionKind* findConnectionKind(QStringView key)
{
    for (const ConnectionKind& kind : kConnectionKinds) {
        if (key == QLatin1StringView(kind.key))
            return &kind;
    }
    return nullptr;
}

// The kind of the key; kNoConnectionKind for a key that names none.
inline const ConnectionKind& connectionKind(QStringView key)
{
    const ConnectionKind* found = findConnectionKind(key);
    return found ? *found : kNoConnectionKind;
}

// The keys of every kind, in the table's order.
inline QStringList connectionKindKeys()
{
    QStringList keys;
    for (const ConnectionKind& kind : kConnectionKinds)
        keys.append(QString::fromLatin1(kind.key));
    return keys;
}

// The message of a page or a channel asked to run a frame script on a kind
// that runs none.
inline QString scriptKindRefusal()
{
    return QStringLiteral("脚本解析仅适用于串口会话");
}

} // namespace vn
