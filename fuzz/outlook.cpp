// outlook.json: the reader refuses a key given twice and takes an array only of exactly three
// values, reads back what the writer wrote, and the file loads what the reader reads (else
// nothing set), saves and reloads the same.
#include "core/contacts/outlook.hpp"

#include <set>

#include "fuzz.hpp"

namespace {

fuzz::Scratch scratch;

bool repeats_a_field(const json::Node& n) {
  if (!n.is_object()) return false;
  std::set<std::string> seen;
  for (const auto& m : n.members)
    if ((m.key == "m365_account" || m.key == "m365_synced" || m.key == "classic_synced") &&
        !seen.insert(m.key).second)
      return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  std::optional<OutlookState> read;
  if (auto node = json::parse(bytes)) {
    auto s = read_outlook(*node);
    if (repeats_a_field(*node)) FUZZ_CHECK(!s);
    if (node->is_array() && s) FUZZ_CHECK(node->items.size() == 3);
    if (!node->is_array() && !node->is_object()) FUZZ_CHECK(!s);
    if (s) read = *s;
  }
  if (read) {
    for (const auto& text : {json::dump(to_json(*read)), json::dump_pretty(to_json(*read))}) {
      auto again = json::read_text<OutlookState>(text, read_outlook);
      FUZZ_CHECK(again && *again == *read);
    }
  }
  const auto& dir = scratch.fresh();
  fuzz::put(dir / "outlook.json", bytes);
  const OutlookState loaded = load_outlook(dir);
  FUZZ_CHECK(loaded == read.value_or(OutlookState{}));
  save_outlook(dir, loaded);
  fuzz::check_kept_aside(dir, "outlook.json", bytes, read.has_value());
  FUZZ_CHECK(fuzz::get(dir / "outlook.json") == json::dump_pretty(to_json(loaded)));
  FUZZ_CHECK(load_outlook(dir) == loaded);
  return 0;
}
