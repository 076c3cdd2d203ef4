// The audio commands with and without a (stand-in) engine: device choices, device changes
// and the call volume on its step table.
#include "core/app/prefs/audio_commands.hpp"

#include <future>
#include <mutex>

#include "app_fixture.hpp"

namespace {

using namespace app_test;

// Puts `stored` straight into the memory state, past the command's own checks, so values off the
// step table can be tried too. The lock is released before the call because the command needs the
// same settings.
std::string volume_of(AppFixture& fx, std::uint32_t stored, std::int32_t delta) {
  auto a = fx.state->audio.lock();
  a->volume = stored;
  a.unlock();
  return fx.call("change_volume", R"({"delta":)" + std::to_string(delta) + "}");
}

TEST(Audio, VolumeStepsWithoutAnEngine) {
  struct Case {
    std::uint32_t stored;
    std::int32_t delta;
    std::uint32_t want;
  };
  // A value between steps moves to its neighbour: 90 goes up to 100 or down to 70. Above the
  // table, 1000 goes to 400 in either direction, and two steps down give 280. Large deltas stop at
  // 25 and 400. A delta of 0 keeps even a value outside the range, such as 1000.
  const Case cases[] = {{100, 1, 140},   {100, -1, 70},  {100, 100, 400}, {100, -100, 25},
                        {90, 1, 100},    {90, -1, 70},   {1000, 1, 400},  {1000, -1, 400},
                        {1000, -2, 280}, {0, -1, 25},    {400, 1, 400},   {25, -1, 25},
                        {90, 0, 90},     {1000, 0, 1000}};
  // Each case gets its own data folder, so an audio.json written by an earlier case cannot spoil
  // the check that no file exists.
  for (const auto& c : cases) {
    AppFixture fx;
    EXPECT_EQ(volume_of(fx, c.stored, c.delta),
              R"(ok {"percent":)" + std::to_string(c.want) + R"(,"min":25,"max":400})")
        << c.stored << " " << c.delta;
    // A change is stored and written; no change writes nothing.
    const bool changed = c.want != c.stored;
    EXPECT_EQ(std::filesystem::exists(fx.dir.path() / "audio.json"), changed)
        << c.stored << " " << c.delta;
    EXPECT_EQ(fx.state->audio.get().volume, c.want);
  }
}

TEST(Audio, VolumeWithAnEngine) {
  AppFixture fx;
  // The inner lists of `nvvolume` are the answers to successive calls: the first succeeds with
  // 137, the second refuses.
  AppFixture::script(R"({"commands":{"nvversion":[{"reply":{"ok":true,"data":"2"}}],
    "nvvolume":[[{"reply":{"ok":true,"data":"137"}}],[{"reply":{"ok":false,"data":" troppo "}}]]}})");
  fx.start();
  // The engine reports another value: the step that was sent is what counts.
  EXPECT_EQ(volume_of(fx, 100, 1), R"(ok {"percent":140,"min":25,"max":400})");
  EXPECT_EQ(fx.received("nvvolume"), (std::vector<std::string>{"140"}));
  EXPECT_EQ(fx.state->audio.get().volume, 140u);
  // The engine's refusal reaches the user with its outer spaces trimmed, and the refused step to
  // 200 or whatever follows 140 must not replace the stored 140.
  EXPECT_EQ(volume_of(fx, 140, 1), "fail il motore non ha cambiato il volume: troppo");
  EXPECT_EQ(fx.state->audio.get().volume, 140u);
  // From the top nothing is sent.
  EXPECT_EQ(volume_of(fx, 400, 1), R"(ok {"percent":400,"min":25,"max":400})");
  // The two are the accepted 140 and the refused step after it; the call at 400 added none.
  EXPECT_EQ(fx.received("nvvolume").size(), 2u);
  // An outdated engine cannot change it; reading it still works.
  fx.state->engine_status.set({{"type", "ENGINE_OUTDATED"}});
  const std::string r = volume_of(fx, 100, 1);
  EXPECT_TRUE(r.starts_with("fail Volume non disponibile: il motore telefonico installato")) << r;
  // A delta of 0 asks for no change, so it succeeds even in the state that has just refused a
  // delta of 1.
  EXPECT_EQ(volume_of(fx, 100, 0), R"(ok {"percent":100,"min":25,"max":400})");
}

