// The control connection: the program's socket (or one loopback TCP client), netstring frames
// of JSON, the "auth" gate.
#pragma once

#include "error.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/json.hpp"
#include "core/base/netstring.hpp"

namespace control {

using Error = ReadError;

// A command as read from the connection.
struct Command {
  std::string name;
  std::optional<std::string> params;
  std::string token;
};

class Link {
 public:
  // Takes the connected socket that the program handed over (NUVORA_CTRL_FD). Without one,
  // listens on `listen` itself and accepts one client from loopback before `deadline`.
  static std::expected<Link, Error> accept(std::optional<int> inherited_fd,
                                           const std::string& listen,
                                           std::chrono::steady_clock::time_point deadline);
  Link(Link&& o) noexcept;
  Link(const Link&) = delete;
  ~Link();

  // Waits for "auth" until the deadline and checks its key. Anything else first is refused.
  // `ready` runs before a right key is answered: the program may send commands at once.
  std::expected<void, Error> authenticate(const std::string& key,
                                          std::chrono::steady_clock::time_point deadline,
                                          const std::function<bool()>& ready);

  // The next command; none at the end of the connection or on a framing fault.
  std::optional<Command> next();

  // Thread-safe writers of whole frames. A frame the program does not take within a few
  // seconds breaks the connection, as if the program had closed it.
  void reply(const std::string& token, bool ok, const std::string& data);
  void event(const json::Ordered& ev);
  // Ends the connection (wakes a reader blocked in next()).
  void close();

 private:
  explicit Link(int fd) : fd_(fd) {}
  void send(const std::string& payload);
  // Reads until a frame is complete; false at the end, on an error or at the deadline.
  bool fill(std::optional<std::chrono::steady_clock::time_point> deadline);
  std::optional<Command> parse(const std::string& payload);

  int fd_ = -1;
  std::mutex write_mu_;
  netstring::Decoder decoder_;
  std::vector<std::string> frames_;
  bool broken_ = false;
};

// Compares two texts in time that does not depend on where they differ.
bool same_secret(const std::string& a, const std::string& b);

}  // namespace control
