// Provisioning without a portal or an engine: the due rule, applying a configuration to the
// accounts, keychain and address book, the withdrawal, and the page commands that need neither.
#include "core/app/accounts/provisioning_flow.hpp"

#include "core/app/app_state.hpp"
#include "core/base/fs.hpp"
#include "core/base/platform.hpp"
#include "core/contacts/contacts.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/command_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using account::AccountConfig;
using account::AccountEntry;
using account::Accounts;
using provisioning::ProvChange;
using provisioning::ProvConfig;
using provisioning::ProvState;

// The in-memory keychain, counting writes and refusing the kinds of call it is told to.
class ScriptedKeychain : public keychain::Keychain {
 public:
  static constexpr auto kFailure = keychain::KeychainError::Kind::Failure;

  std::expected<void, keychain::KeychainError> store(std::string_view s, std::string_view a,
                                                     std::string_view secret) override {
    ++stores;
    if (refuse_store) return std::unexpected(keychain::KeychainError{kFailure, "negato"});
    return mem.store(s, a, secret);
  }
  std::expected<std::string, keychain::KeychainError> read(std::string_view s,
                                                           std::string_view a) override {
    if (refuse_read) return std::unexpected(keychain::KeychainError{kFailure, "bloccato"});
    return mem.read(s, a);
  }
  std::expected<void, keychain::KeychainError> remove(std::string_view s,
                                                      std::string_view a) override {
    ++removes;
    return mem.remove(s, a);
  }
  std::optional<std::string> secret(const std::string& account) {
    auto r = mem.read(platform::kAppId, account);
    return r ? std::optional(*r) : std::nullopt;
  }

  keychain::MemoryKeychain mem;
  int stores = 0;
  int removes = 0;
  bool refuse_store = false;
  bool refuse_read = false;
};

AccountConfig settings(std::string user, std::string domain = "pbx.rossi.it") {
  AccountConfig c;
  c.display_name = "Centralino";
  c.username = std::move(user);
  c.domain = std::move(domain);
  c.pbx = true;
  return c;
}

AccountEntry own(std::string id, std::string user, std::string domain = "pbx.rossi.it") {
  AccountEntry e;
  e.id = std::move(id);
  e.config = settings(std::move(user), std::move(domain));
  e.config.pbx = false;
  return e;
}

ProvConfig config(AccountConfig account, std::optional<std::string> password,
                  std::vector<provisioning::Extension> extensions = {}) {
  ProvConfig c;
  c.tenant.name = "Rossi S.r.l.";
  c.account = {std::move(account), std::move(password)};
  c.extensions = std::move(extensions);
  return c;
}

struct Fixture : test_support::CommandFixture {
  ScriptedKeychain* keys;

  Fixture() : Fixture(std::make_shared<ScriptedKeychain>()) {}
  explicit Fixture(std::shared_ptr<ScriptedKeychain> kc) : keys(kc.get()) {
    state = AppState::load(dir.path(), kc);
    app = std::make_unique<App>(App{*state, shell});
  }

  void store(const Accounts& a) {
    ASSERT_TRUE(account::AccountStore::save(state->accounts_path, a));
  }
  Accounts stored() {
    auto a = state->accounts();
    EXPECT_TRUE(a) << a.error();
    return a ? *a : Accounts{};
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& e : stored().list) out.push_back(e.id);
    return out;
  }
  std::vector<contacts::Contact> book(std::string_view source) {
    std::vector<contacts::Contact> out;
    for (const auto& c : state->contacts.lock()->contacts())
      if (c.source == source) out.push_back(c);
    return out;
  }
  void add_contact(std::string name, std::string source, std::string number = "0212345678") {
    contacts::Contact c;
    c.name = std::move(name);
    c.phones = {{"Ufficio", std::move(number)}};
    c.source = std::move(source);
    ASSERT_TRUE(state->contacts.lock()->upsert(std::move(c)));
  }
  provisioning::Result<ProvChange> apply(const ProvConfig& c) {
    return provisioning::apply_provisioned(*state, c);
  }
};

