// The accounts file (writing, loading, migration, concurrent changes) and account passwords.
#include "core/accounts/account.hpp"

#include "core/app/app_state.hpp"

#include "core/base/fs.hpp"
#include "core/base/platform.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using account::AccountConfig;
using account::AccountEntry;
using account::Accounts;
using account::AccountStore;

// A failed read is recorded with its path and yields an empty string, so the test goes on to its
// comparison. ASSERT_TRUE cannot be used here, since it needs a function that returns void.
std::string slurp(const fs::path& p) {
  auto bytes = fsutil::read_file(p);
  EXPECT_TRUE(bytes) << p;
  return bytes ? *bytes : std::string();
}

// Binary mode keeps the bytes exact. The temporary stream closes at the end of the statement, so
// the file is complete before the next line reads it. The parent directory must already exist.
void put(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

template <class T>
std::string outcome(const account::Result<T>& r) {
  return r ? std::string("ok") : r.error().display();
}

// The domain is fixed, so two entries collide exactly when their users match ignoring case.
AccountEntry entry(std::string id, std::string user) {
  AccountEntry e;
  e.id = std::move(id);
  e.config.username = std::move(user);
  e.config.domain = "pbx.example.it";
  return e;
}

// The list that the fixture file holds.
Accounts fixture_list() {
  // The two entries complement each other: the first leaves the optional fields absent and carries
  // text that is awkward to write, the second fills those fields and moves the flags and enums off
  // their defaults.
  Accounts a;
  AccountEntry own = entry("0a1b2c3d", "201");
  own.label = "Ufficio «Roma»";
  // Quotes and a tab have to be escaped in JSON, so this value tests the writer's escaping and the
  // reader's undoing of it.
  own.config.display_name = "Mario \"Rossi\"\t";
  own.config.pbx = true;
  AccountEntry managed = entry("portale", "Centralino");
  managed.enabled = false;
  managed.managed = true;
  managed.config.domain = "voip.example.net";
  managed.config.auth_user = "c-auth";
  managed.config.transport = account::Transport::Tls;
  managed.config.outbound_proxy = "sip:proxy.example.net:5061";
  // The largest 32-bit unsigned value, 2^32 - 1, must survive the round trip.
  managed.config.regint = 4294967295u;
  managed.config.srtp = account::SrtpMode::Mandatory;
  a.list = {own, managed};
  a.default_id = "0a1b2c3d";
  return a;
}

class AccountFile : public ::testing::Test {
 protected:
  // Declared first because the paths below are built from it, and members are initialised in order
  // of declaration. Each test gets its own fixture object and so its own directory.
  test_support::TempDir tmp;
  // Not created here, so a test can tell whether the code under test made it. Tests that put files
  // in it create it themselves.
  fs::path dir = tmp.path() / "data";
  fs::path accounts = dir / "accounts.json";
  fs::path legacy = dir / "account.json";

  // Keeps only the outcome, for tests that care about the error text and not about the list.
  std::string load_text() { return outcome(account::load_accounts(accounts, legacy)); }
};

TEST_F(AccountFile, SaveWritesTheFixtureBytesAndReadsBack) {
  const Accounts list = fixture_list();
  ASSERT_FALSE(fs::exists(dir));
  ASSERT_TRUE(AccountStore::save(accounts, list));  // creates the missing directory
  // Compared byte for byte, so a change in key order, spacing or escaping fails here even if the
  // file would still load.
  EXPECT_EQ(slurp(accounts),
            slurp(fs::path(NUVORA_SOURCE_DIR) / "tests/core/accounts/fixtures/accounts.json"));
  // The temporary file must be gone after a successful save.
  EXPECT_FALSE(fs::exists(dir / "accounts.json.tmp"));
  auto back = account::load_accounts(accounts, legacy);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, list);
}

