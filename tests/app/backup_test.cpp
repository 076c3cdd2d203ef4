// The backup restore through the command table: the round trip into a fresh data folder and
// keychain, the refusals, how each part is merged or replaced, what a failure part-way leaves
// on disk, and what a running (stand-in) engine is sent.
#include "core/app/prefs/backup_commands.hpp"

#include "core/app/calls/events.hpp"
#include "core/app/prefs/moh.hpp"
#include "core/base/text.hpp"

#include <atomic>
#include <thread>

#include "app_fixture.hpp"
#include "support/immutable.hpp"

namespace {

using namespace app_test;
using backup::Backup;
namespace fs = std::filesystem;

// Turns an unreadable file into the text "(missing)", so a comparison against expected bytes fails
// with a plain message and an absent file is told apart from an empty one.
std::string read(const fs::path& p) {
  auto t = fsutil::read_file(p);
  return t ? *t : "(missing)";
}

// The explicit length 16 is needed because the header holds NUL bytes: built from the plain
// literal, the string would end after five characters. The rest is padded with `fill` up to 120
// bytes, so two files made with different fills share header and size and differ only in content.
std::string wav_file(char fill = '\x01') {
  std::string b("RIFF\x24\0\0\0WAVEfmt ", 16);
  b.resize(120, fill);
  return b;
}

// An account the user set up: the `managed` mark stays off, so a restore may replace it.
json::Value own(const std::string& id, const std::string& user, bool enabled = true,
                const std::string& domain = "pbx.example") {
  return entry(id, user, enabled, false, domain);
}
// The id is fixed at "portale", which the tests use both to find this entry again and to provoke a
// clash of ids.
json::Value managed(const std::string& user = "100", const std::string& domain = "pbx.example") {
  json::Value e = entry("portale", user, true, false, domain);
  e["managed"] = true;
  return e;
}

// The number is the same unless given, so several people in one test share it. The expected counts
// therefore also show that contacts are not merged by number.
contacts::Contact person(const std::string& name, const std::string& source = "local",
                         const std::string& number = "3331234567") {
  contacts::Contact c;
  c.name = name;
  c.phones = {{"Cellulare", number}};
  c.source = source;
  return c;
}

// Everything but the id and the start time is constant, so two records made from the same
// arguments compare equal. The merge and round trip tests rely on that.
history::CallRecord call_record(const std::string& id, std::uint64_t at) {
  history::CallRecord r;
  r.id = id;
  r.direction = "outgoing";
  r.peer_uri = "sip:" + id + "@pbx.example";
  r.started_at = at;
  r.answered = true;
  r.duration_secs = 30;
  r.account = "sip:201@pbx.example";
  return r;
}

// A backup as the export writes one, with nothing in it yet.
Backup empty_backup() {
  Backup b;
  b.app_version = "0.6.3";
  b.created_at = 1700000000;
  // `count` and the length of the vector are kept equal: eight places, each present but
  // unassigned.
  b.keys.count = 8;
  b.keys.keys.assign(8, std::nullopt);
  return b;
}

// Dereferences the result without a check, so it is meant only for JSON that reads as a valid
// entry.
account::AccountEntry account_entry(const json::Value& v) {
  return *account::read_entry(json::from_value(v));
}

// The contacts without their ids, which every store operation makes anew.
std::vector<std::string> shown(const std::vector<contacts::Contact>& list) {
  std::vector<std::string> out;
  // Taken by value on purpose: the id is cleared on the copy and the caller's list stays as it
  // was.
  for (auto c : list) {
    c.id.clear();
    out.push_back(json::dump(contacts::to_json(c)));
  }
  return out;
}

// Adds a second temporary folder for the backup file. Keeping it out of the data folder matters to
// the tests that list that folder and compare every name in it.
struct Restore : AppFixture {
  test_support::TempDir out;

