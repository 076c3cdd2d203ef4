// A backup made on one installation and restored on a fresh one (its own data folder and an
// empty keychain) with the real engine against kamailio at its defaults: the restored
// accounts register, the one without a stored password once it is typed again, and the far
// end of a call put on hold hears the restored music.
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

std::string quoted_path(const std::filesystem::path& p) { return "ok \"" + p.string() + "\""; }

// Exports `from` into `folder` and opens and restores the file in `to`; the restore's answer.
std::string carry(RealApp& from, RealApp& to, const std::filesystem::path& folder) {
  const auto file = folder / "Backup.nuvora";
  from.shell.dialog_answers.push_back(std::optional<std::filesystem::path>(file));
  EXPECT_EQ(from.call("backup_export"), quoted_path(file));
  to.shell.dialog_answers.push_back(std::optional<std::filesystem::path>(file));
  const std::string opened = to.call("backup_open");
  EXPECT_TRUE(opened.starts_with("ok {")) << opened;
  return to.call("backup_restore");
}

class BackupAccounts : public test_support::KamailioSuite {
 protected:
  static void SetUpTestSuite() { start_kamailio({{"501", "pw-501"}, {"502", "pw-502"}}); }
};

TEST_F(BackupAccounts, RestoredAccountsRegisterOncePasswordsAreThere) {
  RealApp before(*kam_);
  before.start();
  before.save("501", "pw-501", "Ufficio");
  const std::string second = before.save("502", "pw-502");
  ASSERT_TRUE(before.wait_reg("REGISTER_OK"));

  // The new installation: its keychain kept only the first account's password.
  RealApp after(*kam_);
  ASSERT_TRUE(after.state->keychain().store("it.nuvora.softphone", kam_->aor("501"), "pw-501"));
  after.start();
  test_support::TempDir folder;
  EXPECT_EQ(carry(before, after, folder.path()),
            R"(ok {"accounts":2,"need_password":["Nuvora 502"],"contacts":0,"history_added":0,)"
            R"("forward_skipped":null})");

  // The one with its password registers; the other is refused by the registrar until the
  // user types its password again.
  ASSERT_TRUE(eventually([&] {
    auto view = after.state->reg_view();
    return view["accounts"].size() == 2 && view["accounts"][0]["type"] == "REGISTER_OK" &&
           view["accounts"][1]["type"] == "REGISTER_FAIL";
  })) << json::dump(after.state->reg_view())
      << "\n"
      << after.engine_log();
  const std::string cfg = json::dump(
      json::Value{{"display_name", "Nuvora 502"}, {"username", "502"}, {"domain", kam_->domain()}});
  EXPECT_EQ(after.call("save_account", R"({"id":")" + second +
                                           R"(","label":"","enabled":true,"account":)" + cfg +
                                           R"(,"password":"pw-502"})"),
            "ok \"" + second + "\"");
  ASSERT_TRUE(after.wait_reg("REGISTER_OK"));
  auto view = after.state->reg_view();
  EXPECT_EQ(view["accounts"][0]["name"], "Ufficio");
  EXPECT_EQ(view["accounts"][1]["id"], second);
  EXPECT_EQ(fsutil::read_file(after.state->accounts_path)->find("pw-50"), std::string::npos);
}

// Far from the default music's melody (600 to 900 Hz) and from the caller's 440 Hz.
constexpr int kRestoredHz = 1800;

