// The page's window-preference and speed-key commands, and the store steps they share with
// the backup restore.
#include "core/app/prefs/prefs_commands.hpp"

#include "core/app/app.hpp"
#include "core/app/app_state.hpp"
#include "core/app/dispatcher.hpp"
#include "core/base/platform.hpp"
#include "core/desktop/shell.hpp"
#include "core/desktop/window.hpp"

#include <mutex>

namespace prefs_commands {

// Stores the window preferences and the speed-key panel, each held both in a file and in memory.
// The store functions write the file first and replace the copy in memory last, so a failed write
// leaves the old values in use. The writers hold prefs_writes throughout, which keeps two commands
// from mixing their steps. set_keys_side departs from that order and changes memory first, without
// going through store_panel.
std::expected<void, std::string> store_window_prefs(App& app, const WindowPrefs& prefs) {
  std::lock_guard writing(app.state.prefs_writes);
  if (auto w = settings::save_window(app.state.data_dir, prefs); !w) return w;
  // Before the copy in memory: an incoming call meanwhile still sees the previous values.
  if (app.shell.has_main_window()) app.shell.window_set_always_on_top(prefs.always_on_top);
  app.state.window.set(prefs);
  return {};
}

void apply_always_on_top(App& app) {
  // Copied out, so the window lock is released before the shell is called.
  const bool on_top = app.state.window.lock()->always_on_top;
  if (app.shell.has_main_window()) app.shell.window_set_always_on_top(on_top);
}

std::expected<keys::KeyPanel, std::string> store_panel(AppState& state, keys::KeyPanel panel,
                                                       Side side) {
  std::lock_guard writing(state.prefs_writes);
  // Read under prefs_writes, so set_keys_side cannot change it before the panel is stored. A panel
  // given with side false while true is in use is stored with true.
  if (side == Side::KeepCurrent) panel.side = state.keys.lock()->side;
  if (auto v = panel.validate(); !v) return std::unexpected(v.error());
  if (auto w = panel.save(state.data_dir); !w) return std::unexpected(w.error());
  state.keys.set(panel);
  return panel;
}

namespace {

Result get_window_prefs(App& app) {
  return settings::window_view_json({app.state.window.get(), std::string(platform::kOs)});
}

Result set_window_prefs(App& app, WindowPrefs prefs) {
  if (auto s = store_window_prefs(app, prefs); !s) return std::unexpected(s.error());
  return Output::null();
}

Result get_keys(App& app) { return keys::panel_json(app.state.keys.get()); }

Result save_keys(App& app, keys::KeyPanel panel) {
  // Uses the default AsGiven, so the page's panel also decides the side.
  auto stored = store_panel(app.state, std::move(panel));
  if (!stored) return std::unexpected(stored.error());
  // store_panel leaves this to its caller; it runs after the new panel is in memory and
  // prefs_writes is free again.
  app.state.resync_extensions();
  return keys::panel_json(*stored);
}

Result set_keys_side(App& app, bool side) {
  {
    std::lock_guard writing(app.state.prefs_writes);
    // Lock order: prefs_writes, then the keys lock. Both are held across the save, so the file
    // gets exactly the panel in memory.
    auto panel = app.state.keys.lock();
    // The new side stays in memory even when the file cannot take it.
    panel->side = side;
    if (auto w = panel->save(app.state.data_dir); !w) return std::unexpected(w.error());
  }
  // Outside the block, so no lock is held while the window is resized.
  window::resize_for_panel(app.shell, side);
  return Output::null();
}

}  // namespace

void register_commands(Dispatcher& d) {
  using M = Dispatcher::Mode;
  d.add("get_window_prefs", M::Sync, get_window_prefs);
  d.add("set_window_prefs", M::Sync,
        std::tuple{arg::record<WindowPrefs>("prefs", "WindowPrefs", settings::read_window)},
        set_window_prefs);
  d.add("get_keys", M::Sync, get_keys);
  d.add("save_keys", M::Sync,
        std::tuple{arg::record<keys::KeyPanel>("panel", "KeyPanel", keys::read_panel)}, save_keys);
  d.add("set_keys_side", M::Sync, std::tuple{arg::boolean("side")}, set_keys_side);
}

}  // namespace prefs_commands
