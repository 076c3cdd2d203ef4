// The program's clock: whole Unix seconds, the unit of every stored time.
#include "core/base/time.hpp"

#include <chrono>

std::uint64_t now_secs() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}
