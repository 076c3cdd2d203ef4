// The program's clock: whole Unix seconds, the unit of every stored time, and local dates.
#include "core/base/time.hpp"

#include <chrono>
#include <ctime>
#include <limits>

// Reads the system clock as whole Unix seconds and formats such seconds as local time, with none
// instead of an error.
std::uint64_t now_secs() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::optional<std::string> local_time_text(std::uint64_t secs, const char* pattern) {
  if (secs > static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max())) return {};
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return {};
  char buf[128];
  const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  // strftime returns 0 when the text and its terminator exceed buf, whose contents are then
  // unspecified; an empty result looks the same.
  if (n == 0) return {};
  return std::string(buf, n);
}
