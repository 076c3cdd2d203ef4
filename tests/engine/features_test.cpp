// The engine program's call features: hold music, mute, DTMF, transfers, deflection, watches, audio.
#include <gtest/gtest.h>

#include <thread>

#include "core/json.hpp"
#include "support/audio_check.hpp"
#include "support/engine_process.hpp"
#include "support/kamailio.hpp"
#include "support/pulse.hpp"

namespace {

using namespace test_support;
using namespace std::chrono_literals;

std::string text_of(const json::Value& ev, const char* key) {
  return ev.contains(key) && ev[key].is_string() ? ev[key].get<std::string>() : std::string{};
}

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
  if (!a.ctl().wait_type("CALL_ESTABLISHED", p.a_id) || !b.ctl().wait_type("CALL_ESTABLISHED", p.b_id))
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

  // The tone that recording `r` holds over `span` of sound captured after `settle` from now.
  ToneInfo listen(Recording& r, std::chrono::milliseconds settle, std::chrono::milliseconds span) {
    std::this_thread::sleep_for(settle);
    auto from = r.mark();
    auto to = from + static_cast<std::size_t>(span.count()) * Recording::kRate / 1000;
    auto until = std::chrono::steady_clock::now() + span + 5s;
    while (r.mark() < to && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    return analyse(r.samples(from, to), Recording::kRate);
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
  for (auto [cmd, spec] : std::vector<std::pair<std::string, std::string>>{
           {"ausrc", "nvaec,pulse/Mic_2"}, {"ausrc", "pulse,Mic_1"}, {"auplay", "nvaec,gain:pulse/Spk_2"},
           {"auplay", "nvaec,pulse/Spk_1"}, {"ausrc", "pulse,default"}}) {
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
  // A's hold music: a 1000 Hz tone in the engine directory, chosen by name.
  std::string sox = "sox -q -n -r 8000 -c 1 -b 16 " + (a->dir() / "hold.wav").string() + " synth 30 sine 1000 vol 0.5";
  ASSERT_EQ(std::system(sox.c_str()), 0);
  ASSERT_TRUE(a->ctl().command("nvmohfile", "hold.wav").ok);

  auto mic = pulse_->feed_tone(1, 440);  // A's microphone
  ASSERT_TRUE(mic);
  auto far = pulse_->record(2);  // B's loudspeaker
  ASSERT_TRUE(far);
  auto call = connect(*a, *b);
  ASSERT_TRUE(call) << a->log();

  auto talk = listen(**far, 3000ms, 1000ms);
  EXPECT_GT(talk.rms, 0.05);
  EXPECT_NEAR(talk.hz, 440, 40);

  ASSERT_TRUE(a->ctl().command("nvhold", call->a_id + " on").ok);
  EXPECT_TRUE(b->ctl().wait_type("CALL_HOLD", call->b_id));
  auto held = listen(**far, 1000ms, 1000ms);
  EXPECT_GT(held.rms, 0.05);
  EXPECT_NEAR(held.hz, 1000, 60);

  ASSERT_TRUE(a->ctl().command("nvhold", call->a_id + " off").ok);
  EXPECT_TRUE(b->ctl().wait_type("CALL_RESUME", call->b_id));
  auto resumed = listen(**far, 1000ms, 1000ms);
  EXPECT_GT(resumed.rms, 0.05);
  EXPECT_NEAR(resumed.hz, 440, 40);

  ASSERT_TRUE(a->ctl().command("nvmute", call->a_id + " on").ok);
  auto muted = listen(**far, 600ms, 1000ms);
  EXPECT_LT(muted.rms, 0.005);

  ASSERT_TRUE(a->ctl().command("nvmute", call->a_id + " off").ok);
  auto unmuted = listen(**far, 600ms, 1000ms);
  EXPECT_GT(unmuted.rms, 0.05);
  EXPECT_NEAR(unmuted.hz, 440, 40);
  mic->kill_and_wait();
}

}  // namespace
