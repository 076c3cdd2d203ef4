// Call commands, forwarding and redirects against a stand-in engine: what is sent, on which
// account, and how the engine's answers come back.
#include "core/app/calls/events.hpp"

#include "app_fixture.hpp"

namespace {

using namespace app_test;

// Each account has its own domain, so the address that reaches the engine shows which account was
// chosen. The capitals in B's domain show whether the configured spelling is used.
struct CallsFixture : AppFixture {
  CallsFixture() {
    // A (default, not PBX) and B (PBX); C disabled.
    accounts({entry("A", "mario", true, false, "sip.example"),
              entry("B", "201", true, true, "Pbx.Example"),
              entry("C", "off", false, false, "off.example")},
             "A");
  }
};

TEST(Calls, DialChoosesTheAccount) {
  CallsFixture fx;
  // Without an engine the account choice and the dial rule still come first.
  EXPECT_EQ(fx.call("dial", R"({"target":"201","account":"C"})"),
            "fail L'account «off» è disattivato");
  EXPECT_EQ(fx.call("dial", R"({"target":"201","account":"Z"})"), "fail Account non trovato");
  EXPECT_EQ(fx.call("dial", R"({"target":""})"), "fail Inserisci un numero");
  EXPECT_EQ(fx.call("dial", R"({"target":"201"})"), "fail Il motore telefonico non è attivo");
  fx.start();
  struct Case {
    const char* args;
    const char* want_result;
    const char* want_sent;
  };
  // A short internal number goes to the PBX account B even though A is the default, and an empty
  // or null account counts as none given. "2 01" is not taken for an internal number: it goes to
  // A, with the space removed from the address. A named account overrides the choice, so 201 then
  // goes out through A.
  const Case cases[] = {
      {R"({"target":"201"})", R"(ok "sip:201@Pbx.Example")",
       "sip:201@Pbx.Example sip:201@Pbx.Example"},
      {R"({"target":" 201 ","account":""})", R"(ok "sip:201@Pbx.Example")",
       "sip:201@Pbx.Example sip:201@Pbx.Example"},
      {R"({"target":"2 01"})", R"(ok "sip:201@sip.example")",
       "sip:mario@sip.example sip:201@sip.example"},
      {R"({"target":"0612345678","account":null})", R"(ok "sip:0612345678@sip.example")",
       "sip:mario@sip.example sip:0612345678@sip.example"},
      {R"({"target":"201","account":"A"})", R"(ok "sip:201@sip.example")",
       "sip:mario@sip.example sip:201@sip.example"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fx.call("dial", c.args), c.want_result) << c.args;
    // The engine gets two addresses, first the account's and then the one to call.
    EXPECT_EQ(fx.received("nvdial").back(), c.want_sent) << c.args;
  }
}

TEST(Calls, RefusalsTrimmedOrAsReceived) {
  CallsFixture fx;
  // The replies carry outer spaces and line ends to show which commands trim them. The nested
  // lists for `nvxfer` give one answer to the first call and another to the second.
  AppFixture::script(R"({"commands":{
    "nvhold":[{"reply":{"ok":false,"data":" no hold\n"}}],
    "nvmute":[{"reply":{"ok":false,"data":" no hold\n"}}],
    "nvxfer":[[{"reply":{"ok":true,"data":"blind"}}],[{"reply":{"ok":false,"data":" x \n"}}]],
    "accept":[{"reply":{"ok":false,"data":"\tchiamata sconosciuta "}}]}})");
  fx.start();
  // Hold and attended transfer pass the refusal on as received, while mute and answer trim it.
  EXPECT_EQ(fx.call("set_hold", R"({"callId":"c1","hold":true})"), "fail  no hold\n");
  EXPECT_EQ(fx.received("nvhold").back(), "c1 on");
  EXPECT_EQ(fx.call("set_mute", R"({"callId":"c1","muted":false})"), "fail no hold");
  EXPECT_EQ(fx.received("nvmute").back(), "c1 off");
  EXPECT_EQ(fx.call("attended_transfer", R"({"heldId":"h","consultId":"k"})"), R"(ok "blind")");
  EXPECT_EQ(fx.received("nvxfer").back(), "h k");
  EXPECT_EQ(fx.call("attended_transfer", R"({"heldId":"h","consultId":"k"})"), "fail  x \n");
  EXPECT_EQ(fx.call("answer", R"({"callId":"c1"})"), "fail chiamata sconosciuta");
  EXPECT_EQ(fx.call("hangup", R"({"callId":"c1"})"), "ok null");
  EXPECT_EQ(fx.call("reject", R"({"callId":"c2"})"), "ok null");
  // Hanging up and rejecting use the same engine command; a rejection adds the SIP status 486 so
  // that the caller hears busy.
  EXPECT_EQ(fx.received("hangup"), (std::vector<std::string>{"c1", "c2 scode=486 reason=Busy"}));
}

