// Real calls through kamailio, driven through the command table, with the real engine as
// the far end: answer, reject, hold, DTMF, transfers, deflection, forwarding, redirects,
// the history and the incoming-call notice.
#include "core/history/history.hpp"

#include "real_app.hpp"
#include "support/kamailio_suite.hpp"

namespace {

using namespace integration;
using test_support::EngineProcess;
using test_support::Kamailio;

class Calls : public test_support::KamailioSuite {
 protected:
  static void SetUpTestSuite() {
    start_kamailio({{"201", "pw-201"}, {"202", "pw-202"}, {"203", "pw-203"}, {"204", "pw-204"}});
  }
  void SetUp() override {
    KamailioSuite::SetUp();
    if (HasFatalFailure()) return;
    app_ = std::make_unique<RealApp>(*kam_);
    app_->start();
    app_->save("201", "pw-201", "Ufficio");
    ASSERT_TRUE(app_->wait_reg("REGISTER_OK"));
  }
  void TearDown() override { app_.reset(); }

  RealApp& app() { return *app_; }
  // Dials `user` from the program; returns the call id the page learns from "CALL_OUTGOING".
  std::string dial(const std::string& user) {
    const std::string r = app().call("dial", R"({"target":")" + user + "\"}");
    EXPECT_EQ(r, "ok \"sip:" + user + "@" + kam_->domain() + "\"");
    auto out = app().wait_sip("CALL_OUTGOING", [&](const json::Value& ev) {
      return text_of(ev, "peeruri").starts_with("sip:" + user + "@");
    });
    EXPECT_TRUE(out);
    return out ? text_of(*out, "id") : std::string();
  }
  // The far end answers its ringing call.
  static std::string answer(EngineProcess& far) {
    auto inc = far.ctl().wait_type("CALL_INCOMING");
    EXPECT_TRUE(inc) << far.log();
    if (!inc) return {};
    const std::string id = text_of(*inc, "id");
    EXPECT_TRUE(far.ctl().command("accept", id).ok);
    return id;
  }
  std::string call_ok(const std::string& cmd, const json::Value& args) {
    return app().call(cmd, json::dump(args));
  }

  std::unique_ptr<RealApp> app_;
};

TEST_F(Calls, OutgoingCallWithHoldDtmfAndHangupIsRecorded) {
  auto bob = far_end(*kam_, "202", "pw-202");
  const std::string id = dial("202");
  const std::string far_id = answer(*bob);
  ASSERT_TRUE(app().wait_call("CALL_ESTABLISHED", id));
  EXPECT_EQ(text_of(*app().wait_call("CALL_ESTABLISHED", id), "line"), "Ufficio");

  EXPECT_EQ(call_ok("set_hold", {{"callId", id}, {"hold", true}}), "ok null");
  EXPECT_TRUE(bob->ctl().wait_type("CALL_HOLD", far_id)) << bob->log();
  EXPECT_EQ(call_ok("set_hold", {{"callId", id}, {"hold", false}}), "ok null");
  EXPECT_EQ(call_ok("set_mute", {{"callId", id}, {"muted", true}}), "ok null");
  EXPECT_EQ(call_ok("send_dtmf", {{"callId", id}, {"digits", "5"}}), "ok null");
  EXPECT_EQ(call_ok("send_dtmf", {{"callId", id}, {"digits", "x"}}), "fail Tono DTMF non valido");
  std::this_thread::sleep_for(1100ms);  // a measurable duration
  EXPECT_EQ(call_ok("hangup", {{"callId", id}}), "ok null");
  ASSERT_TRUE(app().wait_call("CALL_CLOSED", id));
  EXPECT_TRUE(bob->ctl().wait_type("CALL_CLOSED", far_id));

  ASSERT_TRUE(eventually([&] { return !app().shell.events_named("history-updated").empty(); }));
  auto h = app().state->history.lock();
  ASSERT_EQ(h->records.size(), 1u);
  const history::CallRecord& r = h->records[0];
  EXPECT_EQ(r.direction, "outgoing");
  EXPECT_TRUE(r.answered);
  EXPECT_GE(r.duration_secs, 1u);
  EXPECT_TRUE(r.peer_uri.starts_with("sip:202@"));
  EXPECT_EQ(r.account, kam_->aor("201"));
}

