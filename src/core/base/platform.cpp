// Platform choices in one place: the product targets macOS, this build runs on Linux too.
#include "core/base/platform.hpp"

#include <cstdlib>

namespace platform {

std::expected<std::filesystem::path, std::string> data_dir() {
#if !defined(__APPLE__)
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / std::string(kAppId);
#endif
  // No shared folder in its place (such as /tmp): there others could read or plant the files.
  const char* home = std::getenv("HOME");
  if (!home || *home != '/')
    return std::unexpected(std::string(
        "la variabile HOME non indica la cartella dell'utente, dove stanno i dati di Nuvora"));
  const std::filesystem::path h = home;
#if defined(__APPLE__)
  return h / "Library" / "Application Support" / std::string(kAppId);
#else
  return h / ".local" / "share" / std::string(kAppId);
#endif
}

}  // namespace platform