  // Writes `b` to a file and opens it through the page command.
  void open(const Backup& b) {
    // The answer to the file dialog has to be queued before `backup_open` runs, as the command
    // takes its path from there. A failed ASSERT leaves only this helper, and the calling test
    // goes on.
    const auto path = out.path() / "backup.nuvora";
    ASSERT_TRUE(fsutil::replace_file(path, *b.to_bytes()));
    shell.dialog_answers.push_back(std::optional<fs::path>(path));
    const std::string r = call("backup_open");
    ASSERT_TRUE(r.starts_with("ok {")) << r;
  }
  // Opens the backup again on every call, because a restore uses up the one that was opened.
  // Returns the command's reply as text, "ok ..." or "fail ...".
  std::string restore(const Backup& b) {
    open(b);
    return call("backup_restore");
  }
  // Accounts that cannot be read are recorded as a test failure and then stand in as an empty
  // list. EXPECT is used because ASSERT cannot leave a function that returns a value.
  account::Accounts stored_accounts() {
    auto a = state->accounts();
    EXPECT_TRUE(a) << a.error();
    return a ? *a : account::Accounts{};
  }
  // Ids in stored order, so comparing the whole vector checks the order of the accounts as well as
  // which ones are there.
  std::vector<std::string> account_ids() {
    std::vector<std::string> ids;
    for (const auto& e : stored_accounts().list) ids.push_back(e.id);
    return ids;
  }
  // Stores the item under the service name and the "sip:user@domain" address by which the account
  // is looked up. With any other spelling the account would count as having no password.
  void password(const std::string& user, const std::string& domain = "pbx.example") {
    ASSERT_TRUE(keys().store("it.nuvora.softphone", "sip:" + user + "@" + domain, "segreta"));
  }
};

TEST(BackupRestore, RoundTripIntoAFreshDataFolderAndKeychain) {
  test_support::CommandFixture src;
  // The managed account is put first in the list. The comparison further down drops the first
  // entry to get the accounts that should have travelled.
  ASSERT_TRUE(fsutil::replace_file(
      src.state->accounts_path,
      json::dump(json::Value{
          {"list", {managed(), own("a1", "201"), own("a2", "202", false, "sip.example")}},
          {"default", "a1"}})));
  {
    auto e = account_entry(own("a1", "201"));
    // Only the source keychain gets this password. The restore still reports 201 in
    // `need_password`, which shows that passwords stay behind; 202 is disabled and so is not asked
    // for.
    ASSERT_TRUE(account::AccountStore(src.state->keychain()).set_password(e.config, "pw-201"));
  }
  {
    // The block ends the lock on the contacts before the export command runs.
    auto store = src.state->contacts.lock();
    auto anna = person("Anna", "local");
    anna.company = "Rossi Srl";
    anna.phones.push_back({"Interno", "205"});
    anna.email = "anna@example.it";
    anna.notes = "richiamare";
    ASSERT_TRUE(store->replace_source("local", {anna, person("Bea", "local", "0612345678")}));
    ASSERT_TRUE(store->replace_source("import", {person("Carlo", "import", "0298765432")}));
    // A contact from the exchange, which is not expected on the other side: of the four stored
    // here, the restore reports three.
    ASSERT_TRUE(store->replace_source("pbx", {person("Centralino", "pbx", "300")}));
  }
  keys::KeyPanel panel;
  panel.count = 32;
  panel.keys.assign(32, std::nullopt);
  // The first and the last of the 32 places are filled, so a panel cut short or shifted on the way
  // would show.
  panel.keys[0] = keys::SpeedKey{"Anna", "205"};
  panel.keys[31] = keys::SpeedKey{"Magazzino", "0612345678"};
  panel.during_call = keys::DuringCall::Consult;
  panel.pickup_prefix = "*8";
  // Differs from the side a fresh data folder starts with, so that the comparison can tell whose
  // side was kept.
  panel.side = true;
  src.state->keys.set(panel);
  src.state->forward.set({true, "3331234567"});
  src.state->audio.set({"mic-usb", "cuffie", false, 200});
  src.state->window.set({true, false, CloseTo::Tray});
  ASSERT_TRUE(install_moh(*src.state, wav_file(), "Jazz.mp3", 4.5f));
  src.state->history.lock()->records = {
      call_record("c3", 1700000300), call_record("c2", 1700000200), call_record("c1", 1700000100)};
  test_support::TempDir out;
  // The chosen path has no extension; the reply checked next shows that the export adds ".nuvora".
  src.shell.dialog_answers.push_back(std::optional<fs::path>(out.path() / "Backup"));
  ASSERT_EQ(src.call("backup_export"), "ok \"" + (out.path() / "Backup.nuvora").string() + "\"");

  test_support::CommandFixture dst;  // its own folder and an empty keychain
  dst.shell.dialog_answers.push_back(std::optional<fs::path>(out.path() / "Backup.nuvora"));
  ASSERT_TRUE(dst.call("backup_open").starts_with("ok {"));
  // Two accounts because the managed one is not exported, three contacts because the exchange's is
  // left out, and three calls because the target history was empty.
  EXPECT_EQ(dst.call("backup_restore"),
            R"(ok {"accounts":2,"need_password":["201"],"contacts":3,"history_added":3,)"
            R"("forward_skipped":null})");

  // Takes the state as a parameter so the same checks run on the live state and on one loaded
  // again from the files. The second run catches anything changed in memory but not written.
  const auto compare = [&](AppState& restored, const char* when) {
    auto source_accounts = *src.state->accounts();
    source_accounts.list.erase(source_accounts.list.begin());  // the managed one stays behind
    EXPECT_EQ(restored.accounts(), source_accounts) << when;
    std::vector<contacts::Contact> own_contacts;
    for (const auto& c : src.state->contacts.lock()->contacts())
      if (c.source != "pbx") own_contacts.push_back(c);
    EXPECT_EQ(shown(restored.contacts.lock()->contacts()), shown(own_contacts)) << when;
    keys::KeyPanel want_panel = panel;
    want_panel.side = false;  // the side of the panel in use
    EXPECT_EQ(restored.keys.get(), want_panel) << when;
    EXPECT_EQ(restored.forward.get(), src.state->forward.get()) << when;
    // Echo cancellation and volume travel; the devices belong to the computer.
    EXPECT_EQ(restored.audio.get(), (AudioSettings{"default", "default", false, 200})) << when;
    EXPECT_EQ(restored.window.get(), src.state->window.get()) << when;
    auto music = load_moh(restored.data_dir);
    ASSERT_TRUE(music) << when;
    EXPECT_EQ(music->name, "Jazz.mp3") << when;
    // 4.5 has an exact binary form, so comparing the floats for equality is sound after the trip
    // through text.
    EXPECT_EQ(music->secs, 4.5f) << when;
    EXPECT_EQ(read(restored.data_dir / "engine" / music->file), wav_file()) << when;
    EXPECT_EQ(restored.history.lock()->records, src.state->history.lock()->records) << when;
  };
  compare(*dst.state, "in memory");
  // What the files hold is what the next start sees.
  auto reloaded = AppState::load(dst.dir.path(), std::make_shared<keychain::MemoryKeychain>());
  compare(*reloaded, "after a new start");

  // A restore writes no keychain item; the page hears of the change.
  EXPECT_EQ(dynamic_cast<keychain::MemoryKeychain&>(dst.state->keychain()).size(), 0u);
  std::vector<std::string> events;
  for (const auto& e : dst.shell.events()) events.push_back(e.name + " " + json::dump(e.payload));
  // The whole list is compared, so an extra event, a repeated one or another order fails too.
  EXPECT_EQ(events, (std::vector<std::string>{"contacts-updated null", "history-updated null"}));
  // The last thing the window is told is the restored preference, `always_on_top` being true in
  // the source.
  EXPECT_EQ(dst.shell.calls().back(), "on_top:true");
}

TEST(BackupRestore, RefusedWhileACallIsInProgressAndTheBackupWaits) {
  Restore fx;
  Backup b = empty_backup();
  b.contacts = {person("Anna")};
  fx.open(b);
  // The call is made known by an event handed to the handler, as if from the engine; no engine has
  // to run for the refusal.
  const json::Value ringing = {{"event", true},
                               {"class", "call"},
                               {"type", "CALL_INCOMING"},
                               {"id", "c1"},
                               {"direction", "incoming"},
                               {"peeruri", "sip:333@pbx.example"},
                               {"accountaor", "sip:201@pbx.example"}};
  events::on_engine_event(*fx.app, ringing);
  // Drops what the incoming call itself caused, so the empty event list below speaks only of the
  // refused restore.
  fx.shell.clear();
  EXPECT_EQ(fx.call("backup_restore"),
            "fail Termina le chiamate in corso prima di ripristinare la configurazione");
  EXPECT_TRUE(fx.shell.events().empty());
  EXPECT_TRUE(fx.state->contacts.lock()->contacts().empty());
  // The refusal comes before the backup is taken, so it is still waiting for a later attempt.
  EXPECT_TRUE(fx.state->pending_backup.get());

  // Same id as the ringing call, so this event ends that very call and lifts the refusal.
  json::Value closed = ringing;
  closed["type"] = "CALL_CLOSED";
  events::on_engine_event(*fx.app, closed);
  // Called without opening the file again: success here proves that the backup kept through the
  // refusal is the one used.
  const std::string after = fx.call("backup_restore");
  EXPECT_TRUE(after.starts_with("ok {")) << after;
  EXPECT_EQ(fx.state->contacts.lock()->contacts().size(), 1u);
}

TEST(BackupRestore, EachRestoreNeedsABackupOpenedForIt) {
  Restore fx;
  EXPECT_EQ(fx.call("backup_restore"), "fail Scegli prima il file di backup");
  EXPECT_TRUE(fx.restore(empty_backup()).starts_with("ok {"));
  EXPECT_EQ(fx.call("backup_restore"), "fail Scegli prima il file di backup");
  // A restore that fails takes the backup all the same.
  ASSERT_TRUE(fsutil::replace_file(fx.state->accounts_path, "{"));
  EXPECT_TRUE(fx.restore(empty_backup()).starts_with("fail configurazione non leggibile"));
  EXPECT_EQ(fx.call("backup_restore"), "fail Scegli prima il file di backup");
}

TEST(BackupRestore, OwnAccountsAreReplacedAndTheManagedOneStays) {
  // A null default means that none is set. `want_own` is the number the command reports, which
  // leaves out the managed account, while `want_ids` lists every stored entry.
  struct Case {
    const char* what;
    json::Value stored;
    json::Value stored_default;
    json::Value backup;
    json::Value backup_default;
    std::vector<std::string> want_ids;
    std::string want_default;
    std::size_t want_own;
  };
  // The list holds eight accounts at most, the managed one included. Of b0 to b7 only b0 to b6 fit
  // next to "portale", and b7 is dropped from the end.
  json::Value eight = json::Value::array();
  std::vector<std::string> seven_after_managed = {"portale"};
  for (int i = 0; i < 8; ++i) {
    eight.push_back(own("b" + std::to_string(i), "3" + std::to_string(i)));
    if (i < 7) seven_after_managed.push_back("b" + std::to_string(i));
  }
  // The default is chosen in steps: the backup's if it survived, else the stored one if it is
  // still there, else the first entry. In the third case b2 is dropped for having the managed
  // address, so "portale" stays the default. In the fourth "zz" is unknown and s1 was replaced, so
  // b1 is taken.
  const Case cases[] = {
      {"an address of the managed one but for case",
       {managed("100"), own("s1", "201"), own("s2", "202")},
       "s1",
       {own("b1", "401"), own("b2", "100", true, "PBX.example"), own("b3", "403")},
       "b1",
       {"portale", "b1", "b3"},
       "b1",
       2},
      {"eight next to the managed one",
       {managed()},
       nullptr,
       eight,
       nullptr,
       seven_after_managed,
       "portale",
       7},
      {"the backup's default left out, the stored one kept",
       {managed(), own("s1", "201")},
       "portale",
       {own("b1", "401"), own("b2", "100")},
       "b2",
       {"portale", "b1"},
       "portale",
       1},
      {"neither default in the list: the first entry",
       {own("s1", "201")},
       "s1",
       {own("b1", "401"), own("b2", "402")},
       "zz",
       {"b1", "b2"},
       "b1",
       2},
      {"no accounts at all",
       json::Value::array(),
       nullptr,
       json::Value::array(),
       nullptr,
       {},
       "",
       0},
  };
  for (const auto& c : cases) {
    // A new fixture for each case, since the accounts left by one would count as stored accounts
    // for the next.
    Restore fx;
    fx.accounts(c.stored, c.stored_default);
    Backup b = empty_backup();
    for (const auto& e : c.backup) b.accounts.list.push_back(account_entry(e));
    if (c.backup_default.is_string()) b.accounts.default_id = c.backup_default.get<std::string>();
    const std::string r = fx.restore(b);
    // The comma is part of the expected text, so a count of 2 does not also match one that merely
    // begins with 2.
    ASSERT_TRUE(r.starts_with("ok {\"accounts\":" + std::to_string(c.want_own) + ","))
        << c.what << r;
    EXPECT_EQ(fx.account_ids(), c.want_ids) << c.what;
    // A list without a default compares as the empty text, which is what the case with no accounts
    // expects.
    EXPECT_EQ(fx.stored_accounts().default_id.value_or(""), c.want_default) << c.what;
  }
}

// A checked backup never holds the portal's id; restore_backup leaves such an entry out all
// the same rather than store two entries under one id.
TEST(BackupRestore, AnEntryUnderTheManagedIdIsLeftOut) {
  Restore fx;
  fx.accounts({managed()}, nullptr);
  Backup b = empty_backup();
  // User 401 has another address than the managed 100, so the shared id is the only reason left
  // for dropping the first entry.
  b.accounts.list = {account_entry(own("portale", "401")), account_entry(own("b1", "402"))};
  // Called directly with the backup in memory, so neither the file format nor the opening command
  // has a say in the result.
  auto r = backup::restore_backup(*fx.state, b);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->accounts, 1u);
  EXPECT_EQ(fx.account_ids(), (std::vector<std::string>{"portale", "b1"}));
  // The surviving "portale" has to be the managed account itself, not the backup's entry stored in
  // its place.
  EXPECT_TRUE(fx.stored_accounts().list[0].managed);
}

