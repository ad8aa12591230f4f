/*
 * Turns a channel's description, and the description of a recording it plays back, into JSON
 * objects for agents, with one snake_case key per field. ChannelDescription::json nests the
 * config's own JSON and, when present, the playback's object. PlaybackDescription::json writes its
 * millisecond times as ISO text through recording::LogClock.
 */
#include "core/ChannelDescription.h"

#include "core/RecordingFormat.h"

#include <QJsonArray>

namespace vn {

QJsonObject ChannelDescription::json() const
{
    QJsonObject o;
    o.insert(QLatin1String("id"), id);
    o.insert(QLatin1String("name"), name);
    // The state goes out as the text stateKey gives, not as the enum's number.
    o.insert(QLatin1String("state"), stateKey(state));
    o.insert(QLatin1String("error"), error);
    o.insert(QLatin1String("config"), config.json());
    o.insert(QLatin1String("rx_bytes"), rxBytes);
    o.insert(QLatin1String("tx_bytes"), txBytes);
    // An empty list still writes the key, as an empty array.
    o.insert(QLatin1String("peers"), QJsonArray::fromStringList(peers));
    o.insert(QLatin1String("local_address"), localAddress);
    o.insert(QLatin1String("serial_generation"), serialGeneration);
    o.insert(QLatin1String("reconnect_attempts"), reconnectAttempts);
    o.insert(QLatin1String("parser_mode"), parserMode);
    o.insert(QLatin1String("applied_baudrate"), appliedBaudrate);
    o.insert(QLatin1String("script_enabled"), scriptEnabled);
    o.insert(QLatin1String("script_error"), scriptError);
    o.insert(QLatin1String("script_frames"), scriptFrames);
    o.insert(QLatin1String("file_transfer_active"), fileTransferActive);
    // An agent reading the events would not learn of these otherwise.
    if (droppedDatagrams)
        o.insert(QLatin1String("dropped_datagrams"), *droppedDatagrams);
    // Always written, zero included, while dropped_datagrams is left out entirely when the
    // optional is empty.
    o.insert(QLatin1String("forgotten_peers"), forgottenPeers);
    // Without a playback the key is absent, so readers tell a played-back channel by its presence.
    if (playback)
        o.insert(QLatin1String("playback"), playback->json());
    return o;
}

QJsonObject PlaybackDescription::json() const
{
    // Any negative time, the -1 of "unknown" included, becomes an empty string: startMs -1 gives
    // "start": "".
    const auto time = [](qint64 ms) { return ms < 0 ? QString() : recording::LogClock::isoText(ms); };
    QJsonObject o;
    o.insert(QLatin1String("file"), file);
    o.insert(QLatin1String("part"), part);
    o.insert(QLatin1String("parts"), parts);
    o.insert(QLatin1String("state"), state);
    o.insert(QLatin1String("speed"), speed);
    o.insert(QLatin1String("start"), time(startMs));
    o.insert(QLatin1String("end"), time(endMs));
    o.insert(QLatin1String("position"), time(positionMs));
    o.insert(QLatin1String("skipped_lines"), skippedLines);
    o.insert(QLatin1String("behind"), behind);
    return o;
}

} // namespace vn