TEST_F(AccountFile, RefusedSavesLeaveTheFileAlone) {
  Accounts bad;
  bad.list = {entry("a", "bob"), entry("b", "BOB")};
  EXPECT_EQ(outcome(AccountStore::save(accounts, bad)),
            "L'account sip:BOB@pbx.example.it è già configurato («bob»)");
  EXPECT_FALSE(fs::exists(dir));  // validation comes before any disk work

  ASSERT_TRUE(AccountStore::save(accounts, fixture_list()));
  // The earlier content is kept to show that a failed save did not alter it.
  const std::string before = slurp(accounts);
  // A directory in the place of the temporary file makes opening it fail, so the save stops before
  // it replaces accounts.json.
  fs::create_directory(dir / "accounts.json.tmp");
  EXPECT_EQ(outcome(AccountStore::save(accounts, Accounts{})),
            "file di configurazione: Is a directory");
  EXPECT_EQ(slurp(accounts), before);

  // Here the parent of the target is a regular file, so the directory cannot be created.
  put(tmp.path() / "plain", "x");
  EXPECT_EQ(outcome(AccountStore::save(tmp.path() / "plain" / "accounts.json", Accounts{})),
            "file di configurazione: Not a directory");
}

// Reading is lenient: unknown keys are skipped, and absent optional ones take defaults. An absent
// "enabled" means true, and an absent default id stays unset.
TEST_F(AccountFile, ReadingRules) {
  fs::create_directories(dir);
  put(accounts,
      R"({"list":[{"id":"a","display_name":"","username":"u","domain":"d","x":1}],"y":2})");
  auto a = account::load_accounts(accounts, legacy);
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_TRUE(a->list[0].enabled);
  EXPECT_EQ(a->list[0].label, "");
  EXPECT_EQ(a->default_id, std::nullopt);
  // Unknown keys are not kept by the next save.
  ASSERT_TRUE(AccountStore::save(accounts, *a));
  EXPECT_EQ(slurp(accounts).find("\"x\""), std::string::npos);

  // A list that breaks the rules is read as it is; only saving it is refused.
  std::string nine = R"({"list":[)";
  // All nine entries also share one id. The refused save reports the count, which is checked
  // before any entry.
  for (int i = 0; i < 9; ++i)
    nine += std::string(i ? "," : "") + R"({"id":"same","display_name":"","username":"u)" +
            std::to_string(i) + R"(","domain":"d"})";
  nine += "]}";
  put(accounts, nine);
  auto many = account::load_accounts(accounts, legacy);
  ASSERT_TRUE(many) << many.error().display();
  EXPECT_EQ(many->list.size(), 9u);
  EXPECT_EQ(outcome(AccountStore::save(accounts, *many)), "Al massimo 8 account");
}

TEST_F(AccountFile, NoFilesGiveAnEmptyListAndWriteNothing) {
  // The second pass shows that the first one left nothing behind that would change the answer.
  for (int i = 0; i < 2; ++i) {
    auto a = account::load_accounts(accounts, legacy);
    ASSERT_TRUE(a) << a.error().display();
    EXPECT_EQ(*a, Accounts{});
  }
  EXPECT_FALSE(fs::exists(dir));
  fs::create_directories(dir);
  // An object without a "list" key is a valid empty list, not an error.
  put(accounts, "{}");
  EXPECT_EQ(load_text(), "ok");
}

