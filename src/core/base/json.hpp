// JSON for every file format and message: nlohmann values, one strict typed-reading layer.
//
// Values are nlohmann::json (objects keep their keys in ascending byte order) or
// nlohmann::ordered_json (typed records in their declared field order). Typed reading goes
// through `Node`, a parse tree that keeps the source order of members, duplicate keys and
// the line and column where each value ends, so that a record reader can refuse a key given
// twice and name the place of a fault. A Node made from a Value has no positions and no
// duplicates (the Value kept the last one).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace json {

using Value = nlohmann::json;
using Ordered = nlohmann::ordered_json;

struct Pos {
  std::size_t line = 1;
  std::size_t column = 0;
  bool operator==(const Pos&) const = default;
};

// A fault of the reader: its own words, and the place in the text when there was one.
struct Error {
  std::string message;
  std::optional<Pos> pos;
  // "{message} at line {l} column {c}", or the message alone.
  std::string display() const;
};

enum class Kind { Null, Bool, Number, String, Array, Object };

struct Number {
  enum class Type { Unsigned, Negative, Float };
  Type type = Type::Unsigned;
  std::uint64_t u = 0;  // Unsigned
  std::int64_t i = 0;   // Negative (always < 0)
  double f = 0;         // Float
};

struct Member;

struct Node {
  Kind kind = Kind::Null;
  bool boolean = false;
  Number number;
  std::string string;
  std::vector<Node> items;      // Array
  std::vector<Member> members;  // Object, source order, duplicates kept
  std::optional<Pos> start;     // first byte of the value (1-based column)
  std::optional<Pos> end;       // just after the value (bytes consumed on the line)

  bool is_null() const { return kind == Kind::Null; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_string() const { return kind == Kind::String; }
  // First member with this exact name, or null.
  const Node* find(std::string_view key) const;
};

struct Member {
  std::string key;
  std::optional<Pos> key_end;
  Node value;
};

// --- Parsing -------------------------------------------------------------------------------

// Strict JSON text (RFC 8259): one value, then only spaces, tabs, CR and LF.
std::expected<Node, Error> parse(std::string_view text);
// The same, but the elements of a top-level array go to `each` one by one as soon as each is
// complete, and the array comes back without them: a large list is never held whole.
std::expected<Node, Error> parse_elements(std::string_view text,
                                          const std::function<void(Node&&)>& each);
// The same, then turned into a Value (a key given twice keeps its last value).
std::expected<Value, Error> parse_value(std::string_view text);
// The tree of the text read as one whole value, the form the readers of answers from outside
// take: what from_value(parse_value(text)) gives (members in ascending byte order of their
// names, one per name with the last value given, no positions), without a Value between.
// A text of more than `max_values` values is refused: a small answer cannot ask for a large
// tree.
std::expected<Node, Error> parse_as_value(std::string_view text, std::size_t max_values);

Node from_value(const Value& v);
Node from_value(const Ordered& v);
Value to_value(const Node& n);

// --- Writing -------------------------------------------------------------------------------

// Compact: no white space. Pretty: two-space indent, ": ", no final line break.
// Invalid UTF-8 in texts is replaced by U+FFFD rather than failing.
std::string dump(const Value& v);
std::string dump(const Ordered& v);
std::string dump_pretty(const Value& v);
std::string dump_pretty(const Ordered& v);

// Compact text written as it goes, for large lists of typed records: the bytes dump() gives
// for the same value, without building the value first. Commas and colons are its own.
class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);  // the member's value follows
  Writer& string(std::string_view s);
  Writer& boolean(bool b);
  Writer& number(std::uint64_t n);
  Writer& null();
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  std::string take() { return std::move(out_); }

 private:
  void separate();
  void quoted(std::string_view s);
  std::string out_;
  bool comma_ = false;  // a value stands before the next one at this level
};

// --- Fault descriptions ---------------------------------------------------------------------

// How a found value is named: null, boolean `true`, integer `5`, floating point `1.5`,
// string "x", sequence, map.
std::string describe(const Node& n);
std::string format_float(double d);  // 300.0, 0.5, never an exponent
// A 32-bit float as the value to write: the double with the float's shortest text, so that
// 0.1f is written 0.1, not 0.10000000149011612. Not finite: null.
Value f32_value(float f);

