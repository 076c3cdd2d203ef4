// The account commands on a stored list: the limit, the managed account, the default account
// through saves and deletions, labels, and what a refusal leaves in the file.
#include "core/accounts/account.hpp"
#include "core/base/fs.hpp"

#include <gtest/gtest.h>

#include "support/command_fixture.hpp"

namespace {

using account::AccountEntry;
using account::Accounts;

const std::string kNoEngine = "fail Il motore telefonico non è attivo";
const std::string kManaged =
    "fail L'account è gestito dal portale: per cambiarlo rivolgiti all'amministratore";

AccountEntry entry(std::string id, std::string user, bool enabled = true, std::string label = "") {
  AccountEntry e;
  e.id = std::move(id);
  e.label = std::move(label);
  e.enabled = enabled;
  e.config.username = std::move(user);
  e.config.domain = "pbx.example.it";
  return e;
}

AccountEntry managed() {
  AccountEntry e = entry("portale", "900", true, "Portale");
  e.managed = true;
  return e;
}

std::string config_json(const std::string& user, const std::string& domain = "pbx.example.it") {
  return R"({"display_name":"","username":")" + user + R"(","domain":")" + domain + "\"}";
}

std::string new_account(const std::string& user, const std::string& label = "") {
  return R"({"id":null,"label":")" + label + R"(","enabled":true,"account":)" + config_json(user) +
         "}";
}

struct Commands : ::testing::Test {
  test_support::CommandFixture fx;

  void store(std::vector<AccountEntry> list, std::optional<std::string> default_id) {
    ASSERT_TRUE(account::AccountStore::save(fx.state->accounts_path,
                                            Accounts{std::move(list), std::move(default_id)}));
  }
  Accounts stored() {
    auto a = fx.state->accounts();
    EXPECT_TRUE(a) << a.error();
    return a ? *a : Accounts{};
  }
  std::string file() { return fsutil::read_file(fx.state->accounts_path).value_or(""); }
};

TEST_F(Commands, ANinthAccountIsRefusedAndTheFileKept) {
  std::vector<AccountEntry> seven;
  for (int i = 1; i <= 7; ++i)
    seven.push_back(entry("id" + std::to_string(i), std::to_string(200 + i)));
  store(seven, "id1");
  // The eighth is stored (no engine runs to hear of it).
  EXPECT_EQ(fx.call("save_account", new_account("208")), kNoEngine);
  ASSERT_EQ(stored().list.size(), 8u);
  const std::string eight = file();
  EXPECT_EQ(fx.call("save_account", new_account("209")),
            "fail Si possono avere al massimo 8 account");
  EXPECT_EQ(file(), eight);
  // A change to one of the eight is no new account.
  EXPECT_EQ(fx.call("save_account", R"({"id":"id3","label":"Tre","enabled":true,"account":)" +
                                        config_json("203") + "}"),
            kNoEngine);
  EXPECT_EQ(stored().list[2].label, "Tre");
}

TEST_F(Commands, TheManagedAccountIsNeitherChangedNorDeletedHere) {
  store({entry("a1", "201"), managed()}, "a1");
  const std::string before = file();
  EXPECT_EQ(fx.call("save_account", R"({"id":"portale","label":"x","enabled":true,"account":)" +
                                        config_json("900") + "}"),
            kManaged);
  EXPECT_EQ(fx.call("delete_account", R"({"id":"portale"})"), kManaged);
  EXPECT_EQ(file(), before);
  // It may still be the line for calls.
  EXPECT_EQ(fx.call("set_default_account", R"({"id":"portale"})"), "ok null");
  EXPECT_EQ(stored().default_id, "portale");
}

TEST_F(Commands, ADisabledAccountCannotBeTheDefault) {
  store({entry("a1", "201"), entry("b2", "202", false, "Casa")}, "a1");
  const std::string before = file();
  EXPECT_EQ(fx.call("set_default_account", R"({"id":"b2"})"),
            "fail L'account «Casa» è disattivato");
  EXPECT_EQ(fx.call("set_default_account", R"({"id":"zz"})"), "fail Account non trovato");
  EXPECT_EQ(file(), before);
}

