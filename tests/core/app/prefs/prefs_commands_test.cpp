// The window-preference and speed-key commands: what each stores, what the window is asked,
// every refusal, and what is read back after a restart.
#include "core/app/prefs/prefs_commands.hpp"
#include "core/base/fs.hpp"
#include "core/base/platform.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "support/command_fixture.hpp"

namespace {

using test_support::CommandFixture;

// The expected view takes the name from the platform header, so the same expectations hold on
// whichever system the tests are built for.
const std::string kOs = std::string(platform::kOs);

// The view the page gets, from the three values.
std::string view(const char* on_top, const char* front, const char* close_to) {
  // The whole answer is compared as text, so key order and spacing count. The two flags go in
  // bare, as JSON booleans, which is why callers pass "true" or "false" as words; close_to gets
  // its quotes here. The os value is part of the answer but not of the stored file.
  return std::string(R"(ok {"always_on_top":)") + on_top + R"(,"front_on_ring":)" + front +
         R"(,"close_to":")" + close_to + R"(","os":")" + kOs + "\"}";
}

// The stored form: two-space indent, the three preferences in this order, no os and no newline
// after the closing brace. A change in how the file is laid out breaks the tests even when the
// values are right.
std::string window_file(bool on_top, bool front, const char* close_to) {
  return std::string("{\n  \"always_on_top\": ") + (on_top ? "true" : "false") +
         ",\n  \"front_on_ring\": " + (front ? "true" : "false") + ",\n  \"close_to\": \"" +
         close_to + "\"\n}";
}

std::string read(const std::filesystem::path& p) {
  auto t = fsutil::read_file(p);
  return t ? *t : "<none>";
}

// Settings that cannot be written: a file stands where the data folder was, and the command
// fails with the system's own words for that. (A folder in a settings file's place is moved
// aside by the save, which then goes through.)
void block(const std::filesystem::path& data_dir) {
  // The folder has to go first, because a plain file cannot take the name while the folder holds
  // it.
  std::filesystem::remove_all(data_dir);
  // An ASSERT needs a function returning void and leaves this helper alone, so the calling test
  // would carry on after a failure here.
  ASSERT_TRUE(fsutil::replace_file(data_dir, "no folder"));
}
// ENOTDIR is the error for a path that goes through something that is not a folder, such as
// window.json below a data_dir that is now a file. The words come from the generic category at run
// time, since they differ between systems.
const std::string kBlocked = "fail " + std::error_code(ENOTDIR, std::generic_category()).message();

// Adds to the shared command fixture a count of how often the commands ask for the extensions to
// be re-synchronised. Given a path, it starts from the files already in that folder, which is how
// the tests imitate a restart.
struct Fixture : CommandFixture {
  // Counts from construction on, so tests that save a panel as preparation set it back to zero
  // before the call they measure.
  int resyncs = 0;
  explicit Fixture(const std::filesystem::path& data_dir = {}) : CommandFixture(data_dir) {
    // The hook can be set here because the base class has already built state. It captures this,
    // so a fixture must stay at its address while commands run; the tests keep it as a local, a
    // temporary or behind a unique_ptr.
    state->resync_extensions = [this] { ++resyncs; };
  }
  std::filesystem::path file(const char* name) const { return state->data_dir / name; }
};

// A `keys` array of `n` entries: the given ones at their positions (from 1), null elsewhere.
std::string entries(std::size_t n, const std::map<std::size_t, std::string>& at = {}) {
  // For example, entries(3, {{2, X}}) gives [null,X,null]. Positions start at 1 to match the key
  // numbers in the refusal messages. A position of 0 or above n is dropped without notice, and n
  // of 0 gives [].
  std::string s = "[";
  for (std::size_t i = 1; i <= n; ++i) {
    if (i > 1) s += ",";
    auto it = at.find(i);
    s += it != at.end() ? it->second : "null";
  }
  return s + "]";
}

// The texts go through the JSON writer, which escapes quotes and control characters. A number such
// as 2"01 therefore arrives as valid JSON and is refused by the panel's validation, not by the
// parser.
std::string key(const std::string& label, const std::string& number) {
  return json::dump(json::Value{{"label", label}, {"number", number}});
}

