// The small settings records kept by the core: forwarding, audio and window preferences.
#include "core/prefs/settings.hpp"

#include "core/base/fs.hpp"

namespace settings {

namespace {
// Turns three small settings records into JSON and back, and loads and saves them as files in a
// data directory. The same reader serves a record's load and its save, so what counts as
// unreadable is judged alike in both. The JSON builders must use the keys the readers ask for, or
// a saved file would not load again. Nothing is cached here: each load goes to the file, and the
// static specs never change once built.
constexpr std::string_view kCloseTo[] = {"taskbar", "tray"};

// The caller gets a usable record either way and cannot tell a fallback from a value that was
// read.
template <class T>
T load_or(const std::filesystem::path& file, const json::Reader<T>& reader, T fallback) {
  bool unreadable = false;
  auto v = fsutil::load_data_file<T>(file, reader, unreadable);
  return v ? std::move(*v) : fallback;
}
}  // namespace

// The position in kCloseTo decides: 0 is Taskbar, any other index is Tray. A third word added to
// the table would therefore read as Tray until this line and close_to_text are extended. An
// unknown word is an error here, not a silent Taskbar.
std::expected<CloseTo, json::Error> read_close_to(const json::Node& n) {
  auto i = json::read_unit_enum(n, "CloseTo", kCloseTo);
  if (!i) return std::unexpected(i.error());
  return *i == 0 ? CloseTo::Taskbar : CloseTo::Tray;
}

std::expected<ForwardSettings, json::Error> read_forward(const json::Node& n) {
  // Built on the first call and shared by later ones; the language makes that first construction
  // thread-safe.
  static const json::RecordSpec<ForwardSettings> spec{
      "ForwardSettings",
      {json::field<ForwardSettings>("enabled", &ForwardSettings::enabled, json::read_bool),
       json::field<ForwardSettings>("target", &ForwardSettings::target, json::read_string)}};
  return json::read_record(n, spec);
}

std::expected<AudioSettings, json::Error> read_audio(const json::Node& n) {
  // Of the four fields only volume is marked Missing::Default.
  static const json::RecordSpec<AudioSettings> spec{
      "AudioSettings",
      {json::field<AudioSettings>("input", &AudioSettings::input, json::read_string),
       json::field<AudioSettings>("output", &AudioSettings::output, json::read_string),
       json::field<AudioSettings>("echo_cancel", &AudioSettings::echo_cancel, json::read_bool),
       json::field<AudioSettings>("volume", &AudioSettings::volume, json::read_u32,
                                  json::Missing::Default)}};
  return json::read_record(n, spec);
}

std::expected<WindowPrefs, json::Error> read_window(const json::Node& n) {
  static const json::RecordSpec<WindowPrefs> spec{
      "WindowPrefs",
      {json::field<WindowPrefs>("always_on_top", &WindowPrefs::always_on_top, json::read_bool,
                                json::Missing::Default),
       json::field<WindowPrefs>("front_on_ring", &WindowPrefs::front_on_ring, json::read_bool,
                                json::Missing::Default),
       json::field<WindowPrefs>("close_to", &WindowPrefs::close_to, read_close_to,
                                json::Missing::Default)}};
  return json::read_record(n, spec);
}

// The inverse of read_close_to: Tray picks index 1, "tray", which reads back as Tray.
std::string close_to_text(CloseTo c) { return std::string(kCloseTo[c == CloseTo::Tray ? 1 : 0]); }

// Insertion order is the order in the saved file, so moving a line here changes the file's layout
// but not its meaning.
json::Ordered forward_json(const ForwardSettings& s) {
  json::Ordered o;
  o["enabled"] = s.enabled;
  o["target"] = s.target;
  return o;
}

json::Ordered audio_json(const AudioSettings& s) {
  json::Ordered o;
  o["input"] = s.input;
  o["output"] = s.output;
  o["echo_cancel"] = s.echo_cancel;
  o["volume"] = s.volume;
  return o;
}

json::Ordered window_json(const WindowPrefs& p) {
  json::Ordered o;
  o["always_on_top"] = p.always_on_top;
  o["front_on_ring"] = p.front_on_ring;
  // Stored as the word, not the enum's number, because read_close_to accepts only the words of
  // kCloseTo.
  o["close_to"] = close_to_text(p.close_to);
  return o;
}

// Adds "os" to the saved form for the page; save_window uses window_json, so "os" never reaches
// window.json.
json::Ordered window_view_json(const WindowView& v) {
  json::Ordered o = window_json(v.prefs);
  o["os"] = v.os;
  return o;
}

json::Value forward_value(const ForwardSettings& s) {
  return json::Value{{"enabled", s.enabled}, {"target", s.target}};
}

// Holds the same keys and words as window_json, so a new preference must be added in both and in
// read_window.
json::Value window_value(const WindowPrefs& p) {
  return json::Value{{"always_on_top", p.always_on_top},
                     {"close_to", close_to_text(p.close_to)},
                     {"front_on_ring", p.front_on_ring}};
}

ForwardSettings load_forward(const std::filesystem::path& dir) {
  return load_or<ForwardSettings>(dir / "forward.json", read_forward, ForwardSettings{});
}
AudioSettings load_audio(const std::filesystem::path& dir) {
  return load_or<AudioSettings>(dir / "audio.json", read_audio, AudioSettings{});
}
WindowPrefs load_window(const std::filesystem::path& dir) {
  return load_or<WindowPrefs>(dir / "window.json", read_window, WindowPrefs{});
}

// The reader passed along is for the file already on disk; the new text comes straight from the
// record. The file name must stay the one load_forward opens.
std::expected<void, std::string> save_forward(const std::filesystem::path& dir,
                                              const ForwardSettings& s) {
  return write_settings_file<ForwardSettings>(dir, "forward.json",
                                              json::dump_pretty(forward_json(s)), read_forward);
}
std::expected<void, std::string> save_audio(const std::filesystem::path& dir,
                                            const AudioSettings& s) {
  return write_settings_file<AudioSettings>(dir, "audio.json", json::dump_pretty(audio_json(s)),
                                            read_audio);
}
std::expected<void, std::string> save_window(const std::filesystem::path& dir,
                                             const WindowPrefs& p) {
  return write_settings_file<WindowPrefs>(dir, "window.json", json::dump_pretty(window_json(p)),
                                          read_window);
}

}  // namespace settings