TEST(BackupRestore, NeedPasswordNamesEnabledOwnAccountsWithoutOne) {
  Restore fx;
  fx.accounts({managed()}, nullptr);
  // Only 402 has a password. The managed account has none either, yet it is not named in the
  // reply, as only the backup's own accounts are looked at.
  fx.password("402");
  Backup b = empty_backup();
  // The label is reported in place of the user name and without its outer spaces: 401 appears as
  // "Ufficio", while 404, which has no label, appears by its user.
  json::Value labelled = own("b1", "401");
  labelled["label"] = " Ufficio ";
  for (const auto& e : {labelled, own("b2", "402"), own("b3", "403", false), own("b4", "404")})
    b.accounts.list.push_back(account_entry(e));
  EXPECT_EQ(fx.restore(b),
            R"(ok {"accounts":4,"need_password":["Ufficio","404"],"contacts":0,"history_added":0,)"
            R"("forward_skipped":null})");
  // A keychain that fails counts as one without the password.
  fx.keys().fail_with("portachiavi bloccato");
  const std::string r = fx.restore(b);
  EXPECT_NE(r.find(R"("need_password":["Ufficio","402","404"])"), std::string::npos) << r;
}

TEST(BackupRestore, LocalAndImportedContactsReplacedTheOthersKept) {
  Restore fx;
  {
    // Two sources that a restore replaces and two that it keeps, each with one contact, so the
    // final list shows the fate of each.
    auto store = fx.state->contacts.lock();
    ASSERT_TRUE(store->replace_source("local", {person("Vecchio locale")}));
    ASSERT_TRUE(store->replace_source("import", {person("Vecchio importato")}));
    ASSERT_TRUE(store->replace_source("pbx", {person("Interno", "pbx", "300")}));
    ASSERT_TRUE(store->replace_source("m365", {person("Da Microsoft", "m365")}));
  }
  Backup b = empty_backup();
  // A contact with a number but no name is left out: five go into the backup and four are counted.
  contacts::Contact nameless = person("");
  // The contact marked "pbx" comes back as a local one. Stored under its old source it would mix
  // with the contacts the exchange supplies, which the restore leaves alone.
  b.contacts = {person("Anna", "local"), person("Carlo", "import"), person("Dal centralino", "pbx"),
                nameless, person("Bea", "local")};
  EXPECT_NE(fx.restore(b).find(R"("contacts":4,)"), std::string::npos);
  std::vector<std::string> names;
  for (const auto& c : fx.state->contacts.lock()->contacts())
    names.push_back(c.name + "/" + c.source);
  // Ordered as replace_source leaves them: the kept sources, then local, then imported.
  EXPECT_EQ(names, (std::vector<std::string>{"Interno/pbx", "Da Microsoft/m365", "Anna/local",
                                             "Dal centralino/local", "Bea/local", "Carlo/import"}));
}