// Asking for the preferences must not create the file: the existence check comes after the call,
// so a default written on first read would show.
TEST(WindowPrefsCommands, FirstStartGivesTheDefaultsAndWritesNothing) {
  Fixture fx;
  EXPECT_EQ(fx.call("get_window_prefs"), view("false", "true", "taskbar"));
  EXPECT_FALSE(std::filesystem::exists(fx.file("window.json")));
  EXPECT_TRUE(fx.shell.calls().empty());
}

TEST(WindowPrefsCommands, SetStoresAppliesAndRefusesBadRecords) {
  // The preferences in use before each case.
  const std::string before = window_file(true, false, "tray");
  // The file has to be in place before the Fixture is built, because the state reads it at
  // construction. The heap object keeps the address that the resync hook captured.
  const auto fixture = [&](test_support::TempDir& dir) {
    // EXPECT instead of ASSERT, because this lambda returns a value and ASSERT compiles only where
    // the return type is void.
    EXPECT_TRUE(fsutil::replace_file(dir.path() / "window.json", before));
    return std::make_unique<Fixture>(dir.path());
  };

  // One accepted record: the raw JSON passed as `prefs`, then the three values that must come out
  // of it.
  struct Stored {
    const char* prefs;
    bool on_top, front;
    const char* close_to;
  };
  // A field left out takes its default, not the value in use: {} turns the earlier true, false,
  // tray into false, true, taskbar. Unknown keys are skipped with whatever they contain. An array
  // fills the fields by position and may stop early, so [true] sets always_on_top alone. close_to
  // may also be written as an object with the variant as its one key and null as its value.
  const Stored stored[] = {
      {R"({})", false, true, "taskbar"},
      {R"({"always_on_top":true,"front_on_ring":false,"close_to":"tray"})", true, false, "tray"},
      {R"({"front_on_ring":false,"other":{"close_to":5},"close_to":"tray"})", false, false, "tray"},
      {R"({"close_to":{"taskbar":null}})", false, true, "taskbar"},
      {R"([true])", true, true, "taskbar"},
      {R"([false,false,{"tray":null}])", false, false, "tray"},
      {R"([])", false, true, "taskbar"},
  };
  for (const auto& c : stored) {
    test_support::TempDir dir;
    auto fx = fixture(dir);
    EXPECT_EQ(fx->call("set_window_prefs", std::string(R"({"prefs":)") + c.prefs + "}"), "ok null")
        << c.prefs;
    // The window is asked either way: the new value, not a change.
    EXPECT_EQ(fx->shell.calls(),
              std::vector<std::string>{std::string("on_top:") + (c.on_top ? "true" : "false")})
        << c.prefs;
    // This answer comes from memory and the check after it from the disk, so a store that reached
    // just one of the two fails here or there.
    EXPECT_EQ(fx->call("get_window_prefs"),
              view(c.on_top ? "true" : "false", c.front ? "true" : "false", c.close_to))
        << c.prefs;
    EXPECT_EQ(read(fx->file("window.json")), window_file(c.on_top, c.front, c.close_to)) << c.prefs;
  }

  // Refused before anything happens: file, window and memory as they were.
  const std::string bad = "fail invalid args `prefs` for command `set_window_prefs`: ";
  // One refused call: the complete argument object, since one case leaves `prefs` out altogether,
  // and the exact text of the failure.
  struct Refused {
    const char* args;
    std::string text;
  };
  // One bad field refuses the whole record. Variant names are case-sensitive. Null is not the same
  // as leaving a field out: a missing front_on_ring takes its default, a null one is refused. An
  // array may be shorter than the three fields but not longer, so four elements fail where one was
  // accepted above.
  const Refused refused[] = {
      {R"({"prefs":{"close_to":"Tray"}})",
       bad + "unknown variant `Tray`, expected `taskbar` or `tray`"},
      {R"({"prefs":{"close_to":"minimise"}})",
       bad + "unknown variant `minimise`, expected `taskbar` or `tray`"},
      {R"({"prefs":{"close_to":{"tray":1}}})",
       bad + "invalid type: integer `1`, expected unit variant"},
      {R"({"prefs":{"close_to":{"tray":null,"taskbar":null}}})",
       bad + "invalid value: map, expected map with a single key"},
      {R"({"prefs":{"always_on_top":"true"}})",
       bad + "invalid type: string \"true\", expected a boolean"},
      {R"({"prefs":{"front_on_ring":null}})", bad + "invalid type: null, expected a boolean"},
      {R"({"prefs":[true,true,"tray",false]})",
       bad + "invalid length 4, expected fewer elements in array"},
      {R"({"prefs":"tray"})", bad + "invalid type: string \"tray\", expected struct WindowPrefs"},
      {R"({"prefs":null})", bad + "invalid type: null, expected struct WindowPrefs"},
      {R"({"always_on_top":true})", bad + "command set_window_prefs missing required key prefs"},
  };
  for (const auto& c : refused) {
    test_support::TempDir dir;
    auto fx = fixture(dir);
    EXPECT_EQ(fx->call("set_window_prefs", c.args), c.text) << c.args;
    EXPECT_TRUE(fx->shell.calls().empty()) << c.args;
    EXPECT_EQ(fx->call("get_window_prefs"), view("true", "false", "tray")) << c.args;
    EXPECT_EQ(read(fx->file("window.json")), before) << c.args;
  }
}

