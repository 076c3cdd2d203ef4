// The engine program against a real kamailio: control link, registration and basic calls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/base/json.hpp"
#include "support/engine_process.hpp"
#include "support/heap_watch.hpp"
#include "support/kamailio.hpp"
#include "support/kamailio_suite.hpp"
#include "support/ports.hpp"

namespace {

using namespace test_support;
using namespace std::chrono_literals;

class EngineCalls : public test_support::KamailioSuite {
 protected:
  static void SetUpTestSuite() {
    start_kamailio(
        {{"alice", "alice-secret-1"}, {"bob", "bob-secret-2"}, {"carol", "carol-secret-3"}});
  }
  // A failed start fails each test (a failure in SetUpTestSuite would only skip them).

  // An engine with one account registered at kamailio.
  std::unique_ptr<EngineProcess> registered(const std::string& user, const std::string& password) {
    auto e = EngineProcess::start({.name = user});
    EXPECT_EQ(e->error, "");
    EXPECT_TRUE(register_user(*e, *kam_, user, password)) << e->log();
    return e;
  }
};

TEST_F(EngineCalls, CallThroughRegistrarIsAnsweredAndHungUp) {
  auto a = registered("alice", "alice-secret-1");
  auto b = registered("bob", "bob-secret-2");

  auto dial = a->ctl().command("nvdial", kam_->aor("alice") + " " + kam_->aor("bob"));
  ASSERT_TRUE(dial.ok) << dial.data;
  std::string a_id = dial.data;
  auto out = a->ctl().wait_type("CALL_OUTGOING", a_id);
  ASSERT_TRUE(out);
  EXPECT_EQ(text_of(*out, "direction"), "outgoing");
  EXPECT_EQ(text_of(*out, "accountaor"), kam_->aor("alice"));

  auto inc = b->ctl().wait_type("CALL_INCOMING");
  ASSERT_TRUE(inc) << b->log();
  std::string b_id = text_of(*inc, "id");
  EXPECT_FALSE(b_id.empty());
  EXPECT_EQ(b_id.find(' '), std::string::npos);
  EXPECT_EQ(text_of(*inc, "direction"), "incoming");
  EXPECT_EQ(text_of(*inc, "accountaor"), kam_->aor("bob"));
  EXPECT_EQ(text_of(*inc, "peeruri").rfind("sip:alice@127.0.0.1", 0), 0u)
      << text_of(*inc, "peeruri");
  EXPECT_EQ(text_of(*inc, "peerdisplayname"), "Test");
  // The engine never answers by itself.
  EXPECT_FALSE(b->ctl().wait_type("CALL_ESTABLISHED", b_id, 300ms));

  auto acc = b->ctl().command("accept", b_id);
  ASSERT_TRUE(acc.ok) << acc.data;
  EXPECT_TRUE(b->ctl().wait_type("CALL_ESTABLISHED", b_id));
  EXPECT_TRUE(a->ctl().wait_type("CALL_ESTABLISHED", a_id));

  auto hang = a->ctl().command("hangup", a_id);
  ASSERT_TRUE(hang.ok) << hang.data;
  EXPECT_TRUE(a->ctl().wait_type("CALL_CLOSED", a_id));
  EXPECT_TRUE(b->ctl().wait_type("CALL_CLOSED", b_id)) << b->log();
  // A closed call is gone: commands on it are refused.
  auto again = a->ctl().command("hangup", a_id);
  EXPECT_FALSE(again.ok);

  // The passwords went to kamailio, never into the log or a file of the engine directory.
  for (auto* e : {a.get(), b.get()}) {
    std::string log = e->log();
    EXPECT_EQ(log.find("alice-secret-1"), std::string::npos);
    EXPECT_EQ(log.find("bob-secret-2"), std::string::npos);
    EXPECT_EQ(log.find("Authorization"), std::string::npos);
    EXPECT_EQ(log.find(e->key()), std::string::npos);
    for (const auto& f : std::filesystem::recursive_directory_iterator(e->dir())) {
      if (!f.is_regular_file()) continue;
      std::ifstream in(f.path(), std::ios::binary);
      std::string content((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(content.find("secret-"), std::string::npos) << f.path();
    }
  }
}

// A calls B with `command` and `params`, B answers, A hangs up, both see the call closed.
bool one_call(EngineProcess& a, EngineProcess& b, const std::string& command,
              const std::string& params) {
  a.ctl().clear_events();
  b.ctl().clear_events();
  auto dial = a.ctl().command(command, params);
  if (!dial.ok) return false;
  auto inc = b.ctl().wait_type("CALL_INCOMING");
  if (!inc || !b.ctl().command("accept", text_of(*inc, "id")).ok) return false;
  if (!a.ctl().wait_type("CALL_ESTABLISHED", dial.data)) return false;
  if (!a.ctl().command("hangup", dial.data).ok) return false;
  return a.ctl().wait_type("CALL_CLOSED", dial.data) &&
         b.ctl().wait_type("CALL_CLOSED", text_of(*inc, "id"));
}

// Nothing of a finished call stays in the engine, called directly or through the registrar:
// liblinphone kept each call's log in memory, some 4 kB a call for as long as the engine ran.
TEST_F(EngineCalls, NothingOfAFinishedCallStays) {
  constexpr int kWarmUp = 10, kCalls = 200;
  constexpr long kMostPerCall = 1024;  // bytes: a call's log was 4 kB
  // What a call leaves for a while (its SIP transactions) goes within 32 s of its end.
  constexpr auto kTransactionsGo = 35s;
  HeapWatch heap;
  auto watched = [&](const std::string& name) {
    return EngineProcess::start({.name = name, .env = heap.env(name)});
  };
  struct Pair {
    std::string what;
    std::unique_ptr<EngineProcess> a, b;
    std::function<bool()> call;
    long a0 = 0, b0 = 0;
    int failed_at = -1;
    // The calls, on a thread of their own: the pairs run side by side.
    std::thread run(int count) {
      return std::thread([this, count] {
        for (int i = 0; i < count && failed_at < 0; ++i)
          if (!call()) failed_at = i;
      });
    }
  };
  Pair direct{"direct", watched("direct-a"), watched("direct-b")};
  Pair via{"registrar", watched("registrar-a"), watched("registrar-b")};
  for (Pair* p : {&direct, &via}) ASSERT_EQ(p->a->error + p->b->error, "") << p->what;
  ASSERT_TRUE(register_user(*via.a, *kam_, "alice", "alice-secret-1"));
  ASSERT_TRUE(register_user(*via.b, *kam_, "bob", "bob-secret-2"));
  direct.call = [&] { return one_call(*direct.a, *direct.b, "dial", direct.b->uri("b")); };
  via.call = [&] {
    return one_call(*via.a, *via.b, "nvdial", kam_->aor("alice") + " " + kam_->aor("bob"));
  };
  auto calls = [&](int count) {
    std::thread t1 = direct.run(count), t2 = via.run(count);
    t1.join();
    t2.join();
    for (Pair* p : {&direct, &via})
      EXPECT_EQ(p->failed_at, -1) << p->what << ": a call failed\n" << p->a->log();
    std::this_thread::sleep_for(kTransactionsGo);
  };

  calls(kWarmUp);
  ASSERT_FALSE(HasFailure());
  for (Pair* p : {&direct, &via}) {
    auto a0 = heap.in_use(p->a->pid(), p->what + "-a");
    auto b0 = heap.in_use(p->b->pid(), p->what + "-b");
    ASSERT_TRUE(a0 && b0) << p->what << ": no heap profile";
    p->a0 = *a0;
    p->b0 = *b0;
  }
  calls(kCalls);
  ASSERT_FALSE(HasFailure());
  for (Pair* p : {&direct, &via}) {
    auto a1 = heap.in_use(p->a->pid(), p->what + "-a");
    auto b1 = heap.in_use(p->b->pid(), p->what + "-b");
    ASSERT_TRUE(a1 && b1) << p->what << ": no heap profile";
    EXPECT_LE((*a1 - p->a0) / kCalls, kMostPerCall) << p->what << ": bytes a call, caller";
    EXPECT_LE((*b1 - p->b0) / kCalls, kMostPerCall) << p->what << ": bytes a call, callee";
  }
}

TEST_F(EngineCalls, RejectedCallClosesWith486AtTheCaller) {
  auto a = registered("alice", "alice-secret-1");
  auto c = registered("carol", "carol-secret-3");
  auto dial = a->ctl().command("nvdial", kam_->aor("alice") + " " + kam_->aor("carol"));
  ASSERT_TRUE(dial.ok) << dial.data;
  auto inc = c->ctl().wait_type("CALL_INCOMING");
  ASSERT_TRUE(inc);
  auto rej = c->ctl().command("hangup", text_of(*inc, "id") + " scode=486 reason=Busy");
  ASSERT_TRUE(rej.ok) << rej.data;
  auto closed = a->ctl().wait_type("CALL_CLOSED", dial.data);
  ASSERT_TRUE(closed);
  EXPECT_EQ(text_of(*closed, "param").rfind("486", 0), 0u) << text_of(*closed, "param");
  EXPECT_TRUE(c->ctl().wait_type("CALL_CLOSED", text_of(*inc, "id")));
}

TEST_F(EngineCalls, WrongPasswordFailsTheRegistration) {
  auto e = EngineProcess::start({.name = "wrong"});
  ASSERT_EQ(e->error, "");
  ASSERT_TRUE(e->add_account(kam_->aor("alice"), "not-the-password").ok);
  auto ev = e->ctl().wait_event([](const json::Value& ev) {
    return text_of(ev, "class") == "register" && text_of(ev, "type") != "REGISTERING";
  });
  ASSERT_TRUE(ev) << e->log();
  EXPECT_EQ(text_of(*ev, "type"), "REGISTER_FAIL");
  EXPECT_EQ(text_of(*ev, "accountaor"), kam_->aor("alice"));
  EXPECT_FALSE(text_of(*ev, "param").empty());
  EXPECT_EQ(e->log().find("not-the-password"), std::string::npos);
}

TEST_F(EngineCalls, AccountWithoutRegistrationNeverRegistersAndCanBeRemoved) {
  auto e = EngineProcess::start({.name = "noreg"});
  ASSERT_EQ(e->error, "");
  ASSERT_TRUE(e->add_account(kam_->aor("bob"), "bob-secret-2", 0).ok);
  EXPECT_FALSE(e->ctl().wait_event(
      [](const json::Value& ev) { return text_of(ev, "class") == "register"; }, 500ms));
  // The same address twice is refused; after removal it can be added again.
  EXPECT_FALSE(e->add_account(kam_->aor("bob"), "x", 0).ok);
  EXPECT_TRUE(e->ctl().command("uadel", kam_->aor("bob")).ok);
  EXPECT_FALSE(e->ctl().command("uadel", kam_->aor("bob")).ok);
  EXPECT_TRUE(e->add_account(kam_->aor("bob"), "bob-secret-2", 0).ok);
  EXPECT_TRUE(e->ctl().command("uadelall").ok);
  EXPECT_FALSE(e->ctl().command("nvdial", kam_->aor("bob") + " " + kam_->aor("alice")).ok);
}

// The program changes an account by removing it and adding it again, also to mend a password.
TEST_F(EngineCalls, AccountAddedAgainRegistersAgain) {
  auto e = EngineProcess::start({.name = "readd"});
  ASSERT_EQ(e->error, "");
  ASSERT_TRUE(e->add_account(kam_->aor("carol"), "wrong-first").ok);
  ASSERT_TRUE(e->ctl().wait_type("REGISTER_FAIL"));
  for (int round = 0; round < 2; ++round) {
    e->ctl().clear_events();
    ASSERT_TRUE(e->ctl().command("uadel", kam_->aor("carol")).ok);
    ASSERT_TRUE(register_user(*e, *kam_, "carol", "carol-secret-3")) << "round " << round << "\n"
                                                                     << e->log();
  }
}

TEST_F(EngineCalls, RemovedAccountUnregisters) {
  auto a = registered("alice", "alice-secret-1");
  a->ctl().clear_events();
  ASSERT_TRUE(a->ctl().command("uadel", kam_->aor("alice")).ok);
  auto ev = a->ctl().wait_type("UNREGISTERING");
  ASSERT_TRUE(ev);
  EXPECT_EQ(text_of(*ev, "accountaor"), kam_->aor("alice"));
  EXPECT_EQ(text_of(*ev, "class"), "register");
}

// --- The control link ------------------------------------------------------------------------

TEST(EngineControl, VersionAndQuit) {
  auto e = EngineProcess::start({});
  ASSERT_EQ(e->error, "");
  auto v = e->ctl().command("nvversion");
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(v.data, "2");
  EXPECT_TRUE(e->ctl().command("quit").ok);
  EXPECT_EQ(e->wait_exit(5s), 0);
}

TEST(EngineControl, AHandedOverConnectionLeavesNothingToConnectTo) {
  auto e = EngineProcess::start({});
  ASSERT_EQ(e->error, "");
  // The engine listens for SIP (over TCP too) and on nothing else.
  for (std::uint16_t port : listening_ports(e->pid())) EXPECT_EQ(port, e->sip_port());
  EXPECT_EQ(e->ctl().command("nvversion").data, "2");
}

TEST(EngineControl, ListensItselfWithoutAHandedOverSocket) {
  auto e = EngineProcess::start({.pass_fd = false});
  ASSERT_EQ(e->error, "");
  EXPECT_EQ(e->ctl().command("nvversion").data, "2");
  EXPECT_FALSE(ControlClient::connect(e->control_port(), 300ms));
}

TEST(EngineControl, RefusesToListenBeyondLoopback) {
  auto e = EngineProcess::start({.authenticate = false,
                                 .pass_fd = false,
                                 .listen = "0.0.0.0:" + std::to_string(free_port())});
  auto st = e->wait_exit(5s);
  ASSERT_TRUE(st);
  EXPECT_NE(*st, 0);
  EXPECT_NE(e->log().find("loopback"), std::string::npos) << e->log();
}

TEST(EngineControl, WrongKeyEndsTheEngine) {
  auto e = EngineProcess::start({.authenticate = false});
  auto r = e->ctl().command("auth", std::string(64, '0'));
  EXPECT_TRUE(r.received);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(e->ctl().wait_closed(5s));
  auto st = e->wait_exit(5s);
  ASSERT_TRUE(st);
  EXPECT_NE(*st, 0);
}

TEST(EngineControl, CommandBeforeAuthEndsTheEngine) {
  auto e = EngineProcess::start({.authenticate = false});
  auto r = e->ctl().command("nvversion");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.data, "2");
  EXPECT_TRUE(e->ctl().wait_closed(5s));
  EXPECT_TRUE(e->wait_exit(5s));
}

TEST(EngineControl, LateAuthEndsTheEngine) {
  auto e = EngineProcess::start({.authenticate = false, .auth_timeout_ms = 400});
  EXPECT_TRUE(e->ctl().wait_closed(5s));
  auto st = e->wait_exit(5s);
  ASSERT_TRUE(st);
  EXPECT_NE(*st, 0);
  auto r = e->ctl().command("auth", e->key(), 500ms);
  EXPECT_FALSE(r.ok);
}

TEST(EngineControl, ClosedConnectionEndsTheEngine) {
  auto e = EngineProcess::start({});
  ASSERT_EQ(e->error, "");
  // A malformed frame ends the connection from the engine's side, and the engine with it.
  e->ctl().send_raw("12x:");
  EXPECT_TRUE(e->ctl().wait_closed(5s));
  EXPECT_EQ(e->wait_exit(5s), 0);
}

// A program that stops reading: the engine gives up on what it cannot write and ends as when
// the connection closes, rather than hold its SIP thread for ever.
TEST(EngineControl, AProgramThatStopsReadingEndsTheEngine) {
  auto e = EngineProcess::start({});
  ASSERT_EQ(e->error, "");
  e->ctl().stop_reading();
  // Each refusal repeats the unknown name: a few of them fill every buffer on the way.
  const std::string name(60000, 'x');
  for (int i = 0; i < 40; ++i)
    e->ctl().send_raw(netstring::encode(
        json::dump(json::Ordered{{"command", name}, {"token", "t" + std::to_string(i)}})));
  const auto st = e->wait_exit(20s);
  ASSERT_TRUE(st) << "the engine still runs";
  EXPECT_EQ(*st, 0);
  EXPECT_NE(e->log().find("control: the program took nothing"), std::string::npos) << e->log();
}

// A target longer than any address is refused before liblinphone's parser sees it: that
// parser would hold the engine's one thread for 29 s on 16,000 characters.
TEST(EngineControl, RefusesTargetsLongerThanAnyAddress) {
  auto e = EngineProcess::start({});
  ASSERT_EQ(e->error, "");
  ASSERT_TRUE(e->add_account("sip:alice@127.0.0.1:9", "", 0).ok);
  const std::string huge = "sip:" + std::string(16000, '1') + "@127.0.0.1";
  const std::string refusal = "URI troppo lungo: 16014 byte (al massimo 256)";
  for (const auto& [name, params] : std::vector<std::pair<std::string, std::string>>{
           {"dial", huge},
           {"nvdial", "sip:alice@127.0.0.1:9 " + huge},
           {"nvwatch", huge},
           {"nvblind", "nosuchcall " + huge},
       }) {
    auto r = e->ctl().command(name, params, 5s);
    ASSERT_TRUE(r.received) << name;
    EXPECT_FALSE(r.ok) << name;
    if (name != "nvblind") {
      EXPECT_EQ(r.data, refusal) << name;
    }
  }
  // One of 256 bytes is an address like any other.
  auto ok = e->ctl().command("dial", "sip:" + std::string(240, '1') + "@127.0.0.1:9");
  EXPECT_TRUE(ok.ok) << ok.data;
}

// Every malformed parameter form gets a refusal with a text, and the engine lives on.
TEST(EngineControl, MalformedCommandsAreRefused) {
  auto e = EngineProcess::start({});
  ASSERT_EQ(e->error, "");
  struct Case {
    const char* command;
    std::optional<std::string> params;
  };
  const std::vector<Case> cases = {
      {"nosuchcommand", std::nullopt},
      {"", std::nullopt},
      {"auth", "again"},
      {"nvua", std::nullopt},
      {"nvua", "not json"},
      {"nvua", R"({"password":"x"})"},
      {"nvua", R"({"line":5,"password":"x"})"},
      {"nvua", R"({"line":"<sip:a@b>","password":7})"},
      {"nvua", R"({"line":"","password":""})"},
      {"nvua", R"({"line":"sip:a@b;regint=0","password":""})"},
      {"nvua", R"({"line":"<http://a@b>","password":""})"},
      {"nvua", R"({"line":"<sip:nodomain>","password":""})"},
      {"nvua", R"({"line":"<sip:a@b>;regint=x","password":""})"},
      {"nvua", R"({"line":"<sip:a@b>;mediaenc=zrtp9","password":""})"},
      {"nvua", R"({"line":"<sip:a@b>;answermode=maybe","password":""})"},
      {"nvua", R"({"line":"<sip:a@b;transport=sctp>","password":""})"},
      {"nvua", R"({"line":"\"open <sip:a@b>","password":""})"},
      {"nvua", R"({"line":"<sip:a@b>;outbound=\"sip:p","password":""})"},
      // Account addresses that would add header lines to a REGISTER or send it elsewhere.
      {"nvua", R"({"line":"<sip:a@pbx.test?X-Evil=1>","password":""})"},
      {"nvua", R"({"line":"<sip:a@pbx.test%0d%0aX-Evil:%201>","password":""})"},
      {"nvua", R"({"line":"<sip:a%0d%0aX-Evil:%201@pbx.test>","password":""})"},
      {"nvua", R"({"line":"<sip:a@pbx.test>;outbound=\"sip:proxy.test;maddr=127.0.0.2\"","password":""})"},
      {"nvua", R"({"line":"<sip:a@pbx.test>;outbound=\"sip:proxy.test?X-Evil=1\"","password":""})"},
      {"uadel", std::nullopt},
      {"uadel", "sip:nobody@example.invalid"},
      {"uadel", "sip:a@b extra"},
      {"nvdial", std::nullopt},
      {"nvdial", "sip:unknown@example.invalid sip:x@y"},
      {"nvdial", "onlyoneword"},
      {"dial", std::nullopt},
      {"dial", "not-a-uri"},
      {"dial", "sip:a@b sip:c@d"},
      {"accept", std::nullopt},
      {"accept", "nosuchcall"},
      {"hangup", std::nullopt},
      {"hangup", "nosuchcall"},
      {"hangup", "nosuchcall scode=abc reason=Busy"},
      {"hangup", "id scode=200 reason=OK"},
      {"hangup", "id reason=Busy"},
      {"hangup", "id bogus=1"},
      {"nvhold", "nosuchcall on"},
      {"nvhold", "nosuchcall maybe"},
      {"nvhold", "nosuchcall"},
      {"nvhold", std::nullopt},
      {"nvmute", "nosuchcall off"},
      {"nvmute", "nosuchcall ON"},
      {"nvmute", "a b c"},
      {"nvdtmf", "nosuchcall 123"},
      {"nvdtmf", "nosuchcall 12a"},
      {"nvdtmf", "nosuchcall E"},
      {"nvdtmf", "nosuchcall"},
      {"nvblind", "nosuchcall sip:x@y"},
      {"nvblind", "nosuchcall"},
      {"nvxfer", "one two"},
      {"nvxfer", "one"},
      {"nvdeflect", "nosuchcall sip:x@y"},
      {"nvdeflect", "nosuchcall"},
      {"nvmohfile", std::nullopt},
      {"nvmohfile", "../config"},
      {"nvmohfile", "sub/moh.wav"},
      {"nvmohfile", "..\\moh.wav"},
      {"nvmohfile", "missing.wav"},
      {"nvmohfile", "config"},
      {"nvwatch", std::nullopt},
      {"nvwatch", "not-an-address"},
      {"nvwatch", "sip:200@pbx.example sip:bad address"},
      {"nvwatch", "*"},
      {"nvunwatch", std::nullopt},
      {"nvunwatch", "garbage"},
      {"ausrc", std::nullopt},
      {"ausrc", "nvaec,"},
      {"ausrc", "nvaec,nosuchdriver/default"},
      {"auplay", "nvaec,gain:pulse/No such device"},
      {"auplay", "bad driver!,default"},
      {"nvvolume", std::nullopt},
      {"nvvolume", "loud"},
      {"nvvolume", "401"},
      {"nvvolume", "-5"},
      {"nvvolume", "1e2"},
  };
  for (const auto& c : cases) {
    auto r = e->ctl().command(c.command, c.params);
    std::string label = std::string(c.command) + " «" + c.params.value_or("(none)") + "»";
    EXPECT_TRUE(r.received) << label;
    EXPECT_FALSE(r.ok) << label;
    EXPECT_FALSE(r.data.empty()) << label;
  }
  // A payload that is not JSON is refused too, and the connection stays.
  e->ctl().send_raw(netstring::encode("not json"));
  EXPECT_EQ(e->ctl().command("nvversion").data, "2");
  EXPECT_FALSE(e->ctl().closed());
}

}  // namespace

