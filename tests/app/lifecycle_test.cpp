// The engine in the application with a stand-in engine: start outcomes, accounts sent to it,
// the account commands, the extension watch and the state's end, restart and the log view.
#include "core/app/engine/engine_lifecycle.hpp"

#include "core/base/text.hpp"

#include "app_fixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace {

using namespace app_test;

// Each case builds its own fixture, so the status, the engine and the counted events of one start
// can't leak into the next.
TEST(Lifecycle, StartOutcomesBecomeTheEngineStatus) {
  struct Case {
    const char* name;
    const char* script;  // nullptr: a missing executable
    const char* type;
  };
  // The " 2\n" reply shows that blanks around the level are tolerated. "due" is not a number and
  // counts as outdated, not as failed: the engine did answer.
  const Case cases[] = {
      {"missing executable", nullptr, "ENGINE_FAILED"},
      {"level 2", R"({"commands":{"nvversion":[{"reply":{"ok":true,"data":" 2\n"}}]}})",
       "ENGINE_READY"},
      {"level 1", R"({"commands":{"nvversion":[{"reply":{"ok":true,"data":"1"}}]}})",
       "ENGINE_OUTDATED"},
      {"level unreadable", R"({"commands":{"nvversion":[{"reply":{"ok":true,"data":"due"}}]}})",
       "ENGINE_OUTDATED"},
      {"key refused", R"({"refuse_key":true})", "ENGINE_FAILED"},
  };
  for (const auto& c : cases) {
    AppFixture fx;
    // Without a script the engine path points at a file that is never created, so the start fails
    // before any engine runs.
    if (c.script) {
      AppFixture::script(c.script);
    } else {
      ::setenv("NUVORA_BARESIP", (fx.dir.path() / "no-engine").c_str(), 1);
    }
    fx.start();
    EXPECT_EQ(fx.type(), c.type) << c.name;
    // The page hears of every start's end.
    std::size_t states = 0;
    // The whole payload is compared, so an event with a further field or another class is not
    // counted.
    for (const auto& e : fx.shell.events_named("sip-event"))
      states += json::dump(e.payload) == R"({"class":"engine","type":"STATE"})";
    EXPECT_EQ(states, 1u) << c.name;
    if (!c.script) {
      EXPECT_EQ(fx.state->engine_status.get()["param"],
                "motore SIP non trovato: " + (fx.dir.path() / "no-engine").string());
    }
    if (std::string(c.type) == "ENGINE_OUTDATED") {
      EXPECT_TRUE(fx.state->engine_status.get()["param"].get<std::string>().starts_with(
          "il motore telefonico installato è di una versione precedente"));
    }
    // An outdated engine stays attached just like a ready one; only a failed start is left out of
    // this check.
    if (std::string(c.type) != "ENGINE_FAILED") {
      EXPECT_TRUE(fx.state->engine());
    }
  }
}

// The engine starts in its own directory, so a relative path is taken from the program's.
TEST(Lifecycle, RelativeEnginePathIsTheProgramsOwn) {
  AppFixture fx;
  const std::filesystem::path exe = FAKE_ENGINE;
  const auto here = std::filesystem::current_path();
  // For an engine at /b/tests/fake the working directory becomes /b and the variable tests/fake.
  // That path resolves only from the program's directory, not from the one the engine starts in.
  std::filesystem::current_path(exe.parent_path().parent_path());
  const std::string relative = (exe.parent_path().filename() / exe.filename()).string();
  ::setenv("NUVORA_BARESIP", relative.c_str(), 1);
  fx.start();
  // The working directory belongs to the whole process, so it is put back before the checks and
  // the tests that follow.
  std::filesystem::current_path(here);
  EXPECT_EQ(fx.type(), "ENGINE_READY") << fx.state->engine_status.get().dump();
}

