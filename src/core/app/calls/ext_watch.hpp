// The extension watch: colleagues' extensions the engine watches, and their last states.
#pragma once

struct App;
class Dispatcher;

namespace ext_watch {

void register_commands(Dispatcher& d);

}  // namespace ext_watch