// Hold, tones and transfers need a call in progress: on a call that only rings, at either end,
// the engine refuses them and carries on (it once overflowed its stack here).
TEST_F(EngineCalls, RingingCallRefusesHoldTonesAndTransfers) {
  auto a = registered("alice", "alice-secret-1");
  auto b = registered("bob", "bob-secret-2");
  auto c = registered("carol", "carol-secret-3");
  // Alice calls Bob and Carol, Carol calls Bob: all three ring, so each end under test has a
  // second call to name as the consultation of an attended transfer.
  auto ring = [&](EngineProcess& from, const std::string& user, EngineProcess& to,
                  const std::string& callee) {
    auto dial = from.ctl().command("nvdial", kam_->aor(user) + " " + kam_->aor(callee));
    EXPECT_TRUE(dial.ok) << dial.data;
    auto inc = to.ctl().wait_event([&](const json::Value& ev) {
      return text_of(ev, "type") == "CALL_INCOMING" &&
             text_of(ev, "peeruri").starts_with("sip:" + user + "@");
    });
    EXPECT_TRUE(inc) << to.log();
    EXPECT_TRUE(from.ctl().wait_type("CALL_RINGING", dial.data)) << from.log();
    return std::pair{dial.data, inc ? text_of(*inc, "id") : std::string()};
  };
  const auto [a_to_b, b_from_a] = ring(*a, "alice", *b, "bob");
  const auto [a_to_c, c_from_a] = ring(*a, "alice", *c, "carol");
  const auto [c_to_b, b_from_c] = ring(*c, "carol", *b, "bob");
  ASSERT_FALSE(HasFailure());

  struct Side {
    const char* name;
    EngineProcess* engine;
    std::string id, other;
  };
  for (const Side& side :
       {Side{"caller", a.get(), a_to_b, a_to_c}, Side{"callee", b.get(), b_from_a, b_from_c}}) {
    const std::string refusal = "la chiamata non è in corso: " + side.id;
    const std::vector<std::pair<std::string, std::string>> commands = {
        {"nvhold", side.id + " on"},
        {"nvdtmf", side.id + " 5"},
        {"nvblind", side.id + " " + kam_->aor("carol")},
        {"nvxfer", side.id + " " + side.other},
    };
    for (const auto& [name, params] : commands) {
      auto r = side.engine->ctl().command(name, params);
      ASSERT_TRUE(r.received) << side.name << " " << name << ": no answer\n" << side.engine->log();
      EXPECT_FALSE(r.ok) << side.name << " " << name;
      EXPECT_EQ(r.data, refusal) << side.name << " " << name;
    }
    EXPECT_FALSE(side.engine->ctl().closed()) << side.name;
  }
  // The engines carry on: Bob answers Alice, and the call is torn down normally.
  ASSERT_TRUE(b->ctl().command("accept", b_from_a).ok);
  EXPECT_TRUE(a->ctl().wait_type("CALL_ESTABLISHED", a_to_b));
  ASSERT_TRUE(a->ctl().command("hangup", a_to_b).ok);
  EXPECT_TRUE(b->ctl().wait_type("CALL_CLOSED", b_from_a));
  (void)c_from_a;
  (void)c_to_b;
}