TEST_F(AccountFile, LegacyFileMigratesOnce) {
  fs::create_directories(dir);
  // The legacy file holds one bare account, without id, label or flags. Migration has to wrap it
  // in an entry, give it a new id and make it the default.
  put(legacy, R"({"display_name":"Mario","username":"201","domain":"pbx.example.it","regint":60})");
  auto first = account::load_accounts(accounts, legacy);
  ASSERT_TRUE(first) << first.error().display();
  // This must stop the test on failure, because the next line takes a reference to the first
  // element.
  ASSERT_EQ(first->list.size(), 1u);
  const AccountEntry& e = first->list[0];
  EXPECT_EQ(e.id.size(), 8u);
  EXPECT_EQ(e.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(e.label, "");
  EXPECT_TRUE(e.enabled);
  EXPECT_FALSE(e.managed);
  EXPECT_EQ(e.config.display_name, "Mario");
  EXPECT_EQ(e.config.regint, 60u);
  EXPECT_EQ(first->default_id, e.id);
  EXPECT_TRUE(fs::exists(accounts));
  EXPECT_FALSE(fs::exists(legacy));

  // A legacy file that turns up again beside accounts.json is never read.
  put(legacy, "not json");
  auto second = account::load_accounts(accounts, legacy);
  ASSERT_TRUE(second) << second.error().display();
  // Ids are generated anew on migration, so an equal list, id included, shows that no second
  // migration took place.
  EXPECT_EQ(*second, *first);
  EXPECT_TRUE(fs::exists(legacy));
}

TEST_F(AccountFile, FailedMigrationsChangeNothing) {
  struct Case {
    const char* legacy;
    const char* want;
  };
  // A migrated account must pass validation, as the first row shows with a space in the user. The
  // columns count bytes: the cut-off object ends at byte 33, and the missing field is noticed at
  // the closing brace, byte 29.
  const Case cases[] = {
      {R"({"display_name":"","username":"a b","domain":"d"})",
       "Il campo «Utente» contiene un carattere non ammesso: «spazio»"},
      {"", "configurazione non leggibile: EOF while parsing a value at line 1 column 0"},
      {R"({"display_name":"","username":"u")",
       "configurazione non leggibile: EOF while parsing an object at line 1 column 33"},
      {R"({"username":"u","domain":"d"})",
       "configurazione non leggibile: missing field `display_name` at line 1 column 29"},
  };
  fs::create_directories(dir);
  for (const auto& c : cases) {
    put(legacy, c.legacy);
    // Loading twice shows that a failed migration can be tried again with the same result.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(load_text(), c.want) << c.legacy;
    EXPECT_EQ(slurp(legacy), c.legacy);
    EXPECT_FALSE(fs::exists(accounts));
  }
  fs::remove(legacy);
  // A legacy path that exists but cannot be read is an error. It must not be taken for an absent
  // file, which would give an empty list.
  fs::create_directory(legacy);
  EXPECT_EQ(load_text(), "file di configurazione: Is a directory");
}

TEST_F(AccountFile, UnreadableFileFailsEveryUseWithItsText) {
  struct Case {
    const char* bytes;
    const char* want;
  };
  // An array is accepted in place of the object and read by position, so in "[1, 2]" the 1 stands
  // where the list should be and the complaint is about a sequence. For a bad value the column is
  // its last byte: "TCP" with its quotes ends at 82.
  const Case cases[] = {
      {"", "configurazione non leggibile: EOF while parsing a value at line 1 column 0"},
      {"{\n  \"list\": [\n    {\n",
       "configurazione non leggibile: EOF while parsing an object at line 4 column 0"},
      {"[1, 2]",
       "configurazione non leggibile: invalid type: integer `1`, expected a sequence at line 1 "
       "column 2"},
      {R"({"list":[{"id":"a","display_name":"","username":"u","domain":"d","transport":"TCP"}]})",
       "configurazione non leggibile: unknown variant `TCP`, expected one of `udp`, `tcp`, `tls` "
       "at line 1 column 82"},
      {R"({"list":[{"id":"a","display_name":"","username":"u","domain":"d","regint":"300"}]})",
       "configurazione non leggibile: invalid type: string \"300\", expected u32 at line 1 column "
       "79"},
      {R"({"list":[{"id":"a","display_name":"","username":"u","domain":"d","pbx":1}]})",
       "configurazione non leggibile: invalid type: integer `1`, expected a boolean at line 1 "
       "column 72"},
      {R"({"list":[{"id":"a","username":"u","domain":"d"}]})",
       "configurazione non leggibile: missing field `display_name` at line 1 column 47"},
  };
  fs::create_directories(dir);
  // This legacy content is valid, so falling back to it would give "ok" and fail the rows below.
  put(legacy, R"({"display_name":"","username":"u","domain":"d"})");  // never a fallback
  for (const auto& c : cases) {
    put(accounts, c.bytes);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(load_text(), c.want) << c.bytes;
    // A failed load must leave the damaged file as it was, for someone to recover.
    EXPECT_EQ(slurp(accounts), c.bytes);
  }
  fs::remove(accounts);
  fs::create_directory(accounts);
  EXPECT_EQ(load_text(), "file di configurazione: Is a directory");
  EXPECT_TRUE(fs::exists(legacy));
}

TEST_F(AccountFile, ConcurrentChangesUnderTheLockAllLand) {
  // Eight is also the most accounts a list may hold, so each thread can own one entry.
  constexpr int kThreads = 8;
  constexpr int kRounds = 15;
  Accounts start;
  for (int i = 0; i < kThreads; ++i) {
    AccountEntry e = entry("id" + std::to_string(i), "u" + std::to_string(i));
    // The label serves as a counter that its thread raises once per round.
    e.label = "0";
    start.list.push_back(e);
  }
  ASSERT_TRUE(AccountStore::save(accounts, start));

  // One slot per thread, so no two threads write the same element and no lock is needed. The slots
  // are checked after the join.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Held until the end of the round, so that load, change and save form one step. Without
        // it, two threads could load the same list and the later save would undo the other's
        // increment. Loading and saving must therefore work while the calling thread already holds
        // this lock.
        auto held = account::lock_file();
        auto list = account::load_accounts(accounts, legacy);
        if (!list) {
          failures[t] = list.error().display();
          return;
        }
        // Entries are found by position, which relies on load and save keeping the order of the
        // list.
        auto& label = list->list[t].label;
        label = std::to_string(std::stoi(label) + 1);
        // Which thread finishes last is not fixed, so the final check asks only that some default
        // is set.
        if (round == kRounds - 1) list->default_id = list->list[t].id;
        if (auto saved = AccountStore::save(accounts, *list); !saved) {
          failures[t] = saved.error().display();
          return;
        }
      }
    });
  for (auto& th : threads) th.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");

  auto end = account::load_accounts(accounts, legacy);
  ASSERT_TRUE(end) << end.error().display();
  ASSERT_EQ(end->list.size(), std::size_t(kThreads));
  // A count below 15 would mean that an increment was overwritten.
  for (const auto& e : end->list) EXPECT_EQ(e.label, std::to_string(kRounds)) << e.id;
  EXPECT_TRUE(end->default_id.has_value());
  EXPECT_FALSE(fs::exists(dir / "accounts.json.tmp"));
}

