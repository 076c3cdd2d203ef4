// Our driver and device names mapped onto liblinphone's sound devices.
#include "devices.hpp"

#include <map>
#include <vector>

#include "core/base/text.hpp"

namespace devices {
namespace {

// Translates between the driver and device words of the control commands and the sound devices
// liblinphone reports. Both find and list walk the core's extended device list and use the same
// two word functions, so a name that list gives out is one that find recognises. A device counts
// only for the directions it is capable of, and one that can do both appears under each.
bool can(const std::shared_ptr<linphone::AudioDevice>& d, Direction dir) {
  return d->hasCapability(dir == Direction::Capture
                              ? linphone::AudioDevice::Capabilities::CapabilityRecord
                              : linphone::AudioDevice::Capabilities::CapabilityPlay);
}

}  // namespace

std::string driver_word(const std::string& name) {
  if (name == "PulseAudio") return "pulse";
  if (name == "ALSA") return "alsa";
  if (name == "AudioUnit" || name == "AU" || name == "AQ") return "coreaudio";
  return text::ascii_lower(name);
}

std::string device_word(const std::shared_ptr<linphone::AudioDevice>& d) {
  // PulseAudio devices come as "Unknown: <description>"; the description is the useful part.
  std::string name = d->getDeviceName();
  // The prefix is 9 characters long.
  if (name.starts_with("Unknown: ")) name = name.substr(9);
  return name;
}

std::shared_ptr<linphone::AudioDevice> find(const std::shared_ptr<linphone::Core>& core,
                                            const audio_line::Spec& spec, Direction dir,
                                            const std::string& system_default) {
  std::shared_ptr<linphone::AudioDevice> first;
  for (const auto& d : core->getExtendedAudioDevices()) {
    if (!can(d, dir) || driver_word(d->getDriverName()) != spec.driver) continue;
    // The system's default wins wherever it stands in the list, but only if it passed the driver
    // and direction check above.
    if (spec.device == "default" && !system_default.empty() && d->getId() == system_default)
      return d;
    // Kept as the fallback for "default" alone; a named device that is missing gives null, not
    // another device.
    if (!first) first = d;
    if (spec.device != "default" && (device_word(d) == spec.device || d->getId() == spec.device))
      return d;
  }
  if (spec.device == "default") return first;
  return nullptr;
}

json::Ordered list(const std::shared_ptr<linphone::Core>& core) {
  std::vector<std::string> order;
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> by_driver;
  for (const auto& d : core->getExtendedAudioDevices()) {
    std::string drv = driver_word(d->getDriverName());
    // Must come before by_driver[drv], which creates the entry. `order` keeps the drivers as first
    // met, while the map sorts them.
    if (!by_driver.contains(drv)) order.push_back(drv);
    auto& [src, play] = by_driver[drv];
    if (can(d, Direction::Capture)) src.push_back(device_word(d));
    if (can(d, Direction::Playback)) play.push_back(device_word(d));
  }
  json::Ordered out = {{"src", json::Ordered::array()}, {"play", json::Ordered::array()}};
  for (const auto& drv : order) {
    auto& [src, play] = by_driver[drv];
    for (auto* pair : {&src, &play}) {
      std::vector<std::string> names{"default"};
      for (auto& n : *pair)
        if (n != "default") names.push_back(n);
      *pair = names;
    }
    // "default" is always in the list, so more than one name means the driver has a device for
    // this direction.
    if (src.size() > 1) out["src"].push_back({{"driver", drv}, {"devices", src}});
    if (play.size() > 1) out["play"].push_back({{"driver", drv}, {"devices", play}});
  }
  return out;
}

}  // namespace devices
