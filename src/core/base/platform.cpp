// Platform choices in one place: the product targets macOS, this build runs on Linux too.
#include "core/base/platform.hpp"

#include <cstdlib>

namespace platform {

std::filesystem::path data_dir() {
  const char* home = std::getenv("HOME");
  const std::filesystem::path h = home && *home ? home : "/tmp";
#if defined(__APPLE__)
  return h / "Library" / "Application Support" / std::string(kAppId);
#else
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / std::string(kAppId);
  return h / ".local" / "share" / std::string(kAppId);
#endif
}

}  // namespace platform
