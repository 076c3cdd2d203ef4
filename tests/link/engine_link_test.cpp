// The engine link against a real stand-in engine process: start, commands, reader, stop.
#include "core/engine/engine.hpp"

#include "core/base/fs.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using engine::EngineError;
using Kind = engine::EngineError::Kind;

// Kept as a std::string so that the tests can join it to literals with + when they build the log
// lines they expect.
const std::string kDriver(platform::kAudioDriver);

// A file that cannot be read gives an empty string instead of an error, so the helpers below can
// poll a log or config that does not exist yet.
std::string read_text(const std::filesystem::path& p) {
  auto r = fsutil::read_file(p);
  return r ? *r : std::string();
}

// Five seconds is the link tests' patience.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
  // The qualified name matters: a plain call would pick this wrapper again and recurse.
  return test_support::eventually(pred, limit);
}

// Uses the steady clock, so a change of the system time cannot upset the limits the tests check;
// the result is cut down to whole milliseconds.
long ms_since(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Events from the reader thread; shared, because the reader may outlive a test's scope.
class Events {
 public:
  engine::EventCallback callback() {
    // The lambda holds its own shared_ptr to the state and not `this`, so an event that comes
    // after the Events object is gone still has a valid mutex and vector to write to.
    return [self = state_](const json::Value& v) {
      std::lock_guard lock(self->m);
      self->got.push_back(v);
    };
  }
  // Returns a copy made under the lock, so callers can walk the events while the reader thread
  // goes on adding more.
  std::vector<json::Value> all() const {
    std::lock_guard lock(state_->m);
    return state_->got;
  }
  // Works on the snapshot from all(), so the lock is not held while the types are compared; an
  // event without a "type" counts as the empty string.
  std::size_t count(std::string_view type) const {
    std::size_t n = 0;
    for (const auto& e : all())
      if (e.value("type", std::string()) == type) ++n;
    return n;
  }
  bool wait_for(std::string_view type, std::chrono::milliseconds limit = 5s) const {
    return eventually([&] { return count(type) > 0; }, limit);
  }

 private:
  struct State {
    std::mutex m;
    std::vector<json::Value> got;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Whether any socket of this machine listens on 127.0.0.1:port.
bool listening(std::uint16_t port) {
  char want[32];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  const std::string table = read_text("/proc/net/tcp");
  std::size_t at = 0;
  while ((at = table.find(want, at)) != std::string::npos) {
    // "local rem st": the state follows the remote address.
    const auto st = table.find(' ', table.find(' ', at) + 1);
    // 0A is the kernel's code for LISTEN. For a line such as "0100007F:13C4 00000000:0000 0A", the
    // first space ends the local address and the second ends the remote one, so the state starts
    // at st + 1.
    if (table.compare(st + 1, 2, "0A") == 0) return true;
    // Steps past the start of this match; without it the next find would return the same position
    // for ever.
    at += 1;
  }
  return false;
}

// One variable of a running process's environment.
std::string env_of(pid_t pid, const std::string& name) {
  // environ holds the variables as NAME=value entries with a NUL after each, which is why the loop
  // cuts at '\0' and not at line ends.
  const std::string env = read_text("/proc/" + std::to_string(pid) + "/environ");
  std::size_t start = 0;
  while (start < env.size()) {
    const auto end = env.find('\0', start);
    const std::string entry = env.substr(start, end - start);
    // The "=" belongs to the comparison, so a variable whose name merely begins with the wanted
    // one does not match; size() + 1 then skips both the name and the "=".
    if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // A variable that is not set and an environment that cannot be read both end here, as an empty
  // string.
  return {};
}

using test_support::has_thread;

// Signal 0 delivers nothing and only tests whether the pid exists. A child that has exited but was
// not waited for still exists, so a true result also means that it was reaped.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Each test drives a fake engine in two ways: script() says how it behaves, and engine.log shows
// what it received and did. The helpers read pid, port and log lines back from the files in dir(),
// so they describe the latest start there.
class Link : public ::testing::Test {
 protected:
  // The script lives in the environment of the test process itself, so one left behind would also
  // steer the engine of the next test.
  void TearDown() override { ::unsetenv("NUVORA_FAKE_SCRIPT"); }

  std::filesystem::path dir() const { return tmp_.path() / "engine"; }
  std::string log() const { return read_text(dir() / "engine.log"); }
  // The added newline anchors the end of the line but not its start: "pid 12" does not match "pid
  // 123", while a longer line that ends in the given text does match.
  bool logged(const std::string& line) const {
    return log().find(line + "\n") != std::string::npos;
  }
  bool wait_logged(const std::string& line) const {
    return eventually([&] { return logged(line); });
  }
  // Takes the first "pid " in the log, and atoi stops at the end of the number. Without such a
  // line the result is -1.
  pid_t pid() const {
    const std::string l = log();
    const auto at = l.find("pid ");
    return at == std::string::npos ? -1 : std::atoi(l.c_str() + at + 4);
  }
  std::uint16_t port() const {
    const std::string cfg = read_text(dir() / "config");
    const auto at = cfg.find("nuvora_listen\t127.0.0.1:");
    return at == std::string::npos ? 0
                                   : static_cast<std::uint16_t>(std::atoi(cfg.c_str() + at + 24));
  }

  engine::EngineConfig config() const {
    return engine::EngineConfig::platform_default(FAKE_ENGINE, dir());
  }
  // Must run before the start it is meant for, because the engine process gets its environment
  // when it is launched. The last argument lets a second script replace the first within one test.
  static void script(const std::string& s) { ::setenv("NUVORA_FAKE_SCRIPT", s.c_str(), 1); }

  // For tests that need a running engine. A failure is recorded with the log but does not end the
  // test, so callers still check the pointer; tests that expect a failure call
  // engine::Engine::start themselves.
  std::shared_ptr<engine::Engine> start(const engine::EngineConfig& c) {
    auto e = engine::Engine::start(c, events_.callback());
    if (!e) ADD_FAILURE() << "start failed: " << e.error().display() << "\nlog:\n" << log();
    return e ? *e : nullptr;
  }
  std::shared_ptr<engine::Engine> start() { return start(config()); }

  test_support::TempDir tmp_;
  Events events_;
};

// --- Start ----------------------------------------------------------------------------------

TEST_F(Link, StartWritesItsFilesAndHandsTheConnectionOver) {
  const auto res = tmp_.path() / "res";
  ASSERT_TRUE(fsutil::replace_file(res / "cacert.pem", "CA BUNDLE\n"));
  // The explicit length of 9 keeps the NUL in the middle; without it the string would end after
  // "RIFF" and the test would not show that binary data is copied whole.
  ASSERT_TRUE(fsutil::replace_file(res / "moh.wav", std::string("RIFF\0\1wav", 9)));
  auto c = config();
  c.cafile = res / "cacert.pem";
  c.moh = res / "moh.wav";
  c.sounds = res;
  // Leaves an accounts file from an earlier run, which the start has to empty.
  ASSERT_TRUE(fsutil::replace_file(dir() / "accounts", "old account line\n"));
  auto e = start(c);
  ASSERT_TRUE(e);

  const std::uint16_t p = port();
  ASSERT_NE(p, 0);
  // Renders the expected text with the port read back from the file, since the start picks that
  // port itself; every other setting has to come from c.
  EXPECT_EQ(read_text(dir() / "config"), engine::config_text(c, p));
  EXPECT_EQ(read_text(dir() / "accounts"), "");
  EXPECT_EQ(read_text(dir() / "cacert.pem"), "CA BUNDLE\n");
  EXPECT_EQ(read_text(dir() / "moh.wav"), std::string("RIFF\0\1wav", 9));
  EXPECT_TRUE(
      logged("args -f " + dir().string() + " -c -a Nuvora/" NUVORA_VERSION " -p " + res.string()));
  // The engine talks on the connection it inherited; nothing ever listened for it.
  EXPECT_TRUE(logged("connection inherited fd 3"));
  EXPECT_TRUE(logged("key format ok"));
  EXPECT_TRUE(logged("auth ok"));
  EXPECT_FALSE(listening(p));
  EXPECT_TRUE(e->is_running());
  EXPECT_TRUE(has_thread("baresip-ctrl"));
  EXPECT_EQ(e->dir(), dir());

  // The key lives in the engine's environment only: no file of the engine directory holds it.
  const std::string key = env_of(pid(), "NUVORA_CTRL_KEY");
  // Fatal on purpose: an empty key would be "found" at position 0 of each file, and the search
  // below would say nothing about the real one.
  ASSERT_EQ(key.size(), 64u);
  EXPECT_EQ(env_of(pid(), "NUVORA_CTRL_FD"), "3");
  for (const auto& f : std::filesystem::directory_iterator(dir()))
    EXPECT_EQ(read_text(f.path()).find(key), std::string::npos) << f.path();
}

TEST_F(Link, WithoutOptionalResourcesNothingIsCopied) {
  auto e = start();
  ASSERT_TRUE(e);
  EXPECT_FALSE(std::filesystem::exists(dir() / "cacert.pem"));
  EXPECT_FALSE(std::filesystem::exists(dir() / "moh.wav"));
  EXPECT_EQ(read_text(dir() / "config").find("sip_cafile"), std::string::npos);
  // logged() wants the line to end right after the version, so this also proves that no "-p"
  // argument follows when no sounds directory is set.
  EXPECT_TRUE(logged("args -f " + dir().string() + " -c -a Nuvora/" NUVORA_VERSION));
}

TEST_F(Link, MissingExecutableWritesNothing) {
  auto c = config();
  c.exe = tmp_.path() / "nowhere" / "baresip";
  auto e = engine::Engine::start(c, events_.callback());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, Kind::BinaryMissing);
  EXPECT_EQ(e.error().display(), "motore SIP non trovato: " + c.exe.string());
  // The executable has to be checked before anything is written, or the engine directory would
  // exist by now.
  EXPECT_FALSE(std::filesystem::exists(dir()));
}

TEST_F(Link, EngineThatExitsAtOnceIsNotResponding) {
  script(R"({"startup":[{"stdout":"configurazione errata"},{"exit":1}]})");
  const auto t0 = Clock::now();
  auto e = engine::Engine::start(config(), events_.callback());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, Kind::NotResponding);
  EXPECT_EQ(e.error().display(), "il motore SIP non risponde");
  // Far below the 20 s a start may take, so the exit itself must be noticed and not just the time
  // limit.
  EXPECT_LT(ms_since(t0), 2000);
  EXPECT_TRUE(logged("configurazione errata"));
}

TEST_F(Link, EngineThatDiesAfterAcceptingIsNotResponding) {
  script(R"({"connected":[{"exit":4}]})");
  auto e = engine::Engine::start(config(), events_.callback());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, Kind::NotResponding);
  // The event arrives although no engine is handed back: the reader already runs by the time the
  // start fails.
  EXPECT_TRUE(events_.wait_for("ENGINE_STOPPED"));
}

TEST_F(Link, RefusedKeyFailsAndLeavesNoProcess) {
  script(R"({"refuse_key":true})");
  auto e = engine::Engine::start(config(), events_.callback());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, Kind::AuthFailed);
  EXPECT_EQ(e.error().display(), "autenticazione con il motore SIP non riuscita");
  EXPECT_TRUE(logged("auth refused"));
  // Checked without polling, so the failed start must have waited for the process to end before it
  // returned.
  EXPECT_TRUE(process_gone(pid()));
  EXPECT_TRUE(events_.wait_for("ENGINE_STOPPED"));
}

