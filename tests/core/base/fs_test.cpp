// File helpers: atomic replacement, moving an unreadable file aside, ids and the clock.
#include "core/base/fs.hpp"
#include "core/base/ids.hpp"
#include "core/base/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <set>
#include <thread>

#include "support/temp_dir.hpp"

namespace {

// The folder "sub" does not exist before the first write, and the second write goes over an
// existing file. One entry left in the folder means that neither write left its temporary file
// behind.
TEST(Fs, ReplaceCreatesTheFolderAndLeavesNoTemporaryFile) {
  test_support::TempDir dir;
  const auto path = dir.path() / "sub" / "a.json";
  ASSERT_TRUE(fsutil::replace_file(path, "one"));
  ASSERT_TRUE(fsutil::replace_file(path, "two"));
  EXPECT_EQ(*fsutil::read_file(path), "two");
  std::size_t files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(path.parent_path())) ++files;
  EXPECT_EQ(files, 1u);
}

// Eight threads write the same path 50 times each. Every version is 4096 copies of one letter, "a"
// to "h", so a cut or mixed file can be told from a whole one whichever thread writes last.
TEST(Fs, ConcurrentReplacesLeaveOneWholeVersion) {
  test_support::TempDir dir;
  const auto path = dir.path() / "c.json";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(fsutil::replace_file(path, std::string(4096, 'a' + t)));
    });
  // All writers must be done before the file is read, and a thread must be joined before it is
  // destroyed.
  for (auto& t : threads) t.join();
  const auto got = *fsutil::read_file(path);
  ASSERT_EQ(got.size(), 4096u);
  // The size rules out a cut version; a single repeated letter rules out a mixture of two.
  EXPECT_EQ(got.find_first_not_of(got[0]), std::string::npos);
}

TEST(Fs, ReadAndReplaceReportSystemErrors) {
  test_support::TempDir dir;
  auto r = fsutil::read_file(dir.path() / "missing");
  ASSERT_FALSE(r);
  // The system's own error code comes through, so callers can tell a missing file from other
  // failures.
  EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(fsutil::error_text(r.error()), "No such file or directory");
  // A folder where the file should go.
  std::filesystem::create_directories(dir.path() / "d" / "x");
  // "d" holds a folder, so it can be neither overwritten nor replaced by a file.
  EXPECT_FALSE(fsutil::replace_file(dir.path() / "d", "x"));
}

TEST(Fs, ABoundedReadStopsAtItsLimit) {
  test_support::TempDir dir;
  const auto path = dir.path() / "big";
  const std::string bytes(200000, 'x');
  ASSERT_TRUE(fsutil::replace_file(path, bytes));
  // Limits below the file size give exactly that many bytes, and 0 gives an empty text, not an
  // error. 65536 and 65537 lie on either side of 64 KiB.
  for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65537},
                            std::size_t{199999}})
    EXPECT_EQ(fsutil::read_file(path, limit)->size(), limit) << limit;
  // A limit equal to the size or above it returns the whole file.
  EXPECT_EQ(*fsutil::read_file(path, 200000), bytes);
  EXPECT_EQ(*fsutil::read_file(path, 300000), bytes);
  EXPECT_EQ(fsutil::read_file(dir.path() / "missing", 10).error(),
            std::errc::no_such_file_or_directory);
}

