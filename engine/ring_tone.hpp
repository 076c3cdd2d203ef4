// A tone file made ready for liblinphone's ring player, which adds its own pause between loops.
//
// The player (mediastreamer's file player, started by liblinphone with a 2 s loop interval)
// plays a file to its end, stays silent for the interval, then starts again. A ringback file
// that holds a whole cadence (1 s of tone, 4 s of silence) thus rings 1 s on and 6 s off. The
// copy made here leaves out as much of the file's closing silence as the player adds.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "error.hpp"

namespace ring_tone {

// The interval liblinphone 5.1 gives its ring and ringback players.
constexpr std::chrono::milliseconds kPlayerPause{2000};

// The 16-bit PCM WAV `bytes` with up to `pause` of closing silence cut off (the silence that
// is there, when there is less). Fails on anything but a 16-bit PCM WAV.
std::expected<std::string, ReadError> without_pause(std::string_view bytes,
                                                    std::chrono::milliseconds pause);

}  // namespace ring_tone
