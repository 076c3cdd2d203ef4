// The one shared object of the application core: every part behind its own mutex.
//
// Locks are taken one at a time and released before any wait for the engine. The few
// places that hold two name their order where they do it.
#pragma once

#include "core/account.hpp"
#include "core/contacts.hpp"
#include "core/guarded.hpp"
#include "core/history.hpp"
#include "core/json.hpp"
#include "core/keychain.hpp"
#include "core/keys.hpp"
#include "core/settings.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class AppState {
 public:
  // Reads the settings and data files of `data_dir`; a missing, unreadable or malformed
  // file gives that part's defaults. Never fails, writes nothing.
  static std::unique_ptr<AppState> load(const std::filesystem::path& data_dir,
                                        std::shared_ptr<keychain::Keychain> keychain);

  const std::filesystem::path data_dir;
  const std::filesystem::path accounts_path;  // accounts.json
  const std::filesystem::path legacy_path;    // account.json (older single-account file)

  Guarded<AudioSettings> audio;
  Guarded<ForwardSettings> forward;
  // The address book. Whoever also needs the history takes this lock first.
  Guarded<contacts::ContactStore> contacts;
  // Finished calls and calls in progress.
  Guarded<history::History> history;
  // Engine status: {"type":..[,"param":..]}.
  Guarded<json::Value> engine_status;
  // Lower-case account address -> {"type":..,"param":..}.
  Guarded<std::unordered_map<std::string, json::Value>> registrations;
  // Engine call id -> address of the account that carries the call.
  Guarded<std::unordered_map<std::string, std::string>> call_accounts;
  // Held for a whole extension re-synchronisation / provisioning operation.
  std::mutex ext_sync;
  std::mutex provisioning_lock;
  Guarded<keys::KeyPanel> keys;
  Guarded<WindowPrefs> window;

  // The account list, read anew from accounts.json at every call (migrating a legacy
  // account.json once), or the text of the account error. Callers that change and save it
  // hold account::lock_file() from this read to the save.
  std::expected<account::Accounts, std::string> accounts() const;
  // The ASCII-lower-cased address of record of every account, enabled or not, to its line
  // name (the later of two equal addresses wins); empty when the list cannot be read. Reads
  // the accounts file at every call and takes no lock.
  std::unordered_map<std::string, std::string> line_names() const;

  // Starts the extension watch's re-synchronisation on its own thread and returns at once.
  // Set by the extension watch at start; unset, there is nothing to re-synchronise.
  std::function<void()> resync_extensions;

  // The system keychain (passwords, device token).
  keychain::Keychain& keychain() const { return *keychain_; }

  explicit AppState(const std::filesystem::path& dir, std::shared_ptr<keychain::Keychain> kc);

 private:
  std::shared_ptr<keychain::Keychain> keychain_;
};
