// Start-up: the data directory, the ordered setup steps, close, tray and exit handlers.
#include "core/app/startup.hpp"
#include "core/app/app_state.hpp"
#include "core/base/fs.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>
#include <thread>

#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::RecordingShell;

// The setup's own steps, recorded instead of run: a tray that builds, threads that do not
// start.
startup::SetupSteps recorded(std::vector<std::string>& order, RecordingShell& shell) {
  // The three callables are the tray, the engine and the provisioning, in that order. They hold
  // references to order and shell, so both must outlive the setup call. The tray step spells out
  // its return type because `return {}` has to mean success.
  return {[&order, &shell]() -> std::expected<void, std::string> {
            EXPECT_TRUE(shell.calls().empty());  // the tray comes before any window request
            order.push_back("tray");
            return {};
          },
          [&order, &shell](App&) {
            // Copies the window requests made so far into the same list, which places them between
            // "tray" and "engine". One list can then show the order across the steps and the
            // shell.
            for (auto& call : shell.calls()) order.push_back(call);
            order.push_back("engine");
          },
          [&order](App&) { order.push_back("provisioning"); }};
}

// A state loaded from real files in a temporary folder, with a recording shell as its window. app
// is built over state and shell and is declared last, so it is destroyed before them.
struct Fixture {
  test_support::TempDir dir;
  RecordingShell shell;
  std::unique_ptr<AppState> state;
  std::unique_ptr<App> app;

  // An empty string means no file, as on a first start. The files are written before load_state
  // runs, because that is when they are read.
  explicit Fixture(const std::string& window_json = "", const std::string& keys_json = "") {
    std::filesystem::create_directories(dir.path() / "d");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // state is loaded.
    if (!window_json.empty()) std::ofstream(dir.path() / "d" / "window.json") << window_json;
    if (!keys_json.empty()) std::ofstream(dir.path() / "d" / "keys.json") << keys_json;
    auto loaded =
        startup::load_state(dir.path() / "d", std::make_shared<keychain::MemoryKeychain>());
    // gtest's ASSERT cannot be used in a constructor, and without a state no test could go on.
    if (!loaded) std::abort();
    state = std::move(*loaded);
    app = std::make_unique<App>(App{*state, shell});
  }
};

TEST(Startup, LoadStateCreatesTheDataDirectoryAndReadsWhatIsThere) {
  test_support::TempDir dir;
  // None of the three levels exists yet, so load_state has to create the parents as well.
  const auto data = dir.path() / "a" / "b" / "it.nuvora.softphone";
  auto st = startup::load_state(data, std::make_shared<keychain::MemoryKeychain>());
  ASSERT_TRUE(st) << st.error();
  EXPECT_TRUE(std::filesystem::is_directory(data));
  EXPECT_EQ((*st)->data_dir, data);
  // The user's data is the user's alone.
  EXPECT_EQ(std::filesystem::status(data).permissions(), std::filesystem::perms::owner_all);

  // An existing directory is no error, and its files are read.
  std::ofstream(data / "window.json") << R"({"close_to":"tray"})";
  st = startup::load_state(data, std::make_shared<keychain::MemoryKeychain>());
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)->window.get().close_to, CloseTo::Tray);

  // One that an older version left open to others is closed to them.
  std::filesystem::permissions(data, std::filesystem::perms(0755));
  // The folder already exists with 0755, so permissions applied just at creation would not be
  // enough here.
  ASSERT_TRUE(startup::load_state(data, std::make_shared<keychain::MemoryKeychain>()));
  EXPECT_EQ(std::filesystem::status(data).permissions(), std::filesystem::perms::owner_all);
}

// Saves that a kill cut short leave their temporary files; the next start removes them in the
// data folder and the engine folder, and leaves everything else.
TEST(Startup, LoadStateRemovesTheTemporaryFilesOfSavesCutShort) {
  test_support::TempDir dir;
  const auto data = dir.path() / "it.nuvora.softphone";
  // The names come from the same function the saves use, so the test follows whatever pattern that
  // function produces.
  const std::vector<std::filesystem::path> stale = {
      fsutil::temp_path_beside(data / "contacts.json"),
      fsutil::temp_path_beside(data / "history.json"),
      fsutil::temp_path_beside(data / "engine" / "config"),
      fsutil::temp_path_beside(data / "engine" / "moh-custom-1700000000.wav"),
  };
  // What must survive: a finished file, a name that ends in .tmp but was not made by
  // temp_path_beside, the engine's log, and a real temporary name in a folder other than the two
  // that are cleared.
  const std::vector<std::filesystem::path> kept = {
      data / "contacts.json",
      data / "accounts.json.tmp",
      data / "engine" / "engine.log",
      fsutil::temp_path_beside(data / "backups" / "x.json"),
  };
  ASSERT_TRUE(fsutil::replace_file(data / "contacts.json", "[]"));
  // Nothing before this has made the engine folder, so the test relies on replace_file to create
  // missing parents.
  for (const auto& p : stale) ASSERT_TRUE(fsutil::replace_file(p, "half"));
  for (const auto& p : kept) ASSERT_TRUE(fsutil::replace_file(p, "[]"));
  ASSERT_TRUE(startup::load_state(data, std::make_shared<keychain::MemoryKeychain>()));
  for (const auto& p : stale) EXPECT_FALSE(std::filesystem::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(std::filesystem::exists(p)) << p;
}

TEST(Startup, LoadStateFailsWithTheSystemsTextWhenTheDirectoryCannotBeMade) {
  test_support::TempDir dir;
  // A plain file as the parent makes it impossible to create "sub" below it. The error text is the
  // system's, so the test asks just that there is one.
  std::ofstream(dir.path() / "file") << "x";
  auto st = startup::load_state(dir.path() / "file" / "sub",
                                std::make_shared<keychain::MemoryKeychain>());
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().empty());
}

