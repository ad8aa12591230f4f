#pragma once

#include "core/EnumTable.h"

#include <QLatin1StringView>
#include <QString>

#include <array>
#include <cstddef>

namespace vn {

// How fast a recording is played back: at its own pace, faster, or as fast
// as the window takes it in.
enum class PlaybackSpeed {
    Original,
    Double,
    Tenfold,
    Fastest,
};

struct PlaybackSpeedRow {
    PlaybackSpeed speed;
    // What agents read as a playback's "speed".
    const char* key;
    // UTF-8. What the page's speed box shows.
    const char* label;
    // Recorded milliseconds a millisecond plays; 0: as fast as it goes.
    int factor;
};

// In the order of PlaybackSpeed and of the page's speed box.
inline constexpr std::array<PlaybackSpeedRow, 4> kPlaybackSpeeds{{
    {PlaybackSpeed::Original, "1x", "1×", 1},
    {PlaybackSpeed::Double, "2x", "2×", 2},
    {PlaybackSpeed::Tenfold, "10x", "10×", 10},
    {PlaybackSpeed::Fastest, "max", "最快", 0},
}};

constexpr const PlaybackSpeedRow& speedRow(PlaybackSpeed speed)
{
    return kPlaybackSpeeds[std::size_t(speed)];
}

static_assert(inEnumOrder(kPlaybackSpeeds, &PlaybackSpeedRow::speed),
              "kPlaybackSpeeds lists the speeds in the enum's order");

} // namespace vn
