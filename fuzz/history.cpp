// The call history: its reader reads back what its writer wrote, history.json loads, saves
// and reloads (a file that does not read kept aside), and a list of engine events opens and
// closes calls into a capped history that the file keeps.
#include "core/history/history.hpp"

#include "fuzz.hpp"

namespace {
fuzz::Scratch scratch;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  std::optional<std::vector<history::CallRecord>> read;
  if (auto node = json::parse(bytes)) {
    if (auto one = history::read_record(*node)) {
      auto again = json::read_text<history::CallRecord>(json::dump(history::to_json(*one)),
                                                        history::read_record);
      FUZZ_CHECK(again && *again == *one);
    }
    if (auto list = history::read_records(*node)) read = std::move(*list);
  }
  if (read) {
    auto again = json::read_text<std::vector<history::CallRecord>>(
        json::dump(history::to_json(*read)), history::read_records);
    FUZZ_CHECK(again && *again == *read);
  }
  const auto& dir = scratch.fresh();
  if (auto events = json::parse_value(bytes); events && events->is_array()) {
    history::History h;
    h.path = dir / "events.json";
    std::uint64_t at = 1'700'000'000;
    for (const auto& ev : *events) {
      const std::size_t before = h.records.size();
      if (!h.on_event(ev, at++)) {
        FUZZ_CHECK(h.records.size() == before);
        continue;
      }
      FUZZ_CHECK(h.records.size() == std::min(before + 1, history::kMaxRecords));
      FUZZ_CHECK(h.records.front().id == ev["id"].get<std::string>());
      auto saved = fuzz::get(h.path);
      FUZZ_CHECK(saved);
      auto again = json::read_text<std::vector<history::CallRecord>>(*saved, history::read_records);
      FUZZ_CHECK(again && *again == h.records);
    }
  }
  fuzz::data_file_stage(
      dir, "history.json", bytes, read, history::History::load,
      [](const history::History& h) { return h.records; },
      [](history::History& h) { return h.persist().has_value(); });
  return 0;
}