TEST(Calls, DtmfIsCheckedBeforeItIsSent) {
  CallsFixture fx;
  fx.start();
  // Several tones may go in one command. Besides digits, the star, the hash and the capitals A to
  // D are accepted.
  for (const char* ok : {"1", "*", "#", "ABCD", "123#"})
    EXPECT_EQ(fx.call("send_dtmf", std::string(R"({"callId":"c","digits":")") + ok + "\"}"),
              "ok null")
        << ok;
  // The refused ones sit next to the rule: a small letter, the letter after D, spaces and an empty
  // text.
  for (const char* bad : {"a", "E", " 1", "", "1 2"})
    EXPECT_EQ(fx.call("send_dtmf", std::string(R"({"callId":"c","digits":")") + bad + "\"}"),
              "fail Tono DTMF non valido")
        << bad;
  // The complete list is compared, so a refused tone that still reached the engine would show.
  EXPECT_EQ(fx.received("nvdtmf"),
            (std::vector<std::string>{"c 1", "c *", "c #", "c ABCD", "c 123#"}));
}

TEST(Calls, TransferAndDeflectUseTheAccountOfTheCall) {
  CallsFixture fx;
  AppFixture::script(
      R"({"commands":{"nvdeflect":[[{"reply":{"ok":true,"data":""}}],[{"reply":{"ok":false,"data":"non squilla "}}]]}})");
  fx.start();
  // The engine names the account in other letter case; its domain is used all the same.
  events::on_engine_event(
      *fx.app,
      json::Value::parse(
          R"({"event":true,"class":"call","type":"CALL_INCOMING","id":"c1","direction":"incoming","peeruri":"sip:9@x","accountaor":"SIP:201@pbx.example"})"));
  EXPECT_EQ(fx.call("transfer", R"({"callId":"c1","target":"333"})"), "ok null");
  // The domain comes from the stored account, hence "Pbx.Example" and not the small letters of the
  // event.
  EXPECT_EQ(fx.received("nvblind").back(), "c1 sip:333@Pbx.Example");
  EXPECT_EQ(fx.call("transfer", R"({"callId":"unknown","target":"333"})"), "ok null");
  // For a call that is not known the default account A supplies the domain; the transfer is sent
  // and not refused.
  EXPECT_EQ(fx.received("nvblind").back(), "unknown sip:333@sip.example");
  // Only the start is compared, as the reason for refusing the address is of no interest here.
  EXPECT_EQ(fx.call("transfer", R"({"callId":"c1","target":"a b"})").substr(0, 5), "fail ");

  EXPECT_EQ(fx.call("deflect", R"({"callId":"c1","target":" 444"})"), "ok null");
  EXPECT_EQ(fx.received("nvdeflect").back(), "c1 sip:444@Pbx.Example");
  // The history keeps the target as typed, with its space, while the address sent to the engine is
  // trimmed.
  EXPECT_EQ(fx.state->history.lock()->active.at("c1").record.forwarded_to, " 444");
  // A refused deflection takes the mark away again and passes the text on unchanged.
  EXPECT_EQ(fx.call("deflect", R"({"callId":"c1","target":"555"})"), "fail non squilla ");
  EXPECT_FALSE(fx.state->history.lock()->active.at("c1").record.forwarded_to.has_value());
}

TEST(Calls, AutomaticForwardingDeflectsAndAnnounces) {
  CallsFixture fx;
  fx.start();
  // Set in memory only; the event handler has to look at the current setting when the call
  // arrives.
  fx.state->forward.set({true, "3331234567"});
  events::on_engine_event(
      *fx.app,
      json::Value::parse(
          R"({"event":true,"class":"call","type":"CALL_INCOMING","id":"c7","direction":"incoming","peeruri":"sip:9@x","accountaor":"sip:mario@sip.example"})"));
  // The deflection does not have to be finished when the handler returns, so the test waits for
  // the event. ASSERT keeps the next check from indexing an empty list.
  ASSERT_TRUE(eventually([&] { return !fx.shell.events_named("call-forwarded").empty(); }));
  EXPECT_EQ(json::dump(fx.shell.events_named("call-forwarded")[0].payload),
            R"({"id":"c7","target":"3331234567"})");
  EXPECT_EQ(fx.received("nvdeflect").back(), "c7 sip:3331234567@sip.example");
  // A call that is forwarded must not also raise a notification, as it no longer rings here.
  for (const auto& c : fx.shell.calls()) EXPECT_FALSE(c.starts_with("notify:")) << c;
}

