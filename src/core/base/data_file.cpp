// Data files read once at start and rewritten whole: a file that did not read is kept aside.
#include "core/base/data_file.hpp"

#include "core/base/fs.hpp"
#include "core/base/log.hpp"

#include <mutex>
#include <set>

namespace fsutil {

namespace {
bool present(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Paths already reported unreadable, until they are moved aside. Never freed: a detached
// thread may still report while the program exits.
std::mutex& reported_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::set<std::string>& reported() {
  static auto* s = new std::set<std::string>;
  return *s;
}

// Moves what is at `path` aside and says where; the log also tells a move that failed.
std::expected<void, std::error_code> keep_aside(const std::filesystem::path& path) {
  auto moved = move_aside(path);
  if (!moved) {
    applog::warn(path.string() + " non si legge e non si è potuto metterlo da parte (" +
                 error_text(moved.error()) + "): resta com'è e non viene sovrascritto");
    return std::unexpected(moved.error());
  }
  {
    std::lock_guard held(reported_mutex());
    reported().erase(path.string());
  }
  applog::warn(path.string() + " non si leggeva: messo da parte come " + moved->string());
  return {};
}
}  // namespace

void report_unreadable(const std::filesystem::path& path, std::string_view why) {
  {
    std::lock_guard held(reported_mutex());
    if (!reported().insert(path.string()).second) return;
  }
  applog::warn(path.string() + " non si legge (" + std::string(why) +
               "): Nuvora fa a meno del suo contenuto e lo mette da parte al prossimo "
               "salvataggio");
}

std::optional<std::string> read_data_file(const std::filesystem::path& path, bool& unreadable) {
  // Opening a pipe waits for a writer and a device may never end: only files are read.
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) {
    unreadable = true;
    report_unreadable(path, std::filesystem::is_directory(st) ? "è una cartella" : "non è un file");
    return std::nullopt;
  }
  auto bytes = read_file(path);
  if (bytes) return std::move(*bytes);
  unreadable = present(path);
  if (unreadable) report_unreadable(path, error_text(bytes.error()));
  return std::nullopt;
}

std::expected<void, std::error_code> write_data_file(const std::filesystem::path& path,
                                                     std::string_view bytes, bool& unreadable) {
  if (unreadable) {
    if (present(path))
      if (auto kept = keep_aside(path); !kept) return kept;
    unreadable = false;
  }
  return replace_file(path, bytes);
}

void remove_data_file(const std::filesystem::path& path, bool unreadable) {
  if (unreadable && present(path)) {
    (void)keep_aside(path);
    return;
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace fsutil