// The stored preference does not depend on the window: the command answers ok when there is none
// and also when the window turns the request down.
TEST(WindowPrefsCommands, StoredWithoutAWindowOrWhenTheWindowRefuses) {
  Fixture fx;
  fx.shell.window_exists = false;
  EXPECT_EQ(fx.call("set_window_prefs", R"({"prefs":[true]})"), "ok null");
  // With no window nothing is recorded, yet the value is kept. [true] sets the first field and
  // leaves the other two at their defaults, hence true, true, taskbar below.
  EXPECT_TRUE(fx.shell.calls().empty());
  EXPECT_EQ(fx.call("get_window_prefs"), view("true", "true", "taskbar"));

  fx.shell.window_exists = true;
  fx.shell.refuse_window = true;
  EXPECT_EQ(fx.call("set_window_prefs", R"({"prefs":[false,true,"tray"]})"), "ok null");
  // The refused request is still recorded, and it is the sole entry because the call made without
  // a window added none.
  EXPECT_EQ(fx.shell.calls(), std::vector<std::string>{"on_top:false"});
  EXPECT_EQ(fx.call("get_window_prefs"), view("false", "true", "tray"));
  EXPECT_EQ(read(fx.file("window.json")), window_file(false, true, "tray"));
}

TEST(WindowPrefsCommands, AFailedWriteChangesNothing) {
  Fixture fx;
  ASSERT_EQ(fx.call("set_window_prefs", R"({"prefs":[true]})"), "ok null");
  // Drops the on_top:true of the first store, so the empty list checked below speaks for the
  // failed call alone.
  fx.shell.clear();
  block(fx.state->data_dir);
  // An empty record would have turned always_on_top back to false, so the true read afterwards
  // shows that memory was not touched before the write failed.
  EXPECT_EQ(fx.call("set_window_prefs", R"({"prefs":{}})"), kBlocked);
  EXPECT_TRUE(fx.shell.calls().empty());
  EXPECT_EQ(fx.call("get_window_prefs"), view("true", "true", "taskbar"));
}

