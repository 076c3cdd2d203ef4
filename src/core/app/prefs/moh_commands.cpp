// The page's hold-music commands: which music is set, its preview, choosing a file, reset.
#include "core/app/prefs/moh_commands.hpp"

#include "core/app/app.hpp"
#include "core/app/app_state.hpp"
#include "core/app/dispatcher.hpp"
#include "core/app/prefs/moh.hpp"
#include "core/base/error.hpp"
#include "core/base/text.hpp"
#include "core/desktop/shell.hpp"
#include "core/engine/engine.hpp"
#include "core/prefs/moh_convert.hpp"

namespace moh {

namespace {

// Seconds of music the page gets to listen to.
constexpr std::uint32_t kPreviewSecs = 30;

// Connects the page to the stored hold music. Status and preview read the settings from the data
// directory on each call, so they follow the last install or reset without keeping state here; no
// settings means the default music. Choosing runs from the file dialog through convert to
// install_moh and answers with the same kind of view as the status.
Result moh_status(App& app) {
  MohView view;
  if (auto s = load_moh(app.state.data_dir)) view = {true, s->name, s->secs, false};
  return view_json(view);
}

Result moh_preview(App& app) {
  std::filesystem::path file;
  if (auto s = load_moh(app.state.data_dir)) {
    file = app.state.data_dir / "engine" / s->file;
  } else {
    const auto res = app.shell.resource_dir();
    if (res.empty())
      return std::unexpected(std::string("risorsa non trovata: resources/sounds/moh.wav"));
    file = engine::plain_path(res / "sounds" / "moh.wav");
  }
  auto url = preview_data_url(file, kPreviewSecs);
  if (!url) return std::unexpected(err(url.error()));
  return json::Value(std::move(*url));
}

Result moh_choose(App& app) {
  const FileDialog dialog{
      "Musica di attesa",
      {{"Audio (MP3, WAV, FLAC, OGG, M4A)", {"mp3", "wav", "flac", "ogg", "oga", "m4a", "aac"}}},
      {}};
  auto chosen = app.shell.open_file_dialog(dialog);
  if (!chosen) return std::unexpected(chosen.error());
  // A cancelled dialog answers null and leaves the music as it was.
  if (!*chosen) return Output::null();
  const std::filesystem::path& path = **chosen;
  // Converted before anything is installed, so a file that cannot be converted leaves the current
  // music set.
  auto converted = convert(path);
  if (!converted) return std::unexpected(err(converted.error()));
  // The name ends up in JSON, which needs valid UTF-8, and a file name need not be that.
  const std::string name = text::to_valid_utf8(path.filename().string());
  auto stored = install_moh(app.state, converted->wav, name, converted->secs);
  if (!stored) return std::unexpected(stored.error());
  // Whether the music was cut is known only here; moh_status reports false for it.
  return view_json({true, stored->name, stored->secs, converted->truncated});
}

Result moh_reset(App& app) {
  // An error can come after moh.json was removed, so moh_status may already show the default
  // music.
  if (auto r = reset_moh(app.state); !r) return std::unexpected(r.error());
  return Output::null();
}

}  // namespace

void register_commands(Dispatcher& d) {
  using Mode = Dispatcher::Mode;
  d.add("moh_status", Mode::Sync, moh_status);
  d.add("moh_preview", Mode::Sync, moh_preview);
  d.add("moh_choose", Mode::Async, moh_choose);
  d.add("moh_reset", Mode::Sync, moh_reset);
}

}  // namespace moh