TEST(Lifecycle, StartSendsEveryEnabledAccountWithItsPassword) {
  AppFixture fx;
  fx.accounts({entry("a1", "Mario"), entry("a2", "off", false), entry("a3", "201", true, true)});
  // Passwords are filed under the account's SIP address, not its id. Only the first account gets
  // one here.
  ASSERT_TRUE(fx.keys().store("it.nuvora.softphone", "sip:Mario@pbx.example", "segreta"));
  AppFixture::script(R"({"commands":{"nvversion":[{"reply":{"ok":true,"data":"2"}}],
    "nvua":[[{"reply":{"ok":true,"data":""}}],[{"reply":{"ok":false,"data":"  linea rifiutata\n"}}]]}})");
  fx.start();
  EXPECT_EQ(fx.type(), "ENGINE_READY");
  // The start first clears what an engine could still hold: all watches, then all accounts.
  EXPECT_EQ(fx.received("nvunwatch"), (std::vector<std::string>{"*"}));
  EXPECT_EQ(fx.received("uadelall"), (std::vector<std::string>{"-"}));
  const auto nvua = fx.received("nvua");
  // Two requests for three accounts: the disabled one is not sent. The check is fatal because the
  // lines below index both entries.
  ASSERT_EQ(nvua.size(), 2u);
  auto first = json::Value::parse(nvua[0]);
  EXPECT_TRUE(first["line"].get<std::string>().starts_with("<sip:Mario@pbx.example"));
  EXPECT_EQ(first["password"], "segreta");
  EXPECT_EQ(json::Value::parse(nvua[1])["password"], "");  // no item: sent empty
  // The refused account shows as failed with the engine's text, trimmed.
  auto view = fx.state->reg_view();
  EXPECT_EQ(view["type"], "REGISTERING");  // the other line has not answered yet
  // The view keeps the stored order, disabled accounts included, so the second account sent is
  // found at index 2.
  EXPECT_EQ(view["accounts"][2]["param"],
            "Il motore SIP ha rifiutato l'account «201»: linea rifiutata");
  EXPECT_EQ(view["accounts"][1]["type"], "DISABLED");
  EXPECT_EQ(view["accounts"][0]["type"], "REGISTERING");
}

TEST(Lifecycle, CustomHoldMusicIsSentOnlyWhenItsFileIsThere) {
  for (bool present : {true, false}) {
    AppFixture fx;
    // The choice lies in the data directory and the sound in its engine subdirectory. Only the
    // sound's presence differs between the two rounds.
    ASSERT_TRUE(fsutil::replace_file(fx.dir.path() / "moh.json",
                                     R"({"file":"moh-custom-17.wav","name":"Jazz","secs":3})"));
    if (present) {
      ASSERT_TRUE(fsutil::replace_file(fx.dir.path() / "engine" / "moh-custom-17.wav", "RIFF"));
    }
    fx.start();
    // The engine gets the bare file name, not a path. With the file gone the command is not sent
    // at all, although moh.json still names it.
    EXPECT_EQ(fx.received("nvmohfile"),
              present ? std::vector<std::string>{"moh-custom-17.wav"} : std::vector<std::string>{});
  }
}

