// Custom music on hold: its settings (moh.json), its files in the engine directory, and the
// install and reset that switch a running engine to it.
#include "core/prefs/moh.hpp"

#include "core/app/app_state.hpp"
#include "core/base/data_file.hpp"
#include "core/base/fs.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"
#include "core/prefs/settings.hpp"

#include <mutex>

using namespace std::chrono_literals;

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
  o["secs"] = json::f32_value(s.secs);
  return o;
}

bool is_custom_file_name(std::string_view name) {
  if (!name.starts_with(kCustomPrefix) || !name.ends_with(".wav")) return false;
  name.remove_prefix(kCustomPrefix.size());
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

namespace {

std::filesystem::path engine_dir(const AppState& state) { return state.data_dir / "engine"; }

bool entry_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

// "moh-custom-{unix seconds}.wav", or with "-2", "-3"... when a file of that name is there
// already (an earlier install in the same second, or one the engine never answered).
std::string fresh_name(const std::filesystem::path& dir) {
  const std::string stem = std::string(moh::kCustomPrefix) + std::to_string(now_secs());
  std::string name = stem + ".wav";
  for (int n = 2; entry_exists(dir / name); ++n) name = stem + "-" + std::to_string(n) + ".wav";
  return name;
}

}  // namespace

std::optional<MohSettings> load_moh(const AppState& state) {
  bool unreadable = false;
  auto s = fsutil::load_data_file<MohSettings>(state.data_dir / "moh.json", moh::read_settings,
                                               unreadable);
  // The name is joined to the engine directory and the file read, sent to the engine and
  // copied into backups: only a name the install gives, which cannot reach outside.
  if (!s || !moh::is_custom_file_name(s->file)) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(engine_dir(state) / s->file, ec)))
    return std::nullopt;
  return *s;
}

std::expected<MohSettings, std::string> install_moh(AppState& state, std::string_view wav,
                                                    const std::string& name, float secs) {
  const auto dir = engine_dir(state);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(fsutil::error_text(ec));

  std::lock_guard change(state.moh_lock);
  const MohSettings settings{fresh_name(dir), name, secs};
  if (auto w = fsutil::replace_file(dir / settings.file, wav); !w)
    return std::unexpected(fsutil::error_text(w.error()));

  // Without an engine the next start applies the music.
  if (auto eng = state.engine()) {
    auto reply = (*eng)->command("nvmohfile", settings.file, 5s);
    // No answer: the engine may or may not use the new file, so it stays.
    if (!reply) return std::unexpected(reply.error().display());
    if (!reply->ok) {
      std::filesystem::remove(dir / settings.file, ec);
      return std::unexpected("Il motore non ha accettato la musica: " +
                             std::string(text::trim(reply->data)));
    }
  }
  if (auto w = settings::write_settings_file<MohSettings>(
          state.data_dir, "moh.json", json::dump_pretty(moh::settings_json(settings)),
          moh::read_settings);
      !w)
    return std::unexpected(w.error());
  clean_moh_files(state.data_dir, settings.file);
  return settings;
}

std::expected<void, std::string> reset_moh(AppState& state) {
  std::lock_guard change(state.moh_lock);
  const auto file = state.data_dir / "moh.json";
  fsutil::remove_data_file(file, fsutil::unreadable_now<MohSettings>(file, moh::read_settings));
  auto eng = state.engine();
  if (!eng) {
    clean_moh_files(state.data_dir);
    return {};
  }
  auto reply = (*eng)->command("nvmohfile", "moh.wav", 5s);
  // The engine may still play a custom file: those stay until it has switched.
  if (!reply) return std::unexpected(reply.error().display());
  if (!reply->ok) return std::unexpected(std::string(text::trim(reply->data)));
  clean_moh_files(state.data_dir);
  return {};
}

void clean_moh_files(const std::filesystem::path& data_dir, std::optional<std::string_view> keep) {
  std::error_code ec;
  std::filesystem::directory_iterator it(data_dir / "engine", ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = text::to_valid_utf8(it->path().filename().string());
    if (!name.starts_with(moh::kCustomPrefix) || (keep && name == *keep)) continue;
    std::error_code rm;
    std::filesystem::remove(it->path(), rm);
  }
}
