// The page's backup commands: the backup built from the application state and saved, a
// backup file opened and checked for a restore, and the restore itself.
#pragma once

#include "core/prefs/backup.hpp"

#include <expected>
#include <string>

class AppState;
class Dispatcher;

namespace backup {

// The user's configuration as it stands, part by part. Changes nothing; fails with the
// account error's text or the file system's text for the hold-music file.
std::expected<Backup, std::string> build_backup(AppState& state);

// backup_export, backup_open and backup_restore: asynchronous, no arguments.
void register_commands(Dispatcher& d);

}  // namespace backup
