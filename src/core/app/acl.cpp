// Which of the shell's own service commands ("plugin:service|command") the page may call.
#include "core/app/acl.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace acl {

namespace {

// One row of the grant: a service and the exact command names allowed for it. The views point at
// string literals, so they stay valid for the whole run.
struct Service {
  std::string_view name;
  std::vector<std::string_view> commands;
};

// The grant for the window "main" and local content: the core's default sets, the deep-link
// and the notification services. Dialogs, the opener and every command that acts on a window
// are left out: the core does those itself.
const std::array<Service, 11> kGrant{{
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"}},
    {"deep-link", {"get_current"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
      "register_action_types", "register_listener", "remove_active", "remove_listener",
      "request_permission", "show"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"}},
}};

// Splits the name at the first bar and looks for an exact match: "plugin:event|listen" gives
// service "event" and command "listen", which is granted. A name without the prefix or the bar is
// refused, and so is an unknown service. There are no wildcards and case counts, so
// "plugin:event|Listen" is refused.
bool granted(std::string_view name) {
  if (!is_service_command(name)) return false;
  const std::string_view rest = name.substr(kServicePrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  const std::string_view service = rest.substr(0, bar);
  // Everything after the first bar is the command, so a second bar becomes part of it and matches
  // no entry.
  const std::string_view command = rest.substr(bar + 1);
  // The first row with the service's name decides, even when the command is not in it. A service
  // must therefore keep all its commands in one row; a second row of the same name would never be
  // read.
  for (const auto& s : kGrant)
    if (s.name == service)
      return std::find(s.commands.begin(), s.commands.end(), command) != s.commands.end();
  return false;
}

}  // namespace

// Tests the prefix only; whether a bar and a known service follow is left to the grant lookup.
// "plugin:" alone is thus a service command, but one that is never granted.
bool is_service_command(std::string_view name) { return name.starts_with(kServicePrefix); }

// All three conditions must hold, so a granted command is still refused to another window or to
// remote content. The program's own commands have no prefix and get false here as well, so a
// caller has to sort them out with is_service_command first.
bool allowed(std::string_view name, const Caller& caller) {
  // Every grant is for local content in the window "main" only; nothing is denied outright.
  return caller.local && caller.window == kMainWindow && granted(name);
}

// Counts pairs of service and command, so a name listed under several services counts once for
// each: "new" appears under image, menu and tray and adds three.
std::size_t grant_size() {
  std::size_t n = 0;
  for (const auto& s : kGrant) n += s.commands.size();
  return n;
}

// The text holds the full name as it was called, prefix included, as in "Command
// plugin:window|close not allowed by ACL".
std::string not_allowed(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::string not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace acl