TEST(WindowPrefsCommands, ReadBackAfterARestart) {
  test_support::TempDir dir;
  {
    // The inner block destroys this fixture before the file is read and a second one is started on
    // the same folder, so nothing can carry over in memory.
    Fixture fx(dir.path());
    ASSERT_EQ(fx.call("set_window_prefs", R"({"prefs":[true,false,"tray"]})"), "ok null");
  }
  EXPECT_EQ(read(dir.path() / "window.json"), window_file(true, false, "tray"));
  EXPECT_EQ(Fixture(dir.path()).call("get_window_prefs"), view("true", "false", "tray"));

  // What a restart makes of files written by hand: a fault anywhere gives all three defaults.
  struct Case {
    const char* file;
    std::string view;
  };
  // Missing fields and unknown keys are tolerated as in the command, but a repeated key, a wrongly
  // cased variant, text after the object or a fourth array element discards everything. In the
  // "TRAY" case always_on_top was readable as true and still comes back false.
  const Case cases[] = {
      {R"({"always_on_top":true})", view("true", "true", "taskbar")},
      {R"({"close_to":{"tray":null},"theme":"dark"})", view("false", "true", "tray")},
      {R"([true,false])", view("true", "false", "taskbar")},
      {R"({"always_on_top":true,"always_on_top":true})", view("false", "true", "taskbar")},
      {R"({"always_on_top":true,"close_to":"TRAY"})", view("false", "true", "taskbar")},
      {R"({"always_on_top":true} {})", view("false", "true", "taskbar")},
      {R"([true,false,"tray",null])", view("false", "true", "taskbar")},
  };
  for (const auto& c : cases) {
    test_support::TempDir d;
    ASSERT_TRUE(fsutil::replace_file(d.path() / "window.json", c.file));
    Fixture fx(d.path());
    EXPECT_EQ(fx.call("get_window_prefs"), c.view) << c.file;
    EXPECT_EQ(read(d.path() / "window.json"), c.file) << "never written back";
  }
}

TEST(WindowPrefsCommands, ConcurrentStoresLeaveFileAndMemoryAlike) {
  // A restore on a worker may store while the page's command does.
  Fixture fx;
  // The two records differ in all three fields, so a file from one and memory from the other
  // cannot compare equal.
  const WindowPrefs a{true, false, CloseTo::Tray}, b{false, true, CloseTo::Taskbar};
  // Which store wins depends on timing, so the race is run fifty times. Either winner is accepted;
  // what must hold is that disk and memory agree on it.
  for (int round = 0; round < 50; ++round) {
    std::thread t([&] { ASSERT_TRUE(prefs_commands::store_window_prefs(*fx.app, a)); });
    ASSERT_TRUE(prefs_commands::store_window_prefs(*fx.app, b));
    // Both stores must have finished before the comparison, or the file and memory could be read
    // between one store's steps.
    t.join();
    const auto stored = fx.state->window.get();
    ASSERT_EQ(settings::load_window(fx.state->data_dir), stored) << "round " << round;
  }
}

TEST(WindowPrefsCommands, AlwaysOnTopAppliedFromTheStoredValue) {
  Fixture fx;
  prefs_commands::apply_always_on_top(*fx.app);
  // Set in memory without a save, so the second call can get true from nowhere else. The temporary
  // returned by lock() is gone at the end of this statement, before the value is read again.
  fx.state->window.lock()->always_on_top = true;
  prefs_commands::apply_always_on_top(*fx.app);
  fx.shell.window_exists = false;
  prefs_commands::apply_always_on_top(*fx.app);
  // Three calls leave two entries: the first passes on the default false even though nothing
  // changed, and the last finds no window to ask.
  EXPECT_EQ(fx.shell.calls(), (std::vector<std::string>{"on_top:false", "on_top:true"}));
}

// The default panel is sixteen empty keys, and as with the window preferences, reading it leaves
// no file behind.
TEST(KeyCommands, FirstStartGivesTheDefaultPanel) {
  Fixture fx;
  EXPECT_EQ(fx.call("get_keys"),
            R"(ok {"count":16,"keys":)" + entries(16) +
                R"(,"during_call":"blind","pickup_prefix":"**","side":false})");
  EXPECT_FALSE(std::filesystem::exists(fx.file("keys.json")));
}