TEST(BackupRestore, TheKeyPanelKeepsTheSideInUse) {
  // The backup carries the opposite side in both rounds, so taking its value would fail whichever
  // side is in use.
  for (bool side : {false, true}) {
    Restore fx;
    auto current = fx.state->keys.get();
    current.side = side;
    fx.state->keys.set(current);
    Backup b = empty_backup();
    b.keys.keys[2] = keys::SpeedKey{"Anna", "205"};
    b.keys.side = !side;
    ASSERT_TRUE(fx.restore(b).starts_with("ok {"));
    keys::KeyPanel want = b.keys;
    want.side = side;
    EXPECT_EQ(fx.state->keys.get(), want);
    // Loads the panel from disk again: the side in use must also be what was written, or the next
    // start would switch it.
    EXPECT_EQ(keys::KeyPanel::load(fx.dir.path()), want);
  }
}

TEST(BackupRestore, ForwardingOnlyWhenItReadsAndItsTargetCanBeDialled) {
  struct Case {
    const char* what;
    json::Value accounts;
    json::Value forward;
    ForwardSettings want;
    const char* skipped;  // null: not skipped
  };
  // Its target differs from that of every case, so an unchanged setting cannot be mistaken for a
  // restored one.
  const ForwardSettings before{true, "0612345678"};
  // Three outcomes. A value that does not read (null, no target, a text) is passed over with no
  // reason given. One that reads but could not work is refused with a reason, and the old setting
  // stays. The others are taken as they are, so " 201 " keeps its spaces, and an empty target is
  // accepted while forwarding is off.
  const Case cases[] = {
      {"null", {own("b1", "401")}, nullptr, before, nullptr},
      {"no target", {own("b1", "401")}, {{"enabled", true}}, before, nullptr},
      {"a text", {own("b1", "401")}, "201", before, nullptr},
      {"on to a number",
       {own("b1", "401")},
       {{"enabled", true}, {"target", " 201 "}},
       {true, " 201 "},
       nullptr},
      {"as an array",
       {own("b1", "401")},
       json::Value::array({true, "201"}),
       {true, "201"},
       nullptr},
      {"off with no target",
       {own("b1", "401")},
       {{"enabled", false}, {"target", ""}},
       {false, ""},
       nullptr},
      {"on to nothing",
       {own("b1", "401")},
       {{"enabled", true}, {"target", "  "}},
       before,
       "Inserisci un numero"},
      {"on to a broken address",
       {own("b1", "401")},
       {{"enabled", true}, {"target", "sip:a b@x"}},
       before,
       "Indirizzo SIP non valido"},
      {"on without an enabled account",
       {own("b1", "401", false)},
       {{"enabled", true}, {"target", "201"}},
       before,
       "Nessun account configurato"},
  };
  for (const auto& c : cases) {
    Restore fx;
    // Changes only the copy in memory. A forward.json found afterwards can therefore come only
    // from the restore.
    fx.state->forward.set(before);
    Backup b = empty_backup();
    // The target is checked against the accounts as the restore leaves them: in the last case the
    // backup's one account is disabled, and that alone refuses a valid number.
    for (const auto& e : c.accounts) b.accounts.list.push_back(account_entry(e));
    b.forward = c.forward;
    const std::string r = fx.restore(b);
    // The reason is dumped as JSON to get its quotes, and `forward_skipped` is the last field, so
    // the end of the reply can be compared whole.
    const std::string skipped =
        c.skipped ? json::dump(json::Value(c.skipped)) : std::string("null");
    EXPECT_TRUE(r.ends_with(R"("forward_skipped":)" + skipped + "}")) << c.what << ": " << r;
    EXPECT_EQ(fx.state->forward.get(), c.want) << c.what;
    const bool written = c.want != before;
    EXPECT_EQ(fs::exists(fx.dir.path() / "forward.json"), written) << c.what;
    if (written) {
      EXPECT_EQ(settings::load_forward(fx.dir.path()), c.want) << c.what;
    }
  }
}

