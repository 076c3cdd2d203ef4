// The page's account commands: list, save (with its password), delete, choose the default.
#pragma once

class Dispatcher;

namespace account_commands {

void register_commands(Dispatcher& d);

}  // namespace account_commands
