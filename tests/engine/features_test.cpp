// The engine program's call features: hold music, mute, DTMF, transfers, deflection, watches,
// audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "core/base/json.hpp"
#include "support/audio_check.hpp"
#include "support/engine_process.hpp"
#include "support/kamailio.hpp"
#include "support/kamailio_suite.hpp"
#include "support/pulse.hpp"
#include "support/wait.hpp"

namespace {

using namespace test_support;
using namespace std::chrono_literals;

// Two engines in a call: A placed it, B answered. Direct, without registrar.
struct CallPair {
  std::string a_id, b_id;
};

std::optional<CallPair> connect(EngineProcess& a, EngineProcess& b) {
  auto dial = a.ctl().command("dial", b.uri("b"));
  if (!dial.ok) return std::nullopt;
  auto inc = b.ctl().wait_type("CALL_INCOMING");
  if (!inc) return std::nullopt;
  CallPair p{dial.data, text_of(*inc, "id")};
  if (!b.ctl().command("accept", p.b_id).ok) return std::nullopt;
  if (!a.ctl().wait_type("CALL_ESTABLISHED", p.a_id) ||
      !b.ctl().wait_type("CALL_ESTABLISHED", p.b_id))
    return std::nullopt;
  return p;
}

// --- What the far end hears ------------------------------------------------------------------

class EngineAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = PulseAudio::start();
    ASSERT_TRUE(p) << p.error();
    pulse_ = std::move(*p);
    for (int n : {1, 2}) ASSERT_TRUE(pulse_->add_devices(n));
  }

  std::unique_ptr<EngineProcess> engine(int n) {
    std::string k = std::to_string(n);
    EngineOptions o;
    o.name = "audio" + k;
    o.env = {{"PULSE_SERVER", pulse_->server()}};
    o.audio_source = "pulse,Mic_" + k;
    o.audio_player = "nvaec,gain:pulse/Spk_" + k;
    return EngineProcess::start(o);
  }

  std::unique_ptr<PulseAudio> pulse_;
};

TEST_F(EngineAudio, DevicesAreListedPerDriver) {
  auto e = engine(1);
  ASSERT_EQ(e->error, "");
  auto r = e->ctl().command("nvdevices");
  ASSERT_TRUE(r.ok) << r.data;
  auto v = json::parse_value(r.data);
  ASSERT_TRUE(v) << r.data;
  ASSERT_TRUE((*v)["src"].is_array());
  ASSERT_TRUE((*v)["play"].is_array());
  auto has = [&](const char* list, const std::string& dev) {
    for (const auto& d : (*v)[list])
      if (d["driver"] == "pulse")
        for (const auto& name : d["devices"])
          if (name == dev) return true;
    return false;
  };
  EXPECT_TRUE(has("src", "default")) << r.data;
  EXPECT_TRUE(has("src", "Mic_1")) << r.data;
  EXPECT_TRUE(has("play", "Spk_1")) << r.data;
  EXPECT_FALSE(has("src", "Spk_1")) << r.data;
  // Switching to listed devices is accepted, with and without echo cancellation.
  for (auto [cmd, spec] :
       std::vector<std::pair<std::string, std::string>>{{"ausrc", "nvaec,pulse/Mic_2"},
                                                        {"ausrc", "pulse,Mic_1"},
                                                        {"auplay", "nvaec,gain:pulse/Spk_2"},
                                                        {"auplay", "nvaec,pulse/Spk_1"},
                                                        {"ausrc", "pulse,default"}}) {
    auto s = e->ctl().command(cmd, spec);
    EXPECT_TRUE(s.ok) << cmd << " " << spec << ": " << s.data;
  }
  auto vol = e->ctl().command("nvvolume", "140");
  EXPECT_TRUE(vol.ok);
  EXPECT_EQ(vol.data, "140");
  EXPECT_EQ(e->ctl().command("nvvolume", "0").data, "0");
  EXPECT_EQ(e->ctl().command("nvvolume", "400").data, "400");
}