TEST_F(Calls, IncomingCallIsAnnouncedAndRejectedWith486) {
  auto bob = far_end(*kam_, "202", "pw-202");
  ASSERT_TRUE(bob->ctl().command("nvdial", kam_->aor("202") + " " + kam_->aor("201")).ok);
  auto inc = app().wait_sip("CALL_INCOMING");
  ASSERT_TRUE(inc) << app().engine_log();
  const std::string id = text_of(*inc, "id");
  // The notice names the caller (the far end's display name) and brings the window forward.
  ASSERT_TRUE(eventually([&] {
    for (const auto& c : app().shell.calls())
      if (c.starts_with("notify:Chiamata in arrivo|")) return true;
    return false;
  }));
  bool shown = false;
  for (const auto& c : app().shell.calls()) shown = shown || c == "show";
  EXPECT_TRUE(shown);

  EXPECT_EQ(call_ok("reject", {{"callId", id}}), "ok null");
  auto closed = bob->ctl().wait_type("CALL_CLOSED");
  ASSERT_TRUE(closed);
  EXPECT_TRUE(text_of(*closed, "param").starts_with("486")) << text_of(*closed, "param");
  ASSERT_TRUE(app().wait_call("CALL_CLOSED", id));
  ASSERT_TRUE(eventually([&] { return !app().state->history.lock()->records.empty(); }));
  auto h = app().state->history.lock();
  EXPECT_EQ(h->records[0].direction, "incoming");
  EXPECT_FALSE(h->records[0].answered);
}

TEST_F(Calls, AnswerFromTheProgram) {
  auto bob = far_end(*kam_, "202", "pw-202");
  ASSERT_TRUE(bob->ctl().command("nvdial", kam_->aor("202") + " " + kam_->aor("201")).ok);
  auto inc = app().wait_sip("CALL_INCOMING");
  ASSERT_TRUE(inc);
  EXPECT_EQ(call_ok("answer", {{"callId", text_of(*inc, "id")}}), "ok null");
  EXPECT_TRUE(app().wait_call("CALL_ESTABLISHED", text_of(*inc, "id")));
  EXPECT_TRUE(bob->ctl().wait_type("CALL_ESTABLISHED"));
}

TEST_F(Calls, BlindTransferHandsTheCallOn) {
  auto bob = far_end(*kam_, "202", "pw-202");
  auto carol = far_end(*kam_, "203", "pw-203");
  const std::string id = dial("202");
  answer(*bob);
  ASSERT_TRUE(app().wait_call("CALL_ESTABLISHED", id));
  EXPECT_EQ(call_ok("transfer", {{"callId", id}, {"target", "203"}}), "ok null");
  // Bob is sent on to carol: carol rings with a call from bob.
  auto inc = carol->ctl().wait_type("CALL_INCOMING");
  ASSERT_TRUE(inc) << bob->log();
  EXPECT_TRUE(text_of(*inc, "peeruri").starts_with("sip:202@")) << text_of(*inc, "peeruri");
}

TEST_F(Calls, AttendedTransferJoinsTheTwoParties) {
  auto bob = far_end(*kam_, "202", "pw-202");
  auto carol = far_end(*kam_, "203", "pw-203");
  const std::string held = dial("202");
  answer(*bob);
  ASSERT_TRUE(app().wait_call("CALL_ESTABLISHED", held));
  EXPECT_EQ(call_ok("set_hold", {{"callId", held}, {"hold", true}}), "ok null");
  const std::string consult = dial("203");
  const std::string carol_first = answer(*carol);
  ASSERT_TRUE(app().wait_call("CALL_ESTABLISHED", consult));
  const std::string r = call_ok("attended_transfer", {{"heldId", held}, {"consultId", consult}});
  // Any answer but "blind" means the consultation was joined.
  EXPECT_TRUE(r.starts_with("ok \"")) << r;
  EXPECT_NE(r, R"(ok "blind")");
  // Both of the program's calls end; bob and carol talk to each other.
  EXPECT_TRUE(app().wait_call("CALL_CLOSED", held));
  EXPECT_TRUE(app().wait_call("CALL_CLOSED", consult));
  EXPECT_TRUE(carol->ctl().wait_event([&](const json::Value& ev) {
    return text_of(ev, "type") == "CALL_ESTABLISHED" && text_of(ev, "id") != carol_first;
  })) <<
      [&] {
        std::string s;
        for (const auto& e : carol->ctl().events()) s += json::dump(e) + "\n";
        return s;
      }();
}