Error invalid_type(const Node& found, std::string_view expected);
Error invalid_value(const Node& found, std::string_view expected);
Error invalid_length(std::size_t len, std::string_view expected, std::optional<Pos> pos);
Error missing_field(std::string_view name, std::optional<Pos> pos);
Error duplicate_field(std::string_view name, std::optional<Pos> pos);
Error unknown_variant(std::string_view found, std::span<const std::string_view> variants,
                      std::optional<Pos> pos);
Error custom(std::string message, std::optional<Pos> pos = std::nullopt);

// --- Scalar readers -------------------------------------------------------------------------

std::expected<std::string, Error> read_string(const Node& n);
std::expected<std::optional<std::string>, Error> read_opt_string(const Node& n);
std::expected<bool, Error> read_bool(const Node& n);
std::expected<std::uint64_t, Error> read_u64(const Node& n);
std::expected<std::uint32_t, Error> read_u32(const Node& n);
std::expected<std::uint16_t, Error> read_u16(const Node& n);
std::expected<std::uint8_t, Error> read_u8(const Node& n);
std::expected<std::size_t, Error> read_usize(const Node& n);
std::expected<std::int32_t, Error> read_i32(const Node& n);
std::expected<std::int64_t, Error> read_i64(const Node& n);
std::expected<double, Error> read_f64(const Node& n);
std::expected<std::optional<std::uint64_t>, Error> read_opt_u64(const Node& n);

// A unit enum: "variant", or the object form {"variant": null}. Returns the variant index.
std::expected<std::size_t, Error> read_unit_enum(const Node& n, std::string_view enum_name,
                                                 std::span<const std::string_view> variants);

template <class T>
using Reader = std::function<std::expected<T, Error>(const Node&)>;

// A JSON array whose elements are each read with `item`.
template <class T>
std::expected<std::vector<T>, Error> read_vec(const Node& n, const Reader<T>& item) {
  if (n.kind != Kind::Array) return std::unexpected(invalid_type(n, "a sequence"));
  std::vector<T> out;
  out.reserve(n.items.size());
  for (const Node& e : n.items) {
    auto v = item(e);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
  }
  return out;
}

// An optional value: null gives none, anything else is read with `item`.
template <class T>
std::expected<std::optional<T>, Error> read_opt(const Node& n, const Reader<T>& item) {
  if (n.is_null()) return std::optional<T>{};
  auto v = item(n);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<T>{std::move(*v)};
}

// --- Typed records --------------------------------------------------------------------------

// What happens when a field is absent.
enum class Missing {
  Required,     // an error in both forms
  Default,      // keeps the initial value in both forms
  OptionalKey,  // keeps the initial value when the object lacks the key; required by position
};

template <class T>
struct Field {
  std::string_view name;
  std::function<std::expected<void, Error>(const Node&, T&)> read;
  Missing missing = Missing::Required;
};

// Binds a member of T to a scalar reader: field<T>("name", &T::name, json::read_string).
template <class T, class M, class R>
Field<T> field(std::string_view name, M T::*member, R reader, Missing missing = Missing::Required) {
  return Field<T>{name,
                  [member, reader](const Node& n, T& out) -> std::expected<void, Error> {
                    auto v = reader(n);
                    if (!v) return std::unexpected(std::move(v.error()));
                    out.*member = std::move(*v);
                    return {};
                  },
                  missing};
}

enum class Duplicates { Refuse, LastWins };

template <class T>
struct RecordSpec {
  std::string_view name;  // "Contact": messages say "struct Contact"
  std::vector<Field<T>> fields;
  bool by_position = true;  // the record may also come as an array of its values
  Duplicates duplicates = Duplicates::Refuse;
};

namespace detail {
std::string struct_expected(std::string_view name);
std::string struct_with_elements(std::string_view name, std::size_t n);
Error extra_elements(const Node& array, std::size_t fields);
}  // namespace detail