TEST_F(Commands, DeletingTheDefaultMakesTheFirstRemainingOneIt) {
  struct Case {
    const char* what;
    std::vector<AccountEntry> list;
    std::optional<std::string> default_id;
    std::string deleted;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"the next one, though disabled",
       {entry("a1", "201"), entry("b2", "202", false), entry("c3", "203")},
       "a1",
       "a1",
       "b2"},
      {"the first, when the default was last",
       {entry("a1", "201", false), entry("b2", "202")},
       "b2",
       "b2",
       "a1"},
      {"another account's deletion leaves it",
       {entry("a1", "201"), entry("b2", "202")},
       "b2",
       "a1",
       "b2"},
      {"none left", {entry("a1", "201")}, "a1", "a1", std::nullopt},
  };
  for (const auto& c : cases) {
    store(c.list, c.default_id);
    EXPECT_EQ(fx.call("delete_account", R"({"id":")" + c.deleted + "\"}"), kNoEngine) << c.what;
    const Accounts after = stored();
    EXPECT_EQ(after.list.size(), c.list.size() - 1) << c.what;
    EXPECT_EQ(after.default_id, c.want) << c.what;
  }
}

TEST_F(Commands, AStoredDefaultOfADisabledAccountIsReportedAsTheFirstEnabled) {
  store({entry("a1", "201", false), entry("b2", "202"), entry("c3", "203")}, "a1");
  const std::string view = fx.call("get_accounts");
  auto v = json::Value::parse(view.substr(3));
  EXPECT_EQ(v["default"], "b2");
  std::vector<bool> marked;
  for (const auto& a : v["accounts"]) marked.push_back(a["is_default"].get<bool>());
  EXPECT_EQ(marked, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(stored().default_id, "a1");  // reading changes nothing
}

TEST_F(Commands, ASaveSetsTheDefaultOnlyWhenItNamesNoAccount) {
  struct Case {
    const char* what;
    std::vector<AccountEntry> list;
    std::optional<std::string> default_id;
    bool becomes_new;  // else it stays as stored
  };
  const Case cases[] = {
      {"no list", {}, std::nullopt, true},
      {"no default", {entry("a1", "201")}, std::nullopt, true},
      {"a default naming no account", {entry("a1", "201")}, "gone", true},
      {"a default naming an account", {entry("a1", "201")}, "a1", false},
      {"a default naming a disabled account", {entry("a1", "201", false)}, "a1", false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(fx.state->accounts_path);
    if (!c.list.empty() || c.default_id) store(c.list, c.default_id);
    EXPECT_EQ(fx.call("save_account", new_account("299")), kNoEngine) << c.what;
    const Accounts after = stored();
    ASSERT_EQ(after.list.size(), c.list.size() + 1) << c.what;
    EXPECT_EQ(after.default_id, c.becomes_new ? after.list.back().id : *c.default_id) << c.what;
  }
}

TEST_F(Commands, LabelsAreTrimmedAndCutAtFortyCharacters) {
  std::string accented;
  for (int i = 0; i < 45; ++i) accented += "è";
  struct Case {
    std::string label;
    std::string stored;
  };
  const Case cases[] = {
      {"  " + accented + "  ", accented.substr(0, 80)},  // 40 characters of two bytes
      {std::string(40, 'x'), std::string(40, 'x')},
      {std::string(41, 'x'), std::string(40, 'x')},
      {" \u3000 ", ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(fx.state->accounts_path);
    EXPECT_EQ(fx.call("save_account", new_account("201", c.label)), kNoEngine) << c.label;
    EXPECT_EQ(stored().list.at(0).label, c.stored) << c.label;
  }
  // A blank label gives way to the user name.
  EXPECT_EQ(stored().list.at(0).name(), "201");
}

TEST_F(Commands, ADomainTooLongForAnyNumberIsRefusedWhenSaved) {
  store({entry("a1", "201")}, "a1");
  const std::string before = file();
  const std::string args = R"({"id":null,"label":"","enabled":true,"account":)" +
                           config_json("202", std::string(240, 'p') + ".it") + "}";
  EXPECT_EQ(fx.call("save_account", args), "fail Il dominio è troppo lungo (più di 200 byte)");
  EXPECT_EQ(file(), before);
}

}  // namespace