TEST_F(EngineAudio, HoldMusicAndMuteReachTheFarEnd) {
  auto a = engine(1);
  auto b = engine(2);
  ASSERT_EQ(a->error, "");
  ASSERT_EQ(b->error, "");
  // A's hold music: two seconds of 1000 Hz in the engine directory, chosen by name; it is
  // heard past its end, since it plays in a loop.
  std::string sox = "sox -q -n -r 8000 -c 1 -b 16 " + (a->dir() / "hold.wav").string() +
                    " synth 2 sine 1000 vol 0.5";
  ASSERT_EQ(std::system(sox.c_str()), 0);
  ASSERT_TRUE(a->ctl().command("nvmohfile", "hold.wav").ok);

  auto mic = pulse_->feed_tone(1, 440);  // A's microphone
  ASSERT_TRUE(mic);
  auto far = pulse_->record(2);  // B's loudspeaker
  ASSERT_TRUE(far);
  auto call = connect(*a, *b);
  ASSERT_TRUE(call) << a->log();

  // The recorder started before the call and an idle monitor delivers late at first: the
  // first window starts well after the sound does.
  auto talk = listen(**far, 3000ms, 1000ms);
  EXPECT_GT(talk.rms, 0.05);
  EXPECT_NEAR(talk.hz, 440, 40);

  ASSERT_TRUE(a->ctl().command("nvhold", call->a_id + " on").ok);
  EXPECT_TRUE(b->ctl().wait_type("CALL_HOLD", call->b_id));
  auto held = listen(**far, 2500ms, 1000ms);
  EXPECT_GT(held.rms, 0.05);
  EXPECT_NEAR(held.hz, 1000, 60);

  ASSERT_TRUE(a->ctl().command("nvhold", call->a_id + " off").ok);
  EXPECT_TRUE(b->ctl().wait_type("CALL_RESUME", call->b_id));
  auto resumed = listen(**far, 1000ms, 1000ms);
  EXPECT_GT(resumed.rms, 0.05);
  EXPECT_NEAR(resumed.hz, 440, 40);

  ASSERT_TRUE(a->ctl().command("nvmute", call->a_id + " on").ok);
  auto muted = listen(**far, 1000ms, 1000ms);
  EXPECT_LT(muted.rms, 0.005);

  ASSERT_TRUE(a->ctl().command("nvmute", call->a_id + " off").ok);
  auto unmuted = listen(**far, 600ms, 1000ms);
  EXPECT_GT(unmuted.rms, 0.05);
  EXPECT_NEAR(unmuted.hz, 440, 40);
  mic->kill_and_wait();
}

