// Backup export and open through the command table, without an engine: what goes into the
// file, the dialogs, what a failed write leaves behind, and which backup waits for a restore.
#include "core/app/prefs/backup_commands.hpp"

#include "core/base/fs.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>

#include "support/command_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using backup::Backup;
using test_support::CommandFixture;

// Runs backup_export and backup_open on a temporary data folder, then parses the written file back
// and compares it with what was put into the state. BackupFx holds the shared steps: some helpers
// seed accounts and hold music on disk, others queue one dialog answer and call a command straight
// away. State therefore has to be set before an export, and a file exported before it can be
// opened. The open tests follow pending_backup, which a good file replaces and a failed or
// cancelled open leaves alone.
json::Value entry(const std::string& id, const std::string& user, bool managed = false) {
  return {{"id", id},           {"label", ""},      {"enabled", true},        {"managed", managed},
          {"display_name", ""}, {"username", user}, {"domain", "pbx.example"}};
}

// No source is set here; the tests expect the one given to replace_source to appear on the stored
// contact.
contacts::Contact person(const std::string& name) {
  contacts::Contact c;
  c.name = name;
  c.phones = {{"Cellulare", "3331234567"}};
  return c;
}

// The length 16 must be given because the literal contains NUL bytes; without it the string would
// end after five characters. The rest is filler up to 80 bytes, enough to compare the music byte
// for byte after a round trip.
std::string wav_bytes() {
  std::string b("RIFF\x24\0\0\0WAVEfmt ", 16);
  b.resize(80, '\x01');
  return b;
}

// Fixes COMPUTERNAME for the length of a test, so the device name in the backup is known, and puts
// the earlier value back afterwards.
struct BackupFx : CommandFixture {
  test_support::TempDir out;

  BackupFx() {
    // Copied into a string before setenv, since the pointer from getenv may not outlive the
    // change.
    if (const char* name = std::getenv("COMPUTERNAME")) computer = name;
    ::setenv("COMPUTERNAME", "Banco-Prova", 1);
  }
  ~BackupFx() {
    // A variable that was not set before is removed again, which is different from leaving it
    // empty.
    if (computer) ::setenv("COMPUTERNAME", computer->c_str(), 1);
    else ::unsetenv("COMPUTERNAME");
  }
  std::optional<std::string> computer;

  // Writes the accounts file directly, bypassing any command. Helpers that use ASSERT_TRUE must
  // return void, and a failure in one leaves the helper but not the test that called it.
  void accounts(json::Value list, json::Value def) {
    ASSERT_TRUE(
        fsutil::replace_file(state->accounts_path,
                             json::dump(json::Value{{"list", std::move(list)}, {"default", def}})));
  }
  // With false, moh.json names a file that does not exist.
  void custom_music(bool file_there = true) {
    if (file_there) {
      ASSERT_TRUE(fsutil::replace_file(dir.path() / "engine" / "moh-custom-5.wav", wav_bytes()));
    }
    ASSERT_TRUE(fsutil::replace_file(
        dir.path() / "moh.json", R"({"file":"moh-custom-5.wav","name":"Jazz.mp3","secs":4.5})"));
  }
  // The answer is queued even when the command fails before asking. Tests of such failures look at
  // dialogs_seen to tell that no dialog was opened.
  std::string export_to(const fs::path& p) {
    shell.dialog_answers.push_back(std::optional<fs::path>(p));
    return call("backup_export");
  }
  std::string open(const fs::path& p) {
    shell.dialog_answers.push_back(std::optional<fs::path>(p));
    return call("backup_open");
  }
  // Returns a value, so it cannot use ASSERT_TRUE. On failure it records the error and hands back
  // an empty Backup, which keeps the caller from reading a missing one.
  Backup exported(const fs::path& p) {
    auto bytes = fsutil::read_file(p);
    EXPECT_TRUE(bytes);
    auto b = Backup::parse(bytes ? *bytes : "");
    EXPECT_TRUE(b) << b.error();
    return b ? *b : Backup{};
  }
};