TEST(Lifecycle, AccountCommandsWithAndWithoutTheEngine) {
  AppFixture fx;
  const std::string cfg =
      R"({"display_name":"Mario","username":"201","domain":"pbx.example","transport":"udp","regint":300,"srtp":"off","pbx":true})";
  // No engine: the change is stored, then the command says the engine is not running.
  EXPECT_EQ(fx.call("save_account", R"({"label":"  Ufficio  ","enabled":true,"account":)" + cfg +
                                        R"(,"password":"pw1"})"),
            "fail Il motore telefonico non è attivo");
  // The failure above concerns only the engine: the account, its trimmed label and its password
  // must have been stored before it was reported.
  auto list = fx.state->accounts();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->list.size(), 1u);
  // The save carried no id, so one was made up for the new account. The later commands need it to
  // address the same entry.
  const std::string id = list->list[0].id;
  EXPECT_EQ(list->list[0].label, "Ufficio");
  // The first account stored becomes the default without being asked for.
  EXPECT_EQ(list->default_id, id);
  EXPECT_EQ(*fx.keys().read("it.nuvora.softphone", "sip:201@pbx.example"), "pw1");

  fx.start();
  const std::string view = fx.call("get_accounts");
  EXPECT_NE(view.find(R"("has_password":true,"is_default":true)"), std::string::npos) << view;
  EXPECT_NE(view.find(R"("default":")" + id + R"(","max":8)"), std::string::npos) << view;

  // A new user name moves the password to the new address, and the engine hears of both.
  const std::string moved = std::string(cfg).replace(cfg.find("\"201\""), 5, "\"202\"");
  // This save has the id but no password, so the stored one has to be carried from the 201 address
  // to the 202 address, and the old item removed.
  EXPECT_EQ(
      fx.call("save_account",
              R"({"id":")" + id + R"(","label":"Ufficio","enabled":true,"account":)" + moved + "}"),
      "ok \"" + id + "\"");
  EXPECT_EQ(*fx.keys().read("it.nuvora.softphone", "sip:202@pbx.example"), "pw1");
  EXPECT_FALSE(fx.keys().contains("it.nuvora.softphone", "sip:201@pbx.example"));
  // The engine knows accounts by address, so a change of address means deleting the old one and
  // sending the new one.
  EXPECT_EQ(fx.received("uadel"), (std::vector<std::string>{"sip:201@pbx.example"}));
  EXPECT_EQ(json::Value::parse(fx.received("nvua").back())["password"], "pw1");

  EXPECT_EQ(fx.call("set_default_account", R"({"id":"nope"})"), "fail Account non trovato");
  // Deleting clears three places, checked in turn: the engine, the password store and the list,
  // whose default falls back to null.
  EXPECT_EQ(fx.call("delete_account", R"({"id":")" + id + "\"}"), "ok null");
  EXPECT_EQ(fx.received("uadel").back(), "sip:202@pbx.example");
  EXPECT_FALSE(fx.keys().contains("it.nuvora.softphone", "sip:202@pbx.example"));
  EXPECT_EQ(fx.call("get_accounts"), R"(ok {"accounts":[],"default":null,"max":8})");
}

TEST(Lifecycle, OneAccountRefusedShowsAsFailed) {
  AppFixture fx;
  // No account exists at the start, so the scripted refusal is met by the save below.
  AppFixture::script(R"({"commands":{"nvversion":[{"reply":{"ok":true,"data":"2"}}],
    "nvua":[{"reply":{"ok":false,"data":"no"}}]}})");
  fx.start();
  const std::string cfg = R"({"display_name":"","username":"301","domain":"pbx.example"})";
  EXPECT_EQ(fx.call("save_account", R"({"label":"Casa","enabled":true,"account":)" + cfg + "}"),
            "fail Il motore SIP ha rifiutato l'account «Casa»: no");
  // The refusal is reported twice with the same text: as the command's result and, lastingly, in
  // the registration view.
  auto view = fx.state->reg_view();
  EXPECT_EQ(view["accounts"][0]["type"], "REGISTER_FAIL");
  EXPECT_EQ(view["accounts"][0]["param"], "Il motore SIP ha rifiutato l'account «Casa»: no");
}

