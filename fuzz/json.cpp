// The strict JSON reader: it accepts what a second, independent reader accepts (less the
// depth it refuses), reads the same values, and reads back what its writer wrote; read as a
// whole value it gives the tree the value gave, and within a count of values or not at all.
#include "core/base/json.hpp"

#include <limits>
#include <string>

#include "fuzz.hpp"

namespace {

// The same tree: kinds, values, members in the same order, positions where the other has them.
bool same(const json::Node& a, const json::Node& b) {
  if (a.kind != b.kind || a.start.has_value() != b.start.has_value() ||
      a.end.has_value() != b.end.has_value() || a.items.size() != b.items.size() ||
      a.members.size() != b.members.size())
    return false;
  switch (a.kind) {
    case json::Kind::Bool:
      return a.boolean == b.boolean;
    case json::Kind::Number:
      return a.number.type == b.number.type && a.number.u == b.number.u &&
             a.number.i == b.number.i && a.number.f == b.number.f;
    case json::Kind::String:
      return a.string == b.string;
    default:
      break;
  }
  for (std::size_t i = 0; i < a.items.size(); ++i)
    if (!same(a.items[i], b.items[i])) return false;
  for (std::size_t i = 0; i < a.members.size(); ++i)
    if (a.members[i].key != b.members[i].key ||
        a.members[i].key_end.has_value() != b.members[i].key_end.has_value() ||
        !same(a.members[i].value, b.members[i].value))
      return false;
  return true;
}

std::size_t values_in(const json::Node& n) {
  std::size_t count = 1;
  for (const json::Node& e : n.items) count += values_in(e);
  for (const json::Member& m : n.members) count += values_in(m.value);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  auto node = json::parse(text);
  // As a whole value: what the library value gave, within its count of values or refused.
  auto whole = json::parse_as_value(text, std::numeric_limits<std::size_t>::max());
  FUZZ_CHECK(whole.has_value() == node.has_value());
  if (!whole) {
    FUZZ_CHECK(whole.error().display() == node.error().display());
  } else {
    FUZZ_CHECK(same(*whole, json::from_value(json::to_value(*node))));
    const std::size_t count = values_in(*node);
    const std::size_t limit = size % (count + 2);
    auto limited = json::parse_as_value(text, limit);
    if (limit >= count) FUZZ_CHECK(limited && same(*limited, *whole));
    else
      FUZZ_CHECK(!limited && limited.error().display() ==
                                 "troppi valori (più di " + std::to_string(limit) + ")");
  }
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