TEST(BackupRestore, EchoCancellationAndVolumeOnTheirTable) {
  struct Case {
    json::Value audio;
    bool echo_cancel;
    std::uint32_t volume;
  };
  // A whole number is raised to the next step of the table: 101 becomes 140 and 281 becomes 400,
  // while 0 gives the lowest step, 25, and anything above 400 gives 400. The largest 64-bit value
  // must count as very large and not wrap to -1. A fraction, a negative number or a text does not
  // read, and 70 stays.
  const Case cases[] = {
      {{{"volume", 0}}, false, 25},
      {{{"volume", 101}}, false, 140},
      {{{"volume", 281}}, false, 400},
      {{{"volume", 1000}}, false, 400},
      {{{"volume", 18446744073709551615ull}}, false, 400},
      {{{"volume", 100.0}}, false, 70},
      {{{"volume", -5}}, false, 70},
      {{{"volume", "140"}}, false, 70},
      {{{"echo_cancel", true}, {"volume", 200}}, true, 200},
      {{{"echo_cancel", "true"}}, false, 70},
      {nullptr, false, 70},
      {"muto", false, 70},
  };
  for (const auto& c : cases) {
    Restore fx;
    // The device names stand for this computer's own choice; they must come through every case,
    // even those that change the volume.
    fx.state->audio.set({"mic-usb", "cuffie", false, 70});
    Backup b = empty_backup();
    b.audio = c.audio;
    ASSERT_TRUE(fx.restore(b).starts_with("ok {"));
    const AudioSettings want{"mic-usb", "cuffie", c.echo_cancel, c.volume};
    EXPECT_EQ(fx.state->audio.get(), want) << json::dump(c.audio);
    // Written also when nothing changed.
    EXPECT_EQ(settings::load_audio(fx.dir.path()), want) << json::dump(c.audio);
  }
}

