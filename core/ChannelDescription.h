#pragma once

#include "core/Config.h"
#include "core/ConnectionState.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace vn {

// Where a playback of a recording stands, as a channel played back says.
struct PlaybackDescription {
    QString file;             // the part played now (its .rec)
    int part = 0;             // its number among the parts played, from 1
    int parts = 0;
    QString state;            // "loading", "playing", "paused", "ended", "failed", "stopped"
    QString speed;            // a key of kPlaybackSpeeds
    qint64 startMs = -1;      // the recording's span and the position in it,
    qint64 endMs = -1;        // UTC ms; -1 while unknown
    qint64 positionMs = -1;
    qint64 skippedLines = 0;  // lines that broke the grammar, passed over
    bool behind = false;      // it could not keep the chosen pace

    QJsonObject json() const;

    friend bool operator==(const PlaybackDescription&, const PlaybackDescription&) = default;
};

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
    // A recording played back: where it stands.
    std::optional<PlaybackDescription> playback;

    QJsonObject json() const;

    friend bool operator==(const ChannelDescription&, const ChannelDescription&) = default;
};

} // namespace vn