// `span` of sound captured from now.
std::vector<std::int16_t> capture(Recording& r, std::chrono::milliseconds span) {
  auto from = r.mark();
  auto to = from + static_cast<std::size_t>(span.count()) * Recording::kRate / 1000;
  auto until = std::chrono::steady_clock::now() + span + 5s;
  while (r.mark() < to && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  return r.samples(from, to);
}

// The strongest quarter second of `sound`.
ToneInfo loudest(const std::vector<std::int16_t>& sound) {
  ToneInfo best;
  const std::size_t step = Recording::kRate / 4;
  for (std::size_t at = 0; at + step <= sound.size(); at += step) {
    auto t = analyse({sound.begin() + static_cast<std::ptrdiff_t>(at),
                      sound.begin() + static_cast<std::ptrdiff_t>(at + step)},
                     Recording::kRate);
    if (t.rms > best.rms) best = t;
  }
  return best;
}

// The stretches of tone (true) and silence of `sound` in milliseconds, in 10 ms steps, without
// the first and the last (cut by the window). A stretch under 150 ms (a dropout of a loaded
// machine, a click) counts to the ones around it.
std::vector<std::pair<bool, int>> cadence(const std::vector<std::int16_t>& sound) {
  const std::size_t block = Recording::kRate / 100;
  std::vector<std::pair<bool, int>> runs;
  for (std::size_t at = 0; at + block <= sound.size(); at += block) {
    auto t = analyse({sound.begin() + static_cast<std::ptrdiff_t>(at),
                      sound.begin() + static_cast<std::ptrdiff_t>(at + block)},
                     Recording::kRate);
    bool on = t.rms > 0.02;
    if (!runs.empty() && runs.back().first == on) runs.back().second += 10;
    else runs.emplace_back(on, 10);
  }
  std::vector<std::pair<bool, int>> merged;
  for (auto run : runs) {
    if (!merged.empty() && (merged.back().first == run.first || run.second < 150))
      merged.back().second += run.second;
    else merged.push_back(run);
  }
  if (merged.size() < 2) return {};
  return {merged.begin() + 1, merged.end() - 1};
}

// While a call rings, the callee's alert device plays the ring tone of the sound directory (a
// chime twice, then 2 s of silence) and the caller's loudspeaker the Italian ringback (425 Hz,
// 1 s on, 4 s off): each in its file's cadence, though liblinphone's player pauses 2 s between
// loops, which once made them 4 s and 6 s off.
TEST_F(EngineAudio, RingAndRingbackReachTheirDevices) {
  EngineOptions oa;
  oa.name = "caller";
  oa.env = {{"PULSE_SERVER", pulse_->server()}};
  oa.audio_source = "pulse,Mic_1";
  oa.audio_player = "nvaec,gain:pulse/Spk_1";
  oa.sounds = NUVORA_SOUNDS_DIR;
  EngineOptions ob = oa;
  ob.name = "callee";
  ob.audio_source = "pulse,Mic_2";
  ob.audio_player = "nvaec,gain:pulse/Micbus_2";  // not the alert device: the ring goes apart
  ob.audio_alert = "pulse,Spk_2";
  auto a = EngineProcess::start(oa);
  auto b = EngineProcess::start(ob);
  ASSERT_EQ(a->error + b->error, "");
  auto ringback = pulse_->record(1);
  auto ring = pulse_->record(2);
  ASSERT_TRUE(ringback && ring);
  std::this_thread::sleep_for(3s);  // an idle monitor delivers late at first

  auto dial = a->ctl().command("dial", b->uri("b"));
  ASSERT_TRUE(dial.ok) << dial.data;
  ASSERT_TRUE(b->ctl().wait_type("CALL_INCOMING"));
  ASSERT_TRUE(a->ctl().wait_type("CALL_RINGING", dial.data));
  std::vector<std::int16_t> back, bell;
  std::thread t([&] { bell = capture(**ring, 12000ms); });
  // Two whole periods and a part, so that at least one tone and one silence are whole.
  back = capture(**ringback, 12000ms);
  t.join();
  EXPECT_GT(loudest(back).rms, 0.05);
  EXPECT_NEAR(loudest(back).hz, 425, 30);
  EXPECT_GT(loudest(bell).rms, 0.05) << b->log();
  EXPECT_TRUE(a->ctl().command("hangup", dial.data).ok);

  auto runs = cadence(back);
  std::string seen;
  for (auto [on, ms] : runs) seen += (on ? " on " : " off ") + std::to_string(ms);
  EXPECT_GE(runs.size(), 2u) << seen;
  for (auto [on, ms] : runs) EXPECT_NEAR(ms, on ? 1000 : 4000, 200) << seen;

  // The ring: the short pause between its two chimes, then the long one before the next pair.
  std::string rang;
  int long_pauses = 0;
  for (auto [on, ms] : cadence(bell)) {
    rang += (on ? " on " : " off ") + std::to_string(ms);
    if (!on && ms >= 1000) {
      ++long_pauses;
      EXPECT_NEAR(ms, 2000, 200) << rang;
    }
  }
  EXPECT_GE(long_pauses, 2) << rang;
}

// The program holds calls itself: a second call leaves the first one as it is.
TEST(EngineTwoCalls, SecondCallDoesNotHoldTheFirst) {
  auto a = EngineProcess::start({.name = "a"});
  auto b = EngineProcess::start({.name = "b"});
  auto c = EngineProcess::start({.name = "c"});
  ASSERT_EQ(a->error + b->error + c->error, "");
  auto ab = connect(*a, *b);
  ASSERT_TRUE(ab);
  auto ac = connect(*a, *c);
  ASSERT_TRUE(ac);
  EXPECT_FALSE(b->ctl().wait_type("CALL_HOLD", ab->b_id, 500ms));
  // Both calls go on: each can be held and ended on its own.
  EXPECT_TRUE(a->ctl().command("nvhold", ab->a_id + " on").ok);
  EXPECT_TRUE(b->ctl().wait_type("CALL_HOLD", ab->b_id));
  EXPECT_FALSE(c->ctl().wait_type("CALL_HOLD", ac->b_id, 300ms));
  EXPECT_TRUE(a->ctl().command("hangup", ac->a_id).ok);
  EXPECT_TRUE(c->ctl().wait_type("CALL_CLOSED", ac->b_id));
  EXPECT_TRUE(a->ctl().command("nvhold", ab->a_id + " off").ok);
  EXPECT_TRUE(b->ctl().wait_type("CALL_RESUME", ab->b_id));
}

// --- Transfers, deflection and the extension watch through kamailio --------------------------

class EnginePbx : public test_support::KamailioSuite {
 protected:
  static void SetUpTestSuite() {
    start_kamailio(
        {{"alice", "pw-alice"}, {"bob", "pw-bob"}, {"carol", "pw-carol"}, {"dave", "pw-dave"}});
  }

  std::unique_ptr<EngineProcess> registered(const std::string& user) {
    auto e = EngineProcess::start({.name = user});
    EXPECT_EQ(e->error, "");
    EXPECT_TRUE(register_user(*e, *kam_, user, "pw-" + user)) << e->log();
    return e;
  }

  // `from` calls `to`'s user; `to` answers. Returns both call ids.
  std::optional<CallPair> call(EngineProcess& from, const std::string& from_user, EngineProcess& to,
                               const std::string& to_user) {
    to.ctl().clear_events();
    auto dial = from.ctl().command("nvdial", kam_->aor(from_user) + " " + kam_->aor(to_user));
    if (!dial.ok) return std::nullopt;
    auto inc = to.ctl().wait_type("CALL_INCOMING");
    if (!inc) return std::nullopt;
    CallPair p{dial.data, text_of(*inc, "id")};
    if (!to.ctl().command("accept", p.b_id).ok) return std::nullopt;
    if (!from.ctl().wait_type("CALL_ESTABLISHED", p.a_id) ||
        !to.ctl().wait_type("CALL_ESTABLISHED", p.b_id))
      return std::nullopt;
    return p;
  }

  // Alice, Bob and Carol registered; Alice called Bob, who answered and holds her.
  struct Trio {
    std::unique_ptr<EngineProcess> a, b, c;
    CallPair ab;
  };
  std::optional<Trio> held_by_bob() {
    Trio t{registered("alice"), registered("bob"), registered("carol"), {}};
    auto ab = call(*t.a, "alice", *t.b, "bob");
    if (!ab || !t.b->ctl().command("nvhold", ab->b_id + " on").ok) return std::nullopt;
    if (!t.a->ctl().wait_type("CALL_HOLD", ab->a_id)) return std::nullopt;
    t.ab = *ab;
    return t;
  }
};

TEST_F(EnginePbx, BlindTransferSendsTheCallerToTheTarget) {
  auto a = registered("alice");
  auto b = registered("bob");
  auto c = registered("carol");
  auto ab = call(*a, "alice", *b, "bob");
  ASSERT_TRUE(ab);
  ASSERT_TRUE(b->ctl().command("nvblind", ab->b_id + " " + kam_->aor("carol")).ok);
  auto referred = a->ctl().wait_type("CALL_TRANSFER", ab->a_id);
  ASSERT_TRUE(referred);
  EXPECT_NE(text_of(*referred, "param").find("carol"), std::string::npos)
      << text_of(*referred, "param");
  auto inc = c->ctl().wait_type("CALL_INCOMING");
  ASSERT_TRUE(inc) << a->log();
  EXPECT_EQ(text_of(*inc, "peeruri").rfind("sip:alice@", 0), 0u) << text_of(*inc, "peeruri");
  ASSERT_TRUE(c->ctl().command("accept", text_of(*inc, "id")).ok);
  EXPECT_TRUE(c->ctl().wait_type("CALL_ESTABLISHED", text_of(*inc, "id")));
  EXPECT_TRUE(b->ctl().wait_type("CALL_CLOSED", ab->b_id));
}

TEST_F(EnginePbx, AttendedTransferJoinsHeldCallerAndConsultedParty) {
  auto t = held_by_bob();
  ASSERT_TRUE(t);
  auto& [a, b, c, ab] = *t;
  auto bc = call(*b, "bob", *c, "carol");
  ASSERT_TRUE(bc);
  c->ctl().clear_events();
  auto x = b->ctl().command("nvxfer", ab.b_id + " " + bc->a_id);
  ASSERT_TRUE(x.ok) << x.data;
  EXPECT_NE(x.data, "blind");
  // Carol now talks with Alice on a new call that replaced Bob's.
  auto joined = c->ctl().wait_event([](const json::Value& ev) {
    return text_of(ev, "type") == "CALL_ESTABLISHED" &&
           text_of(ev, "peeruri").rfind("sip:alice@", 0) == 0;
  });
  EXPECT_TRUE(joined) << c->log();
  EXPECT_TRUE(b->ctl().wait_type("CALL_CLOSED", ab.b_id));
  EXPECT_TRUE(b->ctl().wait_type("CALL_CLOSED", bc->a_id));
}

TEST_F(EnginePbx, TransferToUnansweredConsultationCompletesBlind) {
  auto t = held_by_bob();
  ASSERT_TRUE(t);
  auto& [a, b, c, ab] = *t;
  auto consult = b->ctl().command("nvdial", kam_->aor("bob") + " " + kam_->aor("carol"));
  ASSERT_TRUE(consult.ok);
  auto ringing = c->ctl().wait_type("CALL_INCOMING");
  ASSERT_TRUE(ringing);
  c->ctl().clear_events();
  auto x = b->ctl().command("nvxfer", ab.b_id + " " + consult.data);
  ASSERT_TRUE(x.ok) << x.data;
  EXPECT_EQ(x.data, "blind");
  auto inc = c->ctl().wait_event([](const json::Value& ev) {
    return text_of(ev, "type") == "CALL_INCOMING" &&
           text_of(ev, "peeruri").rfind("sip:alice@", 0) == 0;
  });
  EXPECT_TRUE(inc) << c->log();
}

TEST_F(EnginePbx, BlindTransferToNobodyFails) {
  auto a = registered("alice");
  auto b = registered("bob");
  auto ab = call(*a, "alice", *b, "bob");
  ASSERT_TRUE(ab);
  ASSERT_TRUE(b->ctl().command("nvblind", ab->b_id + " " + kam_->aor("nobody")).ok);
  EXPECT_TRUE(b->ctl().wait_type("TRANSFER_FAILED", ab->b_id)) << a->log() << b->log();
}

TEST_F(EnginePbx, DeflectionRedirectsTheCaller) {
  auto a = registered("alice");
  auto b = registered("bob");
  auto dial = a->ctl().command("nvdial", kam_->aor("alice") + " " + kam_->aor("bob"));
  ASSERT_TRUE(dial.ok);
  auto inc = b->ctl().wait_type("CALL_INCOMING");
  ASSERT_TRUE(inc);
  // Only a ringing incoming call can be deflected.
  EXPECT_FALSE(a->ctl().command("nvdeflect", dial.data + " " + kam_->aor("carol")).ok);
  ASSERT_TRUE(b->ctl().command("nvdeflect", text_of(*inc, "id") + " " + kam_->aor("carol")).ok);
  auto redirect = a->ctl().wait_type("CALL_REDIRECT", dial.data);
  ASSERT_TRUE(redirect) << a->log();
  std::string param = text_of(*redirect, "param");
  EXPECT_EQ(param.rfind("302,", 0), 0u) << param;
  EXPECT_NE(param.find("carol"), std::string::npos) << param;
  EXPECT_EQ(text_of(*redirect, "direction"), "outgoing");
  EXPECT_TRUE(a->ctl().wait_type("CALL_CLOSED", dial.data));
  EXPECT_TRUE(b->ctl().wait_type("CALL_CLOSED", text_of(*inc, "id")));
}

TEST_F(EnginePbx, WatchedExtensionGoesRingingBusyFree) {
  auto w = registered("dave");
  auto a = registered("alice");
  auto c = registered("carol");
  const std::string watched = kam_->aor("carol");
  ASSERT_TRUE(w->ctl().command("nvwatch", watched).ok);
  auto state_is = [&](const std::string& state) {
    return w->ctl().wait_event([&](const json::Value& ev) {
      return text_of(ev, "type") == "EXT_STATE" && text_of(ev, "uri") == watched &&
             text_of(ev, "state") == state;
    });
  };
  auto free0 = state_is("free");
  ASSERT_TRUE(free0) << w->log();
  w->ctl().clear_events();

  auto dial = a->ctl().command("nvdial", kam_->aor("alice") + " " + watched);
  ASSERT_TRUE(dial.ok);
  auto inc = c->ctl().wait_type("CALL_INCOMING");
  ASSERT_TRUE(inc);
  EXPECT_TRUE(state_is("ringing")) << w->log();
  ASSERT_TRUE(c->ctl().command("accept", text_of(*inc, "id")).ok);
  EXPECT_TRUE(state_is("busy"));
  w->ctl().clear_events();
  ASSERT_TRUE(a->ctl().command("hangup", dial.data).ok);
  EXPECT_TRUE(state_is("free"));

  // After the watch is dropped, no more states arrive.
  ASSERT_TRUE(w->ctl().command("nvunwatch", "*").ok);
  w->ctl().clear_events();
  auto again = a->ctl().command("nvdial", kam_->aor("alice") + " " + watched);
  ASSERT_TRUE(again.ok);
  EXPECT_TRUE(c->ctl().wait_type("CALL_INCOMING"));
  EXPECT_FALSE(w->ctl().wait_type("EXT_STATE", "", 1s));
}

// A watch dropped before the server has answered its SUBSCRIBE is still unsubscribed, once
// the answer is in (liblinphone alone sends nothing then, and the server keeps notifying).
TEST_F(EnginePbx, WatchDroppedAtOnceIsStillUnsubscribed) {
  auto w = EngineProcess::start({.name = "dave", .env = {{"NUVORA_ENGINE_DEBUG", "1"}}});
  ASSERT_EQ(w->error, "");
  ASSERT_TRUE(register_user(*w, *kam_, "dave", "pw-dave")) << w->log();
  const std::string watched = kam_->aor("carol");
  // Both commands in one write: the engine runs them in the same round, before it reads the
  // server's answer.
  auto frame = [](const std::string& command, const std::string& params, const std::string& t) {
    return netstring::encode(
        json::dump(json::Ordered{{"command", command}, {"params", params}, {"token", t}}));
  };
  w->ctl().send_raw(frame("nvwatch", watched, "w1") + frame("nvunwatch", watched, "w2"));
  EXPECT_TRUE(eventually(
      [&] {
        const std::string log = w->log();
        for (auto at = log.find("SUBSCRIBE sip:"); at != std::string::npos;
             at = log.find("SUBSCRIBE sip:", at + 1)) {
          const std::string msg = log.substr(at, log.find("\n\n", at) - at);
          if (msg.find("Expires: 0\r") != std::string::npos ||
              msg.find("Expires: 0\n") != std::string::npos)
            return true;
        }
        return false;
      },
      5s))
      << w->log();
  EXPECT_FALSE(w->ctl().wait_type("EXT_STATE", "", 500ms));
}

// A PBX of a thousand extensions, all watched: the program asks for them in one command, the
// engine subscribes them a group at a time as the registrar answers, and every watch gets its
// state once, with nothing lost and subscribed again (a burst of a thousand SUBSCRIBEs can
// overrun a registrar, and each one it loses comes back as "offline" and a new SUBSCRIBE).
class EngineWatchScale : public test_support::KamailioSuite {
 protected:
  static constexpr int kExtensions = 1000;
  static void SetUpTestSuite() {
    std::vector<SipUser> users = {{"dave", "pw-dave"}};
    for (int i = 0; i < kExtensions; ++i)
      users.push_back({std::to_string(1000 + i), "pw-" + std::to_string(i)});
    start_kamailio(users);
  }
};

TEST_F(EngineWatchScale, AThousandWatchesAnsweredOnceEach) {
  auto w = EngineProcess::start({.name = "dave", .env = {{"NUVORA_ENGINE_DEBUG", "1"}}});
  ASSERT_EQ(w->error, "");
  ASSERT_TRUE(register_user(*w, *kam_, "dave", "pw-dave")) << w->log();
  std::string all;
  for (int i = 0; i < kExtensions; ++i) all += (i ? " " : "") + kam_->aor(std::to_string(1000 + i));
  auto r = w->ctl().command("nvwatch", all);
  ASSERT_TRUE(r.ok) << r.data;
  auto states = [&] {
    std::map<std::string, std::string> seen;  // address -> every state it got, in order
    for (const auto& ev : w->ctl().events())
      if (text_of(ev, "type") == "EXT_STATE") seen[text_of(ev, "uri")] += text_of(ev, "state") + " ";
    return seen;
  };
  EXPECT_TRUE(eventually([&] { return states().size() == kExtensions; }, 120s))
      << states().size() << " of " << kExtensions;
  // Nothing more comes once all are answered: no failure, no new subscription.
  std::this_thread::sleep_for(3s);
  int other = 0;
  for (const auto& [uri, seen] : states())
    if (seen != "free " && other++ < 5) ADD_FAILURE() << uri << ": " << seen;
  EXPECT_EQ(other, 0) << "watches with states other than one \"free\"";

  // The registrar never had more than a group of them unanswered at a time: the SIP stack
  // logs each SUBSCRIBE as it goes out (its transaction tries) and as its answer comes.
  const std::string log = w->log();
  std::set<std::string> unanswered;
  std::size_t most = 0, sent = 0;
  const std::string mark = "[client] [SUBSCRIBE] transaction [";
  for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    const auto end = log.find('\n', at);
    const std::string line = log.substr(at + mark.size(), end - at - mark.size());
    const std::string id = line.substr(0, line.find(']'));
    if (line.find("from state [INIT] to [TRYING]") != std::string::npos) {
      unanswered.insert(id);
      ++sent;
    } else if (line.find("from state [TRYING]") != std::string::npos ||
               line.find("from state [PROCEEDING]") != std::string::npos) {
      unanswered.erase(id);
    }
    most = std::max(most, unanswered.size());
  }
  EXPECT_EQ(sent, static_cast<std::size_t>(kExtensions)) << "SUBSCRIBEs sent";
  EXPECT_LE(most, 50u) << "SUBSCRIBEs unanswered at once";
}