// The window is widened before it is lifted, and both requests come before the engine starts. With
// default settings the window is asked nothing at all.
TEST(Startup, SetupBuildsTheTrayThenWidensAndLiftsTheWindowAsConfigured) {
  const struct {
    std::string window_json, keys_json;
    std::vector<std::string> steps;
  } cases[] = {
      {"", "", {"tray", "engine", "provisioning"}},
      {R"({"always_on_top":true})", "", {"tray", "on_top:true", "engine", "provisioning"}},
      {"", R"({"side":true})", {"tray", "size:740x640", "engine", "provisioning"}},
      {R"({"always_on_top":true})",
       R"({"side":true})",
       {"tray", "size:740x640", "on_top:true", "engine", "provisioning"}},
  };
  for (const auto& c : cases) {
    Fixture fx(c.window_json, c.keys_json);
    // Confirms that the keys file was read, so a missing size step below points at the setup and
    // not at loading.
    ASSERT_EQ(fx.state->keys.get().side, !c.keys_json.empty());
    std::vector<std::string> order;
    ASSERT_TRUE(startup::finish_setup(*fx.app, std::nullopt, recorded(order, fx.shell)));
    EXPECT_EQ(order, c.steps) << c.window_json << " " << c.keys_json;
  }
}

TEST(Startup, SetupFailsWhenTheTrayCannotBeBuilt) {
  Fixture fx(R"({"always_on_top":true})");
  std::vector<std::string> order;
  auto steps = recorded(order, fx.shell);
  // Replaces the recorded tray step with one that fails. always_on_top is set in this fixture, so
  // a setup that went on regardless would show up as a window request.
  steps.build_tray = [] { return std::expected<void, std::string>(std::unexpected("no tray")); };
  auto r = startup::finish_setup(*fx.app, std::nullopt, steps);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no tray");
  EXPECT_TRUE(fx.shell.calls().empty());
  EXPECT_TRUE(order.empty());  // neither thread started
}

TEST(Startup, LaunchLinksReachThePageLaterWithoutHoldingTheSetup) {
  Fixture fx;
  // Taken before the setup, so the later bounds cover its whole duration and the wait for the
  // links.
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::string> order;
  ASSERT_TRUE(startup::finish_setup(*fx.app, std::vector<std::string>{"tel:123", "http://x"},
                                    recorded(order, fx.shell)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  // Right after the setup returns the page has been told nothing; the links are delivered from
  // elsewhere, later.
  EXPECT_TRUE(fx.shell.events().empty());
  const auto deadline = t0 + std::chrono::seconds(5);
  // Polls because the event arrives in the background. The deadline turns a link that never
  // arrives into a failed check instead of a hang.
  while (fx.shell.events().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900));
  auto events = fx.shell.events_named("dial-request");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, "tel:123");
}

TEST(Startup, CloseHidesOrMinimisesByPreferenceAndNeverExits) {
  const struct {
    std::string window_json;
    bool tray_shown;
    std::string call;
  } cases[] = {
      {"", true, "minimize"},
      {R"({"close_to":"taskbar"})", true, "minimize"},
      {R"({"close_to":"tray"})", true, "hide"},
      {R"({"close_to":"tray"})", false, "minimize"},  // no tray to come back from
  };
  for (const auto& c : cases) {
    Fixture fx(c.window_json);
    startup::on_close_request(*fx.app, c.tray_shown);
    // Comparing the full list also shows that no exit was requested alongside.
    EXPECT_EQ(fx.shell.calls(), std::vector<std::string>{c.call}) << c.window_json;
  }
}

TEST(Startup, TrayMenuAndIcon) {
  using E = startup::TrayIconEvent;
  Fixture fx;
  startup::on_tray_menu(*fx.app, "show");
  EXPECT_EQ(fx.shell.calls(), (std::vector<std::string>{"unminimize", "show", "focus"}));
  fx.shell.clear();
  // Ids are matched exactly, so "Show" and "QUIT" do nothing, nor do an empty or an unknown id.
  for (const char* id : {"Show", "QUIT", "", "other"}) startup::on_tray_menu(*fx.app, id);
  EXPECT_TRUE(fx.shell.calls().empty());

  // Every event here differs from a left click on release in a single field: state, button or
  // kind. None may bring the window up, so a press followed by its release acts once.
  for (const E& e : {E{E::Kind::Click, E::Button::Left, E::State::Down},
                     E{E::Kind::Click, E::Button::Right, E::State::Up},
                     E{E::Kind::Click, E::Button::Middle, E::State::Up},
                     E{E::Kind::DoubleClick, E::Button::Left, E::State::Up},
                     E{E::Kind::Enter, E::Button::Left, E::State::Up},
                     E{E::Kind::Move, E::Button::Left, E::State::Up},
                     E{E::Kind::Leave, E::Button::Left, E::State::Up}})
    startup::on_tray_icon(*fx.app, e);
  EXPECT_TRUE(fx.shell.calls().empty());
  startup::on_tray_icon(*fx.app, E{E::Kind::Click, E::Button::Left, E::State::Up});
  EXPECT_EQ(fx.shell.calls(), (std::vector<std::string>{"unminimize", "show", "focus"}));

  fx.shell.clear();
  // Quit from the tray menu asks the shell to exit with code 0, unlike a close request, which
  // leaves the program running.
  startup::on_tray_menu(*fx.app, "quit");
  EXPECT_EQ(fx.shell.calls(), std::vector<std::string>{"exit:0"});
}

}  // namespace
