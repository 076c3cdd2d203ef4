// Engine events in, page events and state out: filters, enrichment, registrations,
// extension states, the stop of the engine, the history and the incoming-call notice.
#include "core/app/calls/events.hpp"

#include "core/app/app_state.hpp"
#include "core/base/fs.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/command_fixture.hpp"
#include "support/wait.hpp"

namespace {

using test_support::CommandFixture;

// Adds two enabled lines, two contacts and a counter for resync requests to the command fixture.
// Events go in as JSON text through on(), and page() gives back what the page received.
struct EventsFixture : CommandFixture {
  int resyncs = 0;
  EventsFixture() {
    // The hook captures this, so the counter belongs to this fixture object, which has to stay
    // where it was built.
    state->resync_extensions = [this] { ++resyncs; };
    // Two lines: the notice names the line only when more than one is enabled.
    const auto entry = [](const char* id, const char* user, const char* label) {
      return json::Value{{"id", id},
                         {"label", label},
                         {"enabled", true},
                         {"managed", false},
                         {"display_name", ""},
                         {"username", user},
                         {"auth_user", nullptr},
                         {"domain", "pbx.example"},
                         {"transport", "udp"},
                         {"outbound_proxy", nullptr},
                         {"regint", 300},
                         {"srtp", "off"},
                         {"pbx", true}};
    };
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(fsutil::replace_file(
        state->accounts_path,
        json::dump(
            json::Value{{"list", {entry("a", "Mario", "Ufficio"), entry("b", "201", "Casa")}},
                        {"default", "a"}})));
    // Both contacts hold the same number, once as +39 333 1234567 and once as 3331234567. A lookup
    // therefore has to choose, and the tests rely on the stored order for that.
    state->contacts.set(contacts::ContactStore(
        state->data_dir / "contacts.json",
        {{.id = "c1",
          .name = "Anna Bianchi",
          .company = "Acme",
          .phones = {{"Cellulare", "+39 333 1234567"}}},
         {.id = "c2", .name = "Anna Seconda", .company = "", .phones = {{"Casa", "3331234567"}}}}));
  }
  void on(const std::string& ev) { events::on_engine_event(*app, json::Value::parse(ev)); }
  // Gives each event as its name, a space and the dumped payload, in the order sent, so one
  // comparison checks names, contents and order together.
  std::vector<std::string> page() {
    std::vector<std::string> out;
    for (const auto& e : shell.events()) out.push_back(e.name + " " + json::dump(e.payload));
    return out;
  }
};

TEST(Events, DroppedTypesLeaveNoTrace) {
  for (const char* type : {"VU_TX_REPORT", "CALL_SDP", "CALL_RTCP", "MODULE"}) {
    EventsFixture fx;
    // The event carries a call id and an account address, so an event that was not dropped could
    // leave an entry in call_accounts as well as reach the page.
    fx.on(
        std::string(
            R"({"event":true,"class":"call","id":"c1","accountaor":"sip:Mario@pbx.example","type":")") +
        type + "\"}");
    EXPECT_TRUE(fx.shell.events().empty()) << type;
    EXPECT_TRUE(fx.state->call_accounts.get().empty()) << type;
  }
  // The counterpart: a type that is unknown but not on the dropped list reaches the page
  // unchanged, even with an unfamiliar class.
  EventsFixture fx;
  fx.on(R"({"event":true,"class":"x","type":"AB"})");
  EXPECT_EQ(fx.page(),
            (std::vector<std::string>{R"(sip-event {"class":"x","event":true,"type":"AB"})"}));
}

TEST(Events, CallEventsAreNamedAndMapped) {
  EventsFixture fx;
  // Both contacts hold the number; the first in stored order names the caller. The line is
  // found although the address differs in letter case.
  fx.on(
      R"({"event":true,"class":"call","type":"CALL_RINGING","id":"c1","peeruri":"sip:+393331234567@pbx.example","accountaor":"sip:mario@PBX.example"})");
  // This is a copy of the payload, reassigned below once the second event has been sent.
  auto ev = fx.shell.events().back().payload;
  EXPECT_EQ(ev["contact"], "Anna Bianchi");
  EXPECT_EQ(ev["company"], "Acme");
  EXPECT_EQ(ev["line"], "Ufficio");
  // The map keeps the address exactly as the event wrote it; letter case is ignored only when the
  // line is looked up.
  EXPECT_EQ(fx.state->call_accounts.get().at("c1"), "sip:mario@PBX.example");
  // No match: neither key; an unknown account: no line.
  fx.on(
      R"({"event":true,"class":"call","type":"CALL_PROGRESS","id":"c2","peeruri":"sip:999@x","accountaor":"sip:nobody@x"})");
  ev = fx.shell.events().back().payload;
  EXPECT_FALSE(ev.contains("contact"));
  EXPECT_FALSE(ev.contains("company"));
  EXPECT_FALSE(ev.contains("line"));
  // The close removes the call from the map.
  fx.on(
      R"({"event":true,"class":"call","type":"CALL_CLOSED","id":"c1","accountaor":"sip:mario@pbx.example"})");
  // The entry is removed by call id: the closing event spells the address differently from the
  // ringing one, and the entry goes all the same.
  EXPECT_FALSE(fx.state->call_accounts.get().contains("c1"));
}

TEST(Events, RegistrationsAndTheirResync) {
  // Either sign is enough for an event to count as a registration: class "register" with an
  // unknown type, or a REGISTER_ type under another class. The three events below cover both.
  EventsFixture fx;
  fx.on(
      R"({"event":true,"class":"register","type":"REGISTERING","accountaor":"sip:Mario@Pbx.Example","param":"x"})");
  fx.on(
      R"({"event":true,"class":"other","type":"REGISTER_FAIL","accountaor":"sip:201@pbx.example","param":"401 Unauthorized"})");
  fx.on(R"({"event":true,"class":"register","type":"SOMETHING","accountaor":"sip:a@b"})");
  auto table = fx.state->registrations.get();
  // The key is the address in lower case, whatever the event wrote, so later events for the same
  // account replace this entry instead of adding another.
  EXPECT_EQ(json::dump(table.at("sip:mario@pbx.example")), R"({"param":"x","type":"REGISTERING"})");
  EXPECT_EQ(json::dump(table.at("sip:201@pbx.example")),
            R"({"param":"401 Unauthorized","type":"REGISTER_FAIL"})");
  // The event had no param, and the entry stores an explicit null for it.
  EXPECT_EQ(json::dump(table.at("sip:a@b")), R"({"param":null,"type":"SOMETHING"})");
  // None of the three types so far was REGISTER_OK, the one that asks for a resync.
  EXPECT_EQ(fx.resyncs, 0);
  // REGISTER_OK without an account changes no entry but still re-synchronises the watch.
  fx.on(R"({"event":true,"class":"register","type":"REGISTER_OK"})");
  EXPECT_EQ(fx.state->registrations.get().size(), 3u);
  EXPECT_EQ(fx.resyncs, 1);
  // Recording a registration does not consume the event: all four, including the one without an
  // account, also went on to the page.
  EXPECT_EQ(fx.shell.events_named("sip-event").size(), 4u);
}

TEST(Events, ExtensionStatesOfWatchedAddressesOnly) {
  EventsFixture fx;
  // The watch maps an address to the extension number, and that number is what the page gets in
  // place of the address.
  fx.state->ext_watch.lock()->watched["sip:201@pbx.example"] = "201";
  fx.on(
      R"({"event":true,"class":"other","type":"EXT_STATE","uri":"sip:201@pbx.example","state":"ringing"})");
  fx.on(R"({"event":true,"type":"EXT_STATE","uri":"sip:202@pbx.example","state":"busy"})");
  fx.on(R"({"event":true,"type":"EXT_STATE","uri":"SIP:201@pbx.example","state":"busy"})");
  // Of the three events only the first matches. The second address is not watched, and the third
  // differs in the case of "SIP", so this lookup compares addresses exactly, unlike the one for
  // lines.
  EXPECT_EQ(fx.page(),
            (std::vector<std::string>{R"(ext-state {"number":"201","state":"ringing"})"}));
  fx.on(R"({"event":true,"type":"EXT_STATE","uri":"sip:201@pbx.example"})");
  // A watched address reported without a state is stored as "unknown", so an earlier "ringing"
  // does not linger.
  EXPECT_EQ(fx.state->ext_watch.get().states.at("201"), "unknown");
  // Extension events reach the page solely as ext-state; no copy goes out as sip-event.
  EXPECT_EQ(fx.shell.events_named("sip-event").size(), 0u);
}

TEST(Events, HistoryRecordsTheCallAndAnnouncesIt) {
  EventsFixture fx;
  fx.state->forward.set({false, ""});
  // Only this first event carries the direction and the peer. The next two give just the id, so
  // the call in progress has to be remembered between events.
  fx.on(
      R"({"event":true,"class":"call","type":"CALL_OUTGOING","id":"c9","direction":"outgoing","peeruri":"sip:3331234567@pbx.example","accountaor":"sip:mario@pbx.example"})");
  fx.on(R"({"event":true,"class":"call","type":"CALL_ESTABLISHED","id":"c9"})");
  fx.on(R"({"event":true,"class":"call","type":"CALL_CLOSED","id":"c9","param":"200 OK"})");
  // Three events, one announcement: the page is told when the call is written to the history, not
  // at every step.
  EXPECT_EQ(fx.shell.events_named("history-updated").size(), 1u);
  // The lock is held to the end of the test, so no further events should be sent after this point.
  auto h = fx.state->history.lock();
  // ASSERT stops the test here if the list is empty, before records[0] is read.
  ASSERT_EQ(h->records.size(), 1u);
  EXPECT_TRUE(h->records[0].answered);
  EXPECT_EQ(h->records[0].end_reason, "200 OK");
  EXPECT_TRUE(std::filesystem::exists(fx.dir.path() / "history.json"));
}

TEST(Events, EngineStoppedClearsTheEngineStateAndClosesCallsInProgress) {
  EventsFixture fx;
  fx.state->engine_status.set({{"type", "ENGINE_READY"}});
  fx.state->registrations.lock()->insert_or_assign("sip:mario@pbx.example",
                                                   json::Value{{"type", "REGISTER_OK"}});
  fx.on(
      R"({"event":true,"class":"call","type":"CALL_INCOMING","id":"c1","direction":"incoming","peeruri":"sip:9@x","accountaor":"sip:mario@pbx.example"})");
  fx.on(R"({"event":true,"class":"call","type":"CALL_ESTABLISHED","id":"c1"})");
  // Makes sure there is something to clear; otherwise the empty map checked after the stop would
  // prove nothing.
  ASSERT_FALSE(fx.state->call_accounts.get().empty());
  // Drops the events of the call itself, so page() below shows what the stop alone sent.
  fx.shell.clear();
  fx.on(R"({"class":"engine","event":true,"type":"ENGINE_STOPPED"})");
  EXPECT_EQ(json::dump(fx.state->engine_status.get()), R"({"type":"ENGINE_STOPPED"})");
  EXPECT_TRUE(fx.state->registrations.get().empty());
  EXPECT_TRUE(fx.state->call_accounts.get().empty());
  // The call whose engine is gone is not lost: it is closed into the history.
  EXPECT_EQ(fx.page(),
            (std::vector<std::string>{
                "history-updated null",
                R"(sip-event {"class":"engine","event":true,"type":"ENGINE_STOPPED"})"}));
  auto h = fx.state->history.lock();
  EXPECT_TRUE(h->active.empty());
  ASSERT_EQ(h->records.size(), 1u);
  // No CALL_CLOSED ever came for this call, so the reason is supplied by the stop, while the
  // answered flag comes from the earlier CALL_ESTABLISHED.
  EXPECT_EQ(h->records[0].end_reason, "Motore telefonico fermato");
  EXPECT_TRUE(h->records[0].answered);
}

TEST(Events, FailedStartKeepsItsReasonOverTheStop) {
  EventsFixture fx;
  // The stop that follows a failed start must not overwrite the status, or the page would lose the
  // text that explains the failure.
  fx.state->engine_status.set(
      {{"type", "ENGINE_FAILED"}, {"param", "autenticazione con il motore SIP non riuscita"}});
  fx.on(R"({"class":"engine","event":true,"type":"ENGINE_STOPPED"})");
  EXPECT_EQ(fx.state->engine_status.get()["type"], "ENGINE_FAILED");
}

TEST(Events, IncomingCallNotice) {
  struct Case {
    const char* name;
    const char* event;
    // As the rows show, the first flag keeps the window always on top and the second brings it to
    // the front on a call.
    WindowPrefs prefs;
    bool focused;
    // The complete list of shell calls in order; an extra or missing call fails the row.
    std::vector<std::string> calls;
  };
  // The caller's text falls back from contact to display name to uri to "Numero sconosciuto", and
  // an empty display name counts as missing. Coming to the front switches on_top on and off again,
  // which raises the window without pinning it; a window kept on top skips that pair, since the
  // final "off" would undo the setting. Attention is asked for only without focus: critical if the
  // window was brought forward, informational if not.
  const Case cases[] = {
      {"contact wins, line named",
       R"({"contact":"Anna","peerdisplayname":"A.","peeruri":"sip:1@x","line":"Casa"})",
       {false, true, CloseTo::Taskbar},
       false,
       {"notify:Chiamata in arrivo su Casa|Anna", "unminimize", "show", "focus", "on_top:true",
        "on_top:false", "attention:critical"}},
      {"display name, focused",
       R"({"peerdisplayname":"Luca","peeruri":"sip:1@x"})",
       {false, true, CloseTo::Taskbar},
       true,
       {"notify:Chiamata in arrivo|Luca", "unminimize", "show", "focus", "on_top:true",
        "on_top:false"}},
      {"empty display name gives the uri, kept on top",
       R"({"peerdisplayname":"","peeruri":"sip:1@x"})",
       {true, true, CloseTo::Taskbar},
       true,
       {"notify:Chiamata in arrivo|sip:1@x", "unminimize", "show", "focus"}},
      {"no uri at all, not to the front",
       R"({})",
       {false, false, CloseTo::Taskbar},
       false,
       {"notify:Chiamata in arrivo|Numero sconosciuto", "attention:informational"}},
  };
  for (const auto& c : cases) {
    EventsFixture fx;
    fx.state->window.set(c.prefs);
    fx.shell.focused = c.focused;
    // Called directly and not through on_engine_event, so contact and line are exactly what the
    // row supplies and no lookup adds to them.
    events::incoming_call_notice(*fx.app, json::Value::parse(c.event));
    EXPECT_EQ(fx.shell.calls(), c.calls) << c.name;
  }
  // One enabled line: the title never names it.
  EventsFixture one;
  // Replaces the fixture's two lines with an empty list. The event still names "Casa", and the
  // title has to leave it out.
  ASSERT_TRUE(fsutil::replace_file(one.state->accounts_path, R"({"list":[],"default":null})"));
  events::incoming_call_notice(*one.app, json::Value::parse(R"({"line":"Casa","peeruri":"x"})"));
  EXPECT_EQ(one.shell.calls().front(), "notify:Chiamata in arrivo|x");
  // No window: the notification only.
  EventsFixture nowin;
  // With no window there is nothing to raise and nothing to ask attention for, so those calls must
  // not be made at all.
  nowin.shell.window_exists = false;
  events::incoming_call_notice(*nowin.app, json::Value::parse(R"({"peeruri":"x"})"));
  EXPECT_EQ(nowin.shell.calls(), (std::vector<std::string>{"notify:Chiamata in arrivo|x"}));
}

TEST(Events, ForwardingReplacesTheNotice) {
  EventsFixture fx;
  const char* incoming =
      R"({"event":true,"class":"call","type":"CALL_INCOMING","id":"c1","direction":"incoming","peeruri":"sip:9@x"})";
  fx.state->forward.set({true, ""});  // on, but no target: rings as usual
  fx.on(incoming);
  // The notice may arrive after on() has returned, so the test polls for it before reading
  // front(), which needs a non-empty list.
  ASSERT_TRUE(test_support::eventually([&] { return !fx.shell.calls().empty(); }));
  EXPECT_EQ(fx.shell.calls().front(), "notify:Chiamata in arrivo|sip:9@x");
  // Clears calls and events alike, so the checks below count only what the second incoming event
  // causes.
  fx.shell.clear();
  fx.state->forward.set({true, "333"});
  fx.on(incoming);
  EXPECT_TRUE(fx.shell.calls().empty());
  // Forwarding replaces the notice alone; the page still receives the incoming call event.
  EXPECT_EQ(fx.shell.events_named("sip-event").size(), 1u);
  // The forwarding thread finds no engine and gives up; let it finish before the state goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The page hears of a forward only if it happened, and here there was no engine to carry it out.
  EXPECT_TRUE(fx.shell.events_named("call-forwarded").empty());
}

}  // namespace
