// Data files that do not read at start: the part's next save keeps them aside, and the log
// says where they went.
#include "core/accounts/provisioning.hpp"
#include "core/app/prefs/moh.hpp"
#include "core/base/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/command_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::CommandFixture;

const fs::path kCutShort = fs::path(NUVORA_SOURCE_DIR) / "tests/core/app/fixtures/cut-short";

struct DataFile {
  const char* name;
  // The owner's next save through its command (or its store, where no command writes alone),
  // as "ok ..." or "fail ...".
  std::function<std::string(CommandFixture&)> save;
  bool writes = true;  // false: the save removes the file
};

const DataFile kFiles[] = {
    {"keys.json",
     [](CommandFixture& f) {
       return f.call("save_keys",
                     R"({"panel":{"count":8,"keys":[{"label":"Reception","number":"200"}],)"
                     R"("during_call":"blind","pickup_prefix":"**","side":false}})");
     }},
    {"forward.json",
     [](CommandFixture& f) {
       return f.call("set_forwarding", R"({"settings":{"enabled":false,"target":"201"}})");
     }},
    {"audio.json",
     [](CommandFixture& f) {
       return f.call("set_audio",
                     R"({"settings":{"input":"default","output":"default","echo_cancel":false}})");
     }},
    {"window.json",
     [](CommandFixture& f) {
       return f.call("set_window_prefs",
                     R"({"prefs":{"always_on_top":false,"front_on_ring":true,"close_to":"tray"}})");
     }},
    {"contacts.json",
     [](CommandFixture& f) {
       return f.call("save_contact",
                     R"({"contact":{"name":"Nuovo","phones":[{"number":"06 1111 2222"}]}})");
     }},
    {"history.json", [](CommandFixture& f) { return f.call("clear_history"); }},
    {"moh.json",
     [](CommandFixture& f) {
       auto r = install_moh(*f.state, "RIFF....WAVE", "Brano.mp3", 12.5f);
       return r ? std::string("ok") : "fail " + r.error();
     }},
    {"moh.json", [](CommandFixture& f) { return f.call("moh_reset"); }, false},
    {"outlook.json", [](CommandFixture& f) { return f.call("m365_disconnect"); }},
    {"provisioning.json",
     [](CommandFixture& f) {
       provisioning::ProvState s;
       s.server = "https://portale.example.it";
       s.tenant = "Rossi Srl";
       auto r = provisioning::save_state(f.state->data_dir, s);
       return r ? std::string("ok") : "fail " + r.error().display();
     }},
    {"provisioning.json", [](CommandFixture& f) { return f.call("deactivate_device"); }, false},
};

// What can stand where a data file should be, and how to tell that it is still all there.
struct Broken {
  const char* what;
  std::function<void(const fs::path& at, const std::string& name)> make;
  std::function<void(const fs::path& aside, const std::string& name)> still_whole;
};

void same_bytes(const fs::path& aside, const std::string& want) {
  auto bytes = fsutil::read_file(aside);
  ASSERT_TRUE(bytes) << aside;
  EXPECT_EQ(*bytes, want) << aside;
}

