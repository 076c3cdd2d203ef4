// JSON for every file format and message: the strict parser, conversions and fault texts.
#include "core/base/json.hpp"

#include "core/base/text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unordered_set>

namespace json {

// Turns JSON text into a Node tree that records where its values stand, and turns trees into typed
// values, library values and text. Parser reads the text in one pass; as_value then strips
// positions and repeated names for callers that want what a Value would hold. node_of goes from
// library values to nodes without positions, so the read_ functions serve both sources, and their
// faults carry a line and column only when the node still has them. Writer builds compact text
// directly and falls back on dump for invalid UTF-8.
std::string Error::display() const {
  if (!pos) return message;
  return message + " at line " + std::to_string(pos->line) + " column " +
         std::to_string(pos->column);
}

// A linear search that stops at the first match, so with a repeated name the earlier member is
// found, whereas to_value and as_value keep the last. The pointer leads into this node's own list
// and goes stale when that list changes.
const Node* Node::find(std::string_view key) const {
  for (const Member& m : members)
    if (m.key == key) return &m.value;
  return nullptr;
}

namespace {

// Containers open at depths 0 to 127, so 128 nested ones pass and the 129th is refused. This
// bounds the recursion of value, array and object, and with it that of as_value and to_value over
// a parsed tree.
constexpr int kMaxDepth = 128;

// String bytes that stand for themselves: not a control character, quote, backslash or part
// of a multi-byte sequence.
constexpr auto kPlain = [] {
  // Entries from 0x80 up stay false, which sends string_body to its UTF-8 check for those bytes;
  // 0x7F counts as plain.
  std::array<bool, 256> t{};
  for (int b = 0x20; b < 0x80; ++b) t[b] = b != '"' && b != '\\';
  return t;
}();

// Builds each value in its place in the tree (no value is moved once made) and copies runs
// of plain string bytes at once: a large data file is read at start.
class Parser {
 public:
  using Each = std::function<void(Node&&)>;

  explicit Parser(std::string_view s,
                  std::size_t max_values = std::numeric_limits<std::size_t>::max())
      : s_(s), max_values_(max_values) {}

  // With `each`, the elements of a top-level array go to it one by one as they are complete
  // and the array's node comes back without them.
  std::expected<Node, Error> document(const Each* each = nullptr) {
    // White space may surround the single top value. Blank text fails in value() as ended too
    // early, and "1 2" fails at the 2 as trailing characters.
    skip_ws();
    Node n;
    each_ = each;
    if (auto e = value(n, 0)) return std::unexpected(std::move(*e));
    skip_ws();
    if (i_ < s_.size()) return std::unexpected(peek_error("trailing characters"));
    return n;
  }

 private:
  using Fault = std::optional<Error>;

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  // Byte offset at which the current line starts; columns count bytes from it, not characters.
  std::size_t line_start_ = 0;
  // The size of the last object and array finished at each depth: records of one list are
  // alike, so the next one gets its room at once instead of growing (and moving) step by step.
  std::vector<std::size_t> object_size_, array_size_;
  const Each* each_ = nullptr;  // takes the top-level array's elements
  std::size_t max_values_;
  // Counts containers as well as plain values, but not object keys: [1,2] makes three.
  std::size_t values_ = 0;

  // Does nothing until a container at this depth has finished. After a record of 12 members at
  // depth 1, the next object at depth 1 starts with room for 12; this is only a hint, and a larger
  // object still grows.
  static void reserve_like(std::vector<std::size_t>& sizes, int depth, auto& v) {
    if (static_cast<std::size_t>(depth) < sizes.size()) v.reserve(sizes[depth]);
  }
  static void remember(std::vector<std::size_t>& sizes, int depth, std::size_t n) {
    if (sizes.size() <= static_cast<std::size_t>(depth)) sizes.resize(depth + 1, 0);
    sizes[depth] = n;
  }

