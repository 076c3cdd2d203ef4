// Debian's baresip as a far end nobody here wrote: a process on 127.0.0.1 with its ctrl_tcp
// control port, an account of its own and a sine tone as microphone (or a sound device).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/base/process.hpp"
#include "support/engine_process.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

struct BaresipOptions {
  std::string user = "far";
  // The registrar's domain ("127.0.0.1:PORT") and password; empty: no registration, the
  // account is reached directly at its own address.
  std::string registrar;
  std::string password;
  std::string answermode = "manual";  // or "auto"
  // A sound device as on a desktop: this PulseAudio server ("unix:..."), through ALSA's pulse
  // plugin (Debian's baresip has no pulse module), with its sink and source, and no ring
  // tones. Empty: a sine for a microphone and a bridge for a loudspeaker, no device at all.
  std::string pulse_server, pulse_sink, pulse_source;
  // Environment added for the process.
  std::vector<std::pair<std::string, std::string>> env;
};

class Baresip {
 public:
  static std::unique_ptr<Baresip> start(const BaresipOptions& o);
  ~Baresip();

  ControlClient& ctl() { return *ctl_; }
  std::uint16_t sip_port() const { return sip_; }
  // Its own address, for direct calls.
  std::string uri() const { return "sip:" + user_ + "@127.0.0.1:" + std::to_string(sip_); }
  std::string log() const;
  pid_t pid() const { return child_.pid(); }
  std::string error;  // why start() failed

 private:
  Baresip() = default;
  TempDir dir_;
  std::string user_;
  std::uint16_t sip_ = 0, ctrl_ = 0;
  process::Child child_;
  std::unique_ptr<ControlClient> ctl_;
};

}  // namespace test_support
