// The one shared object of the application core: every part behind its own mutex.
#include "core/app/app_state.hpp"

#include "core/base/fs.hpp"
#include "core/base/text.hpp"

using namespace std::chrono_literals;

AppState::AppState(const std::filesystem::path& dir, std::shared_ptr<keychain::Keychain> kc)
    : data_dir(dir),
      accounts_path(dir / "accounts.json"),
      legacy_path(dir / "account.json"),
      keychain_(std::move(kc)) {}

std::expected<account::Accounts, std::string> AppState::accounts() const {
  auto list = account::load_accounts(accounts_path, legacy_path);
  if (!list) return std::unexpected(list.error().display());
  return std::move(*list);
}

std::unordered_map<std::string, std::string> AppState::line_names() const {
  std::unordered_map<std::string, std::string> names;
  auto list = accounts();
  if (!list) return names;
  for (const account::AccountEntry& e : list->list)
    names[text::ascii_lower(e.config.aor())] = e.name();
  return names;
}

std::unique_ptr<AppState> AppState::load(const std::filesystem::path& data_dir,
                                         std::shared_ptr<keychain::Keychain> keychain) {
  // Everything below fills a state that no other thread can reach yet, so the order of the parts
  // does not matter to callers.
  auto st = std::make_unique<AppState>(data_dir, std::move(keychain));
  // A save cut short (the program killed before its rename) leaves its temporary file; at
  // start nothing else writes here, so every one left is stale.
  fsutil::remove_stale_temp_files(data_dir);
  fsutil::remove_stale_temp_files(data_dir / "engine");
  st->audio.set(settings::load_audio(data_dir));
  st->forward.set(settings::load_forward(data_dir));
  st->contacts.set(contacts::ContactStore::load(data_dir));
  st->history.set(history::History::load(data_dir));
  st->engine_status.set(json::Value{{"type", "ENGINE_STARTING"}});
  st->keys.set(keys::KeyPanel::load(data_dir));
  st->window.set(settings::load_window(data_dir));
  // The raw pointer stays good when the unique_ptr is moved, since the object itself does not
  // move.
  AppState* self = st.get();
  st->resync_extensions = [self] {
    // Only the request that turns the flag from false to true posts a run; three requests before
    // the worker starts give one run.
    if (self->resync_waiting_.exchange(true)) return;
    self->resyncs_.post([self] {
      // Cleared before the run, not after it: a change that arrives while the run is reading then
      // posts another run instead of being lost.
      self->resync_waiting_ = false;
      self->sync_extensions();
    });
  };
  return st;
}

std::expected<std::shared_ptr<engine::Engine>, std::string> AppState::engine() {
  // The copied share keeps the engine object alive for the caller's whole command, even if
  // engine_stopped empties the slot meanwhile. It does not promise that the engine is still
  // running.
  auto handle = running_engine.get();
  if (!handle) return std::unexpected(std::string(engine::kNotRunning));
  return handle;
}

std::expected<std::string, std::string> AppState::run(std::string_view command,
                                                      std::optional<std::string_view> params) {
  auto eng = engine();
  if (!eng) return std::unexpected(eng.error());
  auto reply = (*eng)->command(command, params, 5s);
  if (!reply) return std::unexpected(reply.error().display());
  if (!reply->ok) return std::unexpected(std::string(text::trim(reply->data)));
  return std::move(reply->data);
}

engine::AudioConfig AppState::audio_config() {
  auto cfg = engine::AudioConfig::platform_default();
  // One lock covers the three reads, so both devices and the echo setting come from the same saved
  // record.
  auto a = audio.lock();
  cfg.source_device = a->input;
  cfg.player_device = a->output;
  cfg.aec = a->echo_cancel;
  return cfg;
}
