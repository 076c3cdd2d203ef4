// The long-running work beside the window: the telephony engine and the provisioning refresh.
//
// The start-up calls these at fixed points; each module that owns the work fills its body.
#pragma once

struct App;

namespace background {

// Starts the first engine start on a thread of its own and returns at once.
void start_engine_thread(App& app);

// Starts the provisioning refresh thread, which runs for the program's life.
void start_provisioning_thread(App& app);

// At exit: takes the running engine out of the state, then stops it without holding a lock.
void stop_engine(App& app);

}  // namespace background
