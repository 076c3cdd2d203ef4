// The page's window-preference and speed-key commands, and the store steps they share with
// the backup restore.
#pragma once

#include "core/prefs/keys.hpp"
#include "core/prefs/settings.hpp"

#include <expected>
#include <string>

struct App;
class AppState;
class Dispatcher;

namespace prefs_commands {

// Writes window.json, asks the main window to stay on top or not, then replaces the
// preferences in memory. A failed write (the system's text) changes nothing; a window that
// refuses or does not exist is no failure.
std::expected<void, std::string> store_window_prefs(App& app, const WindowPrefs& prefs);

// Asks the main window, when there is one, to stay on top as the stored preferences say.
void apply_always_on_top(App& app);

// Which `side` a stored panel carries: its own, or that of the panel in use.
enum class Side { AsGiven, KeepCurrent };

// Validates and normalises the panel, writes keys.json and replaces the panel in memory;
// returns the panel as stored. A broken rule (its message) or a failed write (the system's
// text) changes nothing. The extension watch is the caller's to re-synchronise.
std::expected<keys::KeyPanel, std::string> store_panel(AppState& state, keys::KeyPanel panel,
                                                       Side side = Side::AsGiven);

// get_window_prefs, set_window_prefs, get_keys, save_keys, set_keys_side.
void register_commands(Dispatcher& d);

}  // namespace prefs_commands
