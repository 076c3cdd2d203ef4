// The page's audio commands: device choices, devices and echo cancellation, call volume.
#pragma once

#include "core/base/json.hpp"
#include "core/engine/engine.hpp"

#include <map>
#include <string>
#include <vector>

class Dispatcher;

namespace audio_commands {

// "default" first, then the devices of this platform's driver, named from `names`.
json::Ordered device_options(const std::vector<engine::DriverDevices>& drivers,
                             const std::map<std::string, std::string>& names);

void register_commands(Dispatcher& d);

}  // namespace audio_commands
