// The small settings records kept by the core: forwarding, audio and window preferences.
#pragma once

#include "core/base/data_file.hpp"
#include "core/base/fs.hpp"
#include "core/base/json.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

// Automatic forwarding of incoming calls (forward.json).
struct ForwardSettings {
  bool enabled = false;
  std::string target;  // as the user gave it: not trimmed, not a SIP URI
  bool operator==(const ForwardSettings&) const = default;
};

// Audio devices, echo cancellation and call volume (audio.json).
struct AudioSettings {
  std::string input = "default";
  std::string output = "default";
  bool echo_cancel = true;
  std::uint32_t volume = 100;
  bool operator==(const AudioSettings&) const = default;
};

// What the window's close button does.
enum class CloseTo { Taskbar, Tray };

// Window behaviour (window.json).
struct WindowPrefs {
  bool always_on_top = false;
  bool front_on_ring = true;
  CloseTo close_to = CloseTo::Taskbar;
  bool operator==(const WindowPrefs&) const = default;
};

// What the page reads of the window: the preferences, and the system whose words it uses
// for the close choices.
struct WindowView {
  WindowPrefs prefs;
  std::string os;
};

namespace settings {

// Readers: the same rules for a file's text, a command argument and a backup's value.
std::expected<ForwardSettings, json::Error> read_forward(const json::Node& n);
std::expected<AudioSettings, json::Error> read_audio(const json::Node& n);
std::expected<WindowPrefs, json::Error> read_window(const json::Node& n);
std::expected<CloseTo, json::Error> read_close_to(const json::Node& n);

// Typed forms in declared field order; `window_value` is the generic (sorted) value of a backup.
json::Ordered forward_json(const ForwardSettings& s);
json::Ordered audio_json(const AudioSettings& s);
json::Ordered window_json(const WindowPrefs& p);
json::Ordered window_view_json(const WindowView& v);
json::Value forward_value(const ForwardSettings& s);
json::Value window_value(const WindowPrefs& p);
std::string close_to_text(CloseTo c);

// Loaders at start: a missing, unreadable or malformed file gives the defaults; one that is
// there but does not read is named in the log and kept aside at the next save.
ForwardSettings load_forward(const std::filesystem::path& data_dir);
AudioSettings load_audio(const std::filesystem::path& data_dir);
WindowPrefs load_window(const std::filesystem::path& data_dir);

// Writers: the whole file, indented, replaced atomically; a file there that does not read is
// kept aside first. The error is the system's text.
std::expected<void, std::string> save_forward(const std::filesystem::path& data_dir,
                                              const ForwardSettings& s);
std::expected<void, std::string> save_audio(const std::filesystem::path& data_dir,
                                            const AudioSettings& s);
std::expected<void, std::string> save_window(const std::filesystem::path& data_dir,
                                             const WindowPrefs& p);

// Writes a settings file's text into `data_dir/name`, atomically; the file there is moved
// aside first when `reader`, the one its loader uses, cannot read it.
template <class T>
std::expected<void, std::string> write_settings_file(const std::filesystem::path& data_dir,
                                                     const std::string& name,
                                                     const std::string& text,
                                                     const json::Reader<T>& reader) {
  auto r = fsutil::save_data_file<T>(data_dir / name, text, reader);
  if (!r) return std::unexpected(fsutil::error_text(r.error()));
  return {};
}

}  // namespace settings