// Seeds things that belong in the file next to things that do not: a managed account, contacts
// from other sources, audio device names and a call in progress.
TEST(BackupExport, CarriesTheUsersOwnConfigurationOnly) {
  BackupFx fx;
  fx.accounts({entry("portale", "100", true), entry("a1", "201")}, "a1");
  {
    // The inner block releases the contacts before the export, which has to read them too.
    auto store = fx.state->contacts.lock();
    // Five sources go in and two come out: local and import.
    for (const char* source : {"local", "pbx", "import", "m365", "outlook"})
      ASSERT_TRUE(store->replace_source(source, {person(std::string("Da ") + source)}));
  }
  fx.custom_music();
  fx.state->forward.set({true, "3331234567"});
  fx.state->window.set({true, false, CloseTo::Tray});
  fx.state->audio.set({"mic-usb", "cuffie", false, 140});
  keys::KeyPanel panel;
  panel.keys[0] = keys::SpeedKey{"Anna", "202"};
  panel.side = true;
  fx.state->keys.set(panel);
  history::CallRecord r;
  r.id = "c1";
  r.direction = "incoming";
  r.peer_uri = "sip:202@pbx.example";
  r.started_at = 1700000000;
  fx.state->history.lock()->records = {r};
  fx.state->history.lock()->active["c2"] = {r, std::nullopt};

  // Taken before the export so that created_at can be checked between two clock readings, not
  // against an exact second.
  const auto before = now_secs();
  EXPECT_EQ(fx.export_to(fx.out.path() / "mio"),
            "ok \"" + (fx.out.path() / "mio.nuvora").string() + "\"");
  ASSERT_EQ(fx.shell.dialogs_seen.size(), 1u);
  const FileDialog& d = fx.shell.dialogs_seen[0];
  EXPECT_EQ(d.title, "Salva il backup della configurazione");
  ASSERT_EQ(d.filters.size(), 1u);
  EXPECT_EQ(d.filters[0].name, "Backup di Nuvora");
  EXPECT_EQ(d.filters[0].extensions, std::vector<std::string>{"nuvora"});
  EXPECT_EQ(d.suggested_name,
            "Backup Nuvora " + *local_time_text(now_secs(), "%Y-%m-%d") + ".nuvora");

  const Backup b = fx.exported(fx.out.path() / "mio.nuvora");
  EXPECT_EQ(b.app_version, "0.6.3");
  EXPECT_GE(b.created_at, before);
  EXPECT_LE(b.created_at, now_secs());
  EXPECT_EQ(b.device, "Banco-Prova");
  ASSERT_EQ(b.accounts.list.size(), 1u);
  EXPECT_EQ(b.accounts.list[0].id, "a1");
  EXPECT_EQ(b.accounts.default_id, "a1");
  // Joining name and source checks the order, the filter and the stored source in one comparison.
  std::vector<std::string> names;
  for (const auto& c : b.contacts) names.push_back(c.name + "/" + c.source);
  EXPECT_EQ(names, (std::vector<std::string>{"Da local/local", "Da import/import"}));
  EXPECT_EQ(b.keys, panel);
  EXPECT_EQ(b.forward, (json::Value{{"enabled", true}, {"target", "3331234567"}}));
  // Of the four audio values set above, the echo switch and the volume are carried.
  EXPECT_EQ(b.audio, (json::Value{{"echo_cancel", false}, {"volume", 140}}));
  EXPECT_EQ(b.window,
            (json::Value{{"always_on_top", true}, {"close_to", "tray"}, {"front_on_ring", false}}));
  ASSERT_TRUE(b.moh);
  EXPECT_EQ(b.moh->name, "Jazz.mp3");
  // 4.5 has an exact binary form, so plain equality holds for the float.
  EXPECT_EQ(b.moh->secs, 4.5f);
  EXPECT_EQ(b.moh->wav_bytes(), wav_bytes());
  // Finished calls only: the one in progress is not part of it.
  EXPECT_EQ(b.history, std::vector<history::CallRecord>{r});
  // The audio devices belong to the computer.
  EXPECT_EQ(fsutil::read_file(fx.out.path() / "mio.nuvora")->find("mic-usb"), std::string::npos);
}

// A managed default is dropped because its account is not exported either, and the backup would
// point to an account it lacks. Music named in moh.json without its file is left out, and the
// export still succeeds.
TEST(BackupExport, DefaultAndHoldMusicOnlyWhenTheyAreTheUsersOwn) {
  struct Case {
    const char* what;
    json::Value def;
    int music;  // 0 none, 1 moh.json without its file, 2 both
    std::optional<std::string> want_default;
    bool want_moh;
  };
  const Case cases[] = {
      {"the managed default", "portale", 2, std::nullopt, true},
      {"no default", nullptr, 1, std::nullopt, false},
      {"a default that names nothing", "zz", 0, std::nullopt, false},
      {"an own default", "a1", 0, "a1", false},
  };
  // Each row gets a new fixture, so no file or setting carries over from the row before.
  for (const auto& c : cases) {
    BackupFx fx;
    fx.accounts({entry("portale", "100", true), entry("a1", "201")}, c.def);
    // 0 skips the call, 1 writes moh.json alone and 2 adds the sound file.
    if (c.music) fx.custom_music(c.music == 2);
    ASSERT_TRUE(fx.export_to(fx.out.path() / "b.nuvora").starts_with("ok ")) << c.what;
    const Backup b = fx.exported(fx.out.path() / "b.nuvora");
    EXPECT_EQ(b.accounts.default_id, c.want_default) << c.what;
    EXPECT_EQ(b.moh.has_value(), c.want_moh) << c.what;
  }
}