  // Column of the last byte consumed, counted from 1, because i_ already stands after it; right
  // after a line feed it is 0.
  Pos position() const { return Pos{line_, i_ - line_start_}; }
  // Column of the byte about to be read. In [1,] the closing bracket is refused with i_ at 3,
  // which gives column 4.
  Pos peek_position() const { return Pos{line_, i_ - line_start_ + 1}; }
  Error error(std::string msg) const { return Error{std::move(msg), position()}; }
  Error peek_error(std::string msg) const { return Error{std::move(msg), peek_position()}; }

  // Steps over one byte that may be a line feed; bytes known to be none are stepped with ++i_.
  void advance() {
    // Only this step keeps line_ and line_start_ right; a line feed passed with a plain ++i_ would
    // leave later positions on the wrong line.
    if (s_[i_] == '\n') {
      ++line_;
      line_start_ = i_ + 1;
    }
    ++i_;
  }
  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      advance();
  }
  bool eof() const { return i_ >= s_.size(); }

  // Reads one value starting at i_, with white space already skipped, and leaves i_ just after it.
  // On a fault the node may be half filled; the callers here pass the fault up at once.
  Fault value(Node& n, int depth) {
    if (eof()) return error("EOF while parsing a value");
    // Tested before counting, so exactly max_values_ values pass: with a limit of 2, [1,2] fails
    // at the 2. This fault carries no position.
    if (values_ == max_values_)
      return Error{"troppi valori (più di " + std::to_string(max_values_) + ")", std::nullopt};
    ++values_;
    // start names the first byte and end the last, both inclusive: a null at the beginning of the
    // text spans columns 1 to 4.
    n.start = peek_position();
    const char c = s_[i_];
    switch (c) {
      case 'n':
        if (auto e = literal("null")) return e;
        n.kind = Kind::Null;
        break;
      case 't':
        if (auto e = literal("true")) return e;
        n.kind = Kind::Bool;
        n.boolean = true;
        break;
      case 'f':
        if (auto e = literal("false")) return e;
        n.kind = Kind::Bool;
        n.boolean = false;
        break;
      case '"':
        ++i_;
        n.kind = Kind::String;
        if (auto e = string_body(n.string)) return e;
        break;
      case '[':
        if (auto e = array(n, depth)) return e;
        break;
      case '{':
        if (auto e = object(n, depth)) return e;
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          n.kind = Kind::Number;
          if (auto e = number(n.number)) return e;
          break;
        }
        return peek_error("expected value");
    }
    n.end = position();
    return std::nullopt;
  }

  Fault array(Node& n, int depth) {
    if (depth >= kMaxDepth) return error("recursion limit exceeded");
    ++i_;
    n.kind = Kind::Array;
    skip_ws();
    if (!eof() && s_[i_] == ']') {
      ++i_;
      return std::nullopt;
    }
    // Only the outermost array streams its elements; nested arrays stay inside the element they
    // belong to. If the top value is no array, the callback is not called and the whole tree comes
    // back.
    const Each* each = depth == 0 ? each_ : nullptr;
    if (!each) reserve_like(array_size_, depth, n.items);
    for (;;) {
      skip_ws();
      if (each) {
        // A fresh node per element, handed over only when complete, so the list is never held here
        // as one tree. When a fault is returned, the elements before it have already been
        // delivered.
        Node item;
        if (auto e = value(item, depth + 1)) return e;
        (*each)(std::move(item));
      } else if (auto e = value(n.items.emplace_back(), depth + 1)) {
        return e;
      }
      skip_ws();
      if (eof()) return error("EOF while parsing a list");
      if (s_[i_] == ',') {
        ++i_;
        skip_ws();
        // Caught here to get its own message; back at the top of the loop, value() would report
        // the bracket as a missing value. Text that ends after the comma is left to value().
        if (!eof() && s_[i_] == ']') return peek_error("trailing comma");
        continue;
      }
      if (s_[i_] == ']') {
        ++i_;
        remember(array_size_, depth, n.items.size());
        return std::nullopt;
      }
      return peek_error("expected `,` or `]`");
    }
  }

