// File helpers: whole-file reads and atomic replacement (temporary file, fsync, rename).
#include "core/base/fs.hpp"

#include "core/base/ids.hpp"
#include "core/base/time.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

namespace fsutil {

namespace {
// Reads whole files and replaces them so that other readers find either the old content or the
// new, not a mixture. New content goes to a temporary file in the target's folder: replace_file
// writes and syncs it itself, while a caller that writes its own takes a name from
// temp_path_beside and ends with commit_file or discard_file. Both ways finish in rename_over. The
// sweep for stale files recognises the names by the same constants that build them. Failures come
// back as error codes.
constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kTempHex = 8;

// Call it right after the failing call: a close or unlink in between may overwrite errno, which is
// why the clean-up paths save the error first.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// ".{name}.tmp-{kTempHex lower-case hex digits}", as temp_path_beside names them.
bool is_temp_name(std::string_view name) {
  // The least accepted is a dot, one character of name, the mark and the digits: 2 + 5 + 8 = 15
  // characters, as in ".a.tmp-0123abcd".
  if (name.size() < 2 + kTempMark.size() + kTempHex || name.front() != '.') return false;
  const std::string_view hex = name.substr(name.size() - kTempHex);
  if (hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
  return name.substr(0, name.size() - kTempHex).ends_with(kTempMark);
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A bare file name has no parent; "." keeps its temporary file in the same folder, and so on the
// same file system, as rename requires.
std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// Renames the complete temporary file over `path` (removing it when that fails) and makes
// the rename itself durable.
std::expected<void, std::error_code> rename_over(const std::filesystem::path& tmp,
                                                 const std::filesystem::path& path) {
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const auto e = last_error();
    ::unlink(tmp.c_str());
    return std::unexpected(e);
  }
  // The new name is an entry of the folder, so the folder is synced too. A failure here is not
  // reported, since the new file is already in place.
  const int dfd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}
}  // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  return read_file(path, std::string().max_size());
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::string out;
  // Room for the whole file at once: a large one is not copied and re-mapped as it grows.
  struct stat st {};
  // The size is only a hint: when it is unknown or the file grows meanwhile, the loop below still
  // reads to the end or the limit.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (out.size() < max_bytes) {
    // The last read asks only for what is left: with a limit of 100000, first 65536 and then at
    // most 34464 bytes. A longer file is cut there without an error.
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, max_bytes - out.size()));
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
  const auto dir = folder_of(path);
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(ec);
  const auto tmp = tmp_name.empty() ? temp_path_beside(path) : dir / std::string(tmp_name);
  // A new file is created for its owner only, before any content is in it, and the rename carries
  // that mode to the target.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  auto fail = [&](std::error_code e) -> std::expected<void, std::error_code> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(e);
  };
  if (auto w = write_all(fd, bytes); !w) return fail(w.error());
  // The content must reach the disk before the rename; otherwise a crash could leave the final
  // name on an incomplete file.
  if (::fsync(fd) != 0) return fail(last_error());
  // Does not go through `fail`, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const auto e = last_error();
    ::unlink(tmp.c_str());
    return std::unexpected(e);
  }
  return rename_over(tmp, path);
}

// For "d/keys.json" this gives "d/.keys.json.tmp-" and eight random digits. It only makes the
// name; no file is created.
std::filesystem::path temp_path_beside(const std::filesystem::path& path) {
  return folder_of(path) /
         ("." + path.filename().string() + std::string(kTempMark) + ids::random_hex(kTempHex));
}

std::expected<void, std::error_code> commit_file(const std::filesystem::path& tmp,
                                                 const std::filesystem::path& path) {
  // The caller has already written and closed the file, so it is opened again just to sync it.
  // Both paths must be on one file system.
  const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  if (::fsync(fd) != 0) {
    const auto e = last_error();
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(e);
  }
  ::close(fd);
  return rename_over(tmp, path);
}

void discard_file(const std::filesystem::path& tmp) { ::unlink(tmp.c_str()); }

// Run it when no write is under way in `dir`: a temporary file still in use has the same kind of
// name and would be removed. A folder that cannot be listed ends the sweep quietly.
void remove_stale_temp_files(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (!is_temp_name(it->path().filename().string())) continue;
    // A file only: a folder or a link of that name is not one the helpers made.
    std::error_code st;
    if (it->symlink_status(st).type() == std::filesystem::file_type::regular)
      ::unlink(it->path().c_str());
  }
}

std::expected<std::filesystem::path, std::error_code> move_aside(
    const std::filesystem::path& path) {
  auto target = path;
  target += ".unreadable-" + std::to_string(now_secs());
  std::error_code ec;
  // Renaming onto an existing file would replace it, so a taken name gets a counter: after
  // "a.unreadable-1000" comes "a.unreadable-1000-1" within the same second.
  for (int n = 1; std::filesystem::exists(target, ec); ++n) {
    target = path;
    target += ".unreadable-" + std::to_string(now_secs()) + "-" + std::to_string(n);
  }
  std::filesystem::rename(path, target, ec);
  if (ec) return std::unexpected(ec);
  return target;
}

std::expected<void, std::error_code> create_private_dir(const std::filesystem::path& path) {
  std::error_code ec;
  // Parents get the usual permissions; only the last folder is made private.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec);
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return std::unexpected(last_error());
  // Made by an older version with the usual 0755, or by hand: no one else may look inside.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISDIR(st.st_mode))
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  // Drops the rights of group and others and keeps the owner's: 0755 & 077 is 055, not zero, so
  // the mode becomes 0700. A folder of another user is left as it is.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid() &&
      ::chmod(path.c_str(), st.st_mode & 0700) != 0)
    return std::unexpected(last_error());
  return {};
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace fsutil
