// A private PulseAudio daemon for one test, with null sinks as loudspeakers and microphones.
//
// `add_devices(n)` makes, for engine n, a loudspeaker "Spk_n" (null sink spk_n) and a
// microphone "Mic_n" (a remap of the monitor of null sink micbus_n). `feed_tone` plays a sine
// into that microphone; `record` captures what the engine plays on its loudspeaker. Engines
// reach the daemon through `server()` in PULSE_SERVER.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/base/process.hpp"
#include "support/audio_check.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

class Recording {
 public:
  // Samples are 16-bit mono at this rate.
  static constexpr int kRate = 16000;
  Recording(process::Child child, std::filesystem::path file)
      : child_(std::move(child)), file_(std::move(file)) {}
  ~Recording();
  // The number of samples captured so far.
  std::size_t mark() const;
  std::vector<std::int16_t> samples(std::size_t from, std::size_t to) const;

 private:
  process::Child child_;
  std::filesystem::path file_;
};

// The tone that `r` holds over `span` of sound captured after `settle` from now (waiting up to
// 5 s more for the capture to get there).
ToneInfo listen(Recording& r, std::chrono::milliseconds settle,
                std::chrono::milliseconds span = std::chrono::milliseconds(1000));

class PulseAudio {
 public:
  static std::expected<std::unique_ptr<PulseAudio>, std::string> start();
  ~PulseAudio();

  std::string server() const { return "unix:" + (dir_.path() / "native").string(); }
  std::expected<void, std::string> add_devices(int n);
  // Plays a sine of `hz` into Mic_n until the returned process is stopped (or for 10 minutes).
  std::expected<process::Child, std::string> feed_tone(int n, int hz);
  std::expected<std::unique_ptr<Recording>, std::string> record(int n);

 private:
  PulseAudio() = default;
  std::expected<void, std::string> pactl(const std::vector<std::string>& args);
  std::vector<std::pair<std::string, std::string>> env() const;
  TempDir dir_;
  process::Child daemon_;
  std::vector<process::Child> feeders_;
};

}  // namespace test_support
