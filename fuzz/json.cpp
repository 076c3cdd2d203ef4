// The strict JSON reader: it accepts what a second, independent reader accepts (less the
// depth it refuses), reads the same values, and reads back what its writer wrote.
#include "core/base/json.hpp"

#include <string>

#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto node = json::parse(text);
  // The other reader skips a byte-order mark and takes a NUL byte for the end of the text;
  // ours reads neither.
  const bool comparable =
      !text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string_view::npos;
  const bool theirs = comparable && nlohmann::json::accept(text);
  if (!node) {
    FUZZ_CHECK(node.error().pos.has_value());
    FUZZ_CHECK(!theirs || node.error().message == "recursion limit exceeded");
    return 0;
  }
  const json::Value value = json::to_value(*node);
  if (comparable) {
    FUZZ_CHECK(theirs);
    FUZZ_CHECK(value == nlohmann::json::parse(text));
  }

  // Compact and indented writing both read back as the same value.
  for (const std::string& written : {json::dump(value), json::dump_pretty(value)}) {
    auto again = json::parse_value(written);
    FUZZ_CHECK(again);
    FUZZ_CHECK(*again == value);
  }
  // A node made from the value reads the same as the one made from the text.
  FUZZ_CHECK(json::to_value(json::from_value(value)) == value);
  (void)json::describe(*node);
  return 0;
}