TEST(Audio, DeviceChoices) {
  AppFixture fx;
  // With no engine running there are no devices to list, so both directions offer just the system
  // default.
  EXPECT_EQ(
      fx.call("get_audio"),
      R"(ok {"settings":{"input":"default","output":"default","echo_cancel":true,"volume":100},)"
      R"("inputs":[{"id":"default","name":"Predefinito di sistema"}],)"
      R"("outputs":[{"id":"default","name":"Predefinito di sistema"}]})");
  const std::vector<engine::DriverDevices> src = {{"pulse", {"default", "A", "B", "A"}},
                                                  {"alsa", {"C"}}};
  // Only the "pulse" devices appear, in their order; C from "alsa" is left out. The map renames B
  // to "Cuffie", while A keeps its id as its name. The repeated A is kept, so the list is not made
  // unique.
  EXPECT_EQ(json::dump(audio_commands::device_options(src, {{"B", "Cuffie"}})),
            R"([{"id":"default","name":"Predefinito di sistema"},{"id":"A","name":"A"},)"
            R"({"id":"B","name":"Cuffie"},{"id":"A","name":"A"}])");

  // The device list is itself JSON carried as a string in `data`, hence the second level of
  // escaping.
  AppFixture::script(R"({"commands":{"nvversion":[{"reply":{"ok":true,"data":"2"}}],
    "nvdevices":[{"reply":{"ok":true,"data":"{\"src\":[{\"driver\":\"pulse\",\"devices\":[\"default\",\"mic\"]}],\"play\":[]}"}}]}})");
  fx.start();
  const std::string got = fx.call("get_audio");
  EXPECT_NE(
      got.find(
          R"("inputs":[{"id":"default","name":"Predefinito di sistema"},{"id":"mic","name":"mic"}])"),
      std::string::npos)
      << got;
}

TEST(Audio, SetDevices) {
  AppFixture fx;
  const auto set = [&](const std::string& in, const std::string& out, const char* extra = "") {
    return fx.call(
        "set_audio",
        json::dump(
            json::Value{{"settings", {{"input", in}, {"output", out}, {"echo_cancel", false}}}})
            .insert(0, extra));
  };
  // 120 characters is the longest name accepted: the loop below shows 121 refused, along with an
  // empty name and one holding a control character.
  EXPECT_EQ(set(std::string(120, 'x'), "default"), "ok null");
  for (const std::string& bad : {std::string(121, 'x'), std::string(), std::string("a\tb")})
    EXPECT_EQ(set(bad, "default"), "fail Dispositivo audio non valido");
  // The argument's volume is never used; the stored one stays.
  EXPECT_EQ(fx.call("set_audio",
                    R"({"settings":{"input":"a","output":"b","echo_cancel":true,"volume":300}})"),
            "ok null");
  EXPECT_EQ(fx.state->audio.get(), (AudioSettings{"a", "b", true, 100}));
  // The volume is ignored as a value but still checked for its type: the number 300 passes above,
  // the string "300" fails the whole call.
  EXPECT_TRUE(
      fx.call("set_audio",
              R"({"settings":{"input":"a","output":"b","echo_cancel":true,"volume":"300"}})")
          .starts_with("fail invalid args `settings` for command `set_audio`"));

  // Three answers for `ausrc` in order: the engine start, the change to "mic", and the refused
  // change to "mic2".
  AppFixture::script(R"({"commands":{"nvversion":[{"reply":{"ok":true,"data":"2"}}],
    "ausrc":[[{"reply":{"ok":true,"data":""}}],[{"reply":{"ok":true,"data":""}}],
             [{"reply":{"ok":false,"data":" nessun microfono "}}]]}})");
  fx.start();
  // The start switched the engine to the stored devices.
  EXPECT_EQ(fx.received("ausrc"), (std::vector<std::string>{"nvaec,pulse/a"}));
  EXPECT_EQ(set("mic", "spk"), "ok null");
  // With echo cancelling off the source is named directly, unlike the "nvaec,pulse/a" sent at the
  // start when the stored setting had it on.
  EXPECT_EQ(fx.received("ausrc").back(), "pulse,mic");
  EXPECT_EQ(fx.received("auplay").back(), "nvaec,gain:pulse/spk");
  // A refused source: the settings stay stored, the player is not sent.
  EXPECT_EQ(set("mic2", "spk2"), "fail nessun microfono");
  EXPECT_EQ(fx.state->audio.get().input, "mic2");
  // One came from the start and one from "spk"; "spk2" would have made three.
  EXPECT_EQ(fx.received("auplay").size(), 2u);
}

