// The telephony engine link: the engine process, its control connection and its commands.
#pragma once

#include "core/base/json.hpp"
#include "core/base/platform.hpp"
#include "core/base/process.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

namespace engine {

// The refusal of a command that needs the engine while none runs.
inline constexpr std::string_view kNotRunning = "Il motore telefonico non è attivo";

using std::chrono::milliseconds;

// --- Errors and replies ---------------------------------------------------------------------

struct EngineError {
  enum class Kind {
    BinaryMissing,
    Io,
    NotResponding,
    AuthFailed,
    Timeout,
    Stopped,
    BadResponse,
    Refused
  };
  Kind kind;
  // BinaryMissing: the path; Io: the system's text; Timeout: the command; Refused: the text.
  std::string detail;

  static EngineError binary_missing(const std::filesystem::path& exe);
  static EngineError io(const std::error_code& ec);
  static EngineError of(Kind kind, std::string detail = {}) { return {kind, std::move(detail)}; }
  std::string display() const;
};

// The engine's verdict on one command.
struct Response {
  bool ok = false;
  std::string data;
  bool operator==(const Response&) const = default;
};

// --- Configuration --------------------------------------------------------------------------

struct AudioConfig {
  std::string driver = std::string(platform::kAudioDriver);
  std::string source_device = "default";
  std::string player_device = "default";
  std::optional<std::string> player_driver;  // only when the output uses another driver
  bool aec = true;

  static AudioConfig platform_default();
  // Device specifications of the "auplay" and "ausrc" commands; an empty device is "default".
  std::string player_spec() const;
  std::string source_spec() const;
};

struct EngineConfig {
  std::filesystem::path exe;
  std::filesystem::path dir;
  AudioConfig audio;
  std::string user_agent;
  std::optional<std::filesystem::path> sounds;
  std::optional<std::filesystem::path> cafile;
  std::optional<std::filesystem::path> moh;
  std::optional<std::string> sip_listen;
  std::uint32_t auth_timeout = 15000;  // what the engine allows for "auth", ms
  std::uint32_t aec_volume = 100;      // percent

  static EngineConfig platform_default(std::filesystem::path exe, std::filesystem::path dir);
};

// The text of the engine's `config` file for a control port.
std::string config_text(const EngineConfig& config, std::uint16_t port);
// The engine's arguments after its own path.
std::vector<std::string> engine_args(const EngineConfig& config);

// --- The connection -------------------------------------------------------------------------

using EventCallback = std::function<void(const json::Value&)>;

// The single-use channel on which one command waits for its reply.
class ReplySlot {
 public:
  enum class Outcome { Reply, Closed, TimedOut };
  void fulfil(Response r);
  void close();
  Outcome wait(milliseconds timeout, Response& out);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<Response> reply_;
  bool closed_ = false;
};

// Commands waiting for their replies, by token; shared by the senders and the reader.
class Pending {
 public:
  // An entry already under the token is discarded. Once the reader has ended, the slot comes
  // back closed, so its command cannot wait for a reply that will never come.
  std::shared_ptr<ReplySlot> enter(const std::string& token);
  void remove(const std::string& token);
  std::shared_ptr<ReplySlot> take(const std::string& token);
  // The reader has ended: every waiting command is released.
  void close_all();

 private:
  std::mutex m_;
  std::unordered_map<std::string, std::shared_ptr<ReplySlot>> slots_;
  bool closed_ = false;
};

// The reader thread's body: cuts the stream into frames, hands replies to their commands and
// events to `on_event`, and ends with the stop event. Owns and closes `fd`.
void read_loop(int fd, std::shared_ptr<Pending> pending, EventCallback on_event);

// --- Operations' data -----------------------------------------------------------------------

struct DriverDevices {
  std::string driver;
  std::vector<std::string> devices;
  bool operator==(const DriverDevices&) const = default;
};

struct EngineDevices {
  std::vector<DriverDevices> src;
  std::vector<DriverDevices> play;
  bool operator==(const EngineDevices&) const = default;
};

// Highest call volume the engine is ever asked for, in percent.
inline constexpr std::uint32_t kMaxVolume = 400;

// --- The engine handle ----------------------------------------------------------------------

// One running engine. Shared; dropping the last handle kills the process.
class Engine {
 public:
  static std::expected<std::shared_ptr<Engine>, EngineError> start(const EngineConfig& config,
                                                                   EventCallback on_event);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  // Sends one command and waits for its reply; a refusal is a Response with ok false. A frame
  // that cannot be written within the time-out ends the link and kills the engine (Io).
  std::expected<Response, EngineError> command(std::string_view name,
                                               std::optional<std::string_view> params,
                                               milliseconds timeout);
  bool is_running();
  // Asks the engine to quit, then ends its process: at most about 3.5 s, then a kill.
  void shutdown();
  std::expected<void, EngineError> apply_audio(const AudioConfig& audio);

  // Protocol level; a refusal or an unreadable number is 0.
  std::expected<std::uint32_t, EngineError> level(milliseconds timeout);
  std::expected<EngineDevices, EngineError> devices(milliseconds timeout);
  // Device identifier -> display name, from the engine's log; never fails.
  std::map<std::string, std::string> device_names() const;
  // Sends at most 400; returns the volume the engine now uses.
  std::expected<std::uint32_t, EngineError> set_volume(std::uint32_t percent, milliseconds timeout);
  std::expected<Response, EngineError> add_account(std::string_view line,
                                                   std::optional<std::string_view> password,
                                                   milliseconds timeout);
  std::expected<Response, EngineError> hold_music(std::string_view call_id, bool on,
                                                  milliseconds timeout);

 private:
  Engine(std::filesystem::path dir, std::shared_ptr<Pending> pending, process::Child child,
         int socket);

  std::filesystem::path dir_;
  std::shared_ptr<Pending> pending_;
  std::mutex child_m_;
  std::optional<process::Child> child_;
  // Lock order: writer before pending (together only when a write fails).
  std::mutex writer_m_;
  int writer_ = -1;
  std::atomic<std::uint64_t> next_token_{1};
};

// --- Pure helpers ---------------------------------------------------------------------------

// The next value of the volume table 25..400 after `delta` steps from `current`.
std::uint32_t volume_step(std::uint32_t current, std::int32_t delta);
// A path without the extended-length prefix that some resolvers put in front.
std::filesystem::path plain_path(const std::filesystem::path& path);

// An unsigned 32-bit decimal number: an optional "+", then digits only, no overflow.
std::optional<std::uint32_t> parse_u32(std::string_view s);
// The data of a "nvdevices" reply.
std::expected<EngineDevices, json::Error> read_devices(std::string_view data);
// Device display names found in the engine's log text.
std::map<std::string, std::string> device_names_in(std::string_view log);
// Parameters of "nvua".
std::string account_params(std::string_view line, std::optional<std::string_view> password);

}  // namespace engine
