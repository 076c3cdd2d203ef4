// The engine log's tail with every line that could carry a credential left out.
#include "core/support/report.hpp"

#include "core/base/text.hpp"

#include <algorithm>
#include <array>
#include <deque>

namespace support {

namespace {

// Words of a line that may carry a credential, found also inside longer words.
constexpr std::array<std::string_view, 6> kSensitive = {"password",  "passwd", "authorization",
                                                        "auth_pass", "secret", "token"};
// A digest challenge's nonce and a stored password hash (ha1) stay out too, found as words of
// their own: "sha1" in the name of an SRTP suite is no password hash.
constexpr std::array<std::string_view, 2> kSensitiveWords = {"nonce", "ha1"};

// Letters and digits make words; "_", "=" and the rest part them ("auth_ha1=" holds ha1).
bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool has_word(std::string_view lower, std::string_view w) {
  for (std::size_t at = lower.find(w); at != std::string_view::npos; at = lower.find(w, at + 1)) {
    const std::size_t end = at + w.size();
    if ((at == 0 || !word_char(lower[at - 1])) && (end == lower.size() || !word_char(lower[end])))
      return true;
  }
  return false;
}

bool sensitive(std::string_view line) {
  const std::string lower = text::ascii_lower(line);
  return std::any_of(kSensitive.begin(), kSensitive.end(),
                     [&](std::string_view w) { return lower.find(w) != std::string::npos; }) ||
         std::any_of(kSensitiveWords.begin(), kSensitiveWords.end(),
                     [&](std::string_view w) { return has_word(lower, w); });
}

}  // namespace

std::vector<std::string> log_tail(std::string_view log, std::size_t max) {
  std::deque<std::string> kept;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    std::string_view line = log.substr(start, end == std::string_view::npos ? end : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!sensitive(line)) {
      kept.emplace_back(line);
      if (kept.size() > max) kept.pop_front();
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {kept.begin(), kept.end()};
}

}  // namespace support
