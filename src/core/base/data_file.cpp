// Data files read once at start and rewritten whole: a file that did not read is kept aside.
#include "core/base/data_file.hpp"

#include "core/base/fs.hpp"

namespace fsutil {

namespace {
bool present(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}
}  // namespace

std::optional<std::string> read_data_file(const std::filesystem::path& path, bool& unreadable) {
  auto bytes = read_file(path);
  if (bytes) return std::move(*bytes);
  unreadable = present(path);
  return std::nullopt;
}

std::expected<void, std::error_code> write_data_file(const std::filesystem::path& path,
                                                     std::string_view bytes, bool& unreadable) {
  if (unreadable) {
    if (present(path))
      if (auto moved = move_aside(path); !moved) return std::unexpected(moved.error());
    unreadable = false;
  }
  return replace_file(path, bytes);
}

}  // namespace fsutil