  Fault object(Node& n, int depth) {
    if (depth >= kMaxDepth) return error("recursion limit exceeded");
    ++i_;
    n.kind = Kind::Object;
    skip_ws();
    if (!eof() && s_[i_] == '}') {
      ++i_;
      return std::nullopt;
    }
    reserve_like(object_size_, depth, n.members);
    for (;;) {
      skip_ws();
      if (eof()) return error("EOF while parsing an object");
      if (s_[i_] != '"') return peek_error("key must be a string");
      ++i_;
      // Repeated names all stay, in the order of the text, so a reader of the tree can notice
      // them. The reference remains valid while the value is parsed, since this list grows only on
      // the next round.
      Member& m = n.members.emplace_back();
      if (auto e = string_body(m.key)) return e;
      // Position of the key's closing quote; read_unit_enum uses it to place an unknown name.
      m.key_end = position();
      skip_ws();
      if (eof()) return error("EOF while parsing an object");
      if (s_[i_] != ':') return peek_error("expected `:`");
      ++i_;
      skip_ws();
      if (auto e = value(m.value, depth + 1)) return e;
      skip_ws();
      if (eof()) return error("EOF while parsing an object");
      if (s_[i_] == ',') {
        ++i_;
        skip_ws();
        if (!eof() && s_[i_] == '}') return peek_error("trailing comma");
        continue;
      }
      if (s_[i_] == '}') {
        ++i_;
        remember(object_size_, depth, n.members.size());
        return std::nullopt;
      }
      return peek_error("expected `,` or `}`");
    }
  }

  // Compares from the first letter, which value() has seen but not consumed. What follows the word
  // is not checked here: in nullx the word passes and the caller refuses the x.
  Fault literal(std::string_view word) {
    for (char w : word) {
      if (eof()) return error("EOF while parsing a value");
      if (s_[i_] != w) return peek_error("expected ident");
      ++i_;
    }
    return std::nullopt;
  }

  bool digit() const { return !eof() && s_[i_] >= '0' && s_[i_] <= '9'; }

  // Checks the JSON grammar by hand first, since strtod would also take forms such as 0x10 or inf.
  // The conversion then works on exactly the slice that was accepted.
  Fault number(Number& out) {
    const std::size_t begin = i_;
    bool negative = false;
    if (s_[i_] == '-') {
      negative = true;
      ++i_;
    }
    if (eof()) return error("EOF while parsing a value");
    if (s_[i_] == '0') {
      ++i_;
      // A zero may stand alone or before a fraction or exponent, so 0.5 passes and 01 fails at the
      // 1.
      if (digit()) return peek_error("invalid number");
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (digit()) ++i_;
    } else {
      return peek_error("invalid number");
    }
    bool is_float = false;
    if (!eof() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (eof()) return error("EOF while parsing a value");
      if (!digit()) return peek_error("invalid number");
      while (digit()) ++i_;
    }
    if (!eof() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (!eof() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (eof()) return error("EOF while parsing a value");
      if (!digit()) return peek_error("invalid number");
      while (digit()) ++i_;
    }
    const std::string_view lex = s_.substr(begin, i_ - begin);
    if (!is_float) {
      const std::string_view digits = negative ? lex.substr(1) : lex;
      std::uint64_t u = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
      if (ec == std::errc() && p == digits.data() + digits.size()) {
        // The integer -0 becomes the unsigned 0, so Type::Negative holds only numbers below zero,
        // which read_unsigned relies on.
        if (!negative || u == 0) {
          out.type = Number::Type::Unsigned;
          out.u = u;
          return std::nullopt;
        }
        // The negative range reaches one further than the positive: 9223372036854775808 after a
        // minus sign is the smallest int64. It has its own case because negating it as a signed
        // number would overflow.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
          out.type = Number::Type::Negative;
          out.i = u == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                      ? std::numeric_limits<std::int64_t>::min()
                      : -static_cast<std::int64_t>(u);
          return std::nullopt;
        }
      }
      // Beyond 64 bits: read as a float, as the usual readers do.
    }
    // strtod needs a terminating zero, which a slice of the text does not have.
    const std::string buf(lex);
    errno = 0;
    char* endp = nullptr;
    const double d = std::strtod(buf.c_str(), &endp);
    // A number too large for a double, such as 1e400, is a fault; one too small is accepted as
    // what strtod returns, zero or close to it.
    if (std::isinf(d)) return error("number out of range");
    out.type = Number::Type::Float;
    out.f = d;
    return std::nullopt;
  }

