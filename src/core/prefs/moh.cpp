// Custom music on hold: its settings (moh.json) and whether one is set.
#include "core/prefs/moh.hpp"

#include "core/app/app_state.hpp"
#include "core/base/fs.hpp"

namespace moh {

namespace {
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
  o["secs"] = s.secs;
  return o;
}

}  // namespace moh

std::optional<MohSettings> load_moh(const AppState& state) {
  auto bytes = fsutil::read_file(state.data_dir / "moh.json");
  if (!bytes) return std::nullopt;
  auto s = json::read_text<MohSettings>(*bytes, moh::read_settings);
  if (!s) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(state.data_dir / "engine" / s->file, ec)))
    return std::nullopt;
  return *s;
}