TEST(BackupRestore, WindowPreferencesOnlyWhenTheyRead) {
  struct Case {
    json::Value window;
    WindowPrefs want;
  };
  // Nothing in this test sets the preferences first, so these values have to equal what a fresh
  // data folder starts with.
  const WindowPrefs before{false, true, CloseTo::Taskbar};
  // The second case has one unknown word in `close_to`, and the whole object is passed over:
  // `always_on_top` stays false although that field alone would read.
  const Case cases[] = {
      {{{"always_on_top", true}, {"close_to", "tray"}, {"front_on_ring", false}},
       {true, false, CloseTo::Tray}},
      {{{"always_on_top", true}, {"close_to", "altrove"}, {"front_on_ring", false}}, before},
      {nullptr, before},
  };
  for (const auto& c : cases) {
    Restore fx;
    Backup b = empty_backup();
    b.window = c.window;
    ASSERT_TRUE(fx.restore(b).starts_with("ok {"));
    EXPECT_EQ(fx.state->window.get(), c.want) << json::dump(c.window);
    // The file appears only when the preferences were taken; a backup without usable ones writes
    // nothing.
    EXPECT_EQ(fs::exists(fx.dir.path() / "window.json"), c.want != before);
    // The window follows the stored preference in either case.
    EXPECT_EQ(fx.shell.calls().back(),
              std::string("on_top:") + (c.want.always_on_top ? "true" : "false"));
  }
}

TEST(BackupRestore, HoldMusicInstalledOrBackToTheDefault) {
  Restore fx;
  // The two pieces have the same length and header, so only the bytes 'a' and 'b' tell which one
  // is on disk.
  ASSERT_TRUE(install_moh(*fx.state, wav_file('a'), "Prima.mp3", 3));
  Backup b = empty_backup();
  b.moh = backup::MohData{"Seconda.mp3", 7.25f, text::base64(wav_file('b'))};
  ASSERT_TRUE(fx.restore(b).starts_with("ok {"));
  auto music = load_moh(fx.state->data_dir);
  ASSERT_TRUE(music);
  EXPECT_EQ(music->name, "Seconda.mp3");
  EXPECT_EQ(music->secs, 7.25f);
  EXPECT_EQ(read(fx.dir.path() / "engine" / music->file), wav_file('b'));
  // Counts the custom music files in the engine folder. One is left, so the earlier piece was
  // removed and not merely forgotten by moh.json.
  std::size_t custom = 0;
  for (const auto& n : test_support::entry_names(fx.dir.path() / "engine"))
    custom += n.string().starts_with("moh-custom-");
  EXPECT_EQ(custom, 1u);

  // A backup without music means the default music, not "leave it as it is": the piece just
  // installed goes, together with moh.json.
  b.moh.reset();
  ASSERT_TRUE(fx.restore(b).starts_with("ok {"));
  EXPECT_FALSE(load_moh(fx.state->data_dir));
  EXPECT_FALSE(fs::exists(fx.dir.path() / "moh.json"));
}

TEST(BackupRestore, HistoryIsMergedNotReplaced) {
  Restore fx;
  fx.state->history.lock()->records = {call_record("c2", 200), call_record("c1", 100)};
  Backup b = empty_backup();
  // c2 is on both sides and is kept once, so two records are added. The result is ordered newest
  // first: 300, 200, 100, 50.
  b.history = {call_record("c3", 300), call_record("c2", 200), call_record("c0", 50)};
  EXPECT_NE(fx.restore(b).find(R"("history_added":2,)"), std::string::npos);
  std::vector<std::string> ids;
  for (const auto& r : fx.state->history.lock()->records) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c3", "c2", "c1", "c0"}));
  // The earlier records were only in memory, so finding them in the file shows that the merged
  // list is written whole.
  auto reloaded = history::History::load(fx.dir.path());
  EXPECT_EQ(reloaded.records, fx.state->history.lock()->records);
}

