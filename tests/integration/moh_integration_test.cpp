// Hold music chosen through the command table, heard at the far end of a real call through
// kamailio: the chosen file while on hold, still that one after a refused change, and the
// default music after a reset. The far end's loudspeaker is a PulseAudio null sink.
#include "core/app/prefs/moh.hpp"

#include "real_app.hpp"
#include "support/audio_check.hpp"
#include "support/audio_files.hpp"
#include "support/kamailio_suite.hpp"
#include "support/pulse.hpp"

namespace {

using namespace integration;
using test_support::EngineProcess;
using test_support::Kamailio;
using test_support::PulseAudio;
using test_support::Recording;
using test_support::ToneInfo;

// Far from the default music's melody (600 to 900 Hz) and from the caller's 440 Hz.
constexpr int kChosenHz = 1800;

class HoldMusicAudio : public test_support::KamailioSuite {
 protected:
  static void SetUpTestSuite() { start_kamailio({{"301", "pw-301"}, {"302", "pw-302"}}); }
  void SetUp() override {
    KamailioSuite::SetUp();
    if (HasFatalFailure()) return;
    auto p = PulseAudio::start();
    ASSERT_TRUE(p) << p.error();
    pulse_ = std::move(*p);
    for (int n : {1, 2}) ASSERT_TRUE(pulse_->add_devices(n));
    // The program's engine finds the sound server as a user's would, in its environment.
    ::setenv("PULSE_SERVER", pulse_->server().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("PULSE_SERVER"); }

  std::unique_ptr<PulseAudio> pulse_;
};

TEST_F(HoldMusicAudio, TheFarEndHearsTheChosenMusicUntilReset) {
  RealApp app(*kam_);
  app.state->audio.set(AudioSettings{"Mic_1", "Spk_1", false, 100});
  app.start();
  app.save("301", "pw-301");
  ASSERT_TRUE(app.wait_reg("REGISTER_OK"));

  auto far = EngineProcess::start({.name = "302",
                                   .env = {{"PULSE_SERVER", pulse_->server()}},
                                   .audio_source = "pulse,Mic_2",
                                   .audio_player = "nvaec,gain:pulse/Spk_2"});
  ASSERT_EQ(far->error, "");
  ASSERT_TRUE(far->add_account(kam_->aor("302"), "pw-302").ok);
  ASSERT_TRUE(far->ctl().wait_event([&](const json::Value& ev) {
    return text_of(ev, "type") == "REGISTER_OK";
  })) << far->log();

  // The user picks a stereo MP3 at 44.1 kHz.
  test_support::TempDir music;
  const auto mp3 = music.path() / "Attesa.mp3";
  ASSERT_TRUE(test_support::ffmpeg(test_support::sine_input(kChosenHz, 4, 44100, 2), mp3));
  app.shell.dialog_answers.push_back(std::optional<std::filesystem::path>(mp3));
  const std::string chosen = app.call("moh_choose");
  ASSERT_TRUE(chosen.starts_with(R"(ok {"custom":true,"name":"Attesa.mp3",)")) << chosen;

  auto mic = pulse_->feed_tone(1, 440);  // the program's microphone
  ASSERT_TRUE(mic) << mic.error();
  auto heard = pulse_->record(2);  // the far end's loudspeaker
  ASSERT_TRUE(heard) << heard.error();
  ASSERT_EQ(app.call("dial", R"({"target":"302"})"), "ok \"sip:302@" + kam_->domain() + "\"");
  auto out = app.wait_sip("CALL_OUTGOING");
  ASSERT_TRUE(out);
  const std::string id = text_of(*out, "id");
  auto inc = far->ctl().wait_type("CALL_INCOMING");
  ASSERT_TRUE(inc) << far->log();
  const std::string far_id = text_of(*inc, "id");
  ASSERT_TRUE(far->ctl().command("accept", far_id).ok);
  ASSERT_TRUE(app.wait_call("CALL_ESTABLISHED", id));

  // An idle monitor delivers late at first: the first window starts well after the sound.
  const ToneInfo talk = listen(**heard, 3000ms);
  EXPECT_GT(talk.rms, 0.05);
  EXPECT_NEAR(talk.hz, 440, 40);

  auto hold = [&](bool on) {
    far->ctl().clear_events();
    const std::string args = json::dump(json::Value{{"callId", id}, {"hold", on}});
    EXPECT_EQ(app.call("set_hold", args), "ok null");
    EXPECT_TRUE(far->ctl().wait_type(on ? "CALL_HOLD" : "CALL_RESUME", far_id)) << far->log();
  };
  auto on_hold = [&] {
    hold(true);
    const ToneInfo t = listen(**heard, 2500ms);
    hold(false);
    return t;
  };

  const ToneInfo chosen_music = on_hold();
  EXPECT_GT(chosen_music.rms, 0.05);
  EXPECT_NEAR(chosen_music.hz, kChosenHz, 100);

  // A change the engine refuses leaves the chosen music in place, for the page and the call.
  const std::string status = app.call("moh_status");
  auto refused = install_moh(*app.state, "not a WAV file", "rotto.wav", 1);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Il motore non ha accettato la musica: "))
      << refused.error();
  EXPECT_EQ(app.call("moh_status"), status);
  const ToneInfo still = on_hold();
  EXPECT_GT(still.rms, 0.05);
  EXPECT_NEAR(still.hz, kChosenHz, 100);

  EXPECT_EQ(app.call("moh_reset"), "ok null");
  EXPECT_EQ(app.call("moh_status"),
            R"(ok {"custom":false,"name":"","secs":0.0,"truncated":false})");
  const ToneInfo default_music = on_hold();
  EXPECT_GT(default_music.rms, 0.03);
  EXPECT_LT(default_music.hz, 1300);

  EXPECT_EQ(app.call("hangup", json::dump(json::Value{{"callId", id}})), "ok null");
  EXPECT_TRUE(far->ctl().wait_type("CALL_CLOSED", far_id));
  mic->kill_and_wait();
}

}  // namespace
