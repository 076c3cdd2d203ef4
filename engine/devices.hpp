// Our driver and device names ("pulse", "Spk_1") mapped onto liblinphone's sound devices.
#pragma once

#include <linphone++/linphone.hh>

#include <memory>
#include <string>

#include "audio_line.hpp"
#include "core/base/json.hpp"

namespace devices {

enum class Direction { Capture, Playback };

// "pulse" for PulseAudio, "alsa" for ALSA, "coreaudio" for AudioUnit, else the lower-cased name.
std::string driver_word(const std::string& liblinphone_driver);

// The device name as the control commands write it.
std::string device_word(const std::shared_ptr<linphone::AudioDevice>& d);

// The device that a spec names, or none. "default" is the system's default device when that
// one is of the driver (`system_default`, a liblinphone device id), else its first device.
std::shared_ptr<linphone::AudioDevice> find(const std::shared_ptr<linphone::Core>& core,
                                            const audio_line::Spec& spec, Direction dir,
                                            const std::string& system_default = {});

// {"src":[{"driver":..,"devices":[..]}],"play":[..]}, "default" first for every driver.
json::Ordered list(const std::shared_ptr<linphone::Core>& core);

}  // namespace devices
