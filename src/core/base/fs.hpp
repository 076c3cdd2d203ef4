// File helpers: whole-file reads and atomic replacement (temporary file, fsync, rename).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace fsutil {

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and renames it over
// `path`, so a reader sees the old or the new content, never a part. Creates the parent
// directory when missing. `tmp_name` overrides the temporary file's name (same folder).
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                  std::string_view bytes,
                                                  std::string_view tmp_name = {});

// The same for a file that a library writes itself by name: write it complete to
// temp_path_beside(path), then commit_file renames it over `path` (after flushing it to
// disk), or discard_file removes it. The temporary file shares the folder, so the rename is
// one step on one file system and an earlier file of that name survives any failure.
std::filesystem::path temp_path_beside(const std::filesystem::path& path);
std::expected<void, std::error_code> commit_file(const std::filesystem::path& tmp,
                                                 const std::filesystem::path& path);
void discard_file(const std::filesystem::path& tmp);

// Moves a file that exists but does not read aside as "{name}.unreadable-{unix seconds}", so
// the next save cannot destroy what may still be recovered. Returns the new path.
std::expected<std::filesystem::path, std::error_code> move_aside(const std::filesystem::path& path);

// The system's text for an I/O error, as shown to the user.
std::string error_text(const std::error_code& ec);

}  // namespace fsutil