TEST(Lifecycle, ExtensionWatchSendsTheDifferenceAndRollsBackARefusal) {
  AppFixture fx;
  fx.accounts({entry("p", "100", true, true, "pbx.example")});
  // The first watch request is refused and the second accepted, which gives the rollback and the
  // retry below.
  AppFixture::script(
      R"({"commands":{"nvwatch":[[{"reply":{"ok":false,"data":"busy"}}],[{"reply":{"ok":true,"data":""}}]]}})");
  fx.start();
  // The blanks around 201 are trimmed before it is watched. The number labelled "interno" in lower
  // case does not appear in the expected watch further down.
  fx.state->contacts.set(contacts::ContactStore(
      fx.state->data_dir / "contacts.json",
      {{.id = "c", .name = "Anna", .phones = {{"Interno", " 201 "}, {"interno", "202"}}}}));
  {
    // The block ends the lock before sync_extensions runs, which has to read the keys itself.
    auto panel = fx.state->keys.lock();
    panel->keys[0] = keys::SpeedKey{"", "203"};
    panel->keys[1] = keys::SpeedKey{"", " 201 "};  // the same extension as the contact's
  }
  // Not registered yet: nothing to watch.
  fx.state->sync_extensions();
  EXPECT_TRUE(fx.received("nvwatch").empty());
  // Stands in for the engine's registration event. The key is the account's address, the same form
  // the passwords are filed under.
  fx.state->registrations.lock()->insert_or_assign("sip:100@pbx.example",
                                                   json::Value{{"type", "REGISTER_OK"}});
  fx.state->sync_extensions();  // refused: rolled back
  // If the refused addresses stayed in this set, the next run would see no difference and never
  // ask for them again.
  EXPECT_TRUE(fx.state->ext_watch.get().watched.empty());
  fx.state->sync_extensions();  // asked again, accepted
  const auto watch = fx.received("nvwatch");
  ASSERT_EQ(watch.size(), 2u);
  EXPECT_EQ(watch[0], watch[1]);
  // The addresses are sorted before the comparison because their order within the request is not
  // fixed. 201 comes from both a contact and a key but is sent once.
  auto parts = text::split_blanks(watch[1]);
  std::vector<std::string> addrs(parts.begin(), parts.end());
  std::sort(addrs.begin(), addrs.end());
  EXPECT_EQ(addrs, (std::vector<std::string>{"sip:201@pbx.example", "sip:203@pbx.example"}));
  // States are keyed by the bare extension, while the watch uses full addresses.
  fx.state->ext_watch.lock()->states["203"] = "busy";
  EXPECT_EQ(fx.call("get_ext_states"), R"(ok {"203":"busy"})");
  // Unchanged data sends nothing; a removed key sends only its address.
  fx.state->sync_extensions();
  EXPECT_EQ(fx.received("nvwatch").size(), 2u);
  // Only 203 loses its last source; 201 is still wanted by the contact and the other key. The
  // state of 203 must go along with its watch.
  fx.state->keys.lock()->keys[0].reset();
  fx.state->sync_extensions();
  EXPECT_EQ(fx.received("nvunwatch").back(), "sip:203@pbx.example");
  EXPECT_EQ(fx.call("get_ext_states"), "ok {}");
}

// A re-synchronisation still under way when the state goes ends first: it never reads a state
// that is no more.
TEST(Lifecycle, TheStateGoesOnlyAfterItsResynchronisation) {
  AppFixture fx;  // the stand-in engine's settings; its own state stays aside
  test_support::TempDir dir;
  // A state of the test's own, held by a pointer it can reset while the fixture lives on.
  auto st = AppState::load(dir.path(), std::make_shared<keychain::MemoryKeychain>());
  App app{*st, fx.shell};
  engine_lifecycle::start_engine(app);
  ASSERT_TRUE(st->engine());
  // accounts.json as a pipe: the run's reading of it waits for this test's writer.
  ASSERT_EQ(::mkfifo(st->accounts_path.c_str(), 0600), 0);
  st->resync_extensions();
  // Opening a pipe for writing blocks until someone opens it for reading, so past this line the
  // run is known to be in the middle of its read.
  const int pipe = ::open(st->accounts_path.c_str(), O_WRONLY | O_CLOEXEC);  // once it reads
  ASSERT_GE(pipe, 0);
  // The engine is stopped first, so that the wait in the reset below is for the re-synchronisation
  // and not for the engine.
  engine_lifecycle::stop_engine(app);
  test_support::wait_engine_readers();
  std::atomic<bool> written = false;
  std::thread writer([&] {
    // The delay gives a reset that does not wait enough time to return early, with the flag still
    // false.
    std::this_thread::sleep_for(300ms);
    // Set before the write: the reader can finish only after the pipe is written and closed, so a
    // reset that waited for it is bound to find the flag true.
    written = true;
    const std::string_view accounts = R"({"list":[],"default":null})";
    (void)!::write(pipe, accounts.data(), accounts.size());
    ::close(pipe);
  });
  st.reset();
  EXPECT_TRUE(written);
  writer.join();
}