TEST_F(Link, RefusedAuthKillsAnEngineThatStays) {
  // With "on_eof" set to "stay" the fake does not leave when its connection closes, so only a kill
  // can make process_gone() true here.
  script(R"({"commands":{"auth":[{"reply":{"ok":false,"data":"no"}}]},"on_eof":"stay"})");
  auto e = engine::Engine::start(config(), events_.callback());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, Kind::AuthFailed);
  EXPECT_TRUE(process_gone(pid()));
  EXPECT_TRUE(events_.wait_for("ENGINE_STOPPED"));
}

// An engine that starts but never answers "auth" does not respond: it is told within the
// 20 s of the start, not as a failed authentication after them.
TEST_F(Link, EngineThatNeverAnswersAuthIsNotResponding) {
  script(R"({"commands":{"auth":[{"stdout":"auth ignored"}]},"on_eof":"stay"})");
  const auto t0 = Clock::now();
  auto e = engine::Engine::start(config(), events_.callback());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, Kind::NotResponding);
  EXPECT_EQ(e.error().display(), "il motore SIP non risponde");
  // The 20 s of the start plus half a second of slack; authentication has to share that limit and
  // not add its own time on top.
  EXPECT_LE(ms_since(t0), 20'500);
  EXPECT_TRUE(logged("auth ignored"));
  EXPECT_TRUE(process_gone(pid()));
}

