// Which of the shell's own service commands ("plugin:service|command") the page may call.
//
// The program's own commands pass with no decision; a service command needs a grant for the
// calling window and for content the program serves itself.
#pragma once

#include <string>
#include <string_view>

namespace acl {

inline constexpr std::string_view kServicePrefix = "plugin:";
inline constexpr std::string_view kMainWindow = "main";

// Who is calling: the window's label and whether the caller is the program's own page
// (local content) rather than a remote address.
struct Caller {
  std::string window;
  bool local = false;
};

bool is_service_command(std::string_view name);

// Whether the grant lets this caller run the service command `name`.
bool allowed(std::string_view name, const Caller& caller);

// How many service commands the grant holds.
std::size_t grant_size();

// "Command {} not allowed by ACL" and "Command {} not found".
std::string not_allowed(std::string_view name);
std::string not_found(std::string_view name);

}  // namespace acl