TEST(KeyCommands, SaveValidatesStoresAndRefuses) {
  // The panel in use before each case: eight keys, Anna on the first.
  const std::string earlier_args =
      R"({"panel":{"count":8,"keys":)" + entries(8, {{1, key("Anna", "201")}}) + "}}";
  // What get_keys gives for the panel above, once the fields left out of earlier_args have their
  // defaults. Refused cases are compared with this text.
  const std::string earlier = R"({"count":8,"keys":)" + entries(8, {{1, key("Anna", "201")}}) +
                              R"(,"during_call":"blind","pickup_prefix":"**","side":false})";
  const std::string bad = "fail invalid args `panel` for command `save_keys`: ";
  // The two sides of the length limit for a number: 64 characters are stored, 65 are refused.
  const std::string c64(64, '1'), c65(65, '1');
  std::string accented24, long25(25, 'a');
  // Appended as a string because the letter takes two bytes in UTF-8. The label is then 48 bytes
  // long but 24 characters, and its acceptance shows that the limit of 24 counts characters.
  for (int i = 0; i < 24; ++i) accented24 += "è";
  struct Case {
    std::string panel;   // the `panel` argument
    std::string result;  // "ok {stored panel}" or "fail {text}"
  };
  // A short list is padded with null up to `count`, and surplus entries are cut if they are null.
  // A programmed surplus key refuses the save and is named by position, even when its number is
  // blank: "Vuoto" at 9 is refused, while "Carla" at 1, within the count, is emptied. The array
  // form runs count, keys, during_call, pickup_prefix, side. Unlike close_to, during_call does not
  // accept the object form of a variant.
  const Case cases[] = {
      // Stored as validated: trimmed, blank numbers emptied, exactly `count` entries.
      {R"({"count":32,"keys":)" + entries(16, {{1, key(" Bob ", " 202 ")}}) + "}",
       R"(ok {"count":32,"keys":)" + entries(32, {{1, key("Bob", "202")}}) +
           R"(,"during_call":"blind","pickup_prefix":"**","side":false})"},
      {R"({"count":8,"keys":)" +
           entries(16, {{1, key("Carla", "  ")}, {2, key("", "+39 02 1234")}}) +
           R"(,"pickup_prefix":" *8# "})",
       R"(ok {"count":8,"keys":)" + entries(8, {{2, key("", "+39 02 1234")}}) +
           R"(,"during_call":"blind","pickup_prefix":"*8#","side":false})"},
      {R"({"count":16,"keys":[{"number":"mario@pbx.example"},null,)" + key(accented24, c64) +
           R"(],"during_call":"consult","pickup_prefix":"","side":true})",
       R"(ok {"count":16,"keys":)" +
           entries(16, {{1, key("", "mario@pbx.example")}, {3, key(accented24, c64)}}) +
           R"(,"during_call":"consult","pickup_prefix":"","side":true})"},
      {R"({"count":8,"keys":[null],"pickup_prefix":"**#123","extra":[1,2]})",
       R"(ok {"count":8,"keys":)" + entries(8) +
           R"(,"during_call":"blind","pickup_prefix":"**#123","side":false})"},
      {R"([64,[)" + key("x", "203") + R"(],"consult","#",false])",
       R"(ok {"count":64,"keys":)" + entries(64, {{1, key("x", "203")}}) +
           R"(,"during_call":"consult","pickup_prefix":"#","side":false})"},
      {R"({})", R"(ok {"count":16,"keys":)" + entries(16) +
                    R"(,"during_call":"blind","pickup_prefix":"**","side":false})"},
      // The validation's own messages: nothing stored.
      {R"({"count":12})", "fail Numero di tasti non previsto: scegli 8, 16, 32, 64 o 128"},
      {R"({"count":0,"keys":[]})", "fail Numero di tasti non previsto: scegli 8, 16, 32, 64 o 128"},
      {R"({"count":8,"keys":)" + entries(16, {{12, key("", "212")}}) + "}",
       "fail Il tasto 12 è programmato: svuotalo prima di ridurre la pulsantiera a 8 tasti"},
      {R"({"count":8,"keys":)" + entries(10, {{9, key("Vuoto", " ")}}) + "}",
       "fail Il tasto 9 è programmato: svuotalo prima di ridurre la pulsantiera a 8 tasti"},
      {R"({"count":8,"keys":)" + entries(3, {{2, key("a", "1")}, {3, key(long25, "203")}}) + "}",
       "fail Tasto 3: il nome può avere al massimo 24 caratteri"},
      {R"({"count":8,"keys":[)" + key("", c65) + "]}", "fail Tasto 1: numero non valido"},
      {R"({"count":8,"keys":[null,)" + key("", "201;x") + "]}", "fail Tasto 2: numero non valido"},
      {R"({"count":8,"keys":[)" + key("", "20\t1") + "]}", "fail Tasto 1: numero non valido"},
      {R"({"count":8,"keys":[)" + key("", "<201>") + "]}", "fail Tasto 1: numero non valido"},
      {R"({"count":8,"keys":[)" + key("", "2\"01") + "]}", "fail Tasto 1: numero non valido"},
      {R"({"count":8,"keys":[)" + key("", "20\u00851") + "]}", "fail Tasto 1: numero non valido"},
      {R"({"count":8,"pickup_prefix":"**12345"})",
       "fail Il codice per rispondere al posto di un collega può contenere solo cifre, * e #"},
      {R"({"count":8,"pickup_prefix":"*a"})",
       "fail Il codice per rispondere al posto di un collega può contenere solo cifre, * e #"},
      // Refused by the reader, before validation.
      {R"({"count":-1})", bad + "invalid value: integer `-1`, expected usize"},
      {R"({"count":8.0})", bad + "invalid type: floating point `8.0`, expected usize"},
      {R"({"count":"8"})", bad + "invalid type: string \"8\", expected usize"},
      {R"({"during_call":"later"})",
       bad + "unknown variant `later`, expected `blind` or `consult`"},
      {R"({"during_call":{"consult":null}})", bad + "invalid type: map, expected enum DuringCall"},
      {R"({"keys":[{"label":"x"}]})", bad + "missing field `number`"},
      {R"({"keys":[5]})", bad + "invalid type: integer `5`, expected struct Phone"},
      {R"({"keys":null})", bad + "invalid type: null, expected a sequence"},
      {R"({"side":1})", bad + "invalid type: integer `1`, expected a boolean"},
      {R"({"pickup_prefix":null})", bad + "invalid type: null, expected a string"},
      {R"("panel")", bad + "invalid type: string \"panel\", expected struct KeyPanel"},
  };
  for (const auto& c : cases) {
    Fixture fx;
    // Without an earlier panel a refusal would have nothing to lose; with one, a save that reset
    // or partly replaced it is noticed.
    ASSERT_TRUE(fx.call("save_keys", earlier_args).starts_with("ok ")) << c.panel;
    // The save just made has already counted one.
    fx.resyncs = 0;
    const std::string file_before = read(fx.file("keys.json"));
    const std::string got = fx.call("save_keys", R"({"panel":)" + c.panel + "}");
    EXPECT_EQ(got, c.result) << c.panel;
    const bool ok = got.starts_with("ok ");
    // After a success get_keys must repeat the very text save_keys returned, so the page can use
    // that answer as the stored panel, trimming and padding included.
    EXPECT_EQ(fx.call("get_keys"), ok ? got : "ok " + earlier) << c.panel;
    if (ok) {
      // substr(3) drops the leading "ok ". The ordered JSON type keeps the keys as they came, so
      // the file must match the answer in key order as well as in values.
      EXPECT_EQ(read(fx.file("keys.json")), json::dump_pretty(json::Ordered::parse(got.substr(3))))
          << c.panel;
    } else {
      EXPECT_EQ(read(fx.file("keys.json")), file_before) << c.panel;
    }
    // One re-synchronisation of the watch per stored panel; the window never moves.
    EXPECT_EQ(fx.resyncs, ok ? 1 : 0) << c.panel;
    EXPECT_TRUE(fx.shell.calls().empty()) << c.panel;
  }
  Fixture fx;
  // Here the argument itself is absent, which the loop cannot express because it wraps each case
  // in `panel`.
  EXPECT_EQ(fx.call("save_keys", "{}"), bad + "command save_keys missing required key panel");
  EXPECT_EQ(fx.resyncs, 0);
}

TEST(KeyCommands, SideStoresThenResizes) {
  // A panel as loaded, never validated here: its untrimmed texts are written as they are.
  test_support::TempDir dir;
  // Written straight to disk to get round save_keys, which would have trimmed the label and the
  // number.
  ASSERT_TRUE(fsutil::replace_file(dir.path() / "keys.json",
                                   R"({"count":8,"keys":[{"label":" a ","number":" 201 "}]})"));
  Fixture fx(dir.path());
  // One call with the window as it stands beforehand: its scale factor and its inner size in
  // physical pixels.
  struct Case {
    const char* args;
    double scale;
    WindowSize inner;
    std::string result;
    std::vector<std::string> calls;
  };
  const std::string bad = "fail invalid args `side` for command `set_keys_side`: ";
  // The width follows the argument, 740 with the panel at the side and 380 without, and the height
  // is kept. Sizes are requested in logical units: at scale 2 an inner height of 1800 becomes 900.
  // Refused arguments ask nothing of the window.
  const Case cases[] = {
      {R"({"side":true})", 1, {380, 640}, "ok null", {"size:740x640"}},
      {R"({"side":false})", 1, {740, 700}, "ok null", {"size:380x700"}},
      {R"({"side":true})", 2, {760, 1800}, "ok null", {"size:740x900"}},
      {R"({"side":"true"})",
       1,
       {380, 640},
       bad + "invalid type: string \"true\", expected a boolean",
       {}},
      {R"({})", 1, {380, 640}, bad + "command set_keys_side missing required key side", {}},
  };
  // One fixture serves all the cases, so this carries the last side stored. The two refused calls
  // at the end must leave the true of the third case in place.
  bool side = false;
  for (const auto& c : cases) {
    fx.shell.clear();
    fx.shell.scale = c.scale;
    fx.shell.inner = c.inner;
    EXPECT_EQ(fx.call("set_keys_side", c.args), c.result) << c.args;
    EXPECT_EQ(fx.shell.calls(), c.calls) << c.args;
    if (c.result == "ok null") side = std::string(c.args).find("true") != std::string::npos;
    // Loaded afresh from disk, then compared with memory below, so both must hold the new side and
    // the untrimmed first key.
    const keys::KeyPanel written = keys::KeyPanel::load(dir.path());
    EXPECT_EQ(written.side, side) << c.args;
    EXPECT_EQ(written.keys[0], (keys::SpeedKey{" a ", " 201 "})) << c.args;
    EXPECT_EQ(fx.state->keys.get(), written) << c.args;
  }
  // Moving the panel changes none of the watched numbers, so even the successful calls ask for no
  // re-synchronisation.
  EXPECT_EQ(fx.resyncs, 0);
}

TEST(KeyCommands, FailedWrites) {
  Fixture fx;
  ASSERT_TRUE(fx.call("save_keys", R"({"panel":{"count":8}})").starts_with("ok "));
  // Taken before the folder is blocked. The refused save asks for 16 keys against the 8 stored
  // here, so a panel replaced too early would differ.
  const std::string stored = fx.call("get_keys");
  block(fx.state->data_dir);
  fx.resyncs = 0;

  // save_keys: the system's text, the panel in memory as it was, no re-synchronisation.
  EXPECT_EQ(fx.call("save_keys", R"({"panel":{"count":16}})"), kBlocked);
  EXPECT_EQ(fx.call("get_keys"), stored);
  EXPECT_EQ(fx.resyncs, 0);

  // set_keys_side: the system's text; memory keeps the new side, the window its width.
  EXPECT_EQ(fx.call("set_keys_side", R"({"side":true})"), kBlocked);
  EXPECT_TRUE(fx.state->keys.get().side);
  EXPECT_TRUE(fx.shell.calls().empty());
}

TEST(KeyCommands, ReadBackAfterARestart) {
  test_support::TempDir dir;
  std::string stored;
  {
    Fixture fx(dir.path());
    stored = fx.call("save_keys", R"({"panel":{"count":8,"keys":[null,{"label":"Anna","number":)"
                                  R"("202"}],"during_call":"consult","side":true}})");
    ASSERT_TRUE(stored.starts_with("ok ")) << stored;
  }
  // Two entries were given and six nulls fill the panel up to its count of 8. The fields left out
  // are written too, so the file holds the complete panel.
  EXPECT_EQ(read(dir.path() / "keys.json"),
            "{\n  \"count\": 8,\n  \"keys\": [\n    null,\n    {\n      \"label\": \"Anna\",\n"
            "      \"number\": \"202\"\n    },\n    null,\n    null,\n    null,\n    null,\n"
            "    null,\n    null\n  ],\n  \"during_call\": \"consult\",\n  \"pickup_prefix\": "
            "\"**\",\n  \"side\": true\n}");
  EXPECT_EQ(Fixture(dir.path()).call("get_keys"), stored);

  // A count the panel does not offer is repaired at start, not refused; a fault gives the
  // default panel. Neither writes the file back.
  struct Case {
    std::string file;
    std::string panel;
  };
  const std::string tail = R"(,"during_call":"blind","pickup_prefix":"**","side":false})";
  // The twenty entries of the first file do not fit in 8 or 16, so the count of 12 becomes 32 and
  // twelve nulls are added, keeping key 20. A repeated field, even with the same value, or a
  // wrongly cased variant gives the default 16 empty keys instead.
  const Case cases[] = {
      {R"({"count":12,"keys":)" + entries(20, {{20, key("", "220")}}) + "}",
       R"({"count":32,"keys":)" + entries(32, {{20, key("", "220")}}) + tail},
      {R"({"count":8,"count":8})", R"({"count":16,"keys":)" + entries(16) + tail},
      {R"({"count":8,"during_call":"Blind"})", R"({"count":16,"keys":)" + entries(16) + tail},
  };
  for (const auto& c : cases) {
    test_support::TempDir d;
    ASSERT_TRUE(fsutil::replace_file(d.path() / "keys.json", c.file));
    EXPECT_EQ(Fixture(d.path()).call("get_keys"), "ok " + c.panel) << c.file;
    EXPECT_EQ(read(d.path() / "keys.json"), c.file);
  }
}

TEST(KeyCommands, ConcurrentChangesLeaveFileAndMemoryAlike) {
  // A restore storing a panel on a worker while the page moves the panel aside.
  Fixture fx;
  keys::KeyPanel other;
  other.count = 8;
  // As many entries as `count` says, which is the form a validated panel has.
  other.keys.assign(8, std::nullopt);
  other.keys[0] = keys::SpeedKey{"", "201"};
  // The side command changes one field of the panel in use while store_panel replaces the whole of
  // it. If the two could interleave, the file might keep one result and memory the other. The side
  // alternates between rounds so that both values take part.
  for (int round = 0; round < 50; ++round) {
    std::thread t([&] { ASSERT_TRUE(prefs_commands::store_panel(*fx.state, other)); });
    ASSERT_EQ(fx.call("set_keys_side", round % 2 ? R"({"side":true})" : R"({"side":false})"),
              "ok null");
    t.join();
    ASSERT_EQ(keys::KeyPanel::load(fx.state->data_dir), fx.state->keys.get()) << "round " << round;
  }
}

TEST(KeyCommands, StorePanelCanKeepTheSideInUse) {
  Fixture fx;
  ASSERT_EQ(fx.call("set_keys_side", R"({"side":true})"), "ok null");
  keys::KeyPanel given;
  given.side = false;
  // The given panel says false and the one in use true. With KeepCurrent the side in use wins, in
  // the returned panel as well as in the file.
  auto kept = prefs_commands::store_panel(*fx.state, given, prefs_commands::Side::KeepCurrent);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->side);
  EXPECT_TRUE(keys::KeyPanel::load(fx.state->data_dir).side);
  // Without the third argument the side is stored as given, so the same panel now moves it back to
  // false.
  auto as_given = prefs_commands::store_panel(*fx.state, given);
  ASSERT_TRUE(as_given);
  EXPECT_FALSE(fx.state->keys.get().side);
}

}  // namespace
