// Helpers shared by the fuzz targets: a checked property, a private scratch folder, texts.
#pragma once

#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// A property every input must keep; a broken one is a finding, reported like a crash. The
// line goes out where the sanitizers report: scripts/fuzz discards the targets' standard
// error, which the program's own log would fill.
#define FUZZ_CHECK(cond)                                                                   \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      char fuzz_line_[512];                                                                \
      std::snprintf(fuzz_line_, sizeof fuzz_line_, "%s:%d: property broken: %s", __FILE__, \
                    __LINE__, #cond);                                                      \
      __sanitizer_report_error_summary(fuzz_line_);                                        \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

namespace fuzz {

// A folder of this process's own under the temporary folder (TMPDIR; scripts/fuzz points it
// at memory), emptied by fresh() before each input and removed at exit.
class Scratch {
 public:
  Scratch() {
    path_ = std::filesystem::temp_directory_path() / ("nuvora-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& fresh() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path_, ec))
      std::filesystem::remove_all(e.path(), ec);
    return path_;
  }

 private:
  std::filesystem::path path_;
};

// Writes a file plainly: the product's own writers are what is under test.
inline void put(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The bytes of a file, or none.
inline std::optional<std::string> get(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files in `dir` whose names begin with `prefix`.
inline std::vector<std::filesystem::path> files_named(const std::filesystem::path& dir,
                                                      std::string_view prefix) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
  return out;
}

// A data file found holding `bytes`: the store loads what the reader reads (else nothing),
// saves, and loads the same again; a file it could not read is kept aside, byte for byte,
// before the save replaces it. `load` gives the store, `list` its records.
template <class List, class Load, class Records, class Persist>
void data_file_stage(const std::filesystem::path& dir, const std::string& name,
                     std::string_view bytes, const std::optional<List>& read, Load load,
                     Records list, Persist persist) {
  put(dir / name, bytes);
  auto store = load(dir);
  FUZZ_CHECK(read ? list(store) == *read : list(store).empty());
  FUZZ_CHECK(persist(store));
  const auto aside = files_named(dir, name + ".unreadable-");
  if (read) {
    FUZZ_CHECK(aside.empty());
  } else {
    FUZZ_CHECK(aside.size() == 1 && get(aside[0]) == std::string(bytes));
  }
  FUZZ_CHECK(persist(store));
  FUZZ_CHECK(files_named(dir, name + ".unreadable-").size() == aside.size());
  auto again = load(dir);
  FUZZ_CHECK(list(again) == list(store));
}

// After the first save over a file that held `bytes`: one copy of them kept aside when they
// did not read, none when they did.
inline void check_kept_aside(const std::filesystem::path& dir, const std::string& name,
                             std::string_view bytes, bool read) {
  const auto aside = files_named(dir, name + ".unreadable-");
  if (read) FUZZ_CHECK(aside.empty());
  else FUZZ_CHECK(aside.size() == 1 && get(aside[0]) == std::string(bytes));
}

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
