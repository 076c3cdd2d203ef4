// Custom music on hold: its settings (moh.json) and whether one is set.
#pragma once

#include "core/base/json.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

class AppState;

struct MohSettings {
  std::string file;  // "moh-custom-{secs}.wav" in the engine directory
  std::string name;  // the name shown to the user
  float secs = 0;
  bool operator==(const MohSettings&) const = default;
};

namespace moh {

std::expected<MohSettings, json::Error> read_settings(const json::Node& n);
json::Ordered settings_json(const MohSettings& s);

}  // namespace moh

// The custom hold music when moh.json reads and the file it names exists in the engine
// directory; otherwise none. Reports nothing.
std::optional<MohSettings> load_moh(const AppState& state);
