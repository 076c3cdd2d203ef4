// The registration view: each account's state and the overall state over them.
#include "core/app/app_state.hpp"
#include "core/base/fs.hpp"

#include <gtest/gtest.h>

#include "support/command_fixture.hpp"

namespace {

using test_support::CommandFixture;

// An accounts file with one entry per (id, enabled, regint).
std::string accounts_file(std::initializer_list<std::tuple<const char*, bool, int>> list) {
  json::Value entries = json::Value::array();
  for (const auto& [id, enabled, regint] : list)
    entries.push_back({{"id", id},
                       {"label", std::string("Linea ") + id},
                       {"enabled", enabled},
                       {"managed", false},
                       {"display_name", ""},
                       {"username", std::string("U") + id},
                       {"auth_user", nullptr},
                       {"domain", "Pbx.Example"},
                       {"transport", "udp"},
                       {"outbound_proxy", nullptr},
                       {"regint", regint},
                       {"srtp", "off"},
                       {"pbx", false}});
  return json::dump(json::Value{{"list", entries}, {"default", nullptr}});
}

// Builds one entry of the registrations table. The param key is present even when no reason is
// given, which is why the single-account views below show "param":null instead of leaving the key
// out.
json::Value reg(const char* type, json::Value param = nullptr) {
  return {{"type", type}, {"param", std::move(param)}};
}

TEST(RegistrationView, OverallStateOverTheAccounts) {
  // One row is an accounts file, the engine's table and the two texts expected from the view. The
  // expected JSON has its keys in alphabetical order, because it is compared with the dumped text.
  struct Case {
    const char* name;
    std::string accounts;  // empty: no file
    std::vector<std::pair<std::string, json::Value>> table;
    const char* want;  // the view without `accounts`
    const char* want_items;
  };
  // Disabled accounts are listed but not counted: in "partial" a is registered, b failed and d is
  // disabled, giving "1 di 2". An enabled account with regint 0 counts as good, so two registered
  // plus one NO_REGISTER make "3 linee". An enabled account with no table entry is REGISTERING,
  // and that outranks a failure elsewhere. A single failure passes its reason up; two failures
  // leave param null.
  const Case cases[] = {
      {"no accounts", "", {}, R"({"type":"NO_ACCOUNT"})", "[]"},
      {"all disabled",
       accounts_file({{"a", false, 300}}),
       {},
       R"({"type":"NO_ACCOUNT"})",
       "[a:DISABLED]"},
      {"unreadable file", "{", {}, R"({"type":"NO_ACCOUNT"})", "[]"},
      {"one ok",
       accounts_file({{"a", true, 300}}),
       {{"sip:ua@pbx.example", reg("REGISTER_OK")}},
       R"({"param":null,"type":"REGISTER_OK"})",
       "[a:REGISTER_OK]"},
      {"three ok",
       accounts_file({{"a", true, 300}, {"b", true, 300}, {"c", true, 0}}),
       {{"sip:ua@pbx.example", reg("REGISTER_OK")}, {"sip:ub@pbx.example", reg("REGISTER_OK")}},
       R"({"param":"3 linee","type":"REGISTER_OK"})",
       "[a:REGISTER_OK,b:REGISTER_OK,c:NO_REGISTER]"},
      {"only no-register",
       accounts_file({{"a", true, 0}}),
       {},
       R"({"param":null,"type":"REGISTER_OK"})",
       "[a:NO_REGISTER]"},
      {"partial",
       accounts_file({{"a", true, 300}, {"b", true, 300}, {"d", false, 300}}),
       {{"sip:ua@pbx.example", reg("REGISTER_OK")},
        {"sip:ub@pbx.example", reg("REGISTER_FAIL", "401")}},
       R"({"param":"1 di 2","type":"REGISTER_PARTIAL"})",
       "[a:REGISTER_OK,b:REGISTER_FAIL,d:DISABLED]"},
      {"one failed",
       accounts_file({{"a", true, 300}}),
       {{"sip:ua@pbx.example", reg("REGISTER_FAIL", "rifiutato")}},
       R"({"param":"rifiutato","type":"REGISTER_FAIL"})",
       "[a:REGISTER_FAIL]"},
      {"two failed",
       accounts_file({{"a", true, 300}, {"b", true, 300}}),
       {{"sip:ua@pbx.example", reg("REGISTER_FAIL", "x")},
        {"sip:ub@pbx.example", reg("REGISTER_FAIL", "y")}},
       R"({"param":null,"type":"REGISTER_FAIL"})",
       "[a:REGISTER_FAIL,b:REGISTER_FAIL]"},
      {"failed and registering",
       accounts_file({{"a", true, 300}, {"b", true, 300}}),
       {{"sip:ua@pbx.example", reg("REGISTER_FAIL", "x")}},
       R"({"type":"REGISTERING"})",
       "[a:REGISTER_FAIL,b:REGISTERING]"},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each row keeps the accounts file and the table of one case out of the
    // next.
    CommandFixture fx;
    // A missing file and a file holding only "{" are different inputs that must both end as
    // NO_ACCOUNT with no items.
    if (!c.accounts.empty()) {
      ASSERT_TRUE(fsutil::replace_file(fx.state->accounts_path, c.accounts));
    }
    // The engine has to be ready here: a failed or starting engine takes over the overall type, as
    // the next test shows, and would hide the state computed from the accounts.
    fx.state->engine_status.set({{"type", "ENGINE_READY"}});
    // The result of lock() is a temporary that ends with the statement, so it is gone before
    // reg_view reads the table.
    for (const auto& [k, v] : c.table) fx.state->registrations.lock()->insert_or_assign(k, v);
    json::Value view = fx.state->reg_view();
    std::string items = "[";
    for (const auto& i : view["accounts"]) {
      // The text starts as "[", so a size above 1 means an item is already there and a comma is
      // due.
      if (items.size() > 1) items += ",";
      items += i["id"].get<std::string>() + ":" + i["type"].get<std::string>();
    }
    items += "]";
    // The items have been read by now; without them the dump holds just the overall fields that
    // the row expects.
    view.erase("accounts");
    EXPECT_EQ(json::dump(view), c.want) << c.name;
    EXPECT_EQ(items, c.want_items) << c.name;
  }
}

TEST(RegistrationView, ItemsAndEngineStatusPassThrough) {
  CommandFixture fx;
  ASSERT_TRUE(fsutil::replace_file(fx.state->accounts_path, accounts_file({{"a", true, 300}})));
  // The engine reports the address in lower case; the item keeps the stored capitals.
  fx.state->registrations.lock()->insert_or_assign("sip:ua@pbx.example", reg("REGISTER_OK"));
  // The account itself is registered, yet the overall type and param come from the engine while
  // the item keeps REGISTER_OK.
  fx.state->engine_status.set({{"type", "ENGINE_FAILED"}, {"param", "motore SIP non trovato: /x"}});
  EXPECT_EQ(
      fx.call("registration_state"),
      R"(ok {"accounts":[{"aor":"sip:Ua@Pbx.Example","id":"a","name":"Linea a","param":null,)"
      R"("type":"REGISTER_OK"}],"param":"motore SIP non trovato: /x","type":"ENGINE_FAILED"})");
  // Setting the status replaces it whole, so the reason of the earlier failure must not survive in
  // the view.
  fx.state->engine_status.set({{"type", "ENGINE_STARTING"}});
  EXPECT_EQ(json::dump(fx.state->reg_view()["type"]), R"("ENGINE_STARTING")");
  EXPECT_FALSE(fx.state->reg_view().contains("param"));
}

}  // namespace