// Follows the steps for a file that something else writes by name: get a temporary path, write to
// it, then either discard it or commit it over the target. Until the commit, readers see the old
// content.
TEST(Fs, AFileWrittenByNameReplacesTheOldOneOnlyWhenCommitted) {
  test_support::TempDir dir;
  const auto path = dir.path() / "storico.xlsx";
  ASSERT_TRUE(fsutil::replace_file(path, "old"));
  const auto tmp = fsutil::temp_path_beside(path);
  // Same folder means same file system, which a rename needs to replace the target in one step.
  EXPECT_EQ(tmp.parent_path(), dir.path());
  EXPECT_NE(fsutil::temp_path_beside(path), tmp);  // two writers never share one
  ASSERT_TRUE(fsutil::replace_file(tmp, "new, half"));
  // Gives up a half-written file; the target was never touched.
  fsutil::discard_file(tmp);
  EXPECT_EQ(*fsutil::read_file(path), "old");
  ASSERT_TRUE(fsutil::replace_file(tmp, "new"));
  EXPECT_EQ(*fsutil::read_file(path), "old");
  ASSERT_TRUE(fsutil::commit_file(tmp, path));
  EXPECT_EQ(*fsutil::read_file(path), "new");
  // The commit moved the temporary file, so just the target is left.
  EXPECT_EQ(test_support::entry_names(dir.path()),
            std::vector<std::filesystem::path>{"storico.xlsx"});

  // A temporary file that was never written, or a folder in the way: the old file stays.
  auto missing = fsutil::commit_file(fsutil::temp_path_beside(path), path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  std::filesystem::create_directories(dir.path() / "d" / "x");
  ASSERT_TRUE(fsutil::replace_file(tmp, "y"));
  EXPECT_FALSE(fsutil::commit_file(tmp, dir.path() / "d"));
  // A failed commit removes the temporary file itself, so the caller has nothing to clean up.
  EXPECT_FALSE(std::filesystem::exists(tmp));
  EXPECT_EQ(*fsutil::read_file(path), "new");
}

TEST(Fs, StaleTemporaryFilesOfTheHelpersAndNothingElseAreRemoved) {
  test_support::TempDir dir;
  // Only the file name is kept, since the cases join it to the folder again.
  const auto beside = [&](const char* name) {
    return fsutil::temp_path_beside(dir.path() / name).filename().string();
  };
  struct Case {
    std::string name;
    bool removed;
  };
  // The first three names come from the helper itself and tie the cleaner to what it really
  // produces. The fourth, written by hand, fixes the form: a dot, a name, ".tmp-" and eight
  // lower-case hex digits. Each of the others breaks it somewhere.
  const Case cases[] = {
      {beside("contacts.json"), true},
      {beside("config"), true},
      {beside("moh-custom-1700000000.wav"), true},
      {".a.tmp-0123abcd", true},
      {".contacts.json.tmp-0123abc", false},    // one digit short
      {".contacts.json.tmp-0123abcde", false},  // one too many
      {".contacts.json.tmp-0123ABCD", false},   // the helpers write lower case
      {".contacts.json.tmp-0123abcg", false},
      {"contacts.json.tmp-0123abcd", false},  // not hidden
      {"..tmp-0123abcd", false},              // no name before the mark
      {".contacts.json-0123abcd", false},
      {"accounts.json.tmp", false},
      {"contacts.json", false},
      {"contacts.json.unreadable-1700000000", false},
      {".hidden", false},
  };
  for (const auto& c : cases) ASSERT_TRUE(fsutil::replace_file(dir.path() / c.name, "x"));
  // Only files, and only in the folder itself.
  const std::string folder = beside("folder");
  // The name fits the pattern, so it is being a folder that must save it.
  std::filesystem::create_directories(dir.path() / folder);
  const std::string link = beside("link");
  // The link points at a regular file, so a check that followed links would take it for one and
  // remove it.
  std::filesystem::create_symlink(dir.path() / "contacts.json", dir.path() / link);
  const std::string deeper = beside("deeper");
  ASSERT_TRUE(fsutil::replace_file(dir.path() / "sub" / deeper, "x"));

  fsutil::remove_stale_temp_files(dir.path());
  for (const auto& c : cases)
    EXPECT_EQ(std::filesystem::exists(dir.path() / c.name), !c.removed) << c.name;
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / folder));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / link));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "sub" / deeper));
  fsutil::remove_stale_temp_files(dir.path() / "missing");  // nothing to list is no failure
}

TEST(Clock, LocalTimeText) {
  // The old zone is copied before setenv, which may spoil the pointer. Afterwards the pointer
  // serves only to tell whether the variable was set.
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", "Europe/Rome", 1);
  ::tzset();
  // 14:07:09 in UTC, one hour ahead in Rome in winter; the summer case below is the same UTC time
  // of day, two hours ahead.
  EXPECT_EQ(local_time_text(1709647629, "%Y-%m-%d %H:%M:%S"), "2024-03-05 15:07:09");
  EXPECT_EQ(local_time_text(1719842829, "%Y-%m-%d %H:%M:%S"), "2024-07-01 16:07:09");  // summer
  EXPECT_EQ(local_time_text(0, "%Y-%m-%d"), "1970-01-01");
  // Too large for a signed 64-bit time, so there is no text rather than a wrapped date.
  EXPECT_EQ(local_time_text(std::numeric_limits<std::uint64_t>::max(), "%Y"), std::nullopt);
  // This one fits a signed 64-bit time, but its year, about 146 billion, does not fit an int.
  EXPECT_EQ(local_time_text(std::uint64_t{1} << 62, "%Y"), std::nullopt);  // past any int year
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(Fs, MoveAsideKeepsTheBytes) {
  test_support::TempDir dir;
  const auto path = dir.path() / "contacts.json";
  ASSERT_TRUE(fsutil::replace_file(path, "{broken"));
  auto moved = fsutil::move_aside(path);
  ASSERT_TRUE(moved);
  EXPECT_FALSE(std::filesystem::exists(path));
  // Only the start of the name is compared, because what follows the dash differs from run to run.
  EXPECT_TRUE(moved->filename().string().starts_with("contacts.json.unreadable-"));
  // The unreadable content survives under the new name, so it can still be recovered.
  EXPECT_EQ(*fsutil::read_file(*moved), "{broken");
}

TEST(Ids, LowerHexOfTheAskedLength) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto id = ids::random_hex(16);
    ASSERT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(id);
  }
  // 16 hex digits are 64 bits, so a repeat among 200 ids points to a broken source, not to chance.
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(ids::random_hex(8).size(), 8u);
  // An odd length is not a whole number of bytes, yet the text must have exactly the digits asked
  // for.
  EXPECT_EQ(ids::random_hex(7).size(), 7u);
}

TEST(Clock, NowIsUnixSeconds) {
  const auto t = now_secs();
  // The bounds run from late 2023 to 2096; a clock in milliseconds would be far above them.
  EXPECT_GT(t, 1'700'000'000u);
  EXPECT_LT(t, 4'000'000'000u);
}

}  // namespace