// A write that fails part-way: every file the restore wrote before is whole and new, the
// ones after it are untouched, and no temporary file is left in the data folder.
TEST(BackupRestore, AFailurePartWayLeavesEachFileOldOrNew) {
  Restore fx;
  // The content is recognisable and not what a restore would write, so an untouched file can be
  // told from a rewritten one.
  ASSERT_TRUE(fsutil::replace_file(fx.dir.path() / "window.json", "{\"old\":true}"));
  ASSERT_TRUE(fsutil::replace_file(fx.dir.path() / "history.json", "[]"));
  // audio.json cannot be replaced, nor moved aside.
  ASSERT_TRUE(fsutil::replace_file(fx.dir.path() / "audio.json",
                                   R"({"input":"default",)"
                                   R"("output":"default","echo_cancel":true,"volume":100})"));
  // Held until the end of the test. The restore reaches audio.json only after other files are
  // written, which makes this a failure in the middle.
  test_support::Immutable stuck(fx.dir.path() / "audio.json");
  if (!stuck.held()) GTEST_SKIP() << "no immutable files here (needs root and ext4 or tmpfs)";
  // Listed once the three prepared files exist, so only the names the restore adds have to be
  // appended later.
  const auto names_before = test_support::entry_names(fx.dir.path());

  Backup b = empty_backup();
  b.accounts.list.push_back(account_entry(own("b1", "401")));
  b.contacts = {person("Anna"), person("Carlo", "import")};
  b.keys.keys[0] = keys::SpeedKey{"Anna", "205"};
  b.forward = {{"enabled", true}, {"target", "201"}};
  b.window = {{"always_on_top", true}, {"close_to", "tray"}, {"front_on_ring", false}};
  b.history = {call_record("c1", 100)};
  // The order of the steps decides the result: accounts, contacts, keys and forwarding come before
  // the audio settings, window and history after them.
  const std::string r = fx.restore(b);
  EXPECT_EQ(r, "fail Operation not permitted");

  // Reads the folder as a new start would, so the checks on contacts, keys and forwarding are
  // about the files and not the memory.
  auto reloaded = AppState::load(fx.dir.path(), std::make_shared<keychain::MemoryKeychain>());
  EXPECT_EQ(fx.account_ids(), std::vector<std::string>{"b1"});
  EXPECT_EQ(reloaded->contacts.lock()->contacts().size(), 2u);
  EXPECT_EQ(reloaded->keys.get().keys[0], (keys::SpeedKey{"Anna", "205"}));
  EXPECT_EQ(reloaded->forward.get(), (ForwardSettings{true, "201"}));
  EXPECT_EQ(read(fx.dir.path() / "window.json"), "{\"old\":true}");
  EXPECT_EQ(read(fx.dir.path() / "history.json"), "[]");
  // The window step was not reached, so its copy in memory keeps the old value too, in line with
  // the file.
  EXPECT_FALSE(fx.state->window.get().always_on_top);
  // The files the restore wrote, and nothing beside them.
  auto names = names_before;
  for (const char* n : {"accounts.json", "contacts.json", "forward.json", "keys.json"})
    names.push_back(n);
  // The new names were appended at the end; sorting restores the order of the listing. Comparing
  // the complete list is what would expose a leftover temporary file.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(test_support::entry_names(fx.dir.path()), names);
  // The page is told all the same, and the window follows the unchanged preference.
  EXPECT_EQ(fx.shell.events().size(), 2u);
  EXPECT_EQ(fx.shell.calls().back(), "on_top:false");
}

// The page's own changes while a restore runs on its worker: each file ends as the copy in
// memory, and the restored volume, which a change of devices keeps, is never lost.
TEST(BackupRestore, ThePagesChangesMeanwhileLeaveEachFileAsTheMemory) {
  Restore fx;
  // Each value is itself a step of the volume table, so the restore keeps it exactly and it can be
  // compared at the end of the round.
  const std::uint32_t steps[] = {25, 35, 50, 70, 140, 200, 280, 400};
  for (int round = 0; round < 40; ++round) {
    const std::string n = std::to_string(round);
    SCOPED_TRACE("round " + n);
    Backup b = empty_backup();
    // The round number in the name makes each panel new, so the wait below cannot be satisfied by
    // the keys of the round before.
    b.keys.keys[0] = keys::SpeedKey{"Anna " + n, "205"};
    // Forwarding is off, so a target that could not be dialled is accepted and can serve as a mark
    // for the side that wrote it.
    b.forward = {{"enabled", false}, {"target", "backup " + n}};
    b.audio = {{"echo_cancel", round % 2 == 0}, {"volume", steps[round % 8]}};
    std::atomic<bool> done = false;
    // The worker refers to `b` and `done` of this round, so it has to be joined before they go out
    // of scope. The checks until then are EXPECT: leaving early with a thread not joined would end
    // the whole program.
    std::thread worker([&] {
      EXPECT_TRUE(backup::restore_backup(*fx.state, b));
      done = true;
    });
    // The forwarding step follows the keys: the page's change meets it there.
    while (!done && fx.state->keys.get().keys[0] != b.keys.keys[0]) std::this_thread::yield();
    // Either side may write last. The test does not ask which one wins, only that file and memory
    // agree afterwards.
    EXPECT_EQ(
        fx.call("set_forwarding", R"({"settings":{"enabled":false,"target":"page )" + n + R"("}})"),
        "ok null");
    // Repeated until the worker ends, so that some changes are likely to fall into its audio step.
    // The page sends no volume; the command has to keep the current one, not one read before the
    // restore changed it.
    while (!done)
      EXPECT_EQ(fx.call("set_audio", R"({"settings":{"input":"mic )" + n +
                                         R"(","output":"out","echo_cancel":true}})"),
                "ok null");
    worker.join();
    EXPECT_EQ(settings::load_forward(fx.dir.path()), fx.state->forward.get());
    const AudioSettings audio = fx.state->audio.get();
    EXPECT_EQ(settings::load_audio(fx.dir.path()), audio);
    // A page change built on an old copy of the settings would bring back the volume of an earlier
    // round and fail here.
    EXPECT_EQ(audio.volume, steps[round % 8]);
  }
}