TEST_F(EnginePbx, DtmfAndMuteOnALiveCall) {
  auto a = registered("alice");
  auto b = registered("bob");
  auto ab = call(*a, "alice", *b, "bob");
  ASSERT_TRUE(ab);
  EXPECT_TRUE(a->ctl().command("nvdtmf", ab->a_id + " 12#").ok);
  // The tones arrive as RFC 2833 events, in order.
  EXPECT_TRUE(b->ctl().wait_event(
      [](const json::Value& ev) {
        return text_of(ev, "type") == "CALL_DTMF_START" && text_of(ev, "param") == "#";
      },
      5s));
  std::string heard;
  for (const auto& ev : b->ctl().events())
    if (text_of(ev, "type") == "CALL_DTMF_START") heard += text_of(ev, "param");
  EXPECT_EQ(heard, "12#");
  EXPECT_TRUE(a->ctl().command("nvmute", ab->a_id + " on").ok);
  EXPECT_TRUE(a->ctl().command("nvmute", ab->a_id + " off").ok);
  EXPECT_FALSE(a->ctl().command("nvdtmf", ab->a_id + " 12e").ok);
  // Hold twice and resume twice are each one change.
  EXPECT_TRUE(a->ctl().command("nvhold", ab->a_id + " on").ok);
  EXPECT_TRUE(a->ctl().command("nvhold", ab->a_id + " on").ok);
  EXPECT_TRUE(b->ctl().wait_type("CALL_HOLD", ab->b_id));
  EXPECT_TRUE(a->ctl().command("nvhold", ab->a_id + " off").ok);
  EXPECT_TRUE(b->ctl().wait_type("CALL_RESUME", ab->b_id));
  EXPECT_FALSE(b->ctl().command("accept", ab->b_id).ok);  // already answered
}

}  // namespace
