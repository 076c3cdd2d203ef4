// Forwarding, audio and window settings: readers, writers and the state loaded at start.
#include "core/prefs/settings.hpp"
#include "core/app/app_state.hpp"
#include "core/base/fs.hpp"
#include "core/desktop/window.hpp"

#include <gtest/gtest.h>

#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace {

// Folds a value and an error into one string, so a table needs a single expected column. The error
// text carries line and column, which pins where the reader stopped as well as why.
template <class T>
std::string outcome(std::string_view text,
                    std::expected<T, json::Error> (*reader)(const json::Node&),
                    std::string (*show)(const T&)) {
  auto r = json::read_text<T>(text, reader);
  return r ? show(*r) : "error: " + r.error().display();
}

// The target is printed without trimming or quoting, so blanks kept by the reader show up: " 201 "
// gives "on| 201 ".
std::string show_forward(const ForwardSettings& s) {
  return std::string(s.enabled ? "on" : "off") + "|" + s.target;
}
std::string show_audio(const AudioSettings& s) {
  return s.input + "|" + s.output + "|" + (s.echo_cancel ? "aec" : "noaec") + "|" +
         std::to_string(s.volume);
}
// The last part goes through settings::close_to_text, so these expectations depend on that
// function as well as on the reader.
std::string show_window(const WindowPrefs& p) {
  return std::string(p.always_on_top ? "top" : "-") + "|" + (p.front_on_ring ? "front" : "-") +
         "|" + settings::close_to_text(p.close_to);
}

TEST(Settings, ForwardReader) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Columns count from 1 and show when each check happens. A missing field is found at the closing
  // brace, column 16 of a 16-character object. A repeated key is refused at the end of its second
  // name, column 37, before its value is read. A wrong type is reported at the end of the value.
  // Both fields are required in the array form too, and a third element counts as trailing
  // characters.
  const Case cases[] = {
      {R"({"enabled":true,"target":" 201 "})", "on| 201 "},
      {R"({"target":"x","enabled":false,"extra":[1]})", "off|x"},
      {R"([true,"3331234567"])", "on|3331234567"},
      {R"({"enabled":true})", "error: missing field `target` at line 1 column 16"},
      {R"({"enabled":true,"target":"a","target":"b"})",
       "error: duplicate field `target` at line 1 column 37"},
      {R"({"enabled":"yes","target":""})",
       "error: invalid type: string \"yes\", expected a boolean at line 1 column 16"},
      {R"([true])",
       "error: invalid length 1, expected struct ForwardSettings with 2 elements at line 1 column "
       "6"},
      {R"([true,"a",1])", "error: trailing characters at line 1 column 11"},
      {R"({"enabled":false,"target":""} x)", "error: trailing characters at line 1 column 31"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome<ForwardSettings>(c.text, settings::read_forward, show_forward), c.want)
        << c.text;
}

