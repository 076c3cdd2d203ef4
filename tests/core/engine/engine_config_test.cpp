// Engine start configuration: defaults, the `config` text, audio specifications, arguments.
#include "core/engine/engine.hpp"

#include "core/base/fs.hpp"

#include <gtest/gtest.h>

namespace {

using engine::AudioConfig;
using engine::EngineConfig;

// Checks how an engine configuration becomes the text of its config file, its audio specifications
// and its command line, and how engine errors read to the user. The config text is compared byte
// for byte with a stored fixture; variants change one configuration and edit the same fixture text
// to match, so a difference anywhere else in the file also fails. The fixture assumes the
// coreaudio driver, which is why those tests set the driver themselves instead of taking the
// platform's.
std::string default_fixture() {
  auto text = fsutil::read_file(std::filesystem::path(NUVORA_SOURCE_DIR) /
                                "tests/core/engine/fixtures/config-default.txt");
  // A non-fatal failure is used because the fatal assertions of GoogleTest return without a value
  // and so cannot stand in a function that returns a string.
  if (!text) ADD_FAILURE() << "fixture missing";
  return text ? *text : std::string();
}

// The product's own platform, so that the fixture reads as the engine there sees it.
EngineConfig mac_config() {
  auto c = EngineConfig::platform_default("/opt/nuvora/baresip", "/data/engine");
  // Without this the driver would be the one of the platform the tests are built for, and the
  // fixture would match on one platform alone.
  c.audio.driver = "coreaudio";
  return c;
}

// Replaces the one line `from` (without its line feed) by `to` (lines with line feeds).
void replace_line(std::string& text, const std::string& from, const std::string& to) {
  // The line feed is part of the search, so a line that merely begins with the given text, such as
  // a longer value, is not taken for it.
  const auto at = text.find(from + "\n");
  // Stops this helper before the replace below could be called with npos, which would throw; the
  // test that called it goes on and reports the mismatch as well.
  ASSERT_NE(at, std::string::npos) << from;
  // The extra one takes in the old line feed, so the new text must bring its own. That lets one
  // line become two or three.
  text.replace(at, from.size() + 1, to);
}

TEST(EngineConfig, PlatformDefaults) {
  const auto c = EngineConfig::platform_default("/x/baresip", "/d/engine");
  EXPECT_EQ(c.exe, "/x/baresip");
  EXPECT_EQ(c.dir, "/d/engine");
  EXPECT_EQ(c.user_agent, std::string("Nuvora/") + NUVORA_VERSION);
  EXPECT_EQ(c.audio.driver, std::string(platform::kAudioDriver));
  EXPECT_EQ(c.audio.source_device, "default");
  EXPECT_EQ(c.audio.player_device, "default");
  // No player driver is set, which means that playback uses the same driver as the source.
  EXPECT_FALSE(c.audio.player_driver);
  EXPECT_TRUE(c.audio.aec);
  EXPECT_EQ(c.auth_timeout, 15000u);
  EXPECT_EQ(c.aec_volume, 100u);
  // These four are optional settings; one that was set by default would make the whole expression
  // true.
  EXPECT_FALSE(c.sounds || c.cafile || c.moh || c.sip_listen);
  EXPECT_EQ(AudioConfig::platform_default().driver, std::string(platform::kAudioDriver));
}

TEST(EngineConfig, DefaultTextIsByteExact) {
  EXPECT_EQ(engine::config_text(mac_config(), 5060), default_fixture());
}

TEST(EngineConfig, TextVariants) {
  struct Case {
    const char* name;
    std::function<void(EngineConfig&)> change;
    std::function<void(std::string&)> expect;
  };
  const Case cases[] = {
      {"echo cancellation off", [](EngineConfig& c) { c.audio.aec = false; },
       [](std::string& t) {
         // Playback stays behind nvaec even without echo cancellation, now with the gain: mark,
         // while the source goes straight to the driver. The separator changes with it:
         // driver/device inside nvaec, driver,device without it.
         replace_line(t, "audio_player\tnvaec,coreaudio/default",
                      "audio_player\tnvaec,gain:coreaudio/default\n");
         replace_line(t, "audio_source\tnvaec,coreaudio/default",
                      "audio_source\tcoreaudio,default\n");
       }},
      {"player driver equal to the driver",
       [](EngineConfig& c) { c.audio.player_driver = "coreaudio"; },
       [](std::string& t) {
         // A player driver that is set gets a module line of its own with no comparison against
         // the main driver, so the same line is expected twice.
         replace_line(t, "module\tcoreaudio.so", "module\tcoreaudio.so\nmodule\tcoreaudio.so\n");
       }},
      {"player driver of its own", [](EngineConfig& c) { c.audio.player_driver = "usbaudio"; },
       [](std::string& t) {
         replace_line(t, "audio_player\tnvaec,coreaudio/default",
                      "audio_player\tnvaec,usbaudio/default\n");
         // The alert sound follows the player driver too, but without nvaec in front, so its form
         // is driver,device.
         replace_line(t, "audio_alert\tcoreaudio,default", "audio_alert\tusbaudio,default\n");
         replace_line(t, "module\tcoreaudio.so", "module\tcoreaudio.so\nmodule\tusbaudio.so\n");
       }},
      {"volume above the highest", [](EngineConfig& c) { c.aec_volume = 1000; },
       [](std::string& t) { replace_line(t, "nvaec_volume\t100", "nvaec_volume\t400\n"); }},
      {"volume zero", [](EngineConfig& c) { c.aec_volume = 0; },
       [](std::string& t) { replace_line(t, "nvaec_volume\t100", "nvaec_volume\t0\n"); }},
      {"chosen devices stay out of the file",
       [](EngineConfig& c) {
         // Neither a named nor an empty device alters the text: the file keeps default for both,
         // and the expected text is left as it is.
         c.audio.source_device = "Mic";
         c.audio.player_device = "";
       },
       [](std::string&) {}},
      {"CA file, listen address and authentication time",
       [](EngineConfig& c) {
         c.cafile = "/res/cacert.pem";
         c.sip_listen = "127.0.0.1:5070";
         c.auth_timeout = 2500;
       },
       [](std::string& t) {
         // The listen address goes before the transports line and the CA file after it. Of
         // /res/cacert.pem just the file name is written.
         replace_line(
             t, "sip_transports\tudp,tcp,tls",
             "sip_listen\t127.0.0.1:5070\nsip_transports\tudp,tcp,tls\nsip_cafile\tcacert.pem\n");
         replace_line(t, "nuvora_auth_timeout\t15000", "nuvora_auth_timeout\t2500\n");
       }},
  };
  for (const auto& c : cases) {
    // Configuration and expected text are built anew for each case, so one case's changes cannot
    // reach the next.
    auto config = mac_config();
    c.change(config);
    std::string want = default_fixture();
    c.expect(want);
    EXPECT_EQ(engine::config_text(config, 5060), want) << c.name;
  }
}

TEST(EngineConfig, AudioSpecifications) {
  struct Case {
    bool aec;
    std::optional<std::string> player_driver;
    std::string source, player, want_source, want_player;
  };
  // An empty device name reads as default. The player driver affects playback alone: with usb set,
  // the source still says coreaudio. A slash inside a device name is kept as it is, so Spk/2 gives
  // nvaec,usb/Spk/2.
  const Case cases[] = {
      {true, std::nullopt, "default", "default", "nvaec,coreaudio/default",
       "nvaec,coreaudio/default"},
      {false, std::nullopt, "default", "default", "coreaudio,default",
       "nvaec,gain:coreaudio/default"},
      {true, std::nullopt, "", "", "nvaec,coreaudio/default", "nvaec,coreaudio/default"},
      {true, "usb", "Mic 1", "Spk/2", "nvaec,coreaudio/Mic 1", "nvaec,usb/Spk/2"},
      {false, "usb", "Mic", "", "coreaudio,Mic", "nvaec,gain:usb/default"},
  };
  for (const auto& c : cases) {
    AudioConfig a;
    a.driver = "coreaudio";
    a.aec = c.aec;
    a.player_driver = c.player_driver;
    a.source_device = c.source;
    a.player_device = c.player;
    EXPECT_EQ(a.source_spec(), c.want_source) << c.source;
    EXPECT_EQ(a.player_spec(), c.want_player) << c.player;
  }
}

TEST(EngineConfig, Arguments) {
  // The folder has a space in its name to show that it travels as one argument, with no quotes
  // added.
  auto c = EngineConfig::platform_default("/x/baresip", "/d/my engine");
  c.user_agent = "Nuvora/9.9";
  EXPECT_EQ(engine::engine_args(c),
            (std::vector<std::string>{"-f", "/d/my engine", "-c", "-a", "Nuvora/9.9"}));
  // The sounds folder adds a -p pair at the end; without it the option is left out altogether.
  c.sounds = "/res/sounds";
  EXPECT_EQ(engine::engine_args(c), (std::vector<std::string>{"-f", "/d/my engine", "-c", "-a",
                                                              "Nuvora/9.9", "-p", "/res/sounds"}));
}

TEST(EngineConfig, ErrorTexts) {
  using engine::EngineError;
  using K = EngineError::Kind;
  // Some kinds work their detail into a fixed sentence, such as the path or the command name, and
  // others have a sentence alone. Refused is the exception: its detail is the whole text, passed
  // on with its outer spaces.
  const std::pair<EngineError, std::string> cases[] = {
      {EngineError::binary_missing("/a/baresip"), "motore SIP non trovato: /a/baresip"},
      {EngineError::io(std::make_error_code(std::errc::permission_denied)),
       "errore di I/O: Permission denied"},
      {EngineError::of(K::NotResponding), "il motore SIP non risponde"},
      {EngineError::of(K::AuthFailed), "autenticazione con il motore SIP non riuscita"},
      {EngineError::of(K::Timeout, "nvdial"), "timeout del comando 'nvdial'"},
      {EngineError::of(K::Stopped), "il motore SIP si è fermato"},
      {EngineError::of(K::BadResponse), "risposta del motore non valida"},
      {EngineError::of(K::Refused, " as sent "), " as sent "},
  };
  for (const auto& [e, want] : cases) EXPECT_EQ(e.display(), want);
}

}  // namespace
