// The long-running work beside the window: the telephony engine and the provisioning refresh.
#include "core/app/background.hpp"

#include "core/app/accounts/provisioning_flow.hpp"
#include "core/app/app.hpp"
#include "core/app/engine/engine_lifecycle.hpp"

#include <thread>

namespace background {

void start_engine_thread(App& app) {
  std::thread([&app] { engine_lifecycle::start_engine(app); }).detach();
}

void start_provisioning_thread(App& app) {
  std::thread([&app] { provisioning::provisioning_loop(app); }).detach();
}

void stop_engine(App& app) { engine_lifecycle::stop_engine(app); }

}  // namespace background
