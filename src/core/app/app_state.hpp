// The one shared object of the application core: every part behind its own mutex.
//
// Locks are taken one at a time and released before any wait for the engine. The few
// places that hold two name their order where they do it.
#pragma once

#include "core/accounts/account.hpp"
#include "core/base/guarded.hpp"
#include "core/base/json.hpp"
#include "core/base/keychain.hpp"
#include "core/base/worker_pool.hpp"
#include "core/contacts/contacts.hpp"
#include "core/engine/engine.hpp"
#include "core/history/history.hpp"
#include "core/prefs/backup.hpp"
#include "core/prefs/keys.hpp"
#include "core/prefs/settings.hpp"

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// Watched extensions: the address sent to the engine -> extension number, and number -> last
// state the engine reported.
struct ExtWatch {
  std::unordered_map<std::string, std::string> watched;
  std::unordered_map<std::string, std::string> states;
};

class AppState {
 public:
  // Reads the settings and data files of `data_dir`; a missing, unreadable or malformed
  // file gives that part's defaults (one that is there is named in the log and moved aside
  // by the part's next save). Never fails, writes nothing.
  static std::unique_ptr<AppState> load(const std::filesystem::path& data_dir,
                                        std::shared_ptr<keychain::Keychain> keychain);

  const std::filesystem::path data_dir;
  const std::filesystem::path accounts_path;  // accounts.json
  const std::filesystem::path legacy_path;    // account.json (older single-account file)

  Guarded<AudioSettings> audio;
  Guarded<ForwardSettings> forward;
  // The address book. Whoever also needs the history takes this lock first.
  Guarded<contacts::ContactStore> contacts;
  // The running engine, the only lasting owner of its handle.
  Guarded<std::shared_ptr<engine::Engine>> running_engine;
  // Finished calls and calls in progress.
  Guarded<history::History> history;
  // Engine status: {"type":..[,"param":..]}.
  Guarded<json::Value> engine_status;
  // Lower-case account address -> {"type":..,"param":..}.
  Guarded<std::unordered_map<std::string, json::Value>> registrations;
  // Engine call id -> address of the account that carries the call.
  Guarded<std::unordered_map<std::string, std::string>> call_accounts;
  Guarded<ExtWatch> ext_watch;
  // Held for a whole extension re-synchronisation / provisioning operation.
  std::mutex ext_sync;
  std::mutex provisioning_lock;
  // Held for a whole change of the hold music (install, reset, the engine start's switch):
  // the file, the engine's answer and moh.json change together. Inside it only the engine
  // lock is taken, briefly.
  std::mutex moh_lock;
  Guarded<keys::KeyPanel> keys;
  Guarded<WindowPrefs> window;
  // Held from writing keys.json, window.json, audio.json or forward.json until the copy in
  // memory matches the file, so that two changes never leave them apart. Taken before the
  // speed-key, window, audio or forwarding lock; never held across an engine command.
  std::mutex prefs_writes;
  // The backup that backup_open checked, until backup_restore takes it out.
  Guarded<std::optional<backup::Backup>> pending_backup;
  // Incoming-call notices, one after the other and off the engine reader thread: the
  // desktop's notification service may take seconds to answer. After the parts a notice
  // reads, so that it finishes its notices before they go.
  WorkerPool notices{1};

  // The account list, read anew from accounts.json at every call (migrating a legacy
  // account.json once), or the text of the account error. Callers that change and save it
  // hold account::lock_file() from this read to the save.
  std::expected<account::Accounts, std::string> accounts() const;
  // The ASCII-lower-cased address of record of every account, enabled or not, to its line
  // name (the later of two equal addresses wins); empty when the list cannot be read. Reads
  // the accounts file at every call and takes no lock.
  std::unordered_map<std::string, std::string> line_names() const;

  // Has sync_extensions run on the state's own thread and returns at once (tests may replace
  // it). A request made while a run still waits to start is served by that run, which reads
  // everything when it starts.
  std::function<void()> resync_extensions;

  // A share of the running engine, or "Il motore telefonico non è attivo".
  std::expected<std::shared_ptr<engine::Engine>, std::string> engine();
  // Sends one engine command (5 s): the reply's data as received, or the failure text (the
  // refusal trimmed, the link error's text, or the not-running text).
  std::expected<std::string, std::string> run(
      std::string_view command, std::optional<std::string_view> params = std::nullopt);
  // The engine's audio set-up from the stored devices and echo cancellation.
  engine::AudioConfig audio_config();

  // --- Accounts in the engine and the registration view (registration.cpp) ---------------
  std::expected<void, std::string> add_ua(engine::Engine& eng, const account::AccountEntry& entry);
  // Every account removed from the engine, then each enabled one added again.
  std::expected<void, std::string> apply_accounts();
  // One account changed: its previous address removed, the entry added when enabled, then
  // the extension watch re-synchronised. Absent previous: a new account; null entry: deleted.
  std::expected<void, std::string> apply_account(
      const std::optional<account::AccountConfig>& previous, const account::AccountEntry* entry);
  json::Value reg_view();

  // --- Extension watch (ext_watch.cpp) -----------------------------------------------------
  void sync_extensions();
  void drop_watches(engine::Engine& eng);

  // The system keychain (passwords, device token).
  keychain::Keychain& keychain() const { return *keychain_; }

  explicit AppState(const std::filesystem::path& dir, std::shared_ptr<keychain::Keychain> kc);

 private:
  std::shared_ptr<keychain::Keychain> keychain_;
  std::atomic<bool> resync_waiting_{false};
  // Last, so that it goes first: a re-synchronisation under way ends before the parts it
  // reads do.
  WorkerPool resyncs_{1};
};
