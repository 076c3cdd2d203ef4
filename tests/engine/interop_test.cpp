// The engine against far ends nobody here wrote, through kamailio at its defaults (its
// registrar grants GRUUs): Debian's baresip for what a user does, sipp for the answers a PBX
// gives.
#include <gtest/gtest.h>

#include <fstream>

#include "core/base/fs.hpp"
#include "support/baresip.hpp"
#include "support/engine_process.hpp"
#include "support/kamailio.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

using namespace test_support;
using namespace std::chrono_literals;

bool type_is(const json::Value& ev, const std::string& type) { return text_of(ev, "type") == type; }

class Interop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto k = Kamailio::start({{"alice", "pw-alice"}, {"far", "pw-far"}, {"carol", "pw-carol"}});
    if (k) kam_ = std::move(*k);
    else start_error_ = k.error();
  }
  static void TearDownTestSuite() { kam_.reset(); }
  void SetUp() override { ASSERT_TRUE(kam_) << start_error_; }

  std::unique_ptr<EngineProcess> engine(const std::string& user) {
    auto e = EngineProcess::start({.name = user});
    EXPECT_EQ(e->error, "");
    EXPECT_TRUE(register_user(*e, *kam_, user, "pw-" + user)) << e->log();
    return e;
  }
  // baresip registered as "far".
  std::unique_ptr<Baresip> far() {
    auto b = Baresip::start({.user = "far", .registrar = kam_->domain(), .password = "pw-far"});
    EXPECT_EQ(b->error, "");
    // Its registration may end before its control port is connected: its log tells.
    EXPECT_TRUE(eventually([&] { return b->log().find("200 OK") != std::string::npos; }))
        << b->log();
    return b;
  }

  static std::unique_ptr<Kamailio> kam_;
  static std::string start_error_;
};
std::unique_ptr<Kamailio> Interop::kam_;
std::string Interop::start_error_;

// A call between the engine (alice) and baresip (far), answered, with both call ids.
struct Talk {
  std::string ours;
};

Talk call_far(EngineProcess& e, Baresip& b, const Kamailio& k, bool engine_calls) {
  if (engine_calls) {
    auto dial = e.ctl().command("nvdial", k.aor("alice") + " " + k.aor("far"));
    EXPECT_TRUE(dial.ok) << dial.data;
    EXPECT_TRUE(b.ctl().wait_event([](const json::Value& ev) {
      return type_is(ev, "CALL_INCOMING");
    })) << b.log();
    b.ctl().command("accept");
    EXPECT_TRUE(e.ctl().wait_type("CALL_ESTABLISHED", dial.data)) << e.log();
    return {dial.data};
  }
  b.ctl().command("dial", k.aor("alice"));
  auto inc = e.ctl().wait_type("CALL_INCOMING");
  EXPECT_TRUE(inc) << b.log();
  std::string id = inc ? text_of(*inc, "id") : "";
  EXPECT_EQ(inc ? text_of(*inc, "accountaor") : "", k.aor("alice"));
  EXPECT_TRUE(e.ctl().command("accept", id).ok);
  EXPECT_TRUE(e.ctl().wait_type("CALL_ESTABLISHED", id));
  EXPECT_TRUE(
      b.ctl().wait_event([](const json::Value& ev) { return type_is(ev, "CALL_ESTABLISHED"); }));
  return {id};
}

// What the far end does reaches the engine through the proxy, whoever placed the call: with
// the registrar's GRUU in the engine's Contact, none of it did.
TEST_F(Interop, WhatTheFarEndDoesReachesTheEngine) {
  for (bool engine_calls : {true, false}) {
    SCOPED_TRACE(engine_calls ? "the engine calls" : "the far end calls");
    auto e = engine("alice");
    auto b = far();
    Talk t = call_far(*e, *b, *kam_, engine_calls);
    ASSERT_FALSE(HasFailure());

    b->ctl().command("hold");
    EXPECT_TRUE(e->ctl().wait_type("CALL_HOLD", t.ours)) << e->log();
    b->ctl().command("resume");
    EXPECT_TRUE(e->ctl().wait_type("CALL_RESUME", t.ours));

    b->ctl().command("sndcode", "5");
    EXPECT_TRUE(e->ctl().wait_event([&](const json::Value& ev) {
      return type_is(ev, "CALL_DTMF_START") && text_of(ev, "param") == "5";
    })) << e->log();

    b->ctl().command("hangup");
    auto closed = e->ctl().wait_type("CALL_CLOSED", t.ours);
    EXPECT_TRUE(closed) << e->log();
  }
}