TEST_F(Link, SlowEngineStillStarts) {
  // Longer than the 3 s of the authentication alone: the start-up time counts separately.
  script(R"({"startup":[{"sleep_ms":3300}]})");
  const auto t0 = Clock::now();
  auto e = start();
  ASSERT_TRUE(e);
  EXPECT_GE(ms_since(t0), 3300);
}

TEST_F(Link, EventsDuringTheStartArriveBeforeItReturns) {
  // The "connected" steps send the event as soon as the link is up. The count after the start is
  // taken without waiting, so the event must already have been delivered when the start returns.
  script(R"({"connected":[{"send":{"event":true,"class":"engine","type":"EARLY"}}]})");
  auto e = start();
  ASSERT_TRUE(e);
  EXPECT_EQ(events_.count("EARLY"), 1u);
}

TEST_F(Link, TwoStartsChooseNewPortsAndKeysAndTheLogHoldsTheLatest) {
  auto first = start();
  ASSERT_TRUE(first);
  // Port, pid and key are saved now because the second start writes its config and log to the same
  // paths.
  const std::uint16_t port1 = port();
  const pid_t pid1 = pid();
  const std::string key1 = env_of(pid1, "NUVORA_CTRL_KEY");
  // The first engine is still running while the second starts.
  auto second = start();
  ASSERT_TRUE(second);
  const pid_t pid2 = pid();
  EXPECT_NE(pid2, pid1);
  EXPECT_NE(port(), port1);
  const std::string key2 = env_of(pid2, "NUVORA_CTRL_KEY");
  EXPECT_EQ(key2.size(), 64u);
  EXPECT_NE(key2, key1);
  // Output of the older engine after the new start does not reach the new log.
  EXPECT_TRUE(first->command("say", std::nullopt, 5s));
  EXPECT_EQ(log().find("pid " + std::to_string(pid1) + "\n"), std::string::npos);
  EXPECT_EQ(log().find("recv say"), std::string::npos);
  EXPECT_TRUE(logged("pid " + std::to_string(pid2)));
}