TEST(RefreshDue, TheIntervalAndTheClock) {
  const auto at = [](std::int64_t secs) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(secs));
  };
  constexpr std::uint64_t T = 1'700'000'000;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* what;
    std::optional<std::uint64_t> last_check;
    std::uint64_t refresh_secs;
    std::optional<std::string> last_error;
    std::int64_t now;
    bool due;
  };
  const Case cases[] = {
      {"never checked", std::nullopt, 3600, std::nullopt, T, true},
      {"never checked, clock before 1970", std::nullopt, 3600, std::nullopt, -5, true},
      {"refresh_secs missing (0): 300", T, 0, std::nullopt, T + 299, false},
      {"refresh_secs missing (0): 300, reached", T, 0, std::nullopt, T + 300, true},
      {"below 300: 300", T, 120, std::nullopt, T + 299, false},
      {"below 300: 300, reached", T, 120, std::nullopt, T + 300, true},
      {"exactly 300", T, 300, std::nullopt, T + 300, true},
      {"3600 not yet", T, 3600, std::nullopt, T + 3599, false},
      {"3600 reached", T, 3600, std::nullopt, T + 3600, true},
      {"3600 after a failed check: 300", T, 3600, "giù", T + 300, true},
      {"huge never comes", T, kMax, std::nullopt, std::numeric_limits<std::int64_t>::max(), false},
      {"huge after a failed check: 300", T, kMax, "giù", T + 300, true},
      {"clock went back before the last check", T, 300, std::nullopt, T - 10'000, false},
      {"clock back, then past the last check by the interval", T, 300, std::nullopt, T + 300, true},
      {"clock jumped ahead by years", T, 3600, std::nullopt, T + 400'000'000, true},
      {"clock before 1970", T, 300, std::nullopt, -1, false},
      {"clock at 1970, a check stored at 0", 0, 300, std::nullopt, 0, false},
      {"the last second before 1970", 0, 300, std::nullopt, -1, false},
      {"last check in the far future", kMax, 300, std::nullopt, T, false},
  };
  for (const Case& c : cases) {
    ProvState s;
    s.server = "https://portale.example.it";
    s.last_check = c.last_check;
    s.refresh_secs = c.refresh_secs;
    s.last_error = c.last_error;
    EXPECT_EQ(provisioning::is_due(s, at(c.now)), c.due) << c.what;
  }
  // A clock a fraction of a second before 1970 reads as before it, not as 1970.
  ProvState s{"https://p", "", std::nullopt, 0, 0, std::nullopt, 300};
  EXPECT_FALSE(provisioning::is_due(s, at(0) - 1ms));
  EXPECT_FALSE(provisioning::is_due(s, at(299) + 999ms));
}

TEST(RefreshDue, TheStoredIntervalOfAConfiguration) {
  const std::pair<std::optional<std::uint64_t>, std::uint64_t> cases[] = {
      {std::nullopt, 3600}, {0, 300}, {10, 300}, {300, 300}, {301, 301}, {86400, 86400},
  };
  for (const auto& [given, stored] : cases) {
    ProvConfig c = config(settings("201"), std::nullopt);
    c.refresh_secs = given;
    EXPECT_EQ(provisioning::stored_refresh(c), stored) << given.value_or(9999);
  }
}

TEST(ApplyProvisioned, AFirstConfigurationPutsTheManagedAccountFirstAndMakesItTheDefault) {
  Fixture fx;
  Accounts before;
  before.list = {own("0000000a", "mario", "voip.casa.it")};
  before.default_id = "0000000a";
  fx.store(before);
  fx.add_contact("Mamma", "local");
  fx.add_contact("Vecchio interno", "pbx");

  auto change = fx.apply(config(settings("201"), "pw-201", {{"Anna", "202", "Vendite"}}));
  ASSERT_TRUE(change) << change.error().display();
  EXPECT_EQ(*change, (ProvChange{std::nullopt, {}, true}));
  const Accounts after = fx.stored();
  EXPECT_EQ(fx.ids(), (std::vector<std::string>{"portale", "0000000a"}));
  EXPECT_EQ(after.default_id, "portale");
  const AccountEntry& m = after.list[0];
  EXPECT_TRUE(m.managed);
  EXPECT_TRUE(m.enabled);
  EXPECT_EQ(m.label, "");
  EXPECT_EQ(m.config, settings("201"));
  EXPECT_EQ(fx.keys->secret("sip:201@pbx.rossi.it"), "pw-201");
  // The password is in the keychain, never in the file.
  EXPECT_EQ(fsutil::read_file(fx.state->accounts_path)->find("pw-201"), std::string::npos);

  // The directory replaced the old "pbx" contacts; the user's own stay.
  const auto pbx = fx.book("pbx");
  ASSERT_EQ(pbx.size(), 1u);
  EXPECT_EQ(pbx[0].name, "Anna");
  EXPECT_EQ(pbx[0].id.size(), 16u);
  EXPECT_EQ(fx.book("local").size(), 1u);
  // And on disk.
  auto file = fsutil::read_file(fx.dir.path() / "contacts.json");
  ASSERT_TRUE(file);
  EXPECT_NE(file->find("Anna"), std::string::npos);
  EXPECT_EQ(file->find("Vecchio interno"), std::string::npos);
}

