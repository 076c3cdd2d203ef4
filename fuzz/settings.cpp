// The settings records (forwarding, audio, window): each reader reads back what its writer
// wrote, and each settings file loads (defaults when it does not read), saves (keeping one that
// did not read aside) and reloads.
#include "core/prefs/settings.hpp"

#include "fuzz.hpp"

namespace {

namespace fs = std::filesystem;
fuzz::Scratch scratch;

// Instantiated once per settings record; T must be default-constructible and comparable with ==,
// because a failed read is expected to load as T{}.
template <class T, class Reader, class Writer, class Load, class Save>
void check(std::string_view bytes, const std::optional<json::Node>& node, const char* name,
           Reader reader, Writer writer, Load load, Save save) {
  // Stays empty both when the bytes are not JSON and when the reader refuses the node, so the two
  // failures share one expected outcome below.
  std::optional<T> read;
  if (node)
    if (auto v = reader(*node)) read = *v;
  if (read) {
    auto again = json::read_text<T>(json::dump(writer(*read)), reader);
    FUZZ_CHECK(again && *again == *read);
    auto pretty = json::read_text<T>(json::dump_pretty(writer(*read)), reader);
    FUZZ_CHECK(pretty && *pretty == *read);
  }
  const fs::path& dir = scratch.fresh();
  fuzz::put(dir / name, bytes);
  const T loaded = load(dir);
  // For example, the bytes "[" give no node, so read is empty and the load must equal T{}.
  FUZZ_CHECK(loaded == read.value_or(T{}));
  FUZZ_CHECK(save(dir, loaded));
  // Must follow the save, since it is saving that moves an unreadable file aside; the last
  // argument tells whether the original bytes read.
  fuzz::check_kept_aside(dir, name, bytes, read.has_value());
  FUZZ_CHECK(load(dir) == loaded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  // Parsed once and passed by const reference, so all three readers judge the same node.
  std::optional<json::Node> node;
  if (auto n = json::parse(bytes)) node = std::move(*n);
  check<ForwardSettings>(bytes, node, "forward.json", settings::read_forward,
                         settings::forward_json, settings::load_forward,
                         [](const fs::path& d, const ForwardSettings& s) {
                           // Reduces the save's result to the bool that check tests.
                           return settings::save_forward(d, s).has_value();
                         });
  check<AudioSettings>(bytes, node, "audio.json", settings::read_audio, settings::audio_json,
                       settings::load_audio, [](const fs::path& d, const AudioSettings& s) {
                         return settings::save_audio(d, s).has_value();
                       });
  check<WindowPrefs>(bytes, node, "window.json", settings::read_window, settings::window_json,
                     settings::load_window, [](const fs::path& d, const WindowPrefs& s) {
                       return settings::save_window(d, s).has_value();
                     });
  return 0;
}
