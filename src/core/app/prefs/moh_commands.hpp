// The page's hold-music commands: which music is set, its preview, choosing a file, reset.
#pragma once

class Dispatcher;

namespace moh {

// moh_status, moh_preview and moh_reset: synchronous; moh_choose: asynchronous (it waits for
// the file dialog and converts the file). None takes arguments.
void register_commands(Dispatcher& d);

}  // namespace moh