TEST(ApplyProvisioned, TheDefaultStaysUnlessItNamesNoAccount) {
  Fixture fx;
  ASSERT_TRUE(fx.apply(config(settings("201"), "pw")));
  for (const auto& [stored_default, want] :
       std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"0000000a", "0000000a"}, {"deadbeef", "portale"}, {std::nullopt, "portale"}}) {
    Accounts a = fx.stored();
    if (a.list.size() == 1) a.list.push_back(own("0000000a", "mario"));
    a.default_id = stored_default;
    fx.store(a);
    ASSERT_TRUE(fx.apply(config(settings("201"), "pw")));
    EXPECT_EQ(fx.stored().default_id, want) << stored_default.value_or("(none)");
  }
}

TEST(ApplyProvisioned, AnOwnAccountWithTheSameAddressGivesWayButKeepsItsPassword) {
  Fixture fx;
  Accounts before;
  AccountEntry dup = own("0000000b", "Centralino", "PBX.Rossi.IT");
  before.list = {own("0000000a", "mario"), dup, own("0000000c", "luigi")};
  fx.store(before);
  ASSERT_TRUE(fx.keys->mem.store(platform::kAppId, dup.config.aor(), "pw-mio"));

  auto change = fx.apply(config(settings("centralino"), "pw-portale"));
  ASSERT_TRUE(change) << change.error().display();
  EXPECT_EQ(change->removed, std::vector<AccountConfig>{dup.config});
  EXPECT_TRUE(change->reregister);
  EXPECT_EQ(fx.ids(), (std::vector<std::string>{"portale", "0000000a", "0000000c"}));
  EXPECT_EQ(fx.keys->secret("sip:Centralino@PBX.Rossi.IT"), "pw-mio");
}

TEST(ApplyProvisioned, AnUnchangedConfigurationTouchesNeitherKeychainNorEngine) {
  Fixture fx;
  const ProvConfig c = config(settings("201"), "pw-201", {{"Anna", "202", ""}});
  ASSERT_TRUE(fx.apply(c));
  const std::string first_id = fx.book("pbx").at(0).id;
  fx.keys->stores = fx.keys->removes = 0;

  auto again = fx.apply(c);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(*again, (ProvChange{settings("201"), {}, false}));
  EXPECT_EQ(fx.keys->stores, 0);
  EXPECT_EQ(fx.keys->removes, 0);
  // The directory is replaced all the same, with new ids.
  ASSERT_EQ(fx.book("pbx").size(), 1u);
  EXPECT_NE(fx.book("pbx")[0].id, first_id);

  // Without a password in the configuration, the stored one stays as it is.
  auto none = fx.apply(config(settings("201"), std::nullopt, {{"Anna", "202", ""}}));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->reregister);
  EXPECT_EQ(fx.keys->secret("sip:201@pbx.rossi.it"), "pw-201");
}

TEST(ApplyProvisioned, ANewPasswordOrChangedSettingsReregister) {
  Fixture fx;
  ASSERT_TRUE(fx.apply(config(settings("201"), "pw-1")));
  auto pw = fx.apply(config(settings("201"), "pw-2"));
  ASSERT_TRUE(pw);
  EXPECT_TRUE(pw->reregister);
  EXPECT_EQ(fx.keys->secret("sip:201@pbx.rossi.it"), "pw-2");

  AccountConfig renamed = settings("201");
  renamed.display_name = "Centralino Rossi";
  auto s = fx.apply(config(renamed, "pw-2"));
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (ProvChange{settings("201"), {}, true}));
  // The user's own label and switch stay as stored.
  Accounts a = fx.stored();
  a.list[0].label = "Lavoro";
  a.list[0].enabled = false;
  fx.store(a);
  ASSERT_TRUE(fx.apply(config(settings("201"), "pw-2")));
  EXPECT_EQ(fx.stored().list[0].label, "Lavoro");
  EXPECT_FALSE(fx.stored().list[0].enabled);
  EXPECT_EQ(fx.stored().list[0].config, settings("201"));
}

TEST(ApplyProvisioned, AChangedAddressTakesTheOldPasswordAlong) {
  Fixture fx;
  ASSERT_TRUE(fx.apply(config(settings("201"), "pw-vecchia")));
  auto moved = fx.apply(config(settings("301"), std::nullopt));
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_TRUE(moved->reregister);
  EXPECT_EQ(fx.keys->secret("sip:301@pbx.rossi.it"), "pw-vecchia");
  EXPECT_EQ(fx.keys->secret("sip:201@pbx.rossi.it"), std::nullopt);

  // A new password with the new address replaces the old one there.
  ASSERT_TRUE(fx.apply(config(settings("302"), "pw-nuova")));
  EXPECT_EQ(fx.keys->secret("sip:302@pbx.rossi.it"), "pw-nuova");
  EXPECT_EQ(fx.keys->secret("sip:301@pbx.rossi.it"), std::nullopt);
}

