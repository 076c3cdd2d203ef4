// The page's road into the core: one call's access decision, then the shell's own service
// or the command dispatcher, with the texts of a call that nothing serves.
#pragma once

#include "core/app/acl.hpp"
#include "core/app/dispatcher.hpp"

#include <functional>
#include <optional>
#include <string_view>

namespace bridge {

// The service commands the shell serves itself ("plugin:event|listen", ...): none when the
// shell has no such command.
using Services =
    std::function<std::optional<Result>(std::string_view name, const json::Value& args)>;

// One call from the page, its arguments as JSON text. `respond` is called exactly once: on
// this thread when the call is refused or a service of the shell's answers it, else on the
// thread the dispatcher runs the command on.
//
// Only the program's own page in the window "main" is served at all: a caller that is not
// (a foreign origin, another window) is refused whatever it asks for.
void invoke(App& app, const Dispatcher& dispatcher, const acl::Caller& caller,
            std::string_view name, std::string_view args_text, const Services& services,
            Respond respond);

}  // namespace bridge
