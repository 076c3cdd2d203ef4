// The long-running work beside the window: the telephony engine and the provisioning refresh.
#include "core/background.hpp"

#include "core/dispatcher.hpp"

namespace background {

// No engine link and no portal client are wired in yet: the window and the page run alone.
void start_engine_thread(App&) {}

void start_provisioning_thread(App&) {}

void stop_engine(App&) {}

}  // namespace background