// No thread takes the lock here, so the loader has to keep concurrent migrations apart by itself.
// Two migrations would generate two ids, which is why a single distinct id is the proof.
TEST_F(AccountFile, ConcurrentFirstUsesMigrateOnce) {
  fs::create_directories(dir);
  put(legacy, R"({"display_name":"","username":"201","domain":"d"})");
  constexpr int kThreads = 8;
  std::vector<std::string> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      auto a = account::load_accounts(accounts, legacy);
      // Errors and lists of the wrong size get a marker instead of an id.
      ids[t] = a && a->list.size() == 1 ? a->list[0].id : "failed";
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u) << ids[0];
  // Needed besides the size check, since eight threads that all failed would also leave one
  // distinct value.
  EXPECT_NE(ids[0], "failed");
  auto a = account::load_accounts(accounts, legacy);
  ASSERT_TRUE(a);
  // The id handed to the threads must also be the one written to disk.
  EXPECT_EQ(a->list[0].id, ids[0]);
}

TEST_F(AccountFile, AppStateReadsThroughTheLoader) {
  // The state is created before the directory exists, so the files written below can be seen only
  // if accounts() reads them when called.
  auto state = AppState::load(dir, std::make_shared<keychain::MemoryKeychain>());
  fs::create_directories(dir);
  put(legacy, R"({"display_name":"","username":"201","domain":"d"})");
  auto migrated = state->accounts();
  ASSERT_TRUE(migrated) << migrated.error();
  EXPECT_EQ(migrated->list.size(), 1u);
  EXPECT_FALSE(fs::exists(legacy));
  // Replacing the file between two calls shows that the second call reads it again and does not
  // return the earlier list.
  put(accounts, "{");
  EXPECT_EQ(state->accounts().error(),
            "configurazione non leggibile: EOF while parsing an object at line 1 column 1");
}

// --- Passwords -------------------------------------------------------------------------------

