// The application core driven through its command table, with the real telephony engine
// against a private kamailio; the desktop is the recording stand-in and the keychain the
// in-memory one (the real keyring is exercised by the desktop program's tests).
#pragma once

#include "core/app/app_state.hpp"
#include "core/app/engine/engine_lifecycle.hpp"
#include "core/base/fs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "support/command_fixture.hpp"
#include "support/engine_process.hpp"
#include "support/kamailio.hpp"
#include "support/wait.hpp"

namespace integration {

using namespace std::chrono_literals;

using test_support::eventually;

// Drives the program's own engine lifecycle and page commands from a test and waits for the
// effects the page would see. A test builds RealApp on a running kamailio, calls start(), saves
// accounts with save(), then polls the registration view or the events recorded by the fixture's
// shell. far_end adds a second, separate engine process registered at the same kamailio, to be the
// other side of a call. text_of reads the event fields for both: a missing or non-string field
// gives an empty string, so a predicate simply fails to match.
inline std::string text_of(const json::Value& ev, const char* key) {
  return ev.contains(key) && ev[key].is_string() ? ev[key].get<std::string>() : std::string();
}

struct RealApp : test_support::CommandFixture {
  // Held by reference: the kamailio must outlive this fixture.
  test_support::Kamailio& kam;

  explicit RealApp(test_support::Kamailio& k) : kam(k) {
    ::setenv("NUVORA_BARESIP", NUVORA_ENGINE_EXE, 1);
  }
  // Runs before the base fixture's members are destroyed, so the engine stops and its readers
  // finish while app still exists.
  ~RealApp() {
    engine_lifecycle::stop_engine(*app);
    test_support::wait_engine_readers();
  }

  // The ASSERT returns only from start(); the calling test goes on unless it checks
  // HasFatalFailure().
  void start() {
    engine_lifecycle::start_engine(*app);
    ASSERT_EQ(state->engine_status.get().value("type", ""), "ENGINE_READY")
        << json::dump(state->engine_status.get());
  }

  // Saves an account of kamailio's domain through the page command; returns its id.
  std::string save(const std::string& user, const std::optional<std::string>& password,
                   const std::string& label = "", bool pbx = false) {
    // The null id goes with a new account; an absent password is sent as null, which differs from
    // an empty string.
    json::Value args = {{"id", nullptr},
                        {"label", label},
                        {"enabled", true},
                        {"account",
                         {{"display_name", "Nuvora " + user},
                          {"username", user},
                          {"domain", kam.domain()},
                          {"transport", "udp"},
                          {"regint", 300},
                          {"srtp", "off"},
                          {"pbx", pbx}}},
                        {"password", password ? json::Value(*password) : json::Value()}};
    const std::string r = call("save_account", json::dump(args));
    EXPECT_TRUE(r.starts_with("ok \"")) << r;
    // Drops the four characters before the id and the closing quote: ok "ab" has 7 characters, so
    // substr(4, 2) gives ab.
    return r.size() > 5 ? r.substr(4, r.size() - 5) : std::string();
  }

  std::string reg_type() { return state->reg_view().value("type", ""); }
  bool wait_reg(const std::string& type) {
    const bool ok = eventually([&] { return reg_type() == type; });
    if (!ok) ADD_FAILURE() << json::dump(state->reg_view()) << "\n" << engine_log();
    return ok;
  }
  std::string engine_log() {
    auto t = fsutil::read_file(dir.path() / "engine" / "engine.log");
    return t ? *t : std::string();
  }

  // The first "sip-event" of this type (and matching `more`) the page received.
  std::optional<json::Value> wait_sip(const std::string& type,
                                      std::function<bool(const json::Value&)> more = {},
                                      std::chrono::milliseconds limit = 10s) {
    std::optional<json::Value> found;
    eventually(
        [&] {
          // Each poll scans from the first recorded event, so one that came before the call also
          // counts; use `more` to tell repeats apart.
          for (const auto& e : shell.events_named("sip-event"))
            if (text_of(e.payload, "type") == type && (!more || more(e.payload))) {
              found = e.payload;
              return true;
            }
          return false;
        },
        limit);
    return found;
  }
  std::optional<json::Value> wait_call(const std::string& type, const std::string& id) {
    return wait_sip(type, [&](const json::Value& ev) { return text_of(ev, "id") == id; });
  }
};

// A far end: an engine process with one account registered at kamailio.
inline std::unique_ptr<test_support::EngineProcess> far_end(test_support::Kamailio& kam,
                                                            const std::string& user,
                                                            const std::string& password) {
  auto e = test_support::EngineProcess::start({.name = user});
  EXPECT_EQ(e->error, "");
  auto r = e->add_account(kam.aor(user), password);
  EXPECT_TRUE(r.ok) << r.data;
  // Returns once its own address is registered, so the test can call it at once.
  EXPECT_TRUE(e->ctl().wait_event([&](const json::Value& ev) {
    return text_of(ev, "type") == "REGISTER_OK" && text_of(ev, "accountaor") == kam.aor(user);
  })) << e->log();
  return e;
}

}  // namespace integration
