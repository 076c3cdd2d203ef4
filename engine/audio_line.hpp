// Device texts of the audio lines and of "ausrc"/"auplay": "nvaec,pulse/dev",
// "nvaec,gain:pulse/dev", "pulse,dev".
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace audio_line {

struct Spec {
  std::string driver;  // "pulse", "alsa", "coreaudio", ...
  std::string device = "default";
  bool aec = false;  // echo cancellation requested
};

struct Error {
  std::string message;
  std::string display() const { return message; }
};

std::expected<Spec, Error> parse(std::string_view text);

}  // namespace audio_line
