// File helpers: whole-file reads and atomic replacement (temporary file, fsync, rename).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace fsutil {

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);
// At most the first `max_bytes` of the file: a caller with a size limit reads one byte more
// than it allows, and a file that grows after its size was checked costs no more memory.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::size_t max_bytes);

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

// Deletes the temporary files of replace_file and temp_path_beside (".{name}.tmp-{8 hex}")
// that a process killed before its rename left in `dir`; no other entry, and nothing in its
// subfolders. Only for a folder no one writes in meanwhile. Never fails.
void remove_stale_temp_files(const std::filesystem::path& dir);

// Moves a file that exists but does not read aside as "{name}.unreadable-{unix seconds}", so
// the next save cannot destroy what may still be recovered. Returns the new path.
std::expected<std::filesystem::path, std::error_code> move_aside(const std::filesystem::path& path);

// Creates the folder with any missing parents; the folder itself is made (or, when it exists,
// narrowed to) read, write and search for its owner only, since it holds the user's data.
std::expected<void, std::error_code> create_private_dir(const std::filesystem::path& path);

// The system's text for an I/O error, as shown to the user.
std::string error_text(const std::error_code& ec);

}  // namespace fsutil