// --- Audio switch ---------------------------------------------------------------------------

TEST_F(Link, DefaultDevicesSendNoAudioSwitch) {
  auto e = start();
  ASSERT_TRUE(e);
  // A full round trip on the same connection: a switch sent earlier would have been received and
  // logged by now, so its absence below means something.
  ASSERT_TRUE(e->command("ping", std::nullopt, 5s));
  EXPECT_TRUE(logged("auth ok"));
  EXPECT_EQ(log().find("recv ausrc"), std::string::npos);
  EXPECT_EQ(log().find("recv auplay"), std::string::npos);
}

TEST_F(Link, ChosenDevicesAreSwitchedAfterTheAuthentication) {
  auto c = config();
  // One chosen device is enough to send both switches; the side left empty is then named "default"
  // in its command.
  c.audio.source_device = "";
  c.audio.player_device = "Spk_1";
  auto e = start(c);
  ASSERT_TRUE(e);
  // One snapshot of the log, so that the three positions can be compared with each other.
  const std::string l = log();
  const auto auth = l.find("auth ok"),
             src = l.find("recv ausrc t2 [nvaec," + kDriver + "/default]"),
             play = l.find("recv auplay t3 [nvaec," + kDriver + "/Spk_1]");
  ASSERT_NE(src, std::string::npos) << l;
  ASSERT_NE(play, std::string::npos) << l;
  // Also fails if "auth ok" is missing, because npos is the largest value and cannot be less than
  // src.
  EXPECT_LT(auth, src);
  EXPECT_LT(src, play);
  EXPECT_EQ(read_text(dir() / "config").find("Spk_1"), std::string::npos);
}

