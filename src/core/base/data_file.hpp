// Data files read once at start and rewritten whole: a file that did not read is kept aside.
#pragma once

#include "core/base/json.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fsutil {

// The bytes of a data file, or none when it is missing or cannot be read. Sets `unreadable`
// when something is there that could not be read; a folder, a pipe or a device in its place
// is never opened. A caller that refuses the content sets the flag too.
std::optional<std::string> read_data_file(const std::filesystem::path& path, bool& unreadable);

// Says in the log that the data file at `path` does not read, and why: once for each path
// until the file is moved aside, since some files are read again every minute.
void report_unreadable(const std::filesystem::path& path, std::string_view why);

// Replaces the file atomically. When `unreadable` is set, the file still there is first moved
// aside (move_aside), the log says where, and the flag is cleared; when that fails nothing is
// written, so a file that may still be recovered is never overwritten.
std::expected<void, std::error_code> write_data_file(const std::filesystem::path& path,
                                                     std::string_view bytes, bool& unreadable);

// Removes a data file; one there that does not read is moved aside instead, as above.
void remove_data_file(const std::filesystem::path& path, bool unreadable);

// Reads a data file and its content with `reader`: none when the file is missing, does not
// read or is refused, and then `unreadable` is set when a file is there.
template <class T>
std::optional<T> load_data_file(const std::filesystem::path& path, const json::Reader<T>& reader,
                                bool& unreadable) {
  auto bytes = read_data_file(path, unreadable);
  if (!bytes) return std::nullopt;
  auto value = json::read_text<T>(*bytes, reader);
  if (!value) {
    unreadable = true;
    report_unreadable(path, value.error().display());
    return std::nullopt;
  }
  return std::move(*value);
}

// The same for a file that holds a list, read element by element (json::read_text_list).
// `min_bytes`: the fewest bytes an element takes in the file as written, so that the list
// gets its room at once rather than being copied as it grows (room never written to costs no
// memory).
template <class T>
std::optional<std::vector<T>> load_data_list(const std::filesystem::path& path,
                                             const json::Reader<T>& item, bool& unreadable,
                                             std::size_t min_bytes = 0) {
  auto bytes = read_data_file(path, unreadable);
  if (!bytes) return std::nullopt;
  const std::size_t room = min_bytes ? bytes->size() / min_bytes : 0;
  auto value = json::read_text_list<T>(*bytes, item, room);
  if (!value) {
    unreadable = true;
    report_unreadable(path, value.error().display());
    return std::nullopt;
  }
  return std::move(*value);
}

// Whether the file there now does not read with `reader`: the flag of a small file that is
// read anew whenever it is needed, so that no flag from its load is kept anywhere.
template <class T>
bool unreadable_now(const std::filesystem::path& path, const json::Reader<T>& reader) {
  bool unreadable = false;
  (void)load_data_file(path, reader, unreadable);
  return unreadable;
}

// write_data_file for such a file.
template <class T>
std::expected<void, std::error_code> save_data_file(const std::filesystem::path& path,
                                                    std::string_view bytes,
                                                    const json::Reader<T>& reader) {
  bool unreadable = unreadable_now(path, reader);
  return write_data_file(path, bytes, unreadable);
}

}  // namespace fsutil