  // Takes exactly four digits, most significant first: 00e9 gives 0, 0, 14 and then 14 * 16 + 9 =
  // 233. A wrong character is not consumed, so the fault points at it.
  std::expected<unsigned, Error> hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return std::unexpected(error("EOF while parsing a string"));
      const char c = s_[i_];
      unsigned d;
      if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
      else return std::unexpected(peek_error("invalid escape"));
      v = v * 16 + d;
      ++i_;
    }
    return v;
  }

  // After the opening quote; consumes the closing quote.
  Fault string_body(std::string& out) {
    for (;;) {
      // A run of bytes that stand for themselves, copied at once.
      std::size_t end = i_;
      while (end < s_.size() && kPlain[static_cast<unsigned char>(s_[end])]) ++end;
      out.append(s_.substr(i_, end - i_));
      i_ = end;
      if (eof()) return error("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return std::nullopt;
      }
      if (c < 0x20) {
        // The byte may be a line feed, so the line count has to follow; the fault then names the
        // next line, column 0.
        advance();
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        ++i_;
        if (auto e = escape(out)) return e;
        continue;
      }
      // A multi-byte sequence must be valid UTF-8.
      std::size_t next = i_;
      const char32_t cp = text::next_code_point(s_, next);
      // U+FFFD is also a character that text may contain, in three bytes (EF BF BD), so this
      // result is refused only when another number of bytes was consumed.
      if (cp == 0xFFFD && next - i_ != 3) {
        ++i_;
        return error("invalid unicode code point");
      }
      out.append(s_.substr(i_, next - i_));
      i_ = next;
    }
  }

  // After the backslash.
  Fault escape(std::string& out) {
    if (eof()) return error("EOF while parsing a string");
    const char e = s_[i_];
    // A raw line feed may follow the backslash; it is refused below, but the position must still
    // count it.
    advance();
    switch (e) {
      case '"':
        out.push_back('"');
        return std::nullopt;
      case '\\':
        out.push_back('\\');
        return std::nullopt;
      case '/':
        out.push_back('/');
        return std::nullopt;
      case 'b':
        out.push_back('\b');
        return std::nullopt;
      case 'f':
        out.push_back('\f');
        return std::nullopt;
      case 'n':
        out.push_back('\n');
        return std::nullopt;
      case 'r':
        out.push_back('\r');
        return std::nullopt;
      case 't':
        out.push_back('\t');
        return std::nullopt;
      case 'u': {
        auto h = hex4();
        if (!h) return h.error();
        char32_t cp = *h;
        // The second half of a surrogate pair cannot come first.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return error("lone leading surrogate in hex escape");
        // Characters beyond U+FFFF come as two escapes that carry ten bits each. For D83D followed
        // by DE00 the sum is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (eof()) return error("EOF while parsing a string");
          if (s_[i_] != '\\') return error("unexpected end of hex escape");
          ++i_;
          if (eof()) return error("EOF while parsing a string");
          if (s_[i_] != 'u') return error("unexpected end of hex escape");
          ++i_;
          auto lo = hex4();
          if (!lo) return lo.error();
          if (*lo < 0xDC00 || *lo > 0xDFFF) return error("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
        }
        text::append_utf8(out, cp);
        return std::nullopt;
      }
      default:
        return error("invalid escape");
    }
  }
};

