// The peak of this process's resident memory over a piece of work, above where it stood before.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace test_support {

// A "VmRSS:"-style line of /proc/self/status, in bytes (0 when missing).
inline std::size_t status_bytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(field + ":")) continue;
    std::istringstream s(line.substr(field.size() + 1));
    std::size_t kib = 0;
    s >> kib;
    return kib * 1024;
  }
  return 0;
}

// Bytes by which the resident memory rose at its highest while `work` ran. Freed memory goes
// back to the system and the kernel's high-water mark down to the present first, so that
// neither what came before nor room left over from it counts.
inline std::size_t peak_above(const std::function<void()>& work) {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::size_t before = status_bytes("VmRSS");
  work();
  const std::size_t peak = status_bytes("VmHWM");
  return peak > before ? peak - before : 0;
}

inline constexpr std::size_t kMiB = 1024 * 1024;

}  // namespace test_support