TEST(Lifecycle, RestartStopsTheOldEngineAndStartsANewOne) {
  AppFixture fx;
  fx.start();
  // Held across the restart, so the old engine can still be asked whether it runs and compared
  // with the new one.
  auto first = fx.state->engine();
  ASSERT_TRUE(first);
  EXPECT_EQ(fx.call("restart_engine"), "ok null");
  EXPECT_FALSE((*first)->is_running());
  // The new start runs on its own thread and ends by telling the page.
  const auto starts = [&] {
    std::size_t n = 0;
    for (const auto& e : fx.shell.events_named("sip-event"))
      n += e.payload.value("type", "") == "STATE";
    return n;
  };
  // Two events: one from the first start, one from the restart. Waiting for the second keeps the
  // checks below from meeting a start still under way.
  ASSERT_TRUE(eventually([&] { return starts() == 2; }));
  ASSERT_TRUE(fx.state->engine());
  EXPECT_NE(*fx.state->engine(), *first);
  EXPECT_EQ(fx.type(), "ENGINE_READY");
}

TEST(Lifecycle, EngineLogShowsItsTail) {
  AppFixture fx;
  // Before the first start there is no log to show; that gives an empty text, not a failure.
  EXPECT_EQ(fx.call("engine_log"), R"(ok "")");
  fx.start();
  EXPECT_NE(fx.call("engine_log").find("auth ok"), std::string::npos);
  // 30,000 bytes whose cut falls inside a two-byte character: 19,999 bytes come back.
  std::string log(10'000, 'a');
  log[9'999] = '\xC3';
  log.insert(10'000, 1, '\xA0');
  // The insert made the log 10,001 bytes long, so 19,999 more fill it up. The last 20,000 bytes
  // begin at index 10,000, on the second byte of the character, and that stray byte is dropped.
  log += std::string(30'000 - log.size(), 'b');
  ASSERT_EQ(log.size(), 30'000u);
  EXPECT_EQ(engine_lifecycle::log_tail(log).size(), 19'999u);
  // A log shorter than the limit comes back whole.
  EXPECT_EQ(engine_lifecycle::log_tail(std::string(19'999, 'x')).size(), 19'999u);
  // A broken byte elsewhere is not skipped like a cut character: the result is empty.
  EXPECT_EQ(engine_lifecycle::log_tail("ok\xFF"), "");
}

TEST(Lifecycle, EngineDeathIsNoticed) {
  AppFixture fx;
  fx.start();
  auto eng = fx.state->engine();
  ASSERT_TRUE(eng);
  const std::string l = fx.log();
  const int pid = std::atoi(l.c_str() + l.find("pid ") + 4);
  // atoi gives 0 when it finds no number, and kill with pid 0 would signal the test's own process
  // group.
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
  // Gives up the test's own hold on the engine before waiting for its end to be noticed.
  eng->reset();
  // The death is noticed on another thread, hence the wait. After that, commands fail as if no
  // engine had been started.
  ASSERT_TRUE(eventually([&] { return fx.type() == "ENGINE_STOPPED"; }));
  EXPECT_EQ(fx.call("hangup", R"({"callId":"x"})"), "fail Il motore telefonico non è attivo");
}

}  // namespace
