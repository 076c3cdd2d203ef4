// Text helpers shared by every module: Unicode white space, UTF-8 walking, ASCII case.
#include "core/base/text.hpp"

namespace text {

// Decodes, repairs, converts, trims and splits text held as bytes, and turns bytes into Base64 and
// back. next_code_point is the common step of the UTF-8 functions: validation, repair, trimming
// and counting all move by its rule that a bad byte is one U+FFFD and one step. The converters
// from other encodings write through append_utf8 instead. Functions that return string_view give
// parts of the caller's buffer, which must outlive them. No state is kept between calls.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Needs pos < s.size(), as the first byte is read unchecked. The lead byte sets the length and the
// first bits, and each continuation byte adds six: C3 A9 starts with 3, then 3 << 6 | 0x29 gives
// U+00E9.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  auto cont = [&](std::size_t i) -> int {
    // A sequence cut off by the end of the text fails just like one with a wrong byte.
    if (pos + i >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[pos + i]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // Continuation bytes without a lead, C0 and C1 (only overlong forms) and F5 to FF end up here.
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i < len; ++i) {
    const int c = cont(i);
    if (c < 0) {
      // Only the lead byte is skipped, so the following bytes are judged anew: a truncated E2 82
      // yields two U+FFFD.
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | static_cast<char32_t>(c);
  }
  // Right in shape but not allowed: E0 80 80 is an overlong 0, ED A0 80 the surrogate U+D800, and
  // F4 90 80 80 is 0x110000, past the last code point.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += static_cast<std::size_t>(len);
  return cp;
}

namespace {
// True when the code point at pos is a genuine (validly encoded) one.
bool valid_at(std::string_view s, std::size_t pos, std::size_t& next, char32_t& cp) {
  next = pos;
  cp = next_code_point(s, next);
  // A failed decode moves exactly one byte, so the distance tells a real U+FFFD from the error
  // mark.
  if (cp != 0xFFFD) return true;
  // U+FFFD itself is valid when encoded as EF BF BD.
  return next - pos == 3;
}
}  // namespace

// Expects a code point that is no surrogate and at most U+10FFFF; it does not check. U+20AC takes
// the three-byte branch: 2, 02 and 2C become E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {  // ASCII needs no decoding
      ++pos;
      continue;
    }
    std::size_t next;
    char32_t cp;
    if (!valid_at(s, pos, next, cp)) return false;
    pos = next;
  }
  return true;
}

// Valid sequences are copied byte for byte. Each bad byte grows to three, so 61 FF 62 becomes 61
// EF BF BD 62 and the result can outgrow the reserved size.
std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next;
    char32_t cp;
    if (valid_at(s, pos, next, cp)) {
      out.append(s.substr(pos, next - pos));
    } else {
      append_utf8(out, 0xFFFD);
    }
    pos = next;
  }
  return out;
}

std::string from_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  // Reads two bytes, so callers first check i + 1 < bytes.size().
  auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (char32_t{a} << 8) | b : (char32_t{b} << 8) | a;
  };
  std::size_t i = 0;
  while (i + 1 < bytes.size()) {
    const char32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        const char32_t lo = unit(i);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
          i += 2;
          continue;
        }
      }
      append_utf8(out, 0xFFFD);  // the unit after it is read on its own
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  // Only a single odd byte can be left here.
  if (i < bytes.size()) append_utf8(out, 0xFFFD);
  return out;
}

std::string from_windows1252(std::string_view bytes) {
  // 0x80..0x9F; the undefined ones map to themselves (C1 controls).
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) out.push_back(ch);
    else if (b < 0xA0) append_utf8(out, kHigh[b - 0x80]);
    else append_utf8(out, b);
  }
  return out;
}

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    const char32_t cp = next_code_point(s, next);
    if (!is_white_space(cp)) break;
    pos = next;
  }
  return s.substr(pos);
}

// Works forward because a last byte alone can mislead: the A0 ending C3 A0 belongs to U+00E0 and
// is no U+00A0.
std::string_view trim_end(std::string_view s) {
  // Most texts end in a printable ASCII character: nothing to walk.
  if (!s.empty()) {
    const auto last = static_cast<unsigned char>(s.back());
    // An ASCII byte is a whole code point even after broken UTF-8, so this test agrees with the
    // full walk.
    if (last < 0x80 && !is_white_space(last)) return s;
  }
  // Walk forward, remembering where the last non-white code point ended.
  std::size_t pos = 0, keep = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    const char32_t cp = next_code_point(s, next);
    if (!is_white_space(cp)) keep = next;
    pos = next;
  }
  return s.substr(0, keep);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// Empty text counts as blank; an invalid byte makes it not blank.
bool is_blank(std::string_view s) { return trim_start(s).empty(); }

// Every invalid byte counts as one, matching what to_valid_utf8 would write for it.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0, pos = 0;
  while (pos < s.size()) {
    next_code_point(s, pos);
    ++n;
  }
  return n;
}

// Stops only between decoding steps, so a valid sequence is never cut; an n beyond the end returns
// the whole text.
std::string_view take_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) next_code_point(s, pos);
  return s.substr(0, pos);
}

// Compares byte ranges instead of calling tolower, so the locale has no influence and UTF-8
// sequences pass unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

bool is_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::vector<std::string_view> split_blanks(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (i < s.size()) {
    while (i < s.size() && blank(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !blank(s[i])) ++i;
    // Blanks at the end leave i == start, which would otherwise add an empty piece.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) {
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended over their
    // neighbours in v.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero: "Ma" is 0x4D6100, whose groups 19, 22 and 4 give "TWE=".
    const std::uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Collects six bits per character in acc and emits a byte whenever eight are there. Empty text
// decodes to an empty string, not to none.
std::optional<std::string> from_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=')
    pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  // Only the padding at the end is left out; an "=" anywhere before it has no value and refuses
  // the text.
  const std::size_t data = text.size() - pad;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data; ++i) {
    const int v = value(text[i]);
    if (v < 0) return std::nullopt;
    // Old bits shifted out at the top are harmless, since they were already written and bits
    // counts only the pending ones.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The bits left over belong to no byte: an encoder writes them as zero.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace text
