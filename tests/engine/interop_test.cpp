// The engine against far ends nobody here wrote, through kamailio at its defaults (its
// registrar grants GRUUs): Debian's baresip for what a user does, sipp for the answers a PBX
// gives.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "core/base/fs.hpp"
#include "support/baresip.hpp"
#include "support/engine_process.hpp"
#include "support/kamailio.hpp"
#include "support/kamailio_suite.hpp"
#include "support/ports.hpp"
#include "support/pulse.hpp"
#include "support/sipp.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

using namespace test_support;
using namespace std::chrono_literals;

bool type_is(const json::Value& ev, const std::string& type) { return text_of(ev, "type") == type; }

class Interop : public test_support::KamailioSuite {
 protected:
  static void SetUpTestSuite() {
    start_kamailio({{"alice", "pw-alice"},
                    {"far", "pw-far"},
                    {"carol", "pw-carol"},
                    {"pbxphone", "pw-pbxphone"}});
  }

  std::unique_ptr<EngineProcess> engine(const std::string& user, EngineOptions o = {}) {
    o.name = user;
    auto e = EngineProcess::start(o);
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
};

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

// An engine without a sound device sends silence: far ends that wait for packets (to play a
// last tone, a PBX that ends calls without media) get RTP all the same.
TEST_F(Interop, CallsWithoutASoundDeviceSendSilence) {
  auto e = engine("alice");
  int media = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(media, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(media, reinterpret_cast<sockaddr*>(&a), &len);
  auto reg = Sipp::start({"register.xml", kam_->domain(), "pbxphone", {}});
  ASSERT_EQ(reg->wait(10s), 0) << reg->log();
  auto pbx = Sipp::start({"answer_media_at.xml",
                          kam_->domain(),
                          "pbxphone",
                          {std::to_string(ntohs(a.sin_port))},
                          reg->port()});
  auto dial = e->ctl().command("nvdial", kam_->aor("alice") + " " + kam_->aor("pbxphone"));
  ASSERT_TRUE(dial.ok) << dial.data;
  ASSERT_TRUE(e->ctl().wait_type("CALL_ESTABLISHED", dial.data)) << pbx->log();
  // A second of it: some fifty packets of G.711 (STUN and RTCP do not count).
  int rtp = 0;
  const auto until = std::chrono::steady_clock::now() + 1s;
  for (auto now = std::chrono::steady_clock::now(); now < until;
       now = std::chrono::steady_clock::now()) {
    pollfd p{media, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
    unsigned char pkt[2048];
    ssize_t n = ::recv(media, pkt, sizeof pkt, 0);
    if (n >= 12 && (pkt[0] & 0xc0) == 0x80 && ((pkt[1] & 0x7f) == 0 || (pkt[1] & 0x7f) == 8)) ++rtp;
  }
  ::close(media);
  EXPECT_GE(rtp, 25) << e->log();
  EXPECT_TRUE(e->ctl().command("hangup", dial.data).ok);
  EXPECT_EQ(pbx->wait(15s), 0) << pbx->log();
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

// Keys pressed quickly, each its own command: every tone is accepted at once and the far end
// hears them all, in order (liblinphone refuses a sequence while the last one is going out).
// The engine has a sound device, as a user's has: without one it sends no sound after the
// tones, and baresip's jitter buffer keeps the last tone to itself.
TEST_F(Interop, TonesPressedQuicklyAllReachTheFarEndInOrder) {
  auto pulse = PulseAudio::start();
  ASSERT_TRUE(pulse) << pulse.error();
  ASSERT_TRUE((*pulse)->add_devices(1));
  auto e = engine("alice", {.env = {{"PULSE_SERVER", (*pulse)->server()}},
                            .audio_source = "nvaec,pulse/Mic_1",
                            .audio_player = "nvaec,pulse/Spk_1"});
  auto b = far();
  Talk t = call_far(*e, *b, *kam_, true);
  ASSERT_FALSE(HasFailure());
  const std::string keys = "1#2*3390A5";
  for (char key : keys) {
    auto r = e->ctl().command("nvdtmf", t.ours + " " + key);
    EXPECT_TRUE(r.ok) << key << ": " << r.data;
    std::this_thread::sleep_for(50ms);
  }
  // More than anyone types ahead is refused, and what was queued goes on.
  auto flood = e->ctl().command("nvdtmf", t.ours + " " + std::string(300, '1'));
  EXPECT_FALSE(flood.ok);
  EXPECT_EQ(flood.data, "troppi toni DTMF in attesa");
  auto heard = [&] {
    std::string h;
    for (const auto& ev : b->ctl().events())
      if (type_is(ev, "CALL_DTMF_START")) h += text_of(ev, "param");
    return h;
  };
  EXPECT_TRUE(eventually([&] { return heard().size() >= keys.size(); }, 10s)) << heard();
  EXPECT_EQ(heard(), keys) << e->log();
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

// A consulted transfer of a far end that routes by the Refer-To itself: the Refer-To must keep
// the port of the PBX's domain (kamailio's is not 5060), or the far end calls nobody.
TEST_F(Interop, ConsultedTransferKeepsThePbxPort) {
  auto e = engine("alice");
  auto c = engine("carol");
  auto b = far();
  Talk t = call_far(*e, *b, *kam_, true);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(e->ctl().command("nvhold", t.ours + " on").ok);
  auto consult = e->ctl().command("nvdial", kam_->aor("alice") + " " + kam_->aor("carol"));
  ASSERT_TRUE(consult.ok);
  auto inc = c->ctl().wait_type("CALL_INCOMING");
  ASSERT_TRUE(inc);
  ASSERT_TRUE(c->ctl().command("accept", text_of(*inc, "id")).ok);
  ASSERT_TRUE(e->ctl().wait_type("CALL_ESTABLISHED", consult.data));
  c->ctl().clear_events();
  auto x = e->ctl().command("nvxfer", t.ours + " " + consult.data);
  ASSERT_TRUE(x.ok) << x.data;
  EXPECT_EQ(x.data, "attended");
  // (This baresip cuts the Replaces it is given at its first ";", so what it then sends is no
  // replacement; the Refer-To it follows is the point.)
  const std::string followed = "transferring call";
  EXPECT_TRUE(eventually([&] { return b->log().find(followed) != std::string::npos; })) << b->log();
  const std::string log = b->log();
  const std::string line =
      log.substr(log.find(followed), log.find('\n', log.find(followed)) - log.find(followed));
  EXPECT_NE(line.find("<" + kam_->aor("carol") + "?Replaces="), std::string::npos) << line;
  // Its failure to call comes back with the status of its last NOTIFY.
  auto failed = e->ctl().wait_type("TRANSFER_FAILED", t.ours);
  ASSERT_TRUE(failed) << e->log();
  EXPECT_EQ(text_of(*failed, "param"), "500 Call Error");
}

// A PBX's phone that transfers the engine's call hears how the transfer went, and the last
// NOTIFY ends the subscription, after a success and after a failure alike.
TEST_F(Interop, TransfersFromAPbxEndTheirSubscription) {
  auto e = engine("alice");
  auto c = engine("carol");
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "to carol, who answers" : "to nobody");
    e->ctl().clear_events();
    const std::string target = kam_->aor(answered ? "carol" : "nobody");
    auto pbx = Sipp::start({"refer_from_pbx.xml", kam_->domain(), "alice", {target}});
    auto inc = e->ctl().wait_type("CALL_INCOMING");
    ASSERT_TRUE(inc) << pbx->log();
    ASSERT_TRUE(e->ctl().command("accept", text_of(*inc, "id")).ok);
    EXPECT_TRUE(e->ctl().wait_type("CALL_TRANSFER", text_of(*inc, "id"))) << pbx->log() << e->log();
    if (answered) {
      auto to_carol = c->ctl().wait_type("CALL_INCOMING");
      ASSERT_TRUE(to_carol) << e->log();
      ASSERT_TRUE(c->ctl().command("accept", text_of(*to_carol, "id")).ok);
    }
    EXPECT_EQ(pbx->wait(15s), 0) << pbx->log() << e->log();
    EXPECT_TRUE(e->ctl().command("nvversion").received);
  }
}

// A far end the engine transfers tells how the transfer went as twinkle does (a sipfrag of a
// start line and an empty line): a success ends the engine's call, a failure is reported
// with the far end's status and leaves the call as it was.
TEST_F(Interop, TransfersReportedAsTwinkleDoes) {
  auto e = engine("alice");
  auto reg = Sipp::start({"register.xml", kam_->domain(), "pbxphone", {}});
  ASSERT_EQ(reg->wait(10s), 0) << reg->log();
  for (const std::string final : {"200 OK", "500 Call Error"}) {
    SCOPED_TRACE(final);
    e->ctl().clear_events();
    auto pbx = Sipp::start({"transferee.xml", kam_->domain(), "pbxphone", {final}, reg->port()});
    auto dial = e->ctl().command("nvdial", kam_->aor("alice") + " " + kam_->aor("pbxphone"));
    ASSERT_TRUE(dial.ok) << dial.data;
    ASSERT_TRUE(e->ctl().wait_type("CALL_ESTABLISHED", dial.data)) << pbx->log();
    ASSERT_TRUE(e->ctl().command("nvblind", dial.data + " " + kam_->aor("carol")).ok);
    if (final == "200 OK") {
      EXPECT_TRUE(e->ctl().wait_type("CALL_CLOSED", dial.data)) << e->log();
    } else {
      auto failed = e->ctl().wait_type("TRANSFER_FAILED", dial.data);
      ASSERT_TRUE(failed) << e->log();
      EXPECT_EQ(text_of(*failed, "param"), final);
      EXPECT_FALSE(e->ctl().wait_type("CALL_CLOSED", dial.data, 300ms));
      EXPECT_TRUE(e->ctl().command("hangup", dial.data).ok);
    }
    EXPECT_EQ(pbx->wait(15s), 0) << pbx->log();
  }
}

// The answers a PBX gives to the engine's calls, from sipp registered at kamailio.
TEST_F(Interop, AnswersToTheEnginesCalls) {
  struct Case {
    const char* scenario;
    std::vector<std::string> events;  // of the engine's call, in this order
    std::string closed;               // the start of CALL_CLOSED's param; "" the engine hangs up
    std::string field0 = "-";         // the scenario's [field0]
  };
  const std::vector<Case> cases = {
      {"answer_early.xml", {"CALL_RINGING", "CALL_PROGRESS", "CALL_ESTABLISHED"}, ""},
      {"busy.xml", {}, "486"},
      {"decline.xml", {}, "603"},
      {"redirect.xml", {"CALL_RINGING", "CALL_REDIRECT"}, "302 Moved Temporarily"},
      {"g729_only.xml", {"CALL_RINGING"}, "488 Not Acceptable Here"},
      {"reinvite_hold.xml", {"CALL_ESTABLISHED", "CALL_HOLD"}, ""},
      // A SIP-I gateway's answer: SDP beside ISUP in a multipart body.
      {"answer_multipart.xml", {"CALL_RINGING", "CALL_ESTABLISHED"}, "", "application/sdp"},
      {"answer_multipart.xml",
       {"CALL_RINGING"},
       "488 Not Acceptable Here",
       "application/x-unknown"},
  };
  auto e = engine("alice");
  auto c = engine("carol");
  // One registration, one port: every scenario's sipp answers there in turn (a contact per
  // scenario would have kamailio fork each call to the ones gone before).
  auto reg = Sipp::start({"register.xml", kam_->domain(), "pbxphone", {}});
  ASSERT_EQ(reg->wait(10s), 0) << reg->log();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.scenario);
    auto pbx = Sipp::start(
        {k.scenario, kam_->domain(), "pbxphone", {k.field0, kam_->aor("carol")}, reg->port()});
    e->ctl().clear_events();
    c->ctl().clear_events();
    auto dial = e->ctl().command("nvdial", kam_->aor("alice") + " " + kam_->aor("pbxphone"));
    ASSERT_TRUE(dial.ok) << dial.data;
    for (const auto& type : k.events)
      EXPECT_TRUE(e->ctl().wait_type(type, dial.data)) << type << "\n" << pbx->log();
    if (k.closed.empty()) {
      EXPECT_FALSE(e->ctl().wait_type("CALL_CLOSED", dial.data, 300ms));
      EXPECT_TRUE(e->ctl().command("hangup", dial.data).ok);
    } else {
      auto closed = e->ctl().wait_type("CALL_CLOSED", dial.data);
      ASSERT_TRUE(closed) << e->log();
      EXPECT_TRUE(text_of(*closed, "param").starts_with(k.closed)) << text_of(*closed, "param");
    }
    EXPECT_TRUE(e->ctl().command("nvversion").received) << k.scenario << e->log();
    EXPECT_EQ(pbx->wait(15s), 0) << pbx->log();
    const bool answered = k.closed.empty();
    for (const auto& ev : e->ctl().events()) {
      if (text_of(ev, "id") != dial.data) continue;
      if (!answered) {
        EXPECT_NE(text_of(ev, "type"), "CALL_ESTABLISHED");
      }
      if (text_of(ev, "type") == "CALL_REDIRECT") {
        EXPECT_EQ(text_of(ev, "param"), "302," + kam_->aor("carol"));
      }
    }
  }
  // The redirect's target rang for nobody: the program places that call, liblinphone did not.
  EXPECT_FALSE(c->ctl().wait_type("CALL_INCOMING", "", 500ms));
}

// A SIP-I gateway's answers reach an engine whose account goes over TCP on its connection to
// kamailio: the SDP part beside ISUP is taken, an answer without one ends the call.
TEST_F(Interop, MultipartAnswersOverTcp) {
  auto e = EngineProcess::start({.name = "alice"});
  ASSERT_EQ(e->error, "");
  ASSERT_TRUE(register_user(*e, *kam_, "alice", "pw-alice", "tcp")) << e->log();
  auto reg = Sipp::start({"register.xml", kam_->domain(), "pbxphone", {}});
  ASSERT_EQ(reg->wait(10s), 0) << reg->log();
  for (const std::string part : {"application/sdp", "application/x-unknown"}) {
    SCOPED_TRACE(part);
    e->ctl().clear_events();
    auto pbx =
        Sipp::start({"answer_multipart.xml", kam_->domain(), "pbxphone", {part}, reg->port()});
    auto dial = e->ctl().command("nvdial", kam_->aor("alice") + " " + kam_->aor("pbxphone"));
    ASSERT_TRUE(dial.ok) << dial.data;
    if (part == "application/sdp") {
      EXPECT_TRUE(e->ctl().wait_type("CALL_ESTABLISHED", dial.data)) << pbx->log() << e->log();
      EXPECT_TRUE(e->ctl().command("hangup", dial.data).ok);
    } else {
      auto closed = e->ctl().wait_type("CALL_CLOSED", dial.data);
      ASSERT_TRUE(closed) << pbx->log() << e->log();
      EXPECT_EQ(text_of(*closed, "param"), "488 Not Acceptable Here");
    }
    EXPECT_EQ(pbx->wait(15s), 0) << pbx->log();
    EXPECT_TRUE(e->ctl().command("nvversion").received) << e->log();
  }
}

// An extension whose dialogs a PBX lists with the calls of the day that ended: the ones in
// progress decide its state, however many ended before them (kamailio's presence server
// passes the published document on whole).
TEST_F(Interop, ExtensionStateAmongManyEndedCalls) {
  auto e = engine("alice");
  const std::string watched = kam_->aor("carol");
  ASSERT_TRUE(e->ctl().command("nvwatch", watched).ok);
  auto state_is = [&](const std::string& state) {
    return e->ctl().wait_event([&](const json::Value& ev) {
      return type_is(ev, "EXT_STATE") && text_of(ev, "uri") == watched &&
             text_of(ev, "state") == state;
    });
  };
  ASSERT_TRUE(state_is("free")) << e->log();
  auto pbx = Sipp::start({"publish_dialogs.xml", kam_->domain(), "carol", {}});
  EXPECT_EQ(pbx->wait(10s), 0) << pbx->log();
  EXPECT_TRUE(state_is("busy")) << e->log();
}

// Calls from sipp through kamailio: cancelled while ringing, without an offer, and requiring
// an extension the engine refuses.
TEST_F(Interop, CallsFromAPbx) {
  auto e = engine("alice");
  {
    SCOPED_TRACE("cancelled");
    auto pbx = Sipp::start({"cancel.xml", kam_->domain(), "alice", {}});
    auto inc = e->ctl().wait_type("CALL_INCOMING");
    ASSERT_TRUE(inc) << pbx->log();
    EXPECT_EQ(text_of(*inc, "accountaor"), kam_->aor("alice"));
    EXPECT_TRUE(e->ctl().wait_type("CALL_CLOSED", text_of(*inc, "id")));
    EXPECT_EQ(pbx->wait(15s), 0) << pbx->log();
  }
  {
    SCOPED_TRACE("late offer");
    e->ctl().clear_events();
    auto pbx = Sipp::start({"late_offer.xml", kam_->domain(), "alice", {}});
    auto inc = e->ctl().wait_type("CALL_INCOMING");
    ASSERT_TRUE(inc) << pbx->log();
    const std::string id = text_of(*inc, "id");
    EXPECT_TRUE(e->ctl().command("accept", id).ok);
    EXPECT_TRUE(e->ctl().wait_type("CALL_ESTABLISHED", id)) << pbx->log() << e->log();
    EXPECT_TRUE(e->ctl().wait_type("CALL_CLOSED", id));
    EXPECT_EQ(pbx->wait(15s), 0) << pbx->log();
  }
  {
    SCOPED_TRACE("100rel required");
    e->ctl().clear_events();
    auto pbx = Sipp::start({"require_100rel.xml", kam_->domain(), "alice", {}});
    EXPECT_EQ(pbx->wait(15s), 0) << pbx->log();
    EXPECT_FALSE(e->ctl().wait_type("CALL_INCOMING", "", 300ms));
  }
}

// A request over TCP is answered on its connection, whatever port its Via names (a phone
// behind NAT names its own): the far end listens nowhere else.
TEST(InteropDirect, AnswersComeBackOnTheRequestsConnection) {
  auto e = EngineProcess::start({.name = "alice"});
  ASSERT_EQ(e->error, "");
  const std::string elsewhere = std::to_string(free_port());
  auto phone = Sipp::start({"options_via_elsewhere.xml",
                            "127.0.0.1:" + std::to_string(e->sip_port()),
                            "alice",
                            {elsewhere},
                            0,
                            "t1"});
  EXPECT_EQ(phone->wait(10s), 0) << phone->log() << e->log();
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
  })) << b->ctl().close_reason()
      << "\n"
      << e->log() << b->log();
  b->ctl().command("accept");
  auto est = e->ctl().wait_event([&](const json::Value& ev) {
    return text_of(ev, "id") == dial.data &&
           (type_is(ev, "CALL_ESTABLISHED") || type_is(ev, "CALL_CLOSED"));
  });
  ASSERT_TRUE(est) << e->log();
  EXPECT_EQ(text_of(*est, "type"), "CALL_ESTABLISHED") << text_of(*est, "param");
}

}  // namespace
