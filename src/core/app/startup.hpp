// The program's start-up and the three handlers that decide how it hides, shows and ends:
// the window's close request, the tray icon with its menu, and the exit.
#pragma once

#include "core/app/background.hpp"
#include "core/app/dispatcher.hpp"
#include "core/base/keychain.hpp"

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class AppState;

namespace startup {

// The tray icon and its menu, in menu order.
inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayTooltip = "Nuvora";
struct MenuItem {
  std::string_view id;
  std::string_view label;
};
inline constexpr std::array<MenuItem, 2> kTrayMenu{{{"show", "Apri Nuvora"}, {"quit", "Esci"}}};

// One event of the tray icon, as the desktop reports it.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class State { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  State state = State::Up;
};

// The first steps of the setup: create the data directory (and its parents; one that exists
// is fine) for its owner only, then load the application state from it. The error is the
// file system's text.
std::expected<std::unique_ptr<AppState>, std::string> load_state(
    const std::filesystem::path& data_dir, std::shared_ptr<keychain::Keychain> keychain);

// The parts of the setup that belong to others: the tray (the desktop's) and the two
// long-running threads (the engine's and the portal's).
struct SetupSteps {
  std::function<std::expected<void, std::string>()> build_tray;
  std::function<void(App&)> start_engine = background::start_engine_thread;
  std::function<void(App&)> start_provisioning = background::start_provisioning_thread;
};

// The rest of the setup, once the state is the application's: the launch links go to the
// page after 2 s on a thread of their own (none: the program was not started through links),
// the tray is built, the window widened for a side key panel and put on top when so set,
// then the engine and the provisioning threads start. Fails only when the tray cannot be
// built, with its error.
std::expected<void, std::string> finish_setup(App& app,
                                              std::optional<std::vector<std::string>> launch_links,
                                              const SetupSteps& steps);

// The close button never ends the program: it hides the window ("tray") or minimises it
// ("taskbar"). Without a tray to bring it back, a hidden window could not be reached, so
// it is minimised then too.
void on_close_request(App& app, bool tray_shown);

// "show" brings the window forward, "quit" ends the program with status 0.
void on_tray_menu(App& app, std::string_view item_id);

// A left click, on release, brings the window forward; nothing else does anything.
void on_tray_icon(App& app, const TrayIconEvent& event);

// The application's final exit: the engine is stopped.
void on_exit(App& app);

}  // namespace startup