// Copies a library value into a Node by recursion, for both Value and Ordered; members follow the
// library object's own iteration order. start, end and key_end stay empty, as there is no text to
// point into.
template <class J>
Node node_of(const J& v) {
  Node n;
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      n.kind = Kind::Null;
      break;
    case nlohmann::json::value_t::boolean:
      n.kind = Kind::Bool;
      n.boolean = v.template get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      n.kind = Kind::Number;
      n.number.type = Number::Type::Unsigned;
      n.number.u = v.template get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_integer: {
      n.kind = Kind::Number;
      const auto i = v.template get<std::int64_t>();
      // A non-negative integer stored as signed becomes Unsigned, as the parser would make it;
      // read_unsigned would otherwise refuse a 5 as negative.
      if (i >= 0) {
        n.number.type = Number::Type::Unsigned;
        n.number.u = static_cast<std::uint64_t>(i);
      } else {
        n.number.type = Number::Type::Negative;
        n.number.i = i;
      }
      break;
    }
    case nlohmann::json::value_t::number_float:
      n.kind = Kind::Number;
      n.number.type = Number::Type::Float;
      n.number.f = v.template get<double>();
      break;
    case nlohmann::json::value_t::string:
      n.kind = Kind::String;
      n.string = v.template get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      n.kind = Kind::Array;
      for (const auto& e : v) n.items.push_back(node_of(e));
      break;
    case nlohmann::json::value_t::object:
      n.kind = Kind::Object;
      for (auto it = v.begin(); it != v.end(); ++it)
        n.members.push_back(Member{it.key(), std::nullopt, node_of(it.value())});
      break;
    case nlohmann::json::value_t::binary:
      // JSON has no binary type; such a value becomes an array without items.
      n.kind = Kind::Array;
      break;
  }
  return n;
}

// Of the members of one object, only the last of each name stays, in the order given.
void keep_last_of_each_name(std::vector<Member>& members) {
  // Marks the members to remove: of the names a, b, a the first is marked, which leaves b, a.
  std::vector<bool> drop(members.size());
  bool any = false;
  if (members.size() <= 16) {
    for (std::size_t i = 0; i < members.size(); ++i)
      for (std::size_t j = i + 1; j < members.size() && !drop[i]; ++j)
        drop[i] = members[i].key == members[j].key;
  } else {
    std::unordered_set<std::string_view> later;
    later.reserve(members.size());
    // Walks backwards, so the first insertion of a name is its last occurrence and a failed
    // insertion marks an earlier one. The views point into the keys; the set is gone before the
    // loop below moves them.
    for (std::size_t i = members.size(); i-- > 0;) drop[i] = !later.insert(members[i].key).second;
  }
  for (bool d : drop) any = any || d;
  if (!any) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i)
    if (!drop[i]) {
      if (kept != i) members[kept] = std::move(members[i]);
      ++kept;
    }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
}

// What a Value keeps of a tree: one member per name in ascending byte order, no positions.
void as_value(Node& n) {
  n.start.reset();
  n.end.reset();
  for (Node& e : n.items) as_value(e);
  if (n.members.size() > 1) {
    // Has to come before the sort, which is not stable and would lose which of two equal names
    // came last.
    keep_last_of_each_name(n.members);
    std::sort(n.members.begin(), n.members.end(),
              [](const Member& a, const Member& b) { return a.key < b.key; });
  }
  for (Member& m : n.members) {
    m.key_end.reset();
    as_value(m.value);
  }
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t begin = pos;
    const char32_t cp = text::next_code_point(s, pos);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(s.substr(begin, pos - begin));
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace

std::expected<Node, Error> parse(std::string_view text) { return Parser(text).document(); }

std::expected<Node, Error> parse_elements(std::string_view text,
                                          const std::function<void(Node&&)>& each) {
  return Parser(text).document(&each);
}

Value to_value(const Node& n) {
  switch (n.kind) {
    case Kind::Null:
      return Value();
    case Kind::Bool:
      return Value(n.boolean);
    case Kind::Number:
      switch (n.number.type) {
        case Number::Type::Unsigned:
          return Value(n.number.u);
        case Number::Type::Negative:
          return Value(n.number.i);
        case Number::Type::Float:
          return Value(n.number.f);
      }
      return Value();
    case Kind::String:
      return Value(n.string);
    case Kind::Array: {
      Value a = Value::array();
      for (const Node& e : n.items) a.push_back(to_value(e));
      return a;
    }
    case Kind::Object: {
      Value o = Value::object();
      // Assigning by name lets a later duplicate overwrite an earlier one.
      for (const Member& m : n.members) o[m.key] = to_value(m.value);
      return o;
    }
  }
  return Value();
}

std::expected<Value, Error> parse_value(std::string_view text) {
  auto n = parse(text);
  if (!n) return std::unexpected(std::move(n.error()));
  return to_value(*n);
}

// Gives the tree that parse_value followed by from_value would, without building the library value
// in between. max_values applies while parsing, so repeated members count even though as_value
// then drops them.
std::expected<Node, Error> parse_as_value(std::string_view text, std::size_t max_values) {
  auto n = Parser(text, max_values).document();
  if (n) as_value(*n);
  return n;
}

Node from_value(const Value& v) { return node_of(v); }
Node from_value(const Ordered& v) { return node_of(v); }

// An indent of -1 gives a single line, and false leaves non-ASCII text unescaped. With the replace
// handler invalid UTF-8 becomes U+FFFD; the library's default handler would throw.
std::string dump(const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); }
std::string dump(const Ordered& v) {
  return v.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}