// Reads a record from an object (fields by exact name, unknown keys skipped, a key twice
// refused, missing fields by their policy in declared order) or, when allowed, from an array
// of its values in declared order. Fields that are absent keep their value in `init`.
template <class T>
std::expected<T, Error> read_record(const Node& n, const RecordSpec<T>& spec, T init = T{}) {
  T out = std::move(init);
  const std::size_t count = spec.fields.size();
  if (n.kind == Kind::Object) {
    // Per field: seen, and (last wins) its value; on the stack for records of usual size.
    constexpr std::size_t kInline = 16;
    bool seen_inline[kInline] = {};
    const Node* last_inline[kInline] = {};
    std::unique_ptr<bool[]> seen_heap;
    std::unique_ptr<const Node*[]> last_heap;
    bool* seen = seen_inline;
    const Node** last = last_inline;
    if (count > kInline) {
      seen_heap.reset(new bool[count]());
      last_heap.reset(new const Node*[count]());
      seen = seen_heap.get();
      last = last_heap.get();
    }
    std::size_t expect = 0;  // keys mostly come in declared order: try the next field first
    for (const Member& m : n.members) {
      std::size_t idx = count;
      if (expect < count && spec.fields[expect].name == m.key) {
        idx = expect;
      } else {
        for (std::size_t i = 0; i < count; ++i)
          if (spec.fields[i].name == m.key) {
            idx = i;
            break;
          }
      }
      if (idx == count) continue;
      expect = idx + 1;
      if (seen[idx] && spec.duplicates == Duplicates::Refuse)
        return std::unexpected(duplicate_field(m.key, m.key_end));
      seen[idx] = true;
      if (spec.duplicates == Duplicates::LastWins) {
        last[idx] = &m.value;
        continue;
      }
      if (auto r = spec.fields[idx].read(m.value, out); !r) return std::unexpected(r.error());
    }
    if (spec.duplicates == Duplicates::LastWins)
      for (std::size_t i = 0; i < count; ++i)
        if (last[i])
          if (auto r = spec.fields[i].read(*last[i], out); !r) return std::unexpected(r.error());
    for (std::size_t i = 0; i < count; ++i)
      if (!seen[i] && spec.fields[i].missing == Missing::Required)
        return std::unexpected(missing_field(spec.fields[i].name, n.end));
    return out;
  }
  if (n.kind == Kind::Array && spec.by_position) {
    for (std::size_t i = 0; i < count; ++i) {
      if (i < n.items.size()) {
        if (auto r = spec.fields[i].read(n.items[i], out); !r) return std::unexpected(r.error());
      } else if (spec.fields[i].missing != Missing::Default) {
        return std::unexpected(
            invalid_length(n.items.size(), detail::struct_with_elements(spec.name, count), n.end));
      }
    }
    if (n.items.size() > count) return std::unexpected(detail::extra_elements(n, count));
    return out;
  }
  return std::unexpected(invalid_type(n, detail::struct_expected(spec.name)));
}

// Parses text that holds a list and reads each element with `item` as it is parsed: the
// result and the errors of read_text with read_vec (a syntax fault anywhere comes before a
// refused element), without the whole tree in memory. `room`: elements to make room for at
// once (a guess; more are taken in as they come).
template <class T>
std::expected<std::vector<T>, Error> read_text_list(std::string_view text, const Reader<T>& item,
                                                    std::size_t room = 0) {
  std::vector<T> out;
  out.reserve(room);
  std::optional<Error> refused;
  auto doc = parse_elements(text, [&](Node&& e) {
    if (refused) return;
    auto v = item(e);
    if (v) out.push_back(std::move(*v));
    else refused = std::move(v.error());
  });
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (doc->kind != Kind::Array) return std::unexpected(invalid_type(*doc, "a sequence"));
  if (refused) return std::unexpected(std::move(*refused));
  return out;
}

// Parses text and reads it with `reader`.
template <class T>
std::expected<T, Error> read_text(std::string_view text, const Reader<T>& reader) {
  auto node = parse(text);
  if (!node) return std::unexpected(std::move(node.error()));
  return reader(*node);
}

}  // namespace json