TEST(BackupRestore, ARunningEngineGetsAudioVolumeAndEveryAccount) {
  Restore fx;
  // Set before the engine starts. The volume command answers with its own parameter.
  AppFixture::script(R"({"commands":{"nvversion":[{"reply":{"ok":true,"data":"2"}}],
    "nvvolume":[{"reply":{"ok":true,"data":"$params"}}]}})");
  fx.accounts({managed()}, nullptr);
  fx.password("100");
  fx.start();
  ASSERT_EQ(fx.type(), "ENGINE_READY");
  // The start already sends commands of its own, so the counts are taken now and the checks look
  // at what the restore added.
  const auto sent_before = fx.received("nvua").size();
  const auto sources_before = fx.received("ausrc").size();
  const auto players_before = fx.received("auplay").size();
  const auto removals_before = fx.received("uadelall").size();

  Backup b = empty_backup();
  b.accounts.list = {account_entry(own("b1", "401")), account_entry(own("b2", "402", false))};
  // 150 is no step of the table and is raised to 200, the value expected at the engine.
  b.audio = {{"echo_cancel", false}, {"volume", 150}};
  b.moh = backup::MohData{"Jazz.mp3", 2, text::base64(wav_file())};
  ASSERT_TRUE(fx.restore(b).starts_with("ok {"));

  // Taken after the restore, so the expected source and player are built from the restored
  // settings.
  const engine::AudioConfig cfg = fx.state->audio_config();
  ASSERT_EQ(fx.received("ausrc").size(), sources_before + 1);
  EXPECT_EQ(fx.received("ausrc").back(), cfg.source_spec());
  ASSERT_EQ(fx.received("auplay").size(), players_before + 1);
  EXPECT_EQ(fx.received("auplay").back(), cfg.player_spec());
  EXPECT_EQ(fx.received("nvvolume").back(), "200");
  EXPECT_EQ(fx.received("nvmohfile").back(), load_moh(fx.state->data_dir)->file);
  // The engine's accounts are cleared once and then sent anew, the managed one included, although
  // the restore did not change it.
  EXPECT_EQ(fx.received("uadelall").size(), removals_before + 1);
  // The managed account and the enabled own one; the disabled one is not sent.
  const auto added = fx.received("nvua");
  ASSERT_EQ(added.size(), sent_before + 2);
  EXPECT_NE(added[sent_before].find("sip:100@pbx.example"), std::string::npos);
  // No password is stored for 401, and the account is sent to the engine all the same.
  EXPECT_NE(added[sent_before + 1].find("sip:401@pbx.example"), std::string::npos);
}

TEST(BackupRestore, HoldMusicTheEngineRefusesStopsTheRestoreBeforeTheHistory) {
  Restore fx;
  // The refusal has spaces and a line end around it; the reply to the page carries the text
  // without them.
  AppFixture::script(R"({"commands":{"nvversion":[{"reply":{"ok":true,"data":"2"}}],
    "nvmohfile":[{"reply":{"ok":false,"data":" formato non valido \n"}}]}})");
  fx.start();
  const auto sources_before = fx.received("ausrc").size();
  Backup b = empty_backup();
  b.accounts.list = {account_entry(own("b1", "401"))};
  b.contacts = {person("Anna")};
  b.keys.keys[0] = keys::SpeedKey{"Anna", "205"};
  b.forward = {{"enabled", true}, {"target", "201"}};
  b.audio = {{"echo_cancel", false}, {"volume", 140}};
  b.window = {{"always_on_top", true}, {"close_to", "tray"}, {"front_on_ring", false}};
  b.moh = backup::MohData{"Jazz.mp3", 2, text::base64(wav_file())};
  b.history = {call_record("c1", 100)};
  EXPECT_EQ(fx.restore(b), "fail Il motore non ha accettato la musica: formato non valido");

  // What the restore did before the music stays done: there is no way back to the old accounts,
  // contacts, keys, forwarding, audio and window settings.
  EXPECT_EQ(fx.account_ids(), std::vector<std::string>{"b1"});
  EXPECT_EQ(fx.state->contacts.lock()->contacts().size(), 1u);
  EXPECT_EQ(fx.state->keys.get().keys[0], (keys::SpeedKey{"Anna", "205"}));
  EXPECT_EQ(fx.state->forward.get(), (ForwardSettings{true, "201"}));
  EXPECT_EQ(fx.state->audio.get().volume, 140u);
  EXPECT_TRUE(fx.state->window.get().always_on_top);
  // The refused piece must not stay recorded as installed, or the next start would offer it to the
  // engine again.
  EXPECT_FALSE(load_moh(fx.state->data_dir));
  EXPECT_TRUE(fx.state->history.lock()->records.empty());
  // The engine was not re-configured, the window and the page were told.
  EXPECT_EQ(fx.received("ausrc").size(), sources_before);
  EXPECT_EQ(fx.shell.calls().back(), "on_top:true");
  EXPECT_EQ(fx.shell.events_named("contacts-updated").size(), 1u);
  // Sent although the history step was not reached: the page is told to read again whatever the
  // outcome.
  EXPECT_EQ(fx.shell.events_named("history-updated").size(), 1u);
  // The failed restore used up the backup, so another attempt has to open the file again.
  EXPECT_FALSE(fx.state->pending_backup.get());
}

}  // namespace
