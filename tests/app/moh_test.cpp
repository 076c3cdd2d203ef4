// Hold music with a (stand-in) engine running: what is sent, what a refusal or a lost engine
// leaves behind, and the reset.
#include "core/app/prefs/moh.hpp"

#include "core/base/time.hpp"

#include "app_fixture.hpp"
#include "support/audio_files.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace app_test;
using test_support::entry_names;

std::string read(const std::filesystem::path& p) {
  auto t = fsutil::read_file(p);
  return t ? *t : "(missing)";
}

// The stand-in started next answers each "nvmohfile" in turn with one of `answers`.
void engine_answers(const std::string& answers) {
  AppFixture::script(R"({"commands":{"nvversion":[{"reply":{"ok":true,"data":"2"}}],)"
                     R"("nvmohfile":[)" +
                     answers + "]}}");
}
const std::string kOk = R"([{"reply":{"ok":true,"data":""}}])";
const std::string kRefuse = R"([{"reply":{"ok":false,"data":"  il file non è un WAV \n"}}])";
const std::string kHangUp = R"([{"close":true}])";

struct MohApp : AppFixture {
  std::filesystem::path engine_dir() const { return dir.path() / "engine"; }
  // The custom music that was set before the test's change.
  void previous() {
    ASSERT_TRUE(fsutil::replace_file(engine_dir() / "moh-custom-1.wav", "previous"));
    ASSERT_TRUE(fsutil::replace_file(dir.path() / "moh.json", kPrevious));
  }
  std::string choose() {
    const auto p = sources.path() / "Attesa.flac";
    EXPECT_TRUE(test_support::ffmpeg(test_support::sine_input(1000, 1, 44100), p));
    shell.dialog_answers.push_back(std::optional<std::filesystem::path>(p));
    return call("moh_choose");
  }
  static constexpr const char* kPrevious = R"({"file":"moh-custom-1.wav","name":"a.mp3","secs":3})";
  test_support::TempDir sources;
};

TEST(MohEngine, AcceptedMusicIsSentByNameAndStored) {
  MohApp fx;
  engine_answers(kOk);
  fx.start();
  fx.previous();
  const std::string got = fx.choose();
  EXPECT_TRUE(got.starts_with(R"(ok {"custom":true,"name":"Attesa.flac","secs":)")) << got;
  auto stored = load_moh(fx.state->data_dir);
  ASSERT_TRUE(stored);
  EXPECT_EQ(fx.received("nvmohfile"), std::vector<std::string>{stored->file});
  EXPECT_FALSE(std::filesystem::exists(fx.engine_dir() / "moh-custom-1.wav"));
  EXPECT_TRUE(std::filesystem::exists(fx.engine_dir() / stored->file));
}

TEST(MohEngine, ARefusalKeepsThePreviousMusic) {
  MohApp fx;
  engine_answers(kRefuse);
  fx.start();
  fx.previous();
  EXPECT_EQ(fx.choose(), "fail Il motore non ha accettato la musica: il file non è un WAV");
  EXPECT_EQ(read(fx.dir.path() / "moh.json"), MohApp::kPrevious);
  EXPECT_EQ(read(fx.engine_dir() / "moh-custom-1.wav"), "previous");
  // The refused file is gone; only the engine's own files and the previous music are left.
  for (const auto& name : entry_names(fx.engine_dir()))
    EXPECT_FALSE(name.string().starts_with("moh-custom-") && name != "moh-custom-1.wav") << name;
  EXPECT_EQ(fx.received("nvmohfile").size(), 1u);
}

TEST(MohEngine, ALostEngineKeepsTheNewFileButNotTheChoice) {
  MohApp fx;
  engine_answers(kHangUp);
  fx.start();
  fx.previous();
  EXPECT_EQ(fx.choose(), "fail il motore SIP si è fermato");
  EXPECT_EQ(read(fx.dir.path() / "moh.json"), MohApp::kPrevious);
  // It may have switched before it went: its file stays until the next install or reset.
  int custom = 0;
  for (const auto& name : entry_names(fx.engine_dir()))
    custom += name.string().starts_with("moh-custom-");
  EXPECT_EQ(custom, 2);
}

// Two installs in the same second, the second refused: the first one's music stays set.
TEST(MohEngine, ARefusalInTheSameSecondKeepsTheFirstInstall) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    MohApp fx;
    engine_answers(kOk + "," + kRefuse);
    fx.start();
    const auto second = now_secs();
    auto first = install_moh(*fx.state, "RIFF-first", "first.mp3", 1);
    ASSERT_TRUE(first) << first.error();
    auto refused = install_moh(*fx.state, "RIFF-second", "second.mp3", 2);
    if (now_secs() != second) continue;  // not the case under test: try again
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Il motore non ha accettato la musica: il file non è un WAV");
    auto stored = load_moh(fx.state->data_dir);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, *first);
    EXPECT_EQ(read(fx.engine_dir() / first->file), "RIFF-first");
    return;
  }
  FAIL() << "no two installs within one second";
}

TEST(MohEngine, ResetSwitchesTheEngineBeforeTheFilesGo) {
  struct Case {
    const char* what;
    std::string answer;
    std::string want;
    bool files_stay;
  };
  const Case cases[] = {
      {"accepted", kOk, "ok null", false},
      {"refused", R"([{"reply":{"ok":false,"data":" nessun file \n"}}])", "fail nessun file", true},
      {"engine lost", kHangUp, "fail il motore SIP si è fermato", true},
  };
  for (const auto& c : cases) {
    MohApp fx;
    engine_answers(c.answer);
    fx.start();
    fx.previous();
    ASSERT_TRUE(fsutil::replace_file(fx.engine_dir() / "moh-custom-x.wav", "stray"));
    EXPECT_EQ(fx.call("moh_reset"), c.want) << c.what;
    EXPECT_EQ(fx.received("nvmohfile"), std::vector<std::string>{"moh.wav"}) << c.what;
    // The default is set in any case: moh.json went first.
    EXPECT_FALSE(std::filesystem::exists(fx.dir.path() / "moh.json")) << c.what;
    EXPECT_EQ(fx.call("moh_status"),
              R"(ok {"custom":false,"name":"","secs":0.0,"truncated":false})");
    EXPECT_EQ(std::filesystem::exists(fx.engine_dir() / "moh-custom-1.wav"), c.files_stay)
        << c.what;
    EXPECT_EQ(std::filesystem::exists(fx.engine_dir() / "moh-custom-x.wav"), c.files_stay)
        << c.what;
    EXPECT_TRUE(std::filesystem::exists(fx.engine_dir() / "moh.wav")) << c.what;
  }
}

}  // namespace
