// The page's audio commands: device choices, devices and echo cancellation, call volume.
#include "core/app/prefs/audio_commands.hpp"

#include "core/app/app.hpp"
#include "core/app/app_state.hpp"
#include "core/app/dispatcher.hpp"
#include "core/app/engine/engine_lifecycle.hpp"
#include "core/base/text.hpp"

#include <mutex>

using namespace std::chrono_literals;

namespace audio_commands {

namespace {

// Reads and changes the audio settings, keeping the settings file, the copy in app.state.audio and
// a running engine in step. The two writers work in opposite orders: set_audio stores first and
// then hands the engine its source and player, while change_volume asks the engine first and
// stores a volume only once it was accepted. Both hold prefs_writes while saving, so neither saves
// an old copy over the other's change. Without an engine, both still store.
json::Ordered option(const std::string& id, const std::string& name) {
  json::Ordered o;
  o["id"] = id;
  o["name"] = name;
  return o;
}

json::Ordered volume_view(std::uint32_t percent) {
  json::Ordered o;
  o["percent"] = percent;
  o["min"] = 25;
  o["max"] = engine::kMaxVolume;
  return o;
}

// Accepts 1 to 120 bytes without control characters. The text is decoded first because bytes 0x80
// to 0x9F also occur inside ordinary UTF-8 letters: "É" is C3 89, which a test byte by byte would
// refuse.
bool valid_device(const std::string& id) {
  if (id.empty() || id.size() > 120) return false;
  for (std::size_t at = 0; at < id.size();) {
    const char32_t c = text::next_code_point(id, at);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

Result get_audio(App& app) {
  const AudioSettings s = app.state.audio.get();
  std::vector<engine::DriverDevices> src, play;
  std::map<std::string, std::string> names;
  // Without an engine both lists stay empty, and device_options still offers the system default.
  if (auto eng = app.state.engine()) {
    auto devices = (*eng)->devices(5s);
    if (!devices) return std::unexpected(devices.error().display());
    src = std::move(devices->src);
    play = std::move(devices->play);
    names = (*eng)->device_names();
  }
  json::Ordered view;
  view["settings"] = settings::audio_json(s);
  view["inputs"] = device_options(src, names);
  view["outputs"] = device_options(play, names);
  return view;
}

Result set_audio(App& app, AudioSettings wanted) {
  if (!valid_device(wanted.input) || !valid_device(wanted.output))
    return std::unexpected(std::string("Dispositivo audio non valido"));
  {
    // Lock order: prefs_writes, then the audio lock (taken briefly, twice).
    std::lock_guard writing(app.state.prefs_writes);
    // Read under prefs_writes, so a volume that change_volume has just stored is not put back to
    // an older one.
    wanted.volume = app.state.audio.lock()->volume;  // the volume has its own command
    if (auto w = settings::save_audio(app.state.data_dir, wanted); !w)
      return std::unexpected(w.error());
    app.state.audio.set(wanted);
  }
  if (!app.state.engine()) return Output::null();
  const engine::AudioConfig cfg = app.state.audio_config();
  // The settings are already stored here: a refusal is reported but does not undo them, and a
  // refused source leaves the player unsent.
  if (auto r = app.state.run("ausrc", cfg.source_spec()); !r) return std::unexpected(r.error());
  if (auto r = app.state.run("auplay", cfg.player_spec()); !r) return std::unexpected(r.error());
  return Output::null();
}

Result change_volume(App& app, std::int32_t delta) {
  const std::uint32_t current = app.state.audio.lock()->volume;
  // A delta of 20 counts as 8 steps; 0 just reports the current volume and touches neither engine
  // nor file.
  const std::int32_t d = std::clamp(delta, -8, 8);
  if (d == 0) return volume_view(current);
  const std::uint32_t next = engine::volume_step(current, d);
  if (next == current) return volume_view(current);
  if (auto eng = app.state.engine()) {
    if (app.state.engine_status.get().value("type", "") == "ENGINE_OUTDATED")
      return std::unexpected("Volume non disponibile: " +
                             std::string(engine_lifecycle::kOutdatedText));
    if (auto r = (*eng)->set_volume(next, 5s); !r) return std::unexpected(r.error().display());
  }
  // Lock order: prefs_writes, then the audio lock.
  std::lock_guard writing(app.state.prefs_writes);
  auto a = app.state.audio.lock();
  // Set before the save, so memory matches a running engine even when the file cannot be written.
  a->volume = next;
  if (auto w = settings::save_audio(app.state.data_dir, *a); !w) return std::unexpected(w.error());
  return volume_view(next);
}

}  // namespace

json::Ordered device_options(const std::vector<engine::DriverDevices>& drivers,
                             const std::map<std::string, std::string>& names) {
  json::Ordered list = json::Ordered::array();
  list.push_back(option("default", "Predefinito di sistema"));
  for (const auto& d : drivers) {
    if (d.driver != platform::kAudioDriver) continue;
    for (const auto& id : d.devices) {
      // The entry is already first in the list; a driver reporting it too would show it twice.
      if (id == "default") continue;
      auto it = names.find(id);
      list.push_back(option(id, it != names.end() ? it->second : id));
    }
  }
  return list;
}

void register_commands(Dispatcher& d) {
  d.add("get_audio", Dispatcher::Mode::Sync, get_audio);
  d.add("set_audio", Dispatcher::Mode::Sync,
        std::tuple{arg::record<AudioSettings>("settings", "AudioSettings", settings::read_audio)},
        set_audio);
  d.add("change_volume", Dispatcher::Mode::Sync, std::tuple{arg::whole("delta")}, change_volume);
}

}  // namespace audio_commands