TEST(Settings, AudioReader) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Only volume may be left out, in either form, and it then becomes 100. Its range is that of an
  // unsigned 32-bit number: 4294967295 reads, -1 is an invalid value and 100.5 an invalid type.
  // The length error for ["a","b"] speaks of 4 elements although three are enough, because the
  // optional one is counted.
  const Case cases[] = {
      {R"({"input":"x","output":"y","echo_cancel":false})", "x|y|noaec|100"},
      {R"({"input":"x","output":"y","echo_cancel":true,"volume":4294967295})",
       "x|y|aec|4294967295"},
      {R"(["a","b",true])", "a|b|aec|100"},
      {R"(["a","b",false,35])", "a|b|noaec|35"},
      {R"(["a","b"])",
       "error: invalid length 2, expected struct AudioSettings with 4 elements at line 1 column 9"},
      {R"({"input":"x","output":"y"})", "error: missing field `echo_cancel` at line 1 column 26"},
      {R"({"input":"x","output":"y","echo_cancel":true,"volume":-1})",
       "error: invalid value: integer `-1`, expected u32 at line 1 column 56"},
      {R"({"input":"x","output":"y","echo_cancel":true,"volume":100.5})",
       "error: invalid type: floating point `100.5`, expected u32 at line 1 column 59"},
      {R"("default")",
       "error: invalid type: string \"default\", expected struct AudioSettings at line 1 column 9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome<AudioSettings>(c.text, settings::read_audio, show_audio), c.want) << c.text;
}

TEST(Settings, WindowReader) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Each field has its own default here (false, true, taskbar), so an empty object and a
  // one-element array both read, unlike the forwarding reader. The close_to choice may be a string
  // or an object with the choice as its key and null as its value. Its spelling is case-sensitive,
  // so "Tray" is an error and not a fallback to taskbar.
  const Case cases[] = {
      {R"({})", "-|front|taskbar"},
      {R"({"always_on_top":true})", "top|front|taskbar"},
      {R"({"close_to":"tray","whatever":{"x":null}})", "-|front|tray"},
      {R"({"close_to":{"tray":null}})", "-|front|tray"},
      {R"([true])", "top|front|taskbar"},
      {R"([false,false,"tray"])", "-|-|tray"},
      {R"([false,false,"tray",1])", "error: trailing characters at line 1 column 21"},
      {R"({"close_to":"Tray"})",
       "error: unknown variant `Tray`, expected `taskbar` or `tray` at line 1 column 18"},
      {R"({"always_on_top":"true"})",
       "error: invalid type: string \"true\", expected a boolean at line 1 column 23"},
      {R"(true)",
       "error: invalid type: boolean `true`, expected struct WindowPrefs at line 1 column 4"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome<WindowPrefs>(c.text, settings::read_window, show_window), c.want) << c.text;
}

TEST(Settings, FilesAreWrittenIndentedInFieldOrder) {
  test_support::TempDir dir;
  // The comparison is byte for byte: two-space indent, fields in declared order, blanks in the
  // target kept and no newline at the end. Reordering the fields in a writer breaks it even though
  // the file would still load.
  ASSERT_TRUE(settings::save_forward(dir.path(), {true, " 201 "}));
  EXPECT_EQ(*fsutil::read_file(dir.path() / "forward.json"),
            "{\n  \"enabled\": true,\n  \"target\": \" 201 \"\n}");
  // A default-constructed value is written out in full, so a volume of 100 appears in the file and
  // is not omitted as a default.
  ASSERT_TRUE(settings::save_audio(dir.path(), AudioSettings{}));
  EXPECT_EQ(*fsutil::read_file(dir.path() / "audio.json"),
            "{\n  \"input\": \"default\",\n  \"output\": \"default\",\n  \"echo_cancel\": true,\n"
            "  \"volume\": 100\n}");
  ASSERT_TRUE(settings::save_window(dir.path(), {true, true, CloseTo::Tray}));
  EXPECT_EQ(
      *fsutil::read_file(dir.path() / "window.json"),
      "{\n  \"always_on_top\": true,\n  \"front_on_ring\": true,\n  \"close_to\": \"tray\"\n}");
  // The generic value of a backup lists its keys in byte order.
  EXPECT_EQ(json::dump(settings::window_value({false, true, CloseTo::Taskbar})),
            R"({"always_on_top":false,"close_to":"taskbar","front_on_ring":true})");
  // A write that cannot happen reports the system's text and leaves what was there.
  ASSERT_TRUE(fsutil::replace_file(dir.path() / "blocked", "a file, not a folder"));
  // The directory argument names a regular file, so creating anything beneath it has to fail,
  // whatever permissions the test runs with.
  auto bad = settings::save_forward(dir.path() / "blocked", {false, ""});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Not a directory");
  EXPECT_EQ(*fsutil::read_file(dir.path() / "blocked"), "a file, not a folder");
}

TEST(AppStateLoad, EachPartFromItsFileOrItsDefaults) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> files;
    std::string audio, forward, window;
    std::size_t keys_count;
  };
  // Fallback is per file and never per field. In the malformed case audio.json has a good input
  // and output, yet the bad volume of -1 discards them too and the result is
  // "default|default|aec|100". One bad file does not stop the others from being read on their own.
  const Case cases[] = {
      {"empty directory", {}, "default|default|aec|100", "off|", "-|front|taskbar", 16},
      {"all present",
       {{"audio.json", R"({"input":"x","output":"y","echo_cancel":false})"},
        {"forward.json", R"([true,"201"])"},
        {"window.json", R"({"always_on_top":true})"},
        {"keys.json", R"({"count":8})"}},
       "x|y|noaec|100",
       "on|201",
       "top|front|taskbar",
       8},
      {"malformed files",
       {{"audio.json", R"({"input":"x","output":"y","echo_cancel":false,"volume":-1})"},
        {"forward.json", R"({"enabled":true})"},
        {"window.json", R"({"always_on_top":true,"close_to":"TRAY"})"},
        {"keys.json", R"({"count":-3})"}},
       "default|default|aec|100",
       "off|",
       "-|front|taskbar",
       16},
      {"not json at all",
       {{"audio.json", "\x01"}, {"forward.json", ""}, {"window.json", "{"}, {"keys.json", "[]x"}},
       "default|default|aec|100",
       "off|",
       "-|front|taskbar",
       16},
  };
  for (const auto& c : cases) {
    // A new directory for each case keeps files of an earlier row from standing in for ones this
    // row leaves out.
    test_support::TempDir dir;
    for (const auto& [name, content] : c.files)
      ASSERT_TRUE(fsutil::replace_file(dir.path() / name, content));
    auto st = AppState::load(dir.path(), std::make_shared<keychain::MemoryKeychain>());
    EXPECT_EQ(show_audio(st->audio.get()), c.audio) << c.name;
    EXPECT_EQ(show_forward(st->forward.get()), c.forward) << c.name;
    EXPECT_EQ(show_window(st->window.get()), c.window) << c.name;
    EXPECT_EQ(st->keys.get().count, c.keys_count) << c.name;
    // The list must be as long as the count even when the file gives no entries: {"count":8} alone
    // yields 8 keys, and a missing or refused file yields 16.
    EXPECT_EQ(st->keys.get().keys.size(), c.keys_count) << c.name;
    EXPECT_EQ(json::dump(st->engine_status.get()), R"({"type":"ENGINE_STARTING"})") << c.name;
    // Both paths are derived from the directory alone; no case creates either file.
    EXPECT_EQ(st->accounts_path, dir.path() / "accounts.json");
    EXPECT_EQ(st->legacy_path, dir.path() / "account.json");
    // Loading writes nothing and leaves malformed files where they are.
    std::size_t files = 0;
    // Only the number of entries is compared, so a default written for an absent file would be
    // caught: the empty directory must still count 0.
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, c.files.size()) << c.name;
  }
}

