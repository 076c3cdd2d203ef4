// A private kamailio on 127.0.0.1 for one test fixture: registrar with digest users, dialog
// presence.
//
// Start it with the users that may register; it listens on UDP and TCP at `port()`, keeps its
// db_text tables in a temporary folder and stops when the object goes. Its domain is
// "127.0.0.1:{port}", so an account's address of record is sip:{user}@127.0.0.1:{port}.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/base/process.hpp"
#include "support/engine_process.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

struct SipUser {
  std::string user;
  std::string password;
};

struct KamailioOptions {
  // Serves the pickup code "**" before an extension: the picker's call goes to the caller of
  // that ringing extension, replacing the ringing call (a PBX's directed pickup).
  bool pickup = false;
};

class Kamailio {
 public:
  static std::expected<std::unique_ptr<Kamailio>, std::string> start(
      const std::vector<SipUser>& users);
  static std::expected<std::unique_ptr<Kamailio>, std::string> start(
      const std::vector<SipUser>& users, const KamailioOptions& options);
  ~Kamailio();

  std::uint16_t port() const { return port_; }
  std::string domain() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string aor(const std::string& user) const { return "sip:" + user + "@" + domain(); }
  // What kamailio wrote to its standard error.
  std::string log() const;
  // A server that goes down and comes back: `restart` starts it again on the same port with
  // the same users and settings, holding no registration (they live in its memory).
  void stop();
  std::expected<void, std::string> restart();

 private:
  Kamailio() = default;
  TempDir dir_;
  std::uint16_t port_ = 0;
  process::Child child_;
  std::vector<std::string> args_;  // of its start, for a restart
};

// Adds the account of `user` to the engine and waits for its REGISTER_OK; false on failure.
bool register_user(EngineProcess& e, const Kamailio& k, const std::string& user,
                   const std::string& password, const std::string& transport = "udp");

}  // namespace test_support
