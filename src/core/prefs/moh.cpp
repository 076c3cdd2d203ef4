// Custom music on hold: its settings (moh.json) and its files in the engine directory.
#include "core/prefs/moh.hpp"

#include "core/base/data_file.hpp"
#include "core/base/fs.hpp"
#include "core/base/text.hpp"

namespace moh {

namespace {
// Reads and writes the record of the custom hold music and ties it to an audio file in the engine
// directory. Loading yields the music only if the record reads, its file name has the expected
// form and the file exists. Cleaning ignores the record: it goes through the directory by name
// prefix and spares only the name its caller passes.
std::expected<float, json::Error> read_secs(const json::Node& n) {
  auto v = json::read_f64(n);
  if (!v) return std::unexpected(json::invalid_type(n, "f32"));
  return static_cast<float>(*v);
}
}  // namespace

std::expected<MohSettings, json::Error> read_settings(const json::Node& n) {
  static const json::RecordSpec<MohSettings> spec{
      "MohSettings",
      {json::field<MohSettings>("file", &MohSettings::file, json::read_string),
       json::field<MohSettings>("name", &MohSettings::name, json::read_string),
       json::field<MohSettings>("secs", &MohSettings::secs, read_secs)}};
  return json::read_record(n, spec);
}

json::Ordered settings_json(const MohSettings& s) {
  json::Ordered o;
  o["file"] = s.file;
  o["name"] = s.name;
  o["secs"] = json::f32_value(s.secs);
  return o;
}

// Accepts one run of digits, or two split at the first dash: "moh-custom-1700-2.wav" passes,
// "moh-custom-1-2-3.wav" fails because "2-3" is not all digits.
bool is_custom_file_name(std::string_view name) {
  if (!name.starts_with(kCustomPrefix) || !name.ends_with(".wav")) return false;
  name.remove_prefix(kCustomPrefix.size());
  // Cannot run short: the prefix ends in a dash and the suffix starts with a dot, so they never
  // overlap.
  name.remove_suffix(4);
  const auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return digits(name);
  return digits(name.substr(0, dash)) && digits(name.substr(dash + 1));
}

json::Ordered view_json(const MohView& v) {
  json::Ordered o;
  o["custom"] = v.custom;
  o["name"] = v.name;
  o["secs"] = json::f32_value(v.secs);
  o["truncated"] = v.truncated;
  return o;
}

}  // namespace moh

std::optional<MohSettings> load_moh(const std::filesystem::path& data_dir) {
  bool unreadable = false;
  auto s =
      fsutil::load_data_file<MohSettings>(data_dir / "moh.json", moh::read_settings, unreadable);
  // The name is joined to the engine directory and the file read, sent to the engine and
  // copied into backups: only a name the install gives, which cannot reach outside.
  if (!s || !moh::is_custom_file_name(s->file)) return std::nullopt;
  // With an error code, a failed lookup counts as no file instead of throwing.
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(data_dir / "engine" / s->file, ec)))
    return std::nullopt;
  return *s;
}

void clean_moh_files(const std::filesystem::path& data_dir, std::optional<std::string_view> keep) {
  std::error_code ec;
  std::filesystem::directory_iterator it(data_dir / "engine", ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = text::to_valid_utf8(it->path().filename().string());
    // `keep` is compared with the bare file name, so a full path would protect nothing.
    if (!name.starts_with(moh::kCustomPrefix) || (keep && name == *keep)) continue;
    // A failed deletion is ignored and the loop moves on to the next entry.
    std::error_code rm;
    std::filesystem::remove(it->path(), rm);
  }
}