const Broken kBroken[] = {
    {"cut short",
     [](const fs::path& at, const std::string& name) { fs::copy_file(kCutShort / name, at); },
     [](const fs::path& aside, const std::string& name) {
       same_bytes(aside, *fsutil::read_file(kCutShort / name));
     }},
    {"zeros, as a power cut leaves a file",
     [](const fs::path& at, const std::string&) {
       ASSERT_TRUE(fsutil::replace_file(at, std::string(4096, '\0')));
     },
     [](const fs::path& aside, const std::string&) { same_bytes(aside, std::string(4096, '\0')); }},
    {"a link to itself, which the system cannot open",
     [](const fs::path& at, const std::string& name) { fs::create_symlink(name, at); },
     [](const fs::path& aside, const std::string& name) {
       ASSERT_TRUE(fs::is_symlink(aside)) << aside;
       EXPECT_EQ(fs::read_symlink(aside), name);
     }},
    {"a folder",
     [](const fs::path& at, const std::string&) {
       fs::create_directory(at);
       ASSERT_TRUE(fsutil::replace_file(at / "dentro.txt", "da non perdere"));
     },
     [](const fs::path& aside, const std::string&) {
       ASSERT_TRUE(fs::is_directory(aside)) << aside;
       same_bytes(aside / "dentro.txt", "da non perdere");
     }},
    {"a pipe, which must not hold up the start",
     [](const fs::path& at, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
     [](const fs::path& aside, const std::string&) {
       EXPECT_TRUE(fs::is_fifo(fs::symlink_status(aside))) << aside;
     }},
};

// The entries of `dir` named "{name}.unreadable-...".
std::vector<fs::path> kept_aside(const fs::path& dir, const std::string& name) {
  std::vector<fs::path> out;
  for (const auto& e : test_support::entry_names(dir))
    if (e.string().starts_with(name + ".unreadable-")) out.push_back(e);
  return out;
}

TEST(DataFiles, AFileThatDoesNotReadIsKeptAsideAtTheNextSaveAndTheLogSaysWhere) {
  for (const DataFile& file : kFiles) {
    for (const Broken& broken : kBroken) {
      const std::string name = file.name;
      const std::string what = name + ", " + broken.what + (file.writes ? "" : ", removed");
      test_support::TempDir dir;
      const fs::path at = dir.path() / name;
      broken.make(at, name);

      testing::internal::CaptureStderr();
      CommandFixture f(dir.path());
      f.state->resync_extensions = [] {};
      const std::string first = file.save(f);
      const std::string second = file.save(f);
      const std::string log = testing::internal::GetCapturedStderr();

      EXPECT_TRUE(first.starts_with("ok")) << what << ": " << first;
      EXPECT_TRUE(second.starts_with("ok")) << what << ": " << second;
      // One copy aside, whatever the number of saves after it.
      const auto aside = kept_aside(dir.path(), name);
      ASSERT_EQ(aside.size(), 1u) << what << "\n" << log;
      broken.still_whole(dir.path() / aside[0], name);
      if (file.writes) {
        const auto saved = fsutil::read_file(at);
        ASSERT_TRUE(saved) << what;
        EXPECT_TRUE(json::parse(*saved)) << what << ": " << *saved;
      } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(at))) << what;
      }
      EXPECT_NE(log.find("Nuvora: " + at.string() + " non si legge ("), std::string::npos)
          << what << "\n"
          << log;
      const std::string moved = "Nuvora: " + at.string() + " non si leggeva: messo da parte come " +
                                (dir.path() / aside[0]).string() + "\n";
      EXPECT_NE(log.find(moved), std::string::npos) << what << "\n" << log;
    }
  }
}

TEST(DataFiles, FilesThatReadAreNeitherKeptAsideNorNamedInTheLog) {
  for (const DataFile& file : kFiles) {
    const std::string name = file.name;
    test_support::TempDir dir;
    testing::internal::CaptureStderr();
    {
      // Written by the program itself, then loaded and saved again.
      CommandFixture f(dir.path());
      f.state->resync_extensions = [] {};
      ASSERT_TRUE(file.save(f).starts_with("ok")) << name;
    }
    CommandFixture again(dir.path());
    again.state->resync_extensions = [] {};
    EXPECT_TRUE(file.save(again).starts_with("ok")) << name;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kept_aside(dir.path(), name), std::vector<fs::path>{}) << name;
    EXPECT_EQ(log.find(name), std::string::npos) << name << "\n" << log;
  }
}

TEST(DataFiles, AFileThatCannotBeMovedAsideIsNeverOverwritten) {
  // A data folder the user may not write in (made by another user, or mounted read-only):
  // the rename aside fails, so the save fails and the file stays as it was. Root may write
  // anywhere, so the program runs as "nobody" here.
  test_support::TempDir top;
  const fs::path dir = top.path() / "dati";
  fs::create_directory(dir);
  fs::copy_file(kCutShort / "keys.json", dir / "keys.json");
  const bool root = ::geteuid() == 0;
  if (root) {
    fs::permissions(top.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  }
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);

  testing::internal::CaptureStderr();
  if (root && ::seteuid(65534) != 0) std::abort();
  std::string answer;
  {
    CommandFixture f(dir);
    f.state->resync_extensions = [] {};
    answer = kFiles[0].save(f);
  }
  if (root && ::seteuid(0) != 0) std::abort();
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_EQ(answer, "fail Permission denied");
  EXPECT_EQ(test_support::entry_names(dir), std::vector<fs::path>{"keys.json"});
  same_bytes(dir / "keys.json", *fsutil::read_file(kCutShort / "keys.json"));
  EXPECT_NE(log.find("Nuvora: " + (dir / "keys.json").string() +
                     " non si legge e non si è potuto metterlo da parte (Permission denied): "
                     "resta com'è e non viene sovrascritto\n"),
            std::string::npos)
      << log;
  fs::permissions(dir, fs::perms::owner_all);
}

}  // namespace