TEST(BackupExport, UnreadableHoldMusicFailsBeforeAnyDialog) {
  BackupFx fx;
  fx.custom_music(false);
  // A folder in the file's place exists but cannot be read. Unlike a missing file, which merely
  // leaves the music out, this stops the export.
  fs::create_directories(fx.dir.path() / "engine" / "moh-custom-5.wav");
  EXPECT_EQ(fx.export_to(fx.out.path() / "b.nuvora"), "fail Is a directory");
  EXPECT_TRUE(fx.shell.dialogs_seen.empty());
  EXPECT_TRUE(fs::is_empty(fx.out.path()));
}

TEST(BackupExport, UnreadableAccountsFailBeforeAnyDialog) {
  BackupFx fx;
  // A lone brace is cut-off JSON. The check below compares the start of the message, leaving room
  // for the detail after it.
  ASSERT_TRUE(fsutil::replace_file(fx.state->accounts_path, "{"));
  EXPECT_TRUE(
      fx.export_to(fx.out.path() / "b.nuvora").starts_with("fail configurazione non leggibile"));
  EXPECT_TRUE(fx.shell.dialogs_seen.empty());
}

TEST(BackupExport, TheChosenNameGetsTheExtensionOnlyWhenItHasNone) {
  struct Case {
    const char* chosen;
    const char* written;
  };
  // In the last row ".03" counts as an extension, so nothing is added to "Backup.2025.03".
  const Case cases[] = {
      {"Backup", "Backup.nuvora"},
      {"Backup.nuvora", "Backup.nuvora"},
      {"Backup.json", "Backup.json"},
      {"Backup.2025.03", "Backup.2025.03"},
  };
  for (const auto& c : cases) {
    BackupFx fx;
    const auto want = fx.out.path() / c.written;
    EXPECT_EQ(fx.export_to(fx.out.path() / c.chosen), "ok \"" + want.string() + "\"") << c.chosen;
    EXPECT_EQ(test_support::entry_names(fx.out.path()), std::vector<fs::path>{c.written});
  }
}

TEST(BackupExport, CancelOrADialogFailureWritesNothing) {
  BackupFx fx;
  // With no answer queued, the fixture's dialog counts as cancelled.
  EXPECT_EQ(fx.call("backup_export"), "ok null");
  fx.shell.dialog_answers.push_back(std::unexpected(std::string("percorso non locale")));
  EXPECT_EQ(fx.call("backup_export"), "fail percorso non locale");
  EXPECT_TRUE(fs::is_empty(fx.out.path()));
}

// The disk refuses the new file (here: a file-size limit); the earlier backup at that path
// must survive byte for byte, and nothing else may be left beside it.
TEST(BackupExport, AFailedWriteLeavesTheEarlierBackupWhole) {
  BackupFx fx;
  const auto path = fx.out.path() / "Backup.nuvora";
  ASSERT_EQ(fx.export_to(path).substr(0, 3), "ok ");
  const std::string earlier = *fsutil::read_file(path);
  {
    auto store = fx.state->contacts.lock();
    // 200 contacts make the new backup far larger than the earlier one plus the 100 bytes of slack
    // allowed below.
    std::vector<contacts::Contact> many(200, person("Contatto con un nome piuttosto lungo"));
    ASSERT_TRUE(store->replace_source("local", many));
  }

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. Once it is ignored, the write fails with EFBIG, which is
  // the "File too large" expected below.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Lowering the soft limit alone lets the test raise it again without special rights.
  small.rlim_cur = earlier.size() + 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked later, because the limit holds for the whole process and should
  // be lifted before anything else writes.
  const std::string got = fx.export_to(path);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(got, "fail File too large");
  EXPECT_EQ(*fsutil::read_file(path), earlier);
  EXPECT_EQ(test_support::entry_names(fx.out.path()), std::vector<fs::path>{"Backup.nuvora"});
}

