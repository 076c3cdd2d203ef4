// The engine's reader of dialog-info bodies from the far end: any body is read or refused
// without a fault and quickly, and what a watch keeps stays within its limits.
#include "dialog_info.hpp"

#include <libxml/parser.h>

#include "fuzz.hpp"

namespace {
// libxml2 would print what it refuses; the reader asks it not to, but the global handler
// also catches what comes before the options are read.
void quiet(void*, const char*, ...) {}
const bool silenced = [] {
  xmlSetGenericErrorFunc(nullptr, quiet);
  return true;
}();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  (void)silenced;
  const auto doc = dialog_info::parse(fuzz::as_text(data, size));
  if (!doc) return 0;
  std::size_t live = 0;
  for (const auto& [id, state] : doc->dialogs) {
    if (state != "terminated") ++live;
    else FUZZ_CHECK(!doc->full);  // a full document keeps none that ended
  }
  FUZZ_CHECK(live <= dialog_info::kMaxDialogs);
  // Terminated dialogs are kept only as the body lists them: bounded by its size.
  FUZZ_CHECK(doc->dialogs.size() <= size / 8 + 1);
  std::map<std::string, std::string> known;
  for (int round = 0; round < 2; ++round) {
    dialog_info::merge(known, *doc);
    FUZZ_CHECK(known.size() <= dialog_info::kMaxDialogs);
    for (const auto& [id, state] : known) FUZZ_CHECK(state != "terminated");
  }
  for (const auto& [id, state] : doc->dialogs)
    FUZZ_CHECK(id.size() <= dialog_info::kMaxText && state.size() <= dialog_info::kMaxText);
  const std::string state = dialog_info::extension_state(known);
  FUZZ_CHECK(state == "busy" || state == "ringing" || state == "free");
  return 0;
}