TEST(Calls, RedirectsAreFollowedOnlyForASingleAddress) {
  CallsFixture fx;
  fx.start();
  // Builds the event with `param` as the engine gives it, a status code, a comma and the new
  // target. A null `aor` leaves the account out altogether instead of sending it empty.
  const auto redirect = [&](const std::string& direction, const std::string& param,
                            const char* aor) {
    json::Value ev = {{"event", true}, {"class", "call"},        {"type", "CALL_REDIRECT"},
                      {"id", "r"},     {"direction", direction}, {"param", param}};
    if (aor) ev["accountaor"] = aor;
    events::on_engine_event(*fx.app, ev);
  };
  redirect("outgoing", "302,sip:777@sip.example", "sip:mario@sip.example");
  ASSERT_TRUE(eventually([&] { return !fx.received("nvdial").empty(); }));
  EXPECT_EQ(fx.received("nvdial").back(), "sip:mario@sip.example sip:777@sip.example");
  redirect("outgoing", "302, 888 ", nullptr);  // no account: the plain dial
  ASSERT_TRUE(eventually([&] { return !fx.received("dial").empty(); }));
  EXPECT_EQ(fx.received("dial").back(), "888");
  // Not followed: an incoming call, no comma, an empty target, several words, a bad address.
  redirect("incoming", "302,sip:1@x", "sip:mario@sip.example");
  redirect("outgoing", "302 sip:1@x", "sip:mario@sip.example");
  redirect("outgoing", "302,   ", "sip:mario@sip.example");
  redirect("outgoing", "302,sip:1@x sip:2@y", "sip:mario@sip.example");
  redirect("outgoing", "302,<sip:1@x>;q=1", "sip:mario@sip.example");
  // That nothing is sent cannot be waited for, so the test gives a wrongly followed redirect time
  // to arrive. The counts must still be the one dial of each kind from above.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fx.received("nvdial").size(), 1u);
  EXPECT_EQ(fx.received("dial").size(), 1u);
}

TEST(Calls, ForwardingSettings) {
  CallsFixture fx;
  EXPECT_EQ(fx.call("get_forwarding"), R"(ok {"enabled":false,"target":""})");
  EXPECT_EQ(fx.call("set_forwarding", R"({"settings":{"enabled":true,"target":"   "}})"),
            "fail Inserisci un numero");
  // Accepted with its spaces and read back with them: trimming serves the check and the dialling,
  // not what is stored.
  EXPECT_EQ(fx.call("set_forwarding", R"({"settings":{"enabled":true,"target":" 201 "}})"),
            "ok null");
  EXPECT_EQ(fx.call("get_forwarding"), R"(ok {"enabled":true,"target":" 201 "})");
  EXPECT_EQ(*fsutil::read_file(fx.dir.path() / "forward.json"),
            "{\n  \"enabled\": true,\n  \"target\": \" 201 \"\n}");
  // An empty target is refused only when forwarding is switched on.
  EXPECT_EQ(fx.call("set_forwarding", R"({"settings":{"enabled":false,"target":""}})"), "ok null");
  // Only disabled accounts: nothing could carry the forwarded calls.
  fx.accounts({entry("C", "off", false)});
  // The array form of the settings is read as well, since the refusal is about the accounts and
  // not the format.
  EXPECT_EQ(fx.call("set_forwarding", R"({"settings":[true,"201"]})"),
            "fail Nessun account configurato");
  // A refused change leaves the setting of the last accepted one.
  EXPECT_EQ(fx.call("get_forwarding"), R"(ok {"enabled":false,"target":""})");
}

}  // namespace

TEST(Calls, ASlowNotificationServiceHoldsBackNoReply) {
  CallsFixture fx;
  AppFixture::script(R"({"commands":{
    "nvversion":[{"reply":{"ok":true,"data":"2"}}],
    "ring":[{"send":{"event":true,"class":"call","type":"CALL_INCOMING","id":"c9",
                     "direction":"incoming","peeruri":"sip:9@x","accountaor":"sip:mario@sip.example"}},
            {"reply":{"ok":true,"data":""}}]}})");
  fx.start();
  // The desktop's notification service answers only when the test lets it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  fx.shell.while_notifying = [released] { released.wait(); };

  // The engine announces a call, then replies; the page answers the call at once.
  const auto t0 = std::chrono::steady_clock::now();
  // The engine sends the call's event before its reply. If the notification were shown on the
  // thread that reads the engine, this reply would be stuck behind it.
  EXPECT_TRUE(fx.state->run("ring"));
  EXPECT_EQ(fx.call("answer", R"({"callId":"c9"})"), "ok null");
  // The limit only has to tell a prompt reply from a blocked one, so it is generous for a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  // Proves that the notification was still held while both commands were answered.
  EXPECT_TRUE(fx.shell.calls().empty());

  release.set_value();
  // Once released the notification must still arrive: it was delayed, not dropped, even though the
  // call has been answered meanwhile.
  EXPECT_TRUE(eventually([&] {
    const auto calls = fx.shell.calls();
    return !calls.empty() && calls.front() == "notify:Chiamata in arrivo su mario|sip:9@x";
  }));
}