TEST(BackupOpen, ShowsTheSummaryAndKeepsTheCheckedBackup) {
  BackupFx fx;
  fx.accounts({entry("portale", "100", true), entry("a1", "201")}, "a1");
  fx.custom_music();
  fx.state->forward.set({true, "3331234567"});
  const auto path = fx.out.path() / "b.nuvora";
  ASSERT_EQ(fx.export_to(path).substr(0, 3), "ok ");
  const Backup written = fx.exported(path);

  // Forgets the export's own dialog, so the count of one below refers to the open.
  fx.shell.dialogs_seen.clear();
  const std::string summary = fx.open(path);
  EXPECT_EQ(summary, "ok " + json::dump(backup::summary_json(written.summary())));
  // Literal pieces catch a mistake that both sides of the comparison above would share. The x
  // delimiter is needed because the text itself contains a closing parenthesis followed by a
  // quote.
  EXPECT_NE(summary.find(R"x("accounts":["201 (sip:201@pbx.example)"])x"), std::string::npos);
  EXPECT_NE(summary.find(R"("moh":"Jazz.mp3","forward":"3331234567")"), std::string::npos);
  ASSERT_EQ(fx.shell.dialogs_seen.size(), 1u);
  const FileDialog& d = fx.shell.dialogs_seen[0];
  EXPECT_EQ(d.title, "Ripristina una configurazione");
  ASSERT_EQ(d.filters.size(), 1u);
  EXPECT_EQ(d.filters[0].name, "Backup di Nuvora");
  EXPECT_EQ(d.filters[0].extensions, (std::vector<std::string>{"nuvora", "json"}));
  EXPECT_EQ(fx.state->pending_backup.get(), written);
}

TEST(BackupOpen, AFailedOrCancelledOpenKeepsTheEarlierBackup) {
  BackupFx fx;
  const auto first = fx.out.path() / "first.nuvora";
  ASSERT_EQ(fx.export_to(first).substr(0, 3), "ok ");
  ASSERT_EQ(fx.open(first).substr(0, 3), "ok ");
  const auto kept = fx.state->pending_backup.get();
  ASSERT_TRUE(kept);

  const auto not_backup = fx.out.path() / "note.json";
  ASSERT_TRUE(fsutil::replace_file(not_backup, R"({"format":"altro"})"));
  const auto huge = fx.out.path() / "huge.nuvora";
  ASSERT_TRUE(fsutil::replace_file(huge, ""));
  // Growing an empty file gives one byte more than the limit without writing 64 MiB of data.
  fs::resize_file(huge, backup::kMaxBytes + 1);
  const auto folder = fx.out.path() / "cartella.nuvora";
  fs::create_directories(folder);

  struct Case {
    const char* what;
    std::optional<fs::path> chosen;  // none: cancelled
    std::string want;
  };
  const Case cases[] = {
      {"cancelled", std::nullopt, "ok null"},
      {"not a backup", not_backup, "fail Il file non è un backup di Nuvora"},
      {"over 64 MiB", huge, "fail Il file è troppo grande per essere un backup di Nuvora"},
      {"missing", fx.out.path() / "manca.nuvora", "fail No such file or directory"},
      {"a folder", folder, "fail Is a directory"},
  };
  for (const auto& c : cases) {
    // A row without a path queues nothing, which the fixture treats as a cancel.
    if (c.chosen) fx.shell.dialog_answers.push_back(std::optional<fs::path>(*c.chosen));
    EXPECT_EQ(fx.call("backup_open"), c.want) << c.what;
    EXPECT_EQ(fx.state->pending_backup.get(), kept) << c.what;
  }
  // Kept out of the table, whose rows can hold a path or a cancel but no dialog error.
  fx.shell.dialog_answers.push_back(std::unexpected(std::string("percorso non locale")));
  EXPECT_EQ(fx.call("backup_open"), "fail percorso non locale");
  EXPECT_EQ(fx.state->pending_backup.get(), kept);

  // A second valid file takes the first one's place.
  fx.state->forward.set({true, "0612345678"});
  const auto second = fx.out.path() / "second.nuvora";
  ASSERT_EQ(fx.export_to(second).substr(0, 3), "ok ");
  ASSERT_EQ(fx.open(second).substr(0, 3), "ok ");
  EXPECT_EQ(fx.state->pending_backup.get(), fx.exported(second));
  // The changed forward target is what makes the two differ for certain, as both may be created
  // within the same second.
  EXPECT_NE(fx.state->pending_backup.get(), kept);
}

TEST(BackupOpen, AFileOfExactlySixtyFourMebibytesOpens) {
  BackupFx fx;
  const auto path = fx.out.path() / "b.nuvora";
  ASSERT_EQ(fx.export_to(path).substr(0, 3), "ok ");
  std::string bytes = *fsutil::read_file(path);
  // Newlines after the JSON are plain white space, so the padded file has the same content at
  // exactly the largest size allowed.
  bytes.resize(backup::kMaxBytes, '\n');
  ASSERT_TRUE(fsutil::replace_file(path, bytes));
  // The brace tells a summary object from the "ok null" of a cancel.
  EXPECT_EQ(fx.open(path).substr(0, 4), "ok {");
  // One byte more, 67108865 in all, crosses the limit.
  bytes.push_back('\n');
  ASSERT_TRUE(fsutil::replace_file(path, bytes));
  EXPECT_EQ(fx.open(path), "fail Il file è troppo grande per essere un backup di Nuvora");
}

}  // namespace
