// The speed-key panel: the reader reads back what the writer wrote, keys.json loads (with its
// count repaired), saves and reloads, and a panel that validates keeps its rules.
#include "core/prefs/keys.hpp"
#include "core/base/text.hpp"

#include "fuzz.hpp"

namespace {
fuzz::Scratch scratch;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  std::optional<keys::KeyPanel> read;
  if (auto node = json::parse(bytes))
    if (auto p = keys::read_panel(*node)) read = std::move(*p);

  if (read) {
    auto again =
        json::read_text<keys::KeyPanel>(json::dump(keys::panel_json(*read)), keys::read_panel);
    FUZZ_CHECK(again && *again == *read);
    keys::KeyPanel checked = *read;
    if (checked.validate()) {
      FUZZ_CHECK(keys::valid_count(checked.count) && checked.keys.size() == checked.count);
      FUZZ_CHECK(text::trim(checked.pickup_prefix) == checked.pickup_prefix);
      for (const auto& k : checked.keys)
        if (k) FUZZ_CHECK(!k->number.empty() && k->number.size() <= 64);
      keys::KeyPanel twice = checked;
      FUZZ_CHECK(twice.validate() && twice == checked);
    }
  }

  const auto& dir = scratch.fresh();
  fuzz::put(dir / "keys.json", bytes);
  const keys::KeyPanel loaded = keys::KeyPanel::load(dir);
  FUZZ_CHECK(keys::valid_count(loaded.count) && loaded.keys.size() == loaded.count);
  if (!read) FUZZ_CHECK(loaded == keys::KeyPanel{});
  FUZZ_CHECK(loaded.save(dir));
  fuzz::check_kept_aside(dir, "keys.json", bytes, read.has_value());
  FUZZ_CHECK(keys::KeyPanel::load(dir) == loaded);
  for (const auto& n : loaded.extension_numbers()) FUZZ_CHECK(!n.empty());
  return 0;
}