// A keychain that logs what it is asked and can refuse one kind of call: a stand-in for the
// system keychain, which unit tests do not reach.
class LoggingKeychain : public keychain::Keychain {
 public:
  // One "operation account" string per call, in call order. The service name is left out.
  std::vector<std::string> log;
  std::string fail_op;  // "store", "read" or "remove"
  // Public so that a test can place items directly, without adding to the log or meeting a
  // refusal.
  keychain::MemoryKeychain items;

  std::expected<void, keychain::KeychainError> store(std::string_view s, std::string_view a,
                                                     std::string_view secret) override {
    // A refused call returns before it reaches the items, so a refusal changes nothing that is
    // stored.
    if (auto f = note("store", a)) return std::unexpected(*f);
    return items.store(s, a, secret);
  }
  std::expected<std::string, keychain::KeychainError> read(std::string_view s,
                                                           std::string_view a) override {
    if (auto f = note("read", a)) return std::unexpected(*f);
    return items.read(s, a);
  }
  std::expected<void, keychain::KeychainError> remove(std::string_view s,
                                                      std::string_view a) override {
    if (auto f = note("remove", a)) return std::unexpected(*f);
    return items.remove(s, a);
  }

 private:
  // Logs the call first and then decides whether to refuse it, so refused calls appear in the log
  // too. An empty result means the caller may go on.
  std::optional<keychain::KeychainError> note(std::string op, std::string_view account) {
    log.push_back(op + " " + std::string(account));
    if (op != fail_op) return std::nullopt;
    return keychain::KeychainError{keychain::KeychainError::Kind::Failure, "accesso negato"};
  }
};

AccountConfig cfg(std::string user, std::string domain = "pbx.example.it") {
  AccountConfig c;
  c.username = std::move(user);
  c.domain = std::move(domain);
  return c;
}

TEST(AccountPasswords, StoreReadDeleteAndNotFound) {
  keychain::MemoryKeychain kc;
  AccountStore store(kc);
  const AccountConfig bob = cfg("bob");

  // The result has two layers: an error means the keychain failed, while success with no value
  // means nothing is stored for that address.
  auto none = store.password(bob);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_TRUE(store.delete_password(bob));  // nothing to delete is fine

  ASSERT_TRUE(store.set_password(bob, "first"));
  // Storing again replaces the item, so the count stays at one, and the surrounding spaces are
  // part of the password and must come back.
  ASSERT_TRUE(store.set_password(bob, "  second  "));
  EXPECT_EQ(kc.size(), 1u);
  // The item is keyed by the application id and the account's SIP address.
  EXPECT_TRUE(kc.contains(platform::kAppId, "sip:bob@pbx.example.it"));
  EXPECT_EQ(store.password(bob).value(), "  second  ");

  // Another letter case is another item.
  auto other_case = store.password(cfg("bob", "PBX.example.it"));
  ASSERT_TRUE(other_case);
  EXPECT_EQ(*other_case, std::nullopt);

  // The length is given so that the NUL is part of the value. Both passwords are refused without
  // adding an item.
  for (std::string_view bad : {std::string_view(""), std::string_view("a\0b", 3)})
    EXPECT_EQ(outcome(store.set_password(cfg("eve"), bad)), "Password non valida");
  EXPECT_EQ(kc.size(), 1u);

  ASSERT_TRUE(store.delete_password(bob));
  EXPECT_EQ(store.password(bob).value(), std::nullopt);

  // From here on the keychain refuses each call, and all three operations must pass its text on
  // under the same prefix.
  kc.fail_with("servizio non disponibile");
  EXPECT_EQ(outcome(store.password(bob)), "portachiavi di sistema: servizio non disponibile");
  EXPECT_EQ(outcome(store.set_password(bob, "x")),
            "portachiavi di sistema: servizio non disponibile");
  EXPECT_EQ(outcome(store.delete_password(bob)),
            "portachiavi di sistema: servizio non disponibile");
}