TEST_F(Link, ARefusedSwitchIsNoErrorButABrokenLinkStopsTheStart) {
  auto c = config();
  c.audio.source_device = "mic";
  c.audio.player_device = "spk";
  // Without echo cancellation the source names the driver directly, as "driver,mic", while the
  // player still goes through nvaec, with "gain:" before the driver.
  c.audio.aec = false;
  script(R"({"commands":{"ausrc":[{"reply":{"ok":false,"data":"no such device"}}]}})");
  auto e = start(c);
  ASSERT_TRUE(e);
  EXPECT_TRUE(logged("recv ausrc t2 [" + kDriver + ",mic]"));
  EXPECT_TRUE(logged("recv auplay t3 [nvaec,gain:" + kDriver + "/spk]"));
  // Lets go of the first engine before the next one starts with another script.
  e.reset();

  script(R"({"commands":{"ausrc":[{"exit":3}]}})");
  auto failed = engine::Engine::start(c, events_.callback());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Kind::Stopped);
  EXPECT_TRUE(logged("recv ausrc t2 [" + kDriver + ",mic]"));
  // The refused switch above still let auplay follow. Here the engine exits on ausrc, so the start
  // has to stop there and never send the second switch.
  EXPECT_EQ(log().find("recv auplay"), std::string::npos);
}

// --- Commands and the reader ----------------------------------------------------------------

TEST_F(Link, ConcurrentCommandsGetTheirOwnRepliesWhenTheyCross) {
  // "hold" keeps the token of the first command under the name "a" and sends no reply. The second
  // command is answered first, and only then does the reply for "a" go out, so replies cross and
  // must be matched by token and not by order.
  script(R"({"commands":{
    "first":[{"hold":"a"}],
    "second":[{"reply":{"ok":true,"data":"second $token"}},
              {"reply":{"ok":true,"data":"first"},"to":"a"}]}})");
  auto e = start();
  ASSERT_TRUE(e);
  auto a = std::async(std::launch::async, [&] { return e->command("first", "x", 5s); });
  // Makes sure that the first command holds t2 and is parked under "a" before the second is sent;
  // otherwise the two threads could take their tokens the other way round.
  ASSERT_TRUE(wait_logged("recv first t2 [x]"));
  auto b = std::async(std::launch::async, [&] { return e->command("second", std::nullopt, 5s); });
  const auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra);
  ASSERT_TRUE(rb);
  EXPECT_EQ(*ra, (engine::Response{true, "first"}));
  EXPECT_EQ(*rb, (engine::Response{true, "second t3"}));
}