std::string dump_pretty(const Value& v) {
  return v.dump(2, ' ', false, Value::error_handler_t::replace);
}
std::string dump_pretty(const Ordered& v) {
  return v.dump(2, ' ', false, Ordered::error_handler_t::replace);
}

// comma_ tells whether the next item needs a comma before it. Opening a container or writing a key
// clears it, and finishing a value sets it: begin_object, key a, number 1, key b, null gives
// {"a":1,"b":null}.
void Writer::separate() {
  if (comma_) out_.push_back(',');
  comma_ = true;
}

// Nesting is not checked: the caller pairs begin and end calls and writes a key before each value
// in an object.
Writer& Writer::begin_object() {
  separate();
  out_.push_back('{');
  comma_ = false;
  return *this;
}
Writer& Writer::end_object() {
  out_.push_back('}');
  // An empty object leaves comma_ false, yet what follows it in the outer container still needs a
  // comma.
  comma_ = true;
  return *this;
}
Writer& Writer::begin_array() {
  separate();
  out_.push_back('[');
  comma_ = false;
  return *this;
}
Writer& Writer::end_array() {
  out_.push_back(']');
  comma_ = true;
  return *this;
}
Writer& Writer::key(std::string_view name) {
  separate();
  quoted(name);
  out_.push_back(':');
  comma_ = false;
  return *this;
}
Writer& Writer::string(std::string_view s) {
  separate();
  quoted(s);
  return *this;
}
Writer& Writer::boolean(bool b) {
  separate();
  out_ += b ? "true" : "false";
  return *this;
}
Writer& Writer::number(std::uint64_t n) {
  separate();
  out_ += std::to_string(n);
  return *this;
}
Writer& Writer::null() {
  separate();
  out_ += "null";
  return *this;
}

// Escapes as dump does, but copies unescaped runs straight from s into out_ without a temporary
// string. start marks where to cut if the attempt has to be undone.
void Writer::quoted(std::string_view s) {
  const std::size_t start = out_.size();
  out_.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t next = i;
      if (text::next_code_point(s, next) == 0xFFFD && next - i != 3) {
        // Invalid UTF-8 is left to the library's own replacement, so the bytes stay dump()'s.
        out_.resize(start);
        // dump adds its own quotes, which is why the text written so far was cut off with its
        // opening quote. It also handles the whole string again, not just the rest.
        out_ += dump(Value(std::string(s)));
        return;
      }
      // The loop's ++i then lands on the next character; the sequence itself stays in the pending
      // run.
      i = next - 1;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the run before the escaped byte; the next run starts after it. For ab, a quote and
    // c, this copies ab, the switch writes the escape, and c goes out after the loop.
    out_.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
        out_ += buf;
      }
    }
  }
  out_.append(s.substr(run));
  out_.push_back('"');
}

// Gives finite numbers a decimal point, so that messages tell floats from integers: 3 becomes 3.0,
// and 1e21 becomes its 22 digits followed by .0.
std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // Fixed notation has no exponent, so the largest and the smallest doubles take over 300
  // characters, which this buffer holds.
  char buf[400];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, ec == std::errc() ? p : buf);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// Goes through the shortest decimal text that identifies the float, so 0.1f is stored as 0.1 and