// The order matters when a step fails: if the old item were removed first and the store then
// failed, the password would be lost. With this order a failure leaves the old item in place, at
// worst with a second copy at the new address.
TEST(AccountPasswords, MoveStoresTheNewItemBeforeDeletingTheOld) {
  const AccountConfig from = cfg("bob");
  const AccountConfig to = cfg("Bob");  // a change of letter case is a move
  const std::string kFrom = "sip:bob@pbx.example.it", kTo = "sip:Bob@pbx.example.it";
  struct Case {
    const char* what;
    const char* fail_op;
    std::optional<std::string> old_secret;
    // Absent and empty mean the same: carry the old password over. Only text that is not empty
    // replaces it.
    std::optional<std::string_view> replacement;
    // The exact sequence of keychain calls, including a refused last one.
    std::vector<std::string> want_log;
    const char* want;
    std::optional<std::string> want_from, want_to;
  };
  // A usable replacement makes reading the old item unnecessary, so the log starts with the store.
  // With nothing stored there is nothing to write, but the removal still runs. A bad replacement
  // is refused before any keychain call, hence the empty log.
  const Case cases[] = {
      {"moved",
       "",
       "pw",
       std::nullopt,
       {"read " + kFrom, "store " + kTo, "remove " + kFrom},
       "ok",
       std::nullopt,
       "pw"},
      {"replacement",
       "",
       "pw",
       "new",
       {"store " + kTo, "remove " + kFrom},
       "ok",
       std::nullopt,
       "new"},
      {"empty replacement moves the old",
       "",
       "pw",
       "",
       {"read " + kFrom, "store " + kTo, "remove " + kFrom},
       "ok",
       std::nullopt,
       "pw"},
      {"nothing stored",
       "",
       std::nullopt,
       std::nullopt,
       {"read " + kFrom, "remove " + kFrom},
       "ok",
       std::nullopt,
       std::nullopt},
      {"read fails",
       "read",
       "pw",
       std::nullopt,
       {"read " + kFrom},
       "portachiavi di sistema: accesso negato",
       "pw",
       std::nullopt},
      {"store fails: old kept",
       "store",
       "pw",
       std::nullopt,
       {"read " + kFrom, "store " + kTo},
       "portachiavi di sistema: accesso negato",
       "pw",
       std::nullopt},
      {"delete fails: both kept",
       "remove",
       "pw",
       std::nullopt,
       {"read " + kFrom, "store " + kTo, "remove " + kFrom},
       "portachiavi di sistema: accesso negato",
       "pw",
       "pw"},
      {"bad replacement touches nothing",
       "",
       "pw",
       std::string_view("a\0b", 3),
       {},
       "Password non valida",
       "pw",
       std::nullopt},
  };
  for (const auto& c : cases) {
    LoggingKeychain kc;
    // Seeding goes straight to the items, so it stays out of the log that is compared below.
    if (c.old_secret) {
      ASSERT_TRUE(kc.items.store(platform::kAppId, kFrom, *c.old_secret));
    }
    kc.fail_op = c.fail_op;
    AccountStore store(kc);
    EXPECT_EQ(outcome(store.move_password(from, to, c.replacement)), c.want) << c.what;
    EXPECT_EQ(kc.log, c.want_log) << c.what;
    // The refusal is lifted so that the reads below can show what is really stored. They add to
    // the log as well, which is why it is compared first.
    kc.fail_op.clear();
    EXPECT_EQ(store.password(from).value(), c.want_from) << c.what;
    EXPECT_EQ(store.password(to).value(), c.want_to) << c.what;
  }
}

// The display name is not part of the address, so both accounts share one keychain item. Storing
// and then removing, as a real move does, would delete the password just written.
TEST(AccountPasswords, MoveToTheSameAddressKeepsThePassword) {
  keychain::MemoryKeychain kc;
  AccountStore store(kc);
  AccountConfig before = cfg("bob"), after = cfg("bob");
  after.display_name = "Roberto";
  ASSERT_TRUE(store.set_password(before, "pw"));
  ASSERT_TRUE(store.move_password(before, after));
  EXPECT_EQ(store.password(after).value(), "pw");
  // With a replacement the shared item must be overwritten and must still be there afterwards.
  ASSERT_TRUE(store.move_password(before, after, "new"));
  EXPECT_EQ(store.password(after).value(), "new");
}

}  // namespace