TEST_F(Link, StrayLateAndMalformedMessagesAreDropped) {
  // The reply to "slow" comes after 300 ms, when its caller has given up. "ping" then sends an
  // unknown token, broken JSON and messages of the wrong shape before its true reply, and none of
  // these may end the link or answer the wrong command.
  script(R"({"commands":{
    "slow":[{"sleep_ms":300},{"reply":{"ok":true,"data":"late"}}],
    "ping":[{"reply":{"ok":true,"data":"stray"},"token":"t999"},
            {"send_text":"not json"},
            {"send_text":"{\"response\":true,\"token\":\"$token\"} trailing"},
            {"send":{"response":false,"event":"x","n":1}},
            {"send":{"neither":1}},
            {"send":[1,2]},
            {"reply":{"ok":true,"data":"pong"}}],
    "no_ok":[{"reply":{"data":"why"}}],
    "odd_data":[{"reply":{"ok":true,"data":5}}],
    "odd_token":[{"reply":{"ok":true},"token":5}]}})");
  auto e = start();
  ASSERT_TRUE(e);
  auto slow = e->command("slow", std::nullopt, 100ms);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, Kind::Timeout);
  EXPECT_EQ(slow.error().display(), "timeout del comando 'slow'");

  // The fake handles "ping" after its sleep, so the late reply to "slow" reaches the reader while
  // this command waits and must not be taken for its answer.
  auto ping = e->command("ping", std::nullopt, 5s);
  ASSERT_TRUE(ping);
  EXPECT_EQ(*ping, (engine::Response{true, "pong"}));
  const auto events = events_.all();
  // Of all the odd messages just one counts as an event: the object with an "event" field whose
  // "response" is false. The object with neither field and the array leave no trace.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (json::Value{{"response", false}, {"event", "x"}, {"n", 1}}));

  // A missing "ok" reads as false, and data that is not a string reads as empty; in both cases the
  // caller still gets a response and not an error.
  EXPECT_EQ(*e->command("no_ok", std::nullopt, 5s), (engine::Response{false, "why"}));
  EXPECT_EQ(*e->command("odd_data", std::nullopt, 5s), (engine::Response{true, ""}));
  // A numeric token matches no waiting command, so the reply is dropped and the caller runs into
  // its own time limit.
  auto odd = e->command("odd_token", std::nullopt, 200ms);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().kind, Kind::Timeout);
  EXPECT_TRUE(e->command("ping", "", 5s));
  // The token shows the count: slow, ping, no_ok, odd_data and odd_token took t2 to t6, so a
  // command that timed out does not give its token back.
  EXPECT_TRUE(logged("recv ping t7 []"));  // empty parameters still travel
}

TEST_F(Link, FramingErrorEndsTheLinkWhileTheProcessRuns) {
  // Sends bytes that are no valid frame. "stay" keeps the process alive after the link closes,
  // which separates the end of the link from the end of the process.
  script(R"({"on_eof":"stay","commands":{"garble":[{"send_raw":"12x"}]}})");
  auto e = start();
  ASSERT_TRUE(e);
  const auto t0 = Clock::now();
  auto r = e->command("garble", std::nullopt, 5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Stopped);
  EXPECT_EQ(r.error().display(), "il motore SIP si è fermato");
  EXPECT_LT(ms_since(t0), 2000);
  EXPECT_TRUE(events_.wait_for("ENGINE_STOPPED"));
  EXPECT_EQ(events_.all().back(),
            (json::Value{{"class", "engine"}, {"event", true}, {"type", "ENGINE_STOPPED"}}));
  // is_running() reports on the process and not on the link, so it stays true although commands
  // can no longer pass.
  EXPECT_TRUE(e->is_running());
  auto after = e->command("ping", std::nullopt, 5s);
  ASSERT_FALSE(after);
  // The command that was waiting got Stopped; one sent after the end of the link fails with Io.
  EXPECT_EQ(after.error().kind, Kind::Io);
}

// Shuts the engine down; how long that took, in milliseconds.
long timed_shutdown(engine::Engine& e) {
  const auto t0 = Clock::now();
  e.shutdown();
  return ms_since(t0);
}

TEST_F(Link, CommandWaitingWhenTheEngineDiesReturnsAtOnce) {
  // The pause of 100 ms lets the command be waiting for its reply when the process exits.
  script(R"({"commands":{"die":[{"sleep_ms":100},{"exit":3}]}})");
  auto e = start();
  ASSERT_TRUE(e);
  const auto t0 = Clock::now();
  auto r = e->command("die", std::nullopt, 10s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Stopped);
  EXPECT_LT(ms_since(t0), 2000);
  EXPECT_TRUE(events_.wait_for("ENGINE_STOPPED"));
  // Polled, because the end of the link and the exit of the process are noticed separately.
  EXPECT_TRUE(eventually([&] { return !e->is_running(); }));
}

