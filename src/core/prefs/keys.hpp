// The speed-key panel: keys, panel options, its JSON form, loading, validation and saving.
#pragma once

#include "core/base/json.hpp"
#include "core/contacts/contacts.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace keys {

// One programmed key: a label and a number, read and written like an address-book phone.
using SpeedKey = contacts::Phone;

// How a key passes on a call in progress.
enum class DuringCall { Blind, Consult };

std::string default_pickup();

struct KeyPanel {
  std::size_t count = 16;
  std::vector<std::optional<SpeedKey>> keys = std::vector<std::optional<SpeedKey>>(16);
  DuringCall during_call = DuringCall::Blind;
  std::string pickup_prefix = default_pickup();
  bool side = false;
  bool operator==(const KeyPanel&) const = default;

  // The panel at start: keys.json in `data_dir`, else the default panel; a bad count is
  // repaired from the position of the last programmed key. Never fails, writes nothing.
  static KeyPanel load(const std::filesystem::path& data_dir);
  // Checks and normalises in place; the text of the first rule broken.
  std::expected<void, std::string> validate();
  // Writes keys.json (indented); the file system's text on failure. Does not validate.
  std::expected<void, std::string> save(const std::filesystem::path& data_dir) const;
  // Numbers of keys that are extensions (2 to 6 ASCII digits once trimmed), as stored.
  std::vector<std::string> extension_numbers() const;
};

// The count a loaded panel gets when its own is not one of 8, 16, 32, 64, 128.
std::size_t repaired_count(const std::vector<std::optional<SpeedKey>>& keys);
bool valid_count(std::size_t count);

std::expected<SpeedKey, json::Error> read_key(const json::Node& n);
std::expected<KeyPanel, json::Error> read_panel(const json::Node& n);
json::Ordered key_json(const SpeedKey& k);
json::Ordered panel_json(const KeyPanel& p);

}  // namespace keys
