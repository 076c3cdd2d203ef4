// Text helpers shared by every module: Unicode white space, UTF-8 walking, ASCII case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// The Unicode White_Space property (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);

// Removes white space at both ends (or one end). Invalid UTF-8 is never white space.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
bool is_blank(std::string_view s);

// Decodes one code point at `pos` and advances it. An invalid sequence yields U+FFFD and
// advances by one byte, so a walk always ends.
char32_t next_code_point(std::string_view s, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);
bool is_valid_utf8(std::string_view s);
// Replaces every invalid sequence by U+FFFD.
std::string to_valid_utf8(std::string_view s);

// Other encodings to UTF-8; a malformed sequence (a lone surrogate, an odd last byte) becomes
// U+FFFD. No byte-order mark is looked for or dropped.
std::string from_utf16(std::string_view bytes, bool big_endian);
// Windows-1252 as browsers read it: every byte is one character, and the five bytes the code
// page leaves undefined (81, 8D, 8F, 90, 9D) are the C1 controls of the same value.
std::string from_windows1252(std::string_view bytes);

// Number of code points.
std::size_t char_count(std::string_view s);
// The first `n` code points.
std::string_view take_chars(std::string_view s, std::size_t n);

// ASCII-only case helpers (other bytes unchanged).
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
bool starts_with_ascii_ci(std::string_view s, std::string_view prefix);
bool is_ascii_digits(std::string_view s);  // non-empty and every byte 0-9

// Splits on ASCII blanks (space, tab, CR, LF), dropping empty pieces.
std::vector<std::string_view> split_blanks(std::string_view s);

// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding, no line breaks).
std::string base64(std::string_view bytes);
// The inverse, as strict: only the alphabet, "=" padding exactly where the length needs it,
// no white space or line breaks, and no stray bits in the last character. None otherwise.
std::optional<std::string> from_base64(std::string_view text);

}  // namespace text