// The engine's answer is awaited with no lock held: what runs beside the page's sync commands
// (a restore, the engine's events) reaches the settings meanwhile. A sync command sent
// meanwhile waits its turn, then runs.
TEST(Audio, ASlowEngineHoldsBackNoOtherSetting) {
  AppFixture fx;
  AppFixture::script(R"({"commands":{"nvversion":[{"reply":{"ok":true,"data":"2"}}],
    "ausrc":[[{"sleep_ms":3000},{"reply":{"ok":true,"data":""}}]]}})");
  fx.start();
  ASSERT_EQ(fx.type(), "ENGINE_READY");
  // Runs on its own thread because the call blocks until the engine answers. The future is
  // declared after `fx`, so its destructor waits for the call before the fixture goes, even when
  // an assertion returns early.
  auto devices = std::async(std::launch::async, [&] {
    return fx.call("set_audio",
                   R"({"settings":{"input":"mic","output":"spk","echo_cancel":true}})");
  });
  // Once the log shows the command, the engine is inside its 3-second sleep and the checks below
  // fall within the wait.
  ASSERT_TRUE(eventually([&] { return fx.received("ausrc").size() == 1; }));
  {
    // try_to_lock turns a held mutex into a failed check instead of a test that stalls. The block
    // ends before the next command so that this lock cannot be what holds it back.
    std::unique_lock writing(fx.state->prefs_writes, std::try_to_lock);
    EXPECT_TRUE(writing.owns_lock()) << "the settings' writes are held across the engine wait";
    // The new input is already in memory though the engine has not answered yet.
    EXPECT_EQ(fx.state->audio.lock()->input, "mic");
    fx.state->window.lock()->always_on_top = true;
    fx.state->forward.lock()->target = "201";
  }
  auto forwarding = std::async(std::launch::async, [&] {
    return fx.call("set_forwarding", R"({"settings":{"enabled":false,"target":"202"}})");
  });
  EXPECT_EQ(forwarding.wait_for(200ms), std::future_status::timeout) << "it did not wait its turn";
  // Checked after the 200 ms wait: had the engine already answered, the forwarding command's delay
  // would prove nothing about waiting its turn.
  EXPECT_EQ(devices.wait_for(0s), std::future_status::timeout) << "the engine answered already";
  EXPECT_EQ(devices.get(), "ok null");
  EXPECT_EQ(forwarding.get(), "ok null");
  // The command's 202 replaces the 201 written directly during the wait, which shows that it ran
  // afterwards.
  EXPECT_EQ(fx.state->forward.get().target, "202");
  // Read back from the data folder, so the devices are shown to be on disk and not just in memory.
  EXPECT_EQ(settings::load_audio(fx.dir.path()), (AudioSettings{"mic", "spk", true, 100}));
}

}  // namespace
