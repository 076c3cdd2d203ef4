// The call history: its reader reads back what its writer wrote, and history.json loads,
// saves and reloads, a file that does not read kept aside.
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
  fuzz::data_file_stage(
      scratch.fresh(), "history.json", bytes, read, history::History::load,
      [](const history::History& h) { return h.records; },
      [](history::History& h) { return h.persist().has_value(); });
  return 0;
}
