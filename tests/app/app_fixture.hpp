// The application core over a temporary data folder with a running stand-in engine (the
// link tests' scripted fake engine), for tests of commands and events that talk to it.
#pragma once

#include "core/app/app_state.hpp"
#include "core/app/engine/engine_lifecycle.hpp"
#include "core/base/fs.hpp"
#include "core/base/keychain.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/command_fixture.hpp"
#include "support/wait.hpp"

namespace app_test {

using namespace std::chrono_literals;

using test_support::eventually;

// One account entry of the accounts file.
inline json::Value entry(const std::string& id, const std::string& user, bool enabled = true,
                         bool pbx = false, const std::string& domain = "pbx.example",
                         int regint = 300) {
  return {{"id", id},
          {"label", ""},
          {"enabled", enabled},
          {"managed", false},
          {"display_name", ""},
          {"username", user},
          {"auth_user", nullptr},
          {"domain", domain},
          {"transport", "udp"},
          {"outbound_proxy", nullptr},
          {"regint", regint},
          {"srtp", "off"},
          {"pbx", pbx}};
}

struct AppFixture : test_support::CommandFixture {
  int resyncs = 0;

  AppFixture() {
    ::setenv("NUVORA_BARESIP", FAKE_ENGINE, 1);
    // A current engine unless a test scripts otherwise.
    script(R"({"commands":{"nvversion":[{"reply":{"ok":true,"data":"2"}}]}})");
    state->resync_extensions = [this] { ++resyncs; };
  }
  ~AppFixture() {
    engine_lifecycle::stop_engine(*app);
    test_support::wait_engine_readers();
  }

  keychain::MemoryKeychain& keys() {
    return dynamic_cast<keychain::MemoryKeychain&>(state->keychain());
  }

  void accounts(json::Value list, json::Value def = nullptr) {
    ASSERT_TRUE(
        fsutil::replace_file(state->accounts_path,
                             json::dump(json::Value{{"list", std::move(list)}, {"default", def}})));
  }
  // The stand-in's script: what it answers to which command.
  static void script(const std::string& s) { ::setenv("NUVORA_FAKE_SCRIPT", s.c_str(), 1); }
  void start() { engine_lifecycle::start_engine(*app); }

  std::string log() const {
    auto t = fsutil::read_file(dir.path() / "engine" / "engine.log");
    return t ? *t : std::string();
  }
  // The parameters of every `command` the engine received, in order ("-" for none).
  std::vector<std::string> received(const std::string& command) const {
    std::vector<std::string> out;
    const std::string l = log();
    std::size_t at = 0;
    while (at < l.size()) {
      const auto end = l.find('\n', at);
      const std::string line =
          l.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? l.size() : end + 1;
      const std::string head = "recv " + command + " t";
      if (!line.starts_with(head)) continue;
      const auto open = line.find(" [");
      out.push_back(open == std::string::npos ? "-"
                                              : line.substr(open + 2, line.size() - open - 3));
    }
    return out;
  }
  std::string type() { return state->engine_status.get().value("type", ""); }
};

}  // namespace app_test
