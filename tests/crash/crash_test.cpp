// Crash safety: the saver, a real process writing every store of a data folder in a loop, is
// killed with SIGKILL at random moments; afterwards every file reads and holds what it held
// before or what the round in progress wrote, never a part or a mix, and the temporary files
// of the writes cut short do not pile up across the restarts.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "core/app/app_state.hpp"
#include "core/app/startup.hpp"
#include "core/base/fs.hpp"
#include "core/base/process.hpp"
#include "generations.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Whether the bytes of a file are, read by the program's reader, what round n wrote.
using Holds = std::function<bool(const std::string& bytes, std::uint64_t n)>;

template <class T, class Reader, class Make>
Holds holds(Reader reader, Make make) {
  return [reader, make](const std::string& bytes, std::uint64_t n) {
    auto v = json::read_text<T>(bytes, reader);
    return v && *v == make(n);
  };
}

const std::map<std::string, Holds>& files() {
  static const std::map<std::string, Holds> all = {
      {"accounts.json", holds<account::Accounts>(account::read_accounts, crash::accounts)},
      {"contacts.json",
       holds<std::vector<contacts::Contact>>(contacts::read_contacts, crash::contact_list)},
      {"history.json",
       holds<std::vector<history::CallRecord>>(history::read_records, crash::records)},
      {"keys.json", holds<keys::KeyPanel>(keys::read_panel, crash::panel)},
      {"audio.json", holds<AudioSettings>(settings::read_audio, crash::audio)},
      {"forward.json", holds<ForwardSettings>(settings::read_forward, crash::forward)},
      {"window.json", holds<WindowPrefs>(settings::read_window, crash::window)},
      {"engine/config",
       [](const std::string& bytes, std::uint64_t n) { return bytes == crash::engine_config(n); }},
  };
  return all;
}

// The temporary files in the data folder and its engine folder.
std::vector<fs::path> temporary_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const fs::path& folder : {dir, dir / "engine"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.path().filename().string().find(".tmp-") != std::string::npos) out.push_back(e.path());
  }
  return out;
}

// Runs the saver from round `first` on, kills it after `delay`; the last round it finished.
std::optional<std::uint64_t> run_and_kill(const fs::path& dir, std::uint64_t first,
                                          std::chrono::milliseconds delay) {
  int out[2];
  if (::pipe(out) != 0) std::abort();
  process::SpawnOptions o;
  o.exe = CRASH_SAVER;
  o.args = {dir.string(), std::to_string(first)};
  o.stdout_fd = out[1];
  auto child = process::spawn(o);
  ::close(out[1]);
  if (!child) std::abort();
  std::this_thread::sleep_for(delay);
  child->kill_and_wait();
  std::string said;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    said.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  const auto at = said.rfind("round ");
  if (at == std::string::npos) return std::nullopt;
  return std::stoull(said.substr(at + 6));
}

int rounds() {
  const char* v = std::getenv("NUVORA_CRASH_ROUNDS");
  return v ? std::atoi(v) : 5;
}

TEST(CrashSafety, AfterASigkillEveryFileHoldsTheOldOrTheNewContent) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_ms(0, 300);

  test_support::TempDir tmp;
  const fs::path dir = tmp.path() / "data";
  fs::create_directories(dir);
  // The round each file held after the previous kill; none while it does not exist.
  std::map<std::string, std::optional<std::uint64_t>> held;
  std::uint64_t next = 1;
  int mid_round = 0;
  std::size_t cut_short = 0;
  for (int r = 0; r < rounds(); ++r) {
    const auto delay = std::chrono::milliseconds(delay_ms(rng));
    const auto last = run_and_kill(dir, next, delay);
    SCOPED_TRACE("kill " + std::to_string(r) + " after " + std::to_string(delay.count()) +
                 " ms, from round " + std::to_string(next) + ", last finished " +
                 (last ? std::to_string(*last) : "none"));
    for (const auto& [name, holds_round] : files()) {
      // Before a first finished round a file may still hold what it held before.
      std::vector<std::optional<std::uint64_t>> may;
      if (last) may = {*last, *last + 1};
      else may = {held[name], next};
      auto bytes = fsutil::read_file(dir / name);
      std::optional<std::optional<std::uint64_t>> found;
      for (const auto& m : may) {
        if (!m) {
          if (!bytes) found = m;
        } else if (bytes && holds_round(*bytes, *m)) {
          found = m;
        }
        if (found) break;
      }
      ASSERT_TRUE(found) << name
                         << (bytes ? " holds neither: " + bytes->substr(0, 200)
                                   : std::string(" is missing"));
      if (last && *found == *last + 1) ++mid_round;
      held[name] = *found;
    }
    // The program's own loaders take every file as it is: none is set aside.
    auto book = contacts::ContactStore::load(dir);
    if (held["contacts.json"]) {
      EXPECT_EQ(book.contacts(), crash::contact_list(*held["contacts.json"]));
    }
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find(".unreadable-"), std::string::npos) << e.path();
    // One file is written at a time: the kill leaves at most the one it cut short, and each
    // start removed those of the kills before.
    const auto left = temporary_files(dir);
    EXPECT_LE(left.size(), 1u) << left.front() << " and more";
    cut_short += left.size();
    next = (last ? *last : next) + 2;
  }
  // A last start leaves none.
  ASSERT_TRUE(startup::load_state(dir, std::make_shared<keychain::MemoryKeychain>()));
  EXPECT_EQ(temporary_files(dir), std::vector<fs::path>{});
  RecordProperty("files_caught_mid_round", mid_round);
  RecordProperty("writes_cut_short", static_cast<int>(cut_short));
}

}  // namespace
