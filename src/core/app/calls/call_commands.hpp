// Call control: the page's call commands, the account of a call, deflection, redirects,
// and the forwarding commands.
#pragma once

#include "core/calls/calls.hpp"

#include <expected>
#include <string>
#include <string_view>

struct App;
class AppState;
class Dispatcher;

namespace calls {

// The account that carries a call: the one the engine named for it, else the effective
// default account.
std::expected<account::AccountEntry, std::string> account_of_call(AppState& st,
                                                                  std::string_view call_id);
// Deflects a ringing call to `target`, marking its history record while the engine decides.
std::expected<void, std::string> deflect_call(App& app, std::string_view call_id,
                                              std::string_view target);
// Places the call that a far end's redirect asked for (thread body).
void follow_redirect(App& app, const std::string& target, const std::string& aor);
void register_commands(Dispatcher& d);

}  // namespace calls
