// Custom music on hold: its settings (moh.json) and its files in the engine directory.
#pragma once

#include "core/base/json.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct MohSettings {
  std::string file;  // a "moh-custom-..." file in the engine directory
  std::string name;  // the name shown to the user
  float secs = 0;
  bool operator==(const MohSettings&) const = default;
};

// Which hold music is set, as the page sees it.
struct MohView {
  bool custom = false;
  std::string name;
  float secs = 0;
  bool truncated = false;
  bool operator==(const MohView&) const = default;
};

namespace moh {

// Names of converted hold-music files begin with this; nothing else in the engine directory
// does.
inline constexpr std::string_view kCustomPrefix = "moh-custom-";

// Whether `name` is one the install gives a file: "moh-custom-{seconds}.wav", or with "-{n}"
// after the seconds. Nothing else in moh.json is taken for a file of the engine directory.
bool is_custom_file_name(std::string_view name);

std::expected<MohSettings, json::Error> read_settings(const json::Node& n);
json::Ordered settings_json(const MohSettings& s);
json::Ordered view_json(const MohView& v);

}  // namespace moh

// The custom hold music when moh.json reads and the file it names exists in the engine
// directory; otherwise none. Reports nothing.
std::optional<MohSettings> load_moh(const std::filesystem::path& data_dir);

// Deletes every "moh-custom-" entry of the engine directory but `keep`; never fails.
void clean_moh_files(const std::filesystem::path& data_dir,
                     std::optional<std::string_view> keep = std::nullopt);
