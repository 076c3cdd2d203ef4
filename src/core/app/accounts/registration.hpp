// Accounts in the engine and the registration view: the page's `registration_state`.
#pragma once

class Dispatcher;

namespace registration {

void register_commands(Dispatcher& d);

}  // namespace registration
