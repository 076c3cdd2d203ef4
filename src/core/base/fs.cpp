// File helpers: whole-file reads and atomic replacement (temporary file, fsync, rename).
#include "core/base/fs.hpp"

#include "core/base/ids.hpp"
#include "core/base/time.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace fsutil {

namespace {
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}
}  // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::string out;
  // Room for the whole file at once: a large one is not copied and re-mapped as it grows.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto ec = last_error();
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                  std::string_view bytes,
                                                  std::string_view tmp_name) {
  std::error_code ec;
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(ec);
  const auto tmp = tmp_name.empty()
                       ? dir / ("." + path.filename().string() + ".tmp-" + ids::random_hex(8))
                       : dir / std::string(tmp_name);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  auto fail = [&](std::error_code e) -> std::expected<void, std::error_code> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(e);
  };
  if (auto w = write_all(fd, bytes); !w) return fail(w.error());
  if (::fsync(fd) != 0) return fail(last_error());
  if (::close(fd) != 0) {
    const auto e = last_error();
    ::unlink(tmp.c_str());
    return std::unexpected(e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const auto e = last_error();
    ::unlink(tmp.c_str());
    return std::unexpected(e);
  }
  // Make the rename itself durable.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::expected<std::filesystem::path, std::error_code> move_aside(
    const std::filesystem::path& path) {
  auto target = path;
  target += ".unreadable-" + std::to_string(now_secs());
  std::error_code ec;
  for (int n = 1; std::filesystem::exists(target, ec); ++n) {
    target = path;
    target += ".unreadable-" + std::to_string(now_secs()) + "-" + std::to_string(n);
  }
  std::filesystem::rename(path, target, ec);
  if (ec) return std::unexpected(ec);
  return target;
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace fsutil
