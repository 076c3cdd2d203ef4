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
// when the file exists but could not be read; a caller that refuses the content sets it too.
std::optional<std::string> read_data_file(const std::filesystem::path& path, bool& unreadable);

// Replaces the file atomically. When `unreadable` is set, the file still there is first moved
// aside (move_aside) and the flag cleared; when that fails nothing is written, so a file that
// may still be recovered is never overwritten.
std::expected<void, std::error_code> write_data_file(const std::filesystem::path& path,
                                                     std::string_view bytes, bool& unreadable);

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
    return std::nullopt;
  }
  return std::move(*value);
}

}  // namespace fsutil