// not as 0.10000000149011612. JSON has no infinity or NaN; these become null.
Value f32_value(float f) {
  if (!std::isfinite(f)) return nullptr;
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, f);
  double d = f;
  if (ec == std::errc()) std::from_chars(buf, p, d);
  return d;
}

std::string describe(const Node& n) {
  switch (n.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return std::string("boolean `") + (n.boolean ? "true" : "false") + "`";
    case Kind::Number:
      switch (n.number.type) {
        case Number::Type::Unsigned:
          return "integer `" + std::to_string(n.number.u) + "`";
        case Number::Type::Negative:
          return "integer `" + std::to_string(n.number.i) + "`";
        case Number::Type::Float:
          return "floating point `" + format_float(n.number.f) + "`";
      }
      return "number";
    case Kind::String:
      return "string " + debug_quote(n.string);
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

Error invalid_type(const Node& found, std::string_view expected) {
  return Error{"invalid type: " + describe(found) + ", expected " + std::string(expected),
               found.end};
}
Error invalid_value(const Node& found, std::string_view expected) {
  return Error{"invalid value: " + describe(found) + ", expected " + std::string(expected),
               found.end};
}
Error invalid_length(std::size_t len, std::string_view expected, std::optional<Pos> pos) {
  return Error{"invalid length " + std::to_string(len) + ", expected " + std::string(expected),
               pos};
}
Error missing_field(std::string_view name, std::optional<Pos> pos) {
  return Error{"missing field `" + std::string(name) + "`", pos};
}
Error duplicate_field(std::string_view name, std::optional<Pos> pos) {
  return Error{"duplicate field `" + std::string(name) + "`", pos};
}
Error unknown_variant(std::string_view found, std::span<const std::string_view> variants,
                      std::optional<Pos> pos) {
  std::string msg = "unknown variant `" + std::string(found) + "`, ";
  // The wording follows the number of variants: two are joined by "or", three or more become a
  // list with commas.
  if (variants.empty()) {
    msg += "there are no variants";
  } else if (variants.size() == 1) {
    msg += "expected `" + std::string(variants[0]) + "`";
  } else if (variants.size() == 2) {
    msg += "expected `" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
  } else {
    msg += "expected one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (i) msg += ", ";
      msg += "`" + std::string(variants[i]) + "`";
    }
  }
  return Error{std::move(msg), pos};
}
Error custom(std::string message, std::optional<Pos> pos) { return Error{std::move(message), pos}; }

namespace detail {
std::string struct_expected(std::string_view name) { return "struct " + std::string(name); }
std::string struct_with_elements(std::string_view name, std::size_t n) {
  return "struct " + std::string(name) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}
Error extra_elements(const Node& array, std::size_t fields) {
  // From text the reader stops at the first surplus element; from a value it counts them.
  if (array.end) return Error{"trailing characters", array.items[fields].start};
  return invalid_length(array.items.size(), "fewer elements in array", std::nullopt);
}
}  // namespace detail

std::expected<std::string, Error> read_string(const Node& n) {
  if (n.kind != Kind::String) return std::unexpected(invalid_type(n, "a string"));
  return n.string;
}

std::expected<std::optional<std::string>, Error> read_opt_string(const Node& n) {
  // null means no value, which keeps it distinct from an empty string.
  if (n.is_null()) return std::optional<std::string>{};
  if (n.kind != Kind::String) return std::unexpected(invalid_type(n, "a string"));
  return std::optional<std::string>{n.string};
}

std::expected<bool, Error> read_bool(const Node& n) {
  if (n.kind != Kind::Bool) return std::unexpected(invalid_type(n, "a boolean"));
  return n.boolean;
}

namespace {
template <class U>
std::expected<U, Error> read_unsigned(const Node& n, std::string_view name) {
  // Floats are refused even when whole, so 3.0 is no integer here; nor is a whole number beyond 64
  // bits, which number() stored as a float.
  if (n.kind != Kind::Number || n.number.type == Number::Type::Float)
    return std::unexpected(invalid_type(n, name));
  if (n.number.type == Number::Type::Negative) return std::unexpected(invalid_value(n, name));
  // Compared before the cast, so 70000 for a u16 is refused instead of being cut to 4464.
  if (n.number.u > std::numeric_limits<U>::max()) return std::unexpected(invalid_value(n, name));
  return static_cast<U>(n.number.u);
}
template <class I>
std::expected<I, Error> read_signed(const Node& n, std::string_view name) {
  if (n.kind != Kind::Number || n.number.type == Number::Type::Float)
    return std::unexpected(invalid_type(n, name));
  // Numbers from zero up sit in u and negative ones in i, so each end of the range is tested on
  // its own field: for an i32, 2147483648 fails here and -2147483649 below.
  if (n.number.type == Number::Type::Unsigned) {
    if (n.number.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
      return std::unexpected(invalid_value(n, name));
    return static_cast<I>(n.number.u);
  }
  if (n.number.i < std::numeric_limits<I>::min()) return std::unexpected(invalid_value(n, name));
  return static_cast<I>(n.number.i);
}
}  // namespace

std::expected<std::uint64_t, Error> read_u64(const Node& n) {
  return read_unsigned<std::uint64_t>(n, "u64");
}
std::expected<std::uint32_t, Error> read_u32(const Node& n) {
  return read_unsigned<std::uint32_t>(n, "u32");
}
std::expected<std::uint16_t, Error> read_u16(const Node& n) {
  return read_unsigned<std::uint16_t>(n, "u16");
}
std::expected<std::uint8_t, Error> read_u8(const Node& n) {
  return read_unsigned<std::uint8_t>(n, "u8");
}
std::expected<std::size_t, Error> read_usize(const Node& n) {
  return read_unsigned<std::size_t>(n, "usize");
}
std::expected<std::int32_t, Error> read_i32(const Node& n) {
  return read_signed<std::int32_t>(n, "i32");
}
std::expected<std::int64_t, Error> read_i64(const Node& n) {
  return read_signed<std::int64_t>(n, "i64");
}

std::expected<double, Error> read_f64(const Node& n) {
  if (n.kind != Kind::Number) return std::unexpected(invalid_type(n, "f64"));
  switch (n.number.type) {
    // Integers are accepted as floats, but beyond 2^53 they may be rounded: 9007199254740993
    // becomes 9007199254740992.
    case Number::Type::Unsigned:
      return static_cast<double>(n.number.u);
    case Number::Type::Negative:
      return static_cast<double>(n.number.i);
    case Number::Type::Float:
      return n.number.f;
  }
  return 0.0;
}

std::expected<std::optional<std::uint64_t>, Error> read_opt_u64(const Node& n) {
  if (n.is_null()) return std::optional<std::uint64_t>{};
  auto v = read_u64(n);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<std::uint64_t>{*v};
}

// Accepts a variant as a plain string or as an object with that name as its single key and null as
// value. The result is the index in variants, so callers depend on the order of that list.
std::expected<std::size_t, Error> read_unit_enum(const Node& n, std::string_view enum_name,
                                                 std::span<const std::string_view> variants) {
  auto lookup = [&](const std::string& name,
                    std::optional<Pos> pos) -> std::expected<std::size_t, Error> {
    for (std::size_t i = 0; i < variants.size(); ++i)
      if (variants[i] == name) return i;
    return std::unexpected(unknown_variant(name, variants, pos));
  };
  if (n.kind == Kind::String) return lookup(n.string, n.end);
  if (n.kind == Kind::Object) {
    // Refuses the empty object too, so front() below has a member to return.
    if (n.members.size() != 1)
      return std::unexpected(Error{"invalid value: map, expected map with a single key", n.end});
    const Member& m = n.members.front();
    auto idx = lookup(m.key, m.key_end);
    if (!idx) return idx;
    // These variants carry no data: {"a":null} passes for a known a, and {"a":1} is a type fault
    // placed at the 1.
    if (!m.value.is_null()) return std::unexpected(invalid_type(m.value, "unit variant"));
    return idx;
  }
  return std::unexpected(invalid_type(n, "enum " + std::string(enum_name)));
}

}  // namespace json