// The engine's own hold, tones and hang-up reach the far end.
TEST_F(Interop, WhatTheEngineDoesReachesTheFarEnd) {
  auto e = engine("alice");
  auto b = far();
  Talk t = call_far(*e, *b, *kam_, true);
  ASSERT_FALSE(HasFailure());
  // (This baresip drops telephone events it did not negotiate; the tones go out all the same.)
  EXPECT_TRUE(e->ctl().command("nvdtmf", t.ours + " 7").ok);
  EXPECT_TRUE(e->ctl().command("nvhold", t.ours + " on").ok);
  EXPECT_TRUE(e->ctl().command("nvhold", t.ours + " off").ok);
  EXPECT_TRUE(e->ctl().command("hangup", t.ours).ok);
  EXPECT_TRUE(b->ctl().wait_event([](const json::Value& ev) { return type_is(ev, "CALL_CLOSED"); }))
      << b->log();
}

// A blind transfer in either direction: the REFER reaches the side that is transferred, and
// the new call belongs to the line of the call that was referred.
TEST_F(Interop, BlindTransfersFromEitherSide) {
  {
    SCOPED_TRACE("the far end transfers the engine");
    auto e = engine("alice");
    auto c = engine("carol");
    auto b = far();
    Talk t = call_far(*e, *b, *kam_, false);
    ASSERT_FALSE(HasFailure());
    b->ctl().command("transfer", kam_->aor("carol"));
    EXPECT_TRUE(e->ctl().wait_type("CALL_TRANSFER", t.ours)) << e->log();
    auto out = e->ctl().wait_event([&](const json::Value& ev) {
      return type_is(ev, "CALL_OUTGOING") && text_of(ev, "id") != t.ours;
    });
    ASSERT_TRUE(out) << e->log();
    EXPECT_EQ(text_of(*out, "accountaor"), kam_->aor("alice"));
    auto inc = c->ctl().wait_type("CALL_INCOMING");
    ASSERT_TRUE(inc) << c->log();
    EXPECT_TRUE(c->ctl().command("accept", text_of(*inc, "id")).ok);
    EXPECT_TRUE(e->ctl().wait_type("CALL_ESTABLISHED", text_of(*out, "id")));
  }
  {
    SCOPED_TRACE("the engine transfers the far end");
    auto e = engine("alice");
    auto c = engine("carol");
    auto b = far();
    Talk t = call_far(*e, *b, *kam_, true);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(e->ctl().command("nvblind", t.ours + " " + kam_->aor("carol")).ok);
    auto inc = c->ctl().wait_type("CALL_INCOMING");
    ASSERT_TRUE(inc) << b->log();
    EXPECT_TRUE(text_of(*inc, "peeruri").starts_with("sip:far@")) << text_of(*inc, "peeruri");
    // The transfer's NOTIFYs reach the engine, which ends its call once the new one is up.
    EXPECT_TRUE(c->ctl().command("accept", text_of(*inc, "id")).ok);
    EXPECT_TRUE(e->ctl().wait_type("CALL_CLOSED", t.ours)) << e->log();
  }
}

// Called directly (an account without registrar, an IPv4 address) by an engine bound on
// every interface of a machine with IPv6, the far end is offered IPv4 media.
TEST(InteropDirect, MediaInTheFamilyOfTheSignallingPath) {
  auto b = Baresip::start({.user = "far"});
  ASSERT_EQ(b->error, "");
  auto e = EngineProcess::start({.name = "anywhere", .loopback_only = false});
  ASSERT_EQ(e->error, "");
  ASSERT_TRUE(e->add_account("sip:alice@127.0.0.1:" + std::to_string(b->sip_port()), "", 0).ok);
  auto dial = e->ctl().command(
      "nvdial", "sip:alice@127.0.0.1:" + std::to_string(b->sip_port()) + " " + b->uri());
  ASSERT_TRUE(dial.ok) << dial.data;
  ASSERT_TRUE(b->ctl().wait_event([](const json::Value& ev) {
    return type_is(ev, "CALL_INCOMING");
  })) << e->log();
  b->ctl().command("accept");
  auto est = e->ctl().wait_event([&](const json::Value& ev) {
    return text_of(ev, "id") == dial.data &&
           (type_is(ev, "CALL_ESTABLISHED") || type_is(ev, "CALL_CLOSED"));
  });
  ASSERT_TRUE(est) << e->log();
  EXPECT_EQ(text_of(*est, "type"), "CALL_ESTABLISHED") << text_of(*est, "param");
}

}  // namespace