TEST_F(Link, AnEngineThatStopsReadingEndsTheLinkAtTheTimeOut) {
  // Ten minutes of sleep, far longer than the test: while the fake sleeps it reads nothing from
  // the connection.
  script(R"({"commands":{"stall":[{"sleep_ms":600000}]}})");
  auto e = start();
  ASSERT_TRUE(e);
  // The engine takes this command and then reads nothing more.
  EXPECT_FALSE(e->command("stall", std::nullopt, 200ms));
  // Far more than the connection holds: the write cannot finish.
  const std::string big(4 << 20, 'x');
  const auto t0 = Clock::now();
  auto blocked = std::async(std::launch::async, [&] { return e->command("big", big, 1s); });
  // Gives the big command time to take the writer first, so that "next" really has to queue behind
  // it.
  std::this_thread::sleep_for(100ms);
  // A command behind it waits for the writer no longer than the blocked write lasts.
  auto behind = e->command("next", std::nullopt, 5s);
  auto r = blocked.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Io);
  EXPECT_LT(ms_since(t0), 2500);
  ASSERT_FALSE(behind);
  // "next" was allowed 5 s of its own, so this limit proves that it failed together with the
  // blocked write.
  EXPECT_LT(ms_since(t0), 2500);
  // The link has ended, and with it the engine nobody could drive any more.
  EXPECT_TRUE(events_.wait_for("ENGINE_STOPPED"));
  EXPECT_TRUE(eventually([&] { return !e->is_running(); }));
  // With the process already gone, the shutdown must not spend its usual 3 s waiting for an exit.
  EXPECT_LT(timed_shutdown(*e), 1000);
}

// --- Stop -----------------------------------------------------------------------------------

TEST_F(Link, ShutdownOfAnEngineThatQuits) {
  script(R"({"commands":{"quit":[{"reply":{"ok":true}},{"sleep_ms":300},{"exit":0}]}})");
  auto e = start();
  ASSERT_TRUE(e);
  const pid_t p = pid();
  const long took = timed_shutdown(*e);
  // The fake replies to "quit" at once but exits 300 ms later, so the shutdown has to wait for the
  // exit itself and not stop at the reply.
  EXPECT_GE(took, 300);
  EXPECT_LT(took, 1000);  // the exit is noticed within one 50 ms step, plus slack
  EXPECT_TRUE(process_gone(p));
  EXPECT_FALSE(e->is_running());
  EXPECT_TRUE(logged("exit 0"));
}

TEST_F(Link, ShutdownOfAnEngineThatIgnoresQuit) {
  script(R"({"commands":{"quit":[]}})");
  auto e = start();
  ASSERT_TRUE(e);
  const pid_t p = pid();
  const long took = timed_shutdown(*e);
  // The steps add up to 3500 ms; the bound leaves 100 ms of tolerance below that.
  EXPECT_GE(took, 3400);  // 500 ms for the reply, 3 s for the exit, then the kill
  EXPECT_LT(took, 6000);
  EXPECT_TRUE(process_gone(p));
  // A second shutdown still sends "quit", which fails, and finds no process.
  EXPECT_LT(timed_shutdown(*e), 1500);
  EXPECT_TRUE(logged("recv quit t2"));
}

TEST_F(Link, DroppingTheLastHandleKillsTheEngine) {
  script(R"({"on_eof":"stay"})");
  auto e = start();
  ASSERT_TRUE(e);
  const pid_t p = pid();
  auto other = e;
  e.reset();
  // A second handle still exists, so dropping the first must leave the engine alone.
  EXPECT_FALSE(process_gone(p));
  other.reset();
  // Checked at once, so letting go of the last handle must also wait until the process has been
  // reaped. No "quit" is sent on this path, unlike in shutdown().
  EXPECT_TRUE(process_gone(p));
  EXPECT_EQ(log().find("recv quit"), std::string::npos);
  EXPECT_TRUE(events_.wait_for("ENGINE_STOPPED"));
}

// --- Operations -----------------------------------------------------------------------------

