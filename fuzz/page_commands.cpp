// The page's commands: names and JSON arguments as the page sends them, through the real
// bridge and command table, with a recording desktop and, when asked, the stand-in engine.
// Every call answers exactly once, and the data folder loads afterwards as the state left it.
//
// An input holds one call a line, "name {arguments}" (the arguments may be left out); a first
// line "engine" starts the stand-in engine before the calls. Every file dialog answers with the
// same file of the run, so that what one call saves the next one opens. Two commands stay out:
// restart_engine, whose start outlives the call on a thread of the program's life, and
// activate_device, which may reach any server on this computer. Requests to other computers
// meet a port that refuses them.
#include "core/app/app_state.hpp"
#include "core/app/bridge.hpp"
#include "core/app/commands.hpp"
#include "core/app/dispatcher.hpp"
#include "core/app/engine/engine_lifecycle.hpp"
#include "core/base/keychain.hpp"
#include "core/base/text.hpp"
#include "core/base/worker_pool.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fuzz.hpp"
#include "support/recording_shell.hpp"
#include "support/wait.hpp"

namespace {

using namespace std::chrono_literals;

fuzz::Scratch scratch;

constexpr std::size_t kMaxCalls = 16;
// A call still unanswered after this never will be (the slowest wait is one engine reply, 5 s).
constexpr auto kAnswerLimit = 20s;

// The process's surroundings: proxies that refuse, and the stand-in engine with a script that
// answers its version.
struct Surroundings {
  int refusing = -1;
  Surroundings() {
    refusing = ::socket(AF_INET, SOCK_STREAM, 0);  // bound, never listening: connections refused
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    FUZZ_CHECK(::bind(refusing, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    FUZZ_CHECK(::getsockname(refusing, reinterpret_cast<sockaddr*>(&a), &len) == 0);
    const std::string proxy = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    for (const char* v :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
      ::setenv(v, proxy.c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    ::setenv("NUVORA_BARESIP", NUVORA_BIN_DIR "/stand_in_engine", 1);
    ::setenv("NUVORA_FAKE_SCRIPT",
             R"({"commands":{"nvversion":[{"reply":{"ok":true,"data":"2"}}]}})", 1);
  }
};
const Surroundings surroundings;

struct Call {
  std::string name;
  std::string args;
};

std::vector<Call> calls_of(std::string_view input, bool& engine) {
  std::vector<Call> calls;
  engine = false;
  bool first = true;
  while (!input.empty() && calls.size() < kMaxCalls) {
    const std::size_t end = std::min(input.find('\n'), input.size());
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(std::min(end + 1, input.size()));
    if (std::exchange(first, false) && line == "engine") {
      engine = true;
      continue;
    }
    // The page's texts reach the core as the shell's strings give them: valid UTF-8.
    const std::size_t space = std::min(line.find(' '), line.size());
    Call c{text::to_valid_utf8(line.substr(0, space)),
           text::to_valid_utf8(line.substr(std::min(space + 1, line.size())))};
    if (c.name == "restart_engine" || c.name == "activate_device") continue;
    calls.push_back(std::move(c));
  }
  return calls;
}

// The answers one call received.
struct Answers {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
};

// What a state holds of each stored part.
struct Stored {
  std::vector<contacts::Contact> contacts;
  std::vector<history::CallRecord> history;
  keys::KeyPanel keys;
  WindowPrefs window;
  AudioSettings audio;
  ForwardSettings forward;
  bool operator==(const Stored&) const = default;

  static Stored of(AppState& st) {
    return {st.contacts.lock()->contacts(),
            st.history.lock()->records,
            st.keys.get(),
            st.window.get(),
            st.audio.get(),
            st.forward.get()};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  bool engine = false;
  const std::vector<Call> calls = calls_of(fuzz::as_text(data, size), engine);
  const auto& dir = scratch.fresh();
  const auto data_dir = dir / "dati";
  const auto chosen = dir / "scelto";
  std::filesystem::create_directories(data_dir);

  test_support::RecordingShell shell;
  auto state = AppState::load(data_dir, std::make_shared<keychain::MemoryKeychain>());
  App app{*state, shell};
  std::vector<std::unique_ptr<Answers>> answers;
  {
    // As the program has them: the async commands' pool and the sync commands' lane.
    WorkerPool pool{2, WorkerPool::OnUserWait::Replace};
    WorkerPool lane{1, WorkerPool::OnUserWait::Hold};
    Dispatcher dispatcher{pool, lane};
    register_all_commands(dispatcher);
    if (engine) engine_lifecycle::start_engine(app);
    const acl::Caller page{std::string(acl::kMainWindow), true};
    for (const Call& c : calls) {
      shell.dialog_answers.assign(4, std::optional<std::filesystem::path>(chosen));
      auto& got = *answers.emplace_back(std::make_unique<Answers>());
      bridge::invoke(
          app, dispatcher, page, c.name, c.args,
          [](std::string_view, const json::Value&) { return std::optional<Result>(); },
          [&got](Result r) {
            FUZZ_CHECK(r ? json::parse(r->text()).has_value() : text::is_valid_utf8(r.error()));
            std::lock_guard l(got.m);
            ++got.count;
            got.cv.notify_all();
          });
      std::unique_lock l(got.m);
      FUZZ_CHECK(got.cv.wait_for(l, kAnswerLimit, [&] { return got.count > 0; }));
    }
    engine_lifecycle::stop_engine(app);
    test_support::wait_engine_readers();
  }  // the pool has finished every command
  for (const auto& a : answers) FUZZ_CHECK(a->count == 1);
  // The state goes at once, whatever it may still have under way; a fresh load of its folder
  // then finds what it held.
  const Stored held = Stored::of(*state);
  state.reset();
  auto again = AppState::load(data_dir, std::make_shared<keychain::MemoryKeychain>());
  FUZZ_CHECK(Stored::of(*again) == held);
  FUZZ_CHECK(again->accounts());
  return 0;
}
