// sipp (Debian's sip-tester) as a far end that gives the answers a PBX gives: one scenario
// from tests/engine/sipp, one call, on a port of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/process.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

class Sipp {
 public:
  struct Options {
    std::string scenario;             // file name in tests/engine/sipp
    std::string remote;               // "127.0.0.1:PORT" it sends to (or answers)
    std::string service;              // [service]: the user it calls, or registers as
    std::vector<std::string> fields;  // [field0], [field1], ...
    std::uint16_t port = 0;           // its own port; 0: a free one
    std::string transport = "u1";     // sipp's -t: "u1" UDP, "t1" one TCP connection
  };
  static std::unique_ptr<Sipp> start(const Options& o);
  ~Sipp();

  std::uint16_t port() const { return port_; }
  // Its exit status once it has played its scenario (0: as written), waiting `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  std::string log() const;
  std::string error;

 private:
  Sipp() = default;
  TempDir dir_;
  std::uint16_t port_ = 0;
  process::Child child_;
};

}  // namespace test_support
