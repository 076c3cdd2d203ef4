// A telephony engine process for a test, started the way the program starts it, with a control
// client.
//
// `EngineProcess::start` writes a config into a fresh engine directory, hands the engine a
// listening loopback socket as descriptor 3 (NUVORA_CTRL_FD) and the key in NUVORA_CTRL_KEY,
// connects, and (unless told not to) authenticates. `ControlClient` speaks the netstring/JSON
// protocol: `command` sends one command and waits for its reply; events are collected and
// `wait_event` waits for one that matches.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/netstring.hpp"
#include "core/base/process.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

using namespace std::chrono_literals;

// A text member of an event, or "" when it is missing or not a text.
std::string text_of(const json::Value& ev, const char* key);

struct Reply {
  bool received = false;  // false: no reply in time, or the connection ended
  bool ok = false;
  std::string data;
};

class ControlClient {
 public:
  explicit ControlClient(int fd);
  // Connects to a control port on 127.0.0.1, trying until `timeout`; none when nothing answers.
  static std::unique_ptr<ControlClient> connect(std::uint16_t port,
                                                std::chrono::milliseconds timeout);
  ~ControlClient();
  ControlClient(const ControlClient&) = delete;

  Reply command(const std::string& name, std::optional<std::string> params = std::nullopt,
                std::chrono::milliseconds timeout = 5s);
  // Sends raw bytes (for malformed frames).
  void send_raw(const std::string& bytes);
  // Reads nothing more from the connection, as a program that hangs: what the engine writes
  // then fills the connection's buffers.
  void stop_reading();

  // The first event since the last `clear_events` for which `match` holds, waiting for it.
  std::optional<json::Value> wait_event(const std::function<bool(const json::Value&)>& match,
                                        std::chrono::milliseconds timeout = 10s);
  // Shorthand: an event of this type (and call id, when given).
  std::optional<json::Value> wait_type(const std::string& type, const std::string& id = "",
                                       std::chrono::milliseconds timeout = 10s);
  std::vector<json::Value> events();
  void clear_events();
  // True once the engine closed the connection.
  bool closed();
  // Why the reading ended ("" while it goes on): the peer closed, an error, a bad frame.
  std::string close_reason();
  bool wait_closed(std::chrono::milliseconds timeout);

 private:
  void read_loop();
  int fd_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Reply> replies_;
  std::vector<json::Value> events_;
  bool closed_ = false;
  std::string close_reason_;
  bool paused_ = false;
  bool ending_ = false;
  std::uint64_t next_token_ = 1;
  std::thread reader_;
};

struct EngineOptions {
  std::string name = "engine";
  // Lines added to the generated config ("key\tvalue").
  std::vector<std::string> config;
  // Environment added for the engine (PULSE_SERVER, ...).
  std::vector<std::pair<std::string, std::string>> env;
  bool authenticate = true;
  // False: no descriptor is handed over; the engine listens on `listen` (default a free
  // loopback port) itself, as without NUVORA_CTRL_FD.
  bool pass_fd = true;
  std::string listen;
  std::string key;  // empty: a fresh random key
  std::uint32_t auth_timeout_ms = 5000;
  // Audio lines; the defaults need no sound server (calls run silent).
  std::string audio_source = "nvaec,pulse/default";
  std::string audio_player = "nvaec,pulse/default";
  std::string audio_alert = "pulse,default";
  // The sound directory given with "-p" (ring tones), if any.
  std::optional<std::filesystem::path> sounds;
  // False: no sip_listen, so the engine binds every interface on ports of its choice, as the
  // program runs it (its SIP port is then unknown here).
  bool loopback_only = true;
};

class EngineProcess {
 public:
  static std::unique_ptr<EngineProcess> start(EngineOptions opts);
  ~EngineProcess();

  ControlClient& ctl() { return *client_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::uint16_t sip_port() const { return sip_port_; }
  // The control port the engine accepted its one connection on (0 when it was handed one).
  std::uint16_t control_port() const { return control_port_; }
  pid_t pid() const { return child_.pid(); }
  // Address for direct calls to this engine.
  std::string uri(const std::string& user) const {
    return "sip:" + user + "@127.0.0.1:" + std::to_string(sip_port_);
  }
  const std::string& key() const { return key_; }
  std::string log() const;
  // The exit status once the process has ended within `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  std::string error;  // why start() failed, when it returned an engine without client

  // Adds an account through "nvua" with the line "<aor;transport=udp>;regint=..".
  Reply add_account(const std::string& aor, const std::string& password, unsigned regint = 600,
                    const std::string& extra = "", const std::string& transport = "udp");

 private:
  EngineProcess() = default;
  TempDir dir_;
  std::uint16_t sip_port_ = 0;
  std::uint16_t control_port_ = 0;
  std::string key_;
  process::Child child_;
  std::unique_ptr<ControlClient> client_;
};

}  // namespace test_support