TEST_F(Link, OperationsSendTheirParametersAndReadTheReplies) {
  // A list of lists gives each call its own steps: the first call takes the first list, the second
  // call the next. The raw string needs the delimiter "js" because the device line contains )" and
  // would end a plain one. "$params" echoes what was sent.
  script(R"js({
    "startup":[{"stdout":"wasapi/device/play: Cuffie (USB) ({0.0.1}.{ab})"}],
    "commands":{
      "nvversion":[[{"reply":{"ok":true,"data":" 3\n"}}],
                   [{"reply":{"ok":false,"data":"7"}}]],
      "nvvolume":[[{"reply":{"ok":true,"data":"$params"}}],
                  [{"reply":{"ok":true,"data":"forte"}}],
                  [{"reply":{"ok":false,"data":" non ora \n"}}]],
      "nvdevices":[[{"reply":{"ok":true,"data":
                      "{\"src\":[{\"driver\":\"pulse\",\"devices\":[\"default\",\"mic\"]}],\"play\":[]}"}}],
                   [{"reply":{"ok":true,"data":"{\"src\":[]}"}}],
                   [{"reply":{"ok":false,"data":""}}]],
      "nvua":[{"reply":{"ok":false,"data":"$params"}}],
      "nvhold":[{"reply":{"ok":true,"data":"$params"}}]}})js");
  auto e = start();
  ASSERT_TRUE(e);
  // The blanks and the line end around " 3\n" are ignored. The second reply is refused, so it
  // counts as level 0 although its data is "7".
  EXPECT_EQ(*e->level(5s), 3u);
  EXPECT_EQ(*e->level(5s), 0u);

  // 1000 is cut to the upper limit of 400 before it is sent; the fake echoes its parameters, so
  // the value returned is the one that travelled.
  EXPECT_EQ(*e->set_volume(1000, 5s), 400u);
  EXPECT_TRUE(logged("recv nvvolume t4 [400]"));
  // An accepted reply whose data is not a number is still an error, with the engine's word quoted
  // in the message.
  auto word = e->set_volume(0, 5s);
  ASSERT_FALSE(word);
  EXPECT_EQ(word.error().kind, Kind::Refused);
  EXPECT_EQ(word.error().display(), "volume non valido dal motore: «forte»");
  EXPECT_TRUE(logged("recv nvvolume t5 [0]"));
  auto refused = e->set_volume(140, 5s);
  ASSERT_FALSE(refused);
  // The engine's own reason is added to the message with its outer blanks removed.
  EXPECT_EQ(refused.error().display(), "il motore non ha cambiato il volume: non ora");

  auto devices = e->devices(5s);
  ASSERT_TRUE(devices);
  EXPECT_EQ(*devices, (engine::EngineDevices{{{"pulse", {"default", "mic"}}}, {}}));
  // The two bad replies differ, one lacking "play" and one refused with empty data, but both give
  // the same message.
  for (int i = 0; i < 2; ++i) {
    auto bad = e->devices(5s);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "risposta del motore non valida");
  }

  auto ua = e->add_account("<sip:a@b>;x=\"y\"", std::nullopt, 5s);
  ASSERT_TRUE(ua);
  // A missing password is sent as an empty string, and the quotes in the account line are escaped.
  // The refusal comes back as a response with ok false, not as an error.
  EXPECT_EQ(*ua, (engine::Response{false, R"({"line":"<sip:a@b>;x=\"y\"","password":""})"}));
  EXPECT_EQ(*e->hold_music("c-1", true, 5s), (engine::Response{true, "c-1 on"}));
  EXPECT_EQ(*e->hold_music("c-1", false, 5s), (engine::Response{true, "c-1 off"}));

  // The name has parentheses of its own, so only the last group of "Cuffie (USB) ({0.0.1}.{ab})"
  // is the id; it becomes the key and the rest the name.
  EXPECT_EQ(e->device_names(),
            (std::map<std::string, std::string>{{"{0.0.1}.{ab}", "Cuffie (USB)"}}));
}

TEST_F(Link, OperationsPassLinkErrorsOn) {
  // No reply at all, unlike the refusal above that gave level 0: a failed link must reach the
  // caller as an error and not pass for an old engine level.
  script(R"({"commands":{"nvversion":[]}})");
  auto e = start();
  ASSERT_TRUE(e);
  auto level = e->level(100ms);
  ASSERT_FALSE(level);
  EXPECT_EQ(level.error().display(), "timeout del comando 'nvversion'");
}

}  // namespace