TEST_F(Calls, DeflectionAndAutomaticForwarding) {
  auto bob = far_end(*kam_, "202", "pw-202");
  auto carol = far_end(*kam_, "203", "pw-203");
  // The deflection reaches bob as a redirect, which his side follows with the one new call,
  // as this program does with its own (the engine does not follow it by itself).
  auto follow = [&] {
    auto r = bob->ctl().wait_type("CALL_REDIRECT");
    ASSERT_TRUE(r) << bob->log();
    const std::string param = text_of(*r, "param");
    ASSERT_TRUE(bob->ctl()
                    .command("nvdial", kam_->aor("202") + " " + param.substr(param.find(',') + 1))
                    .ok);
  };
  // By hand: the ringing call goes to carol and the history says so.
  ASSERT_TRUE(bob->ctl().command("nvdial", kam_->aor("202") + " " + kam_->aor("201")).ok);
  auto inc = app().wait_sip("CALL_INCOMING");
  ASSERT_TRUE(inc);
  const std::string id = text_of(*inc, "id");
  EXPECT_EQ(call_ok("deflect", {{"callId", id}, {"target", "203"}}), "ok null");
  follow();
  EXPECT_TRUE(carol->ctl().wait_type("CALL_INCOMING")) << bob->log();
  ASSERT_TRUE(app().wait_call("CALL_CLOSED", id));
  ASSERT_TRUE(eventually([&] { return !app().state->history.lock()->records.empty(); }));
  EXPECT_EQ(app().state->history.lock()->records[0].forwarded_to, "203");
  carol->ctl().command("hangup", text_of(*carol->ctl().wait_type("CALL_INCOMING"), "id"));
  bob->ctl().wait_type("CALL_CLOSED");
  bob->ctl().clear_events();
  carol->ctl().clear_events();

  // Automatically: forwarding on, the next call goes to carol without ringing here.
  EXPECT_EQ(call_ok("set_forwarding", {{"settings", {{"enabled", true}, {"target", "203"}}}}),
            "ok null");
  app().shell.clear();
  ASSERT_TRUE(bob->ctl().command("nvdial", kam_->aor("202") + " " + kam_->aor("201")).ok);
  ASSERT_TRUE(eventually([&] { return !app().shell.events_named("call-forwarded").empty(); }))
      << app().engine_log();
  EXPECT_EQ(app().shell.events_named("call-forwarded")[0].payload["target"], "203");
  follow();
  EXPECT_TRUE(carol->ctl().wait_type("CALL_INCOMING"));
  for (const auto& c : app().shell.calls()) EXPECT_FALSE(c.starts_with("notify:")) << c;
}

TEST_F(Calls, RedirectedOutgoingCallIsFollowed) {
  auto bob = far_end(*kam_, "202", "pw-202");
  auto carol = far_end(*kam_, "203", "pw-203");
  dial("202");
  // Bob's phone answers the ringing call with a redirect to carol.
  auto inc = bob->ctl().wait_type("CALL_INCOMING");
  ASSERT_TRUE(inc);
  ASSERT_TRUE(bob->ctl().command("nvdeflect", text_of(*inc, "id") + " " + kam_->aor("203")).ok);
  auto rang = carol->ctl().wait_type("CALL_INCOMING");
  ASSERT_TRUE(rang) << app().engine_log();
  EXPECT_TRUE(text_of(*rang, "peeruri").starts_with("sip:201@")) << text_of(*rang, "peeruri");
}

}  // namespace
