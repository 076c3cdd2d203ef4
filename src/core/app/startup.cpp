// The program's start-up and the three handlers that decide how it hides, shows and ends:
// the window's close request, the tray icon with its menu, and the exit.
#include "core/app/startup.hpp"

#include "core/app/app_state.hpp"
#include "core/base/fs.hpp"
#include "core/desktop/links.hpp"
#include "core/desktop/shell.hpp"
#include "core/desktop/window.hpp"

#include <thread>

namespace startup {

// Brings the program up in two stages and decides how it hides and ends. load_state prepares the
// data directory and loads the state; finish_setup then builds the tray, applies the stored window
// choices and starts the engine and provisioning last. A close request merely hides or minimises
// the window, while the tray's quit item asks the shell to exit and on_exit stops the engine.
std::expected<std::unique_ptr<AppState>, std::string> load_state(
    const std::filesystem::path& data_dir, std::shared_ptr<keychain::Keychain> keychain) {
  if (auto made = fsutil::create_private_dir(data_dir); !made)
    return std::unexpected(fsutil::error_text(made.error()));
  return AppState::load(data_dir, std::move(keychain));
}

std::expected<void, std::string> finish_setup(App& app,
                                              std::optional<std::vector<std::string>> launch_links,
                                              const SetupSteps& steps) {
  if (launch_links) {
    // Detached, so the links do not hold up the start. The thread owns the links but only refers
    // to the shell, which must outlive it.
    std::thread([&shell = app.shell, links = std::move(*launch_links)] {
      links::launch_links(shell, links);
    }).detach();
  }
  // A tray that cannot be built ends the setup before the engine is started.
  if (auto built = steps.build_tray(); !built) return built;

  const bool side = app.state.keys.lock()->side;
  if (side) window::resize_for_panel(app.shell, true);
  const bool on_top = app.state.window.lock()->always_on_top;
  if (on_top && app.shell.has_main_window()) app.shell.window_set_always_on_top(true);

  steps.start_engine(app);
  steps.start_provisioning(app);
  return {};
}

void on_close_request(App& app, bool tray_shown) {
  const CloseTo close_to = app.state.window.lock()->close_to;
  // Hidden only when a tray icon can bring the window back; otherwise it is minimised.
  if (close_to == CloseTo::Tray && tray_shown) app.shell.window_hide();
  else app.shell.window_minimize();
}

void on_tray_menu(App& app, std::string_view item_id) {
  if (item_id == "show") window::show_main(app.shell);
  else if (item_id == "quit") app.shell.exit(0);
}

void on_tray_icon(App& app, const TrayIconEvent& e) {
  using E = TrayIconEvent;
  // Only the left button's release counts, so one click does not act twice.
  if (e.kind == E::Kind::Click && e.button == E::Button::Left && e.state == E::State::Up)
    window::show_main(app.shell);
}

void on_exit(App& app) { background::stop_engine(app); }

}  // namespace startup
