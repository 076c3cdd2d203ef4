// Hold music installed and reset through the state: the files of the engine directory, a
// running engine switched to them, moh.json.
#include "core/app/prefs/moh.hpp"

#include "core/app/app_state.hpp"
#include "core/base/data_file.hpp"
#include "core/base/fs.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"
#include "core/prefs/settings.hpp"

#include <mutex>

using namespace std::chrono_literals;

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
