// Device texts of the audio lines and of "ausrc"/"auplay": "nvaec,pulse/dev",
// "nvaec,gain:pulse/dev", "pulse,dev".
#pragma once

#include "error.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace audio_line {

struct Spec {
  std::string driver;  // "pulse", "alsa", "coreaudio", ...
  std::string device = "default";
  bool aec = false;  // echo cancellation requested
};

using Error = ReadError;

std::expected<Spec, Error> parse(std::string_view text);

}  // namespace audio_line