TEST(ApplyProvisioned, AKeychainFailureOnTheWayNeverLosesThePassword) {
  Fixture fx;
  ASSERT_TRUE(fx.apply(config(settings("201"), "pw-vecchia")));
  fx.keys->refuse_store = true;
  auto r = fx.apply(config(settings("301"), std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "portachiavi di sistema: negato");
  EXPECT_EQ(fx.keys->secret("sip:201@pbx.rossi.it"), "pw-vecchia");
  EXPECT_EQ(fx.stored().list[0].config, settings("201"));  // the file was not written

  fx.keys->refuse_store = false;
  fx.keys->refuse_read = true;
  r = fx.apply(config(settings("301"), std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(fx.keys->secret("sip:201@pbx.rossi.it"), "pw-vecchia");
}

TEST(ApplyProvisioned, TheListLimitRefusesAndChangesNothing) {
  Fixture fx;
  Accounts before;
  for (int i = 0; i < 8; ++i)
    before.list.push_back(own("0000000" + std::to_string(i), "u" + std::to_string(i)));
  fx.store(before);
  const std::string file = *fsutil::read_file(fx.state->accounts_path);
  fx.add_contact("Interno vecchio", "pbx");

  auto r = fx.apply(config(settings("201"), "pw", {{"Anna", "202", ""}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Al massimo 8 account");
  EXPECT_EQ(*fsutil::read_file(fx.state->accounts_path), file);
  EXPECT_EQ(fx.keys->stores, 0);
  ASSERT_EQ(fx.book("pbx").size(), 1u);
  EXPECT_EQ(fx.book("pbx")[0].name, "Interno vecchio");
}

TEST(ApplyProvisioned, AnUnreadableAccountsFileIsTheFailure) {
  Fixture fx;
  std::ofstream(fx.state->accounts_path) << "{";
  auto r = fx.apply(config(settings("201"), "pw"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("configurazione non leggibile: "))
      << r.error().display();
  EXPECT_EQ(fx.keys->stores, 0);
}

TEST(Withdrawal, RemovesTheManagedAccountItsPasswordTokenStateAndDirectory) {
  Fixture fx;
  Accounts before;
  before.list = {own("0000000a", "mario")};
  fx.store(before);
  ASSERT_TRUE(fx.keys->mem.store(platform::kAppId, "sip:mario@pbx.rossi.it", "pw-mario"));
  ASSERT_TRUE(fx.apply(config(settings("201"), "pw-201", {{"Anna", "202", ""}})));
  ASSERT_TRUE(provisioning::save_token(*fx.keys, "tok"));
  ASSERT_TRUE(provisioning::save_state(fx.dir.path(), {"https://p.example.it", "Rossi"}));
  fx.add_contact("Mamma", "local");

  provisioning::wipe_provisioned(*fx.state);
  EXPECT_EQ(fx.ids(), std::vector<std::string>{"0000000a"});
  EXPECT_EQ(fx.stored().default_id, "0000000a");
  EXPECT_EQ(fx.keys->secret("sip:201@pbx.rossi.it"), std::nullopt);
  EXPECT_EQ(fx.keys->secret("sip:mario@pbx.rossi.it"), "pw-mario");
  EXPECT_EQ(provisioning::token(*fx.keys), std::nullopt);
  EXPECT_FALSE(fs::exists(fx.dir.path() / "provisioning.json"));
  EXPECT_TRUE(fx.book("pbx").empty());
  EXPECT_EQ(fx.book("local").size(), 1u);

  // Alone in the list, the managed account leaves no default behind.
  ASSERT_TRUE(fx.apply(config(settings("201"), "pw-201")));
  Accounts only = fx.stored();
  only.list.resize(1);
  fx.store(only);
  provisioning::wipe_provisioned(*fx.state);
  EXPECT_TRUE(fx.stored().list.empty());
  EXPECT_EQ(fx.stored().default_id, std::nullopt);
}

TEST(Withdrawal, WithAnUnreadableAccountsFileOnlyTheTokenAndStateGo) {
  Fixture fx;
  ASSERT_TRUE(fx.apply(config(settings("201"), "pw-201", {{"Anna", "202", ""}})));
  ASSERT_TRUE(provisioning::save_token(*fx.keys, "tok"));
  ASSERT_TRUE(provisioning::save_state(fx.dir.path(), {"https://p.example.it", "Rossi"}));
  std::ofstream(fx.state->accounts_path) << "[1,";

  provisioning::wipe_provisioned(*fx.state);
  EXPECT_EQ(provisioning::token(*fx.keys), std::nullopt);
  EXPECT_FALSE(fs::exists(fx.dir.path() / "provisioning.json"));
  EXPECT_EQ(fx.keys->secret("sip:201@pbx.rossi.it"), "pw-201");
  EXPECT_EQ(fx.book("pbx").size(), 1u);
}

TEST(ProvisioningCommands, StatusOfAComputerThatIsNotActivated) {
  Fixture fx;
  EXPECT_EQ(fx.call("provisioning_status"),
            R"(ok {"managed":false,"tenant":"","server":"","last_check":null,)"
            R"("last_error":null,"default_server":null})");
  EXPECT_EQ(fx.call("provisioning_refresh"), "ok null");
  EXPECT_EQ(provisioning::portal(*fx.state), std::nullopt);
  // An unreadable state file is no activation either.
  std::ofstream(fx.dir.path() / "provisioning.json") << R"({"server":null})";
  EXPECT_TRUE(fx.call("provisioning_status").starts_with(R"(ok {"managed":false,)"));
}

TEST(ProvisioningCommands, StatusShowsTheStoredStateAsStored) {
  Fixture fx;
  ASSERT_TRUE(provisioning::save_state(
      fx.dir.path(), {"https://Portale.example.it", "Rossi «S.r.l.»", "\"e1\"", 1700000000,
                      1700000900, "server di attivazione non raggiungibile: giù", 900}));
  EXPECT_EQ(
      fx.call("provisioning_status"),
      R"(ok {"managed":true,"tenant":"Rossi «S.r.l.»","server":"https://Portale.example.it",)"
      R"("last_check":1700000900,"last_error":"server di attivazione non raggiungibile: giù",)"
      R"("default_server":null})");
  // The portal for the support client: nothing without a token, the address as stored with it.
  EXPECT_EQ(provisioning::portal(*fx.state), std::nullopt);
  ASSERT_TRUE(provisioning::save_token(*fx.keys, "tok-1"));
  EXPECT_EQ(provisioning::portal(*fx.state),
            (provisioning::Portal{"https://Portale.example.it", "tok-1"}));
}

TEST(ProvisioningCommands, ARefreshWithoutTheTokenSaysSoAndStoresNothing) {
  Fixture fx;
  const ProvState s{
      "https://portale.example.it", "Rossi", std::nullopt, 1, 1700000000, "prima", 3600};
  ASSERT_TRUE(provisioning::save_state(fx.dir.path(), s));
  EXPECT_EQ(fx.call("provisioning_refresh"),
            "fail Manca il token di questo PC nel portachiavi: va riattivato");
  EXPECT_EQ(provisioning::load_state(fx.dir.path()), s);
  EXPECT_TRUE(fx.shell.events().empty());
}

TEST(ProvisioningCommands, ActivationNeedsAServerAddress) {
  Fixture fx;
  for (const char* server : {"", "   ", "\u3000\t"}) {
    json::Value args = {{"server", server}, {"code", "ABCD-1234"}};
    EXPECT_EQ(fx.call("activate_device", json::dump(args)),
              "fail Indica l'indirizzo del server di attivazione");
  }
  EXPECT_EQ(fx.call("activate_device", R"({"server":"ftp://x","code":"ABCD-1234"})"),
            "fail L'indirizzo del server di attivazione deve iniziare con https://");
  EXPECT_EQ(fx.call("activate_device", R"({"server":"https://x"})"),
            "fail invalid args `code` for command `activate_device`: command activate_device "
            "missing required key code");
  EXPECT_EQ(provisioning::token(*fx.keys), std::nullopt);
  EXPECT_TRUE(fx.shell.events().empty());
}

TEST(ProvisioningCommands, DeactivatingAComputerThatIsNotActivatedStillClearsTheDirectory) {
  Fixture fx;
  fx.add_contact("Interno rimasto", "pbx");
  fx.add_contact("Mamma", "local");
  EXPECT_EQ(fx.call("deactivate_device"), "ok null");
  EXPECT_TRUE(fx.book("pbx").empty());
  EXPECT_EQ(fx.book("local").size(), 1u);
  const auto events = fx.shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "contacts-updated");
  EXPECT_TRUE(events[0].payload.is_null());
}

}  // namespace