class BackupAudio : public test_support::KamailioSuite {
 protected:
  static void SetUpTestSuite() { start_kamailio({{"601", "pw-601"}, {"602", "pw-602"}}); }
  void SetUp() override {
    KamailioSuite::SetUp();
    if (HasFatalFailure()) return;
    auto p = PulseAudio::start();
    ASSERT_TRUE(p) << p.error();
    pulse_ = std::move(*p);
    for (int n : {1, 2}) ASSERT_TRUE(pulse_->add_devices(n));
    ::setenv("PULSE_SERVER", pulse_->server().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("PULSE_SERVER"); }

  std::unique_ptr<PulseAudio> pulse_;
};

TEST_F(BackupAudio, TheFarEndHearsTheRestoredHoldMusic) {
  // The installation that made the backup chose its music from an MP3, without an engine.
  RealApp before(*kam_);
  before.state->audio.set(AudioSettings{"default", "default", false, 100});
  test_support::TempDir music;
  const auto mp3 = music.path() / "Attesa.mp3";
  ASSERT_TRUE(test_support::ffmpeg(test_support::sine_input(kRestoredHz, 4, 44100, 2), mp3));
  before.shell.dialog_answers.push_back(std::optional<std::filesystem::path>(mp3));
  ASSERT_TRUE(before.call("moh_choose").starts_with(R"(ok {"custom":true,"name":"Attesa.mp3",)"));
  ASSERT_TRUE(fsutil::replace_file(
      before.state->accounts_path,
      json::dump(json::Value{
          {"list",
           {{{"id", "a1"}, {"display_name", ""}, {"username", "601"}, {"domain", kam_->domain()}}}},
          {"default", "a1"}})));

  // The new installation plays the default music and has this computer's devices.
  RealApp after(*kam_);
  after.state->audio.set(AudioSettings{"Mic_1", "Spk_1", true, 100});
  after.start();
  test_support::TempDir folder;
  const std::string restored = carry(before, after, folder.path());
  EXPECT_TRUE(restored.starts_with(R"(ok {"accounts":1,"need_password":["601"],)")) << restored;
  EXPECT_EQ(after.state->audio.get(), (AudioSettings{"Mic_1", "Spk_1", false, 100}));
  EXPECT_EQ(after.call("save_account", R"({"id":"a1","label":"","enabled":true,"account":)" +
                                           json::dump(json::Value{{"display_name", ""},
                                                                  {"username", "601"},
                                                                  {"domain", kam_->domain()}}) +
                                           R"(,"password":"pw-601"})"),
            R"(ok "a1")");
  ASSERT_TRUE(after.wait_reg("REGISTER_OK"));

  auto far = EngineProcess::start({.name = "602",
                                   .env = {{"PULSE_SERVER", pulse_->server()}},
                                   .audio_source = "pulse,Mic_2",
                                   .audio_player = "nvaec,gain:pulse/Spk_2"});
  ASSERT_EQ(far->error, "");
  ASSERT_TRUE(far->add_account(kam_->aor("602"), "pw-602").ok);
  ASSERT_TRUE(far->ctl().wait_event([&](const json::Value& ev) {
    return text_of(ev, "type") == "REGISTER_OK";
  })) << far->log();

  auto mic = pulse_->feed_tone(1, 440);
  ASSERT_TRUE(mic) << mic.error();
  auto heard = pulse_->record(2);
  ASSERT_TRUE(heard) << heard.error();
  ASSERT_EQ(after.call("dial", R"({"target":"602"})"), "ok \"sip:602@" + kam_->domain() + "\"");
  auto out = after.wait_sip("CALL_OUTGOING");
  ASSERT_TRUE(out);
  const std::string id = text_of(*out, "id");
  auto inc = far->ctl().wait_type("CALL_INCOMING");
  ASSERT_TRUE(inc) << far->log();
  const std::string far_id = text_of(*inc, "id");
  ASSERT_TRUE(far->ctl().command("accept", far_id).ok);
  ASSERT_TRUE(after.wait_call("CALL_ESTABLISHED", id));

  // While the call is up a restore is refused.
  EXPECT_EQ(after.call("backup_restore"),
            "fail Termina le chiamate in corso prima di ripristinare la configurazione");

  const ToneInfo talk = listen(**heard, 3000ms);
  EXPECT_GT(talk.rms, 0.05);
  EXPECT_NEAR(talk.hz, 440, 40);

  far->ctl().clear_events();
  EXPECT_EQ(after.call("set_hold", json::dump(json::Value{{"callId", id}, {"hold", true}})),
            "ok null");
  EXPECT_TRUE(far->ctl().wait_type("CALL_HOLD", far_id)) << far->log();
  const ToneInfo on_hold = listen(**heard, 2500ms);
  EXPECT_GT(on_hold.rms, 0.05);
  EXPECT_NEAR(on_hold.hz, kRestoredHz, 100);

  EXPECT_EQ(after.call("hangup", json::dump(json::Value{{"callId", id}})), "ok null");
  EXPECT_TRUE(far->ctl().wait_type("CALL_CLOSED", far_id));
  mic->kill_and_wait();
}

}  // namespace
