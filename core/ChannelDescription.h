#pragma once

#include "core/Config.h"
#include "core/ConnectionState.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace vn {

// What a channel says of itself to agents and the engine's list, as plain
// values: its identity, state, statistics and settings. Two are equal when
// everything the description shows is, so a reader that kept an earlier one
// (get_status's answer) can tell with one comparison whether what it wrote
// from it still holds. Every member is shown, and only members are: a new
// fact goes here, not into json() alone.
struct ChannelDescription {
    QString id;
    QString name;
    ConnectionState state = ConnectionState::Closed;
    QString error;
    Config config;
    qint64 rxBytes = 0;
    qint64 txBytes = 0;
    // The addresses of a TCP server's clients.
    QStringList peers;
    QString localAddress;
    int serialGeneration = 0;
    int reconnectAttempts = 0;
    QString parserMode;
    int appliedBaudrate = 0;
    bool scriptEnabled = false;
    QString scriptError;
    qint64 scriptFrames = 0;
    bool fileTransferActive = false;
    // Datagrams lost before they reached the journal; a UDP channel's only.
    std::optional<qint64> droppedDatagrams;
    // Peers whose samples and records went to make room for newer peers.
    qint64 forgottenPeers = 0;

    QJsonObject json() const;

    friend bool operator==(const ChannelDescription&, const ChannelDescription&) = default;
};

} // namespace vn
