// The Outlook and Microsoft 365 commands: the status, the disconnect, and the connect and
// sync commands that always fail.
#include "core/app/contacts/outlook.hpp"
#include "core/app/app_state.hpp"
#include "core/base/fs.hpp"
#include "core/base/platform.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "support/command_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

contacts::Contact linked(std::string name, std::string source) {
  contacts::Contact c;
  c.id = contacts::new_id();
  c.name = std::move(name);
  c.phones = {{"Interno", "201"}};
  c.source = std::move(source);
  return c;
}

struct OutlookCommands : test_support::CommandFixture {
  std::atomic<int> resyncs{0};
  OutlookCommands() {
    state->resync_extensions = [this] { ++resyncs; };
    auto book = state->contacts.lock();
    *book =
        contacts::ContactStore(book->path, {linked("Anna", "m365"), linked("Bruno", "local"),
                                            linked("Carla", "outlook"), linked("Dario", "M365"),
                                            linked("Elena", "m365"), linked("Franco", "Outlook")});
  }
  keychain::MemoryKeychain& keychain() {
    return dynamic_cast<keychain::MemoryKeychain&>(state->keychain());
  }
  bool has_token() { return keychain().contains(platform::kAppId, outlook::kRefreshTokenItem); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& c : state->contacts.lock()->contacts()) out.push_back(c.name);
    return out;
  }
  std::string outlook_file() { return fsutil::read_file(dir.path() / "outlook.json").value_or(""); }
};

TEST(OutlookCommands, StatusCountsSourcesByExactText) {
  OutlookCommands f;
  EXPECT_EQ(
      f.call("outlook_status"),
      R"(ok {"m365_account":null,"m365_synced":null,"classic_synced":null,)"
      R"("m365_available":false,"classic_available":false,"m365_count":2,"classic_count":1})");
  save_outlook(f.dir.path(), {"mario@contoso.it", 1700000000, 1700000100});
  EXPECT_EQ(f.call("outlook_status"),
            R"(ok {"m365_account":"mario@contoso.it","m365_synced":1700000000,)"
            R"("classic_synced":1700000100,"m365_available":false,"classic_available":false,)"
            R"("m365_count":2,"classic_count":1})");
  // A negative time makes the whole file unreadable, the account too.
  ASSERT_TRUE(fsutil::replace_file(f.dir.path() / "outlook.json",
                                   R"({"m365_account":"mario@contoso.it","m365_synced":-1})"));
  EXPECT_EQ(
      f.call("outlook_status"),
      R"(ok {"m365_account":null,"m365_synced":null,"classic_synced":null,)"
      R"("m365_available":false,"classic_available":false,"m365_count":2,"classic_count":1})");
}

TEST(OutlookCommands, DisconnectForgetsTheAccountItsContactsAndItsToken) {
  OutlookCommands f;
  save_outlook(f.dir.path(), {"mario@contoso.it", 1700000000, 1700000100});
  ASSERT_TRUE(f.keychain().store(platform::kAppId, outlook::kRefreshTokenItem, "rt-segreto"));
  ASSERT_TRUE(f.keychain().store(platform::kAppId, "sip:201@pbx.example.it", "password"));

  EXPECT_EQ(f.call("m365_disconnect"), "ok null");
  EXPECT_FALSE(f.has_token());
  EXPECT_TRUE(f.keychain().contains(platform::kAppId, "sip:201@pbx.example.it"));
  EXPECT_EQ(f.names(), (std::vector<std::string>{"Bruno", "Carla", "Dario", "Franco"}));
  EXPECT_EQ(f.outlook_file(),
            "{\n  \"m365_account\": null,\n  \"m365_synced\": null,\n  \"classic_synced\": "
            "1700000100\n}");
  EXPECT_EQ(f.resyncs, 1);
  EXPECT_TRUE(f.shell.events().empty());  // the page reloads by itself
  // The saved book lost the same contacts.
  EXPECT_EQ(contacts::ContactStore::load(f.dir.path()).contacts(),
            f.state->contacts.lock()->contacts());
  EXPECT_EQ(
      f.call("outlook_status"),
      R"(ok {"m365_account":null,"m365_synced":null,"classic_synced":1700000100,)"
      R"("m365_available":false,"classic_available":false,"m365_count":0,"classic_count":1})");
}

TEST(OutlookCommands, DisconnectWithNothingToForgetStillSavesBoth) {
  OutlookCommands f;
  {
    auto book = f.state->contacts.lock();
    *book = contacts::ContactStore(book->path, {linked("Bruno", "local")});
  }
  EXPECT_EQ(f.call("m365_disconnect"), "ok null");
  EXPECT_EQ(
      f.outlook_file(),
      "{\n  \"m365_account\": null,\n  \"m365_synced\": null,\n  \"classic_synced\": null\n}");
  EXPECT_EQ(contacts::ContactStore::load(f.dir.path()).contacts().size(), 1u);
  EXPECT_EQ(f.resyncs, 1);

  // A keychain that refuses every call does not stop the disconnect.
  f.keychain().fail_with("portachiavi bloccato");
  save_outlook(f.dir.path(), {"mario@contoso.it", {}, {}});
  EXPECT_EQ(f.call("m365_disconnect"), "ok null");
  EXPECT_EQ(load_outlook(f.dir.path()), OutlookState{});
  EXPECT_EQ(f.resyncs, 2);
}

TEST(OutlookCommands, ABookThatCannotBeSavedStopsTheDisconnect) {
  OutlookCommands f;
  save_outlook(f.dir.path(), {"mario@contoso.it", 1700000000, {}});
  const std::string before = f.outlook_file();
  ASSERT_TRUE(f.keychain().store(platform::kAppId, outlook::kRefreshTokenItem, "rt"));
  ASSERT_TRUE(fsutil::replace_file(f.dir.path() / "blocker", "x"));
  f.state->contacts.lock()->path = f.dir.path() / "blocker" / "contacts.json";

  EXPECT_EQ(f.call("m365_disconnect"), "fail file rubrica: Not a directory");
  EXPECT_EQ(f.outlook_file(), before);
  EXPECT_EQ(f.resyncs, 0);
  EXPECT_FALSE(f.has_token());  // forgotten first, whatever follows
}

TEST(OutlookCommands, ConnectAndSyncAlwaysFailAndTouchNothing) {
  OutlookCommands f;
  save_outlook(f.dir.path(), {"mario@contoso.it", 1700000000, 1700000100});
  ASSERT_TRUE(f.keychain().store(platform::kAppId, outlook::kRefreshTokenItem, "rt"));
  const std::string before = f.outlook_file();
  const auto book = f.names();
  const std::pair<const char*, const char*> cases[] = {
      {"m365_connect", "fail Collegamento a Microsoft 365 non configurato in questa versione"},
      {"m365_sync", "fail Microsoft 365 non configurato"},
      {"outlook_classic_sync", "fail La lettura da Outlook classico è disponibile solo su Windows"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(f.call(name), want) << name;
  EXPECT_EQ(f.outlook_file(), before);
  EXPECT_EQ(f.names(), book);
  EXPECT_TRUE(f.has_token());
  EXPECT_EQ(f.resyncs, 0);
  EXPECT_EQ(test_support::entry_names(f.dir.path()), std::vector<fs::path>{"outlook.json"});
}

}  // namespace
