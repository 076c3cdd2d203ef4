// The engine in the application: start, restart, exit, and the view of its log.
#include "core/app/engine/engine_lifecycle.hpp"

#include "core/app/app.hpp"
#include "core/app/app_state.hpp"
#include "core/app/calls/events.hpp"
#include "core/app/dispatcher.hpp"
#include "core/base/fs.hpp"
#include "core/base/text.hpp"
#include "core/desktop/shell.hpp"
#include "core/prefs/moh.hpp"

#include <cstdlib>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace engine_lifecycle {

namespace {

// Starts, replaces and stops the telephone engine. start_engine builds the configuration, starts
// the process, then publishes the engine in running_engine and the outcome in engine_status;
// stop_engine empties that same slot, and a restart runs one after the other. The helper here
// picks the program: the environment variable if it is set and valid UTF-8, else the shell's
// executable directory, else the bare name.
std::filesystem::path engine_executable(Shell& shell) {
  std::filesystem::path exe;
  if (const char* env = std::getenv("NUVORA_BARESIP"); env && text::is_valid_utf8(env)) exe = env;
  else if (const auto dir = shell.executable_dir(); !dir.empty()) exe = dir / "baresip";
  else exe = "baresip";
  // The engine is started in its own directory: a relative path names a file from here.
  std::error_code ec;
  if (auto abs = std::filesystem::absolute(exe, ec); !ec) return abs;
  return exe;
}

}  // namespace

void start_engine(App& app) {
  AppState& st = app.state;
  auto cfg =
      engine::EngineConfig::platform_default(engine_executable(app.shell), st.data_dir / "engine");
  cfg.audio = st.audio_config();
  cfg.aec_volume = st.audio.lock()->volume;
  const auto res = app.shell.resource_dir();
  if (!res.empty()) {
    cfg.cafile = engine::plain_path(res / "cacert.pem");
    cfg.sounds = engine::plain_path(res / "sounds");
    cfg.moh = engine::plain_path(res / "sounds" / "moh.wav");
  }
  {
    // Cleared before the start, because the new engine's events can arrive as soon as it runs and
    // must not mix with states left from the previous one.
    auto w = st.ext_watch.lock();
    w->watched.clear();
    w->states.clear();
  }
  auto started = engine::Engine::start(
      cfg, [&app](const json::Value& ev) { events::on_engine_event(app, ev); });
  if (!started) {
    st.engine_status.set(
        json::Value{{"type", "ENGINE_FAILED"}, {"param", started.error().display()}});
  } else {
    auto level = (*started)->level(5s);
    // An engine that gives no level within five seconds counts as level 0 and is reported as
    // outdated, though it stays in use.
    const std::uint32_t lv = level ? *level : 0;
    // Published before the status, so whoever sees ENGINE_READY can already find the engine.
    st.running_engine.set(*started);
    st.engine_status.set(lv >= 2
                             ? json::Value{{"type", "ENGINE_READY"}}
                             : json::Value{{"type", "ENGINE_OUTDATED"}, {"param", kOutdatedText}});
    (void)st.apply_accounts();
    {
      // Not beside an install or reset, which could delete the file named here.
      std::lock_guard change(st.moh_lock);
      if (auto moh = load_moh(st.data_dir)) {
        // The reply is dropped: a failure to set the file does not change the engine's status.
        if (auto eng = st.engine()) (void)(*eng)->command("nvmohfile", moh->file, 5s);
      }
    }
  }
  // Sent after success and failure alike; the event carries no outcome, which is already in
  // engine_status.
  app.shell.emit("sip-event", json::Value{{"class", "engine"}, {"type", "STATE"}});
}

void stop_engine(App& app) {
  std::shared_ptr<engine::Engine> eng;
  {
    auto slot = app.state.running_engine.lock();
    // Moved out under the lock and shut down after it, so other users of the slot do not wait for
    // the shutdown. With no engine running, nothing happens.
    eng = std::move(*slot);
    slot->reset();
  }
  if (eng) eng->shutdown();
}

std::string log_tail(std::string_view log) {
  if (!text::is_valid_utf8(log)) return {};
  constexpr std::size_t kMax = 20'000;
  if (log.size() <= kMax) return std::string(log);
  // The cut may fall inside a character, so continuation bytes are skipped. With 20,005 bytes the
  // start is 5; if byte 5 is the second half of "è", it becomes 6 and 19,999 bytes are returned.
  std::size_t start = log.size() - kMax;
  while (start < log.size() && (static_cast<unsigned char>(log[start]) & 0xC0) == 0x80) ++start;
  return std::string(log.substr(start));
}

namespace {

Result engine_log(App& app) {
  auto bytes = fsutil::read_file(app.state.data_dir / "engine" / "engine.log");
  return json::Value(bytes ? log_tail(*bytes) : std::string());
}

// Stops the running engine here, then starts the new one on the engine start thread.
Result restart_engine(App& app) {
  stop_engine(app);
  // Starting blocks, so a thread of its own keeps the sync lane free, and the command returns
  // before the outcome is known. The detached thread refers to app, which must outlive it.
  std::thread([&app] { start_engine(app); }).detach();
  return Output::null();
}

}  // namespace

void register_commands(Dispatcher& d) {
  d.add("engine_log", Dispatcher::Mode::Sync, engine_log);
  d.add("restart_engine", Dispatcher::Mode::Sync, restart_engine);
}

}  // namespace engine_lifecycle
