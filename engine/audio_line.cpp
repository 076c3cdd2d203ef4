// Device texts of the audio lines and of "ausrc"/"auplay".
#include "audio_line.hpp"

#include <cctype>

#include "core/base/text.hpp"

namespace audio_line {
namespace {

// Reads a device text into a Spec. parse trims the text, refuses it when empty or holding control
// characters, and cuts it at the first comma. With "nvaec" in front, driver and device follow,
// parted by a slash; otherwise the first word is itself the driver. plain_word then checks the
// driver for both forms, so an empty one is refused there.
bool plain_word(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '_' || c == '-')) return false;
  return true;
}

bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

std::expected<Spec, Error> parse(std::string_view text) {
  std::string_view t = text::trim(text);
  if (t.empty()) return std::unexpected(Error{"dispositivo audio mancante"});
  if (has_control(t)) return std::unexpected(Error{"dispositivo audio non valido"});
  Spec s;
  auto comma = t.find(',');
  std::string_view module = t.substr(0, comma);
  std::string_view rest =
      comma == std::string_view::npos ? std::string_view{} : t.substr(comma + 1);
  if (module == "nvaec") {
    s.aec = true;
    // The prefix turns cancellation back off: "nvaec,gain:pulse/dev" gives driver "pulse", device
    // "dev" and aec false.
    if (rest.starts_with("gain:")) {
      s.aec = false;
      rest = rest.substr(5);
    }
    auto slash = rest.find('/');
    s.driver = std::string(rest.substr(0, slash));
    if (slash != std::string_view::npos && slash + 1 < rest.size())
      s.device = std::string(rest.substr(slash + 1));
  } else {
    s.driver = std::string(module);
    if (!rest.empty()) s.device = std::string(rest);
  }
  if (!plain_word(s.driver))
    return std::unexpected(Error{"driver audio non valido: «" + s.driver + "»"});
  return s;
}

}  // namespace audio_line
