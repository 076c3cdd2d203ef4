// The page's backup commands: the backup built from the application state and saved, a
// backup file opened and checked for a restore, and the restore itself.
#pragma once

#include "core/prefs/backup.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

class AppState;
class Dispatcher;

namespace backup {

// The user's configuration as it stands, part by part. Changes nothing; fails with the
// account error's text or the file system's text for the hold-music file.
std::expected<Backup, std::string> build_backup(AppState& state);

// What a restore did, as the page is told.
struct RestoreResult {
  std::size_t accounts = 0;                // own accounts in the list afterwards
  std::vector<std::string> need_password;  // enabled own accounts without a stored password
  std::size_t contacts = 0;                // contacts stored by the two replacements
  std::size_t history_added = 0;           // call records the merge appended
  // Why the backup's forwarding was left out (its target cannot be dialled); none when it was
  // restored or the backup carried none that reads.
  std::optional<std::string> forward_skipped;
  bool operator==(const RestoreResult&) const = default;
};

json::Ordered restore_result_json(const RestoreResult& r);

// Applies a checked backup: own accounts replaced (the managed ones kept), local and imported
// contacts, key panel (keeping the side in use), forwarding, echo cancellation and volume,
// window preferences and hold music replaced, the call history merged, and a running engine
// given the audio settings, the volume and all accounts again. Stops at the first failure
// with its text; the steps before it stay applied, each file whole.
std::expected<RestoreResult, std::string> restore_backup(AppState& state, Backup b);

// backup_export, backup_open and backup_restore: asynchronous, no arguments.
void register_commands(Dispatcher& d);

}  // namespace backup