TEST(Window, ShowMainAndResizeForPanel) {
  test_support::RecordingShell shell;
  window::show_main(shell);
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"unminimize", "show", "focus"}));
  // Every request is sent even when the one before is refused.
  shell.clear();
  // Refusal must not cut the sequence short, so three calls are still expected.
  shell.refuse_window = true;
  window::show_main(shell);
  EXPECT_EQ(shell.calls().size(), 3u);
  shell.refuse_window = false;

  shell.clear();
  shell.scale = 2.0;
  // The inner size is in physical pixels and the request in logical ones: 1800 at scale 2.0 gives
  // a height of 900, which is kept. The width does not come from the current 760; it is 740 with
  // the panel open and 380 with it closed.
  shell.inner = WindowSize{760, 1800};
  window::resize_for_panel(shell, true);
  window::resize_for_panel(shell, false);
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"size:740x900", "size:380x900"}));

  shell.clear();
  // Without a scale the current height cannot be converted, so 640 is used while the panel width
  // stays 740.
  shell.scale.reset();
  window::resize_for_panel(shell, true);
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"size:740x640"}));

  shell.clear();
  // With no window, both functions return before sending any request, so the recorder stays empty.
  shell.window_exists = false;
  window::show_main(shell);
  window::resize_for_panel(shell, true);
  EXPECT_TRUE(shell.calls().empty());
}

}  // namespace
