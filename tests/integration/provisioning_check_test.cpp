// Activation, configuration checks, deactivation and the refresh thread against the portal
// double over HTTPS, through the command table, with no engine running: what is stored, what
// the page is told, and when the portal is asked.
#include "core/app/accounts/provisioning_flow.hpp"

#include "core/base/fs.hpp"
#include "core/base/platform.hpp"
#include "core/base/time.hpp"

#include <gtest/gtest.h>

#include "provisioning_portal.hpp"
#include "support/command_fixture.hpp"
#include "support/immutable.hpp"

namespace {

namespace fs = std::filesystem;
using namespace integration;
using provisioning::ProvState;
using test_support::Answer;
using test_support::PortalDouble;

const std::string kDomain = "pbx.rossi.it";
// Common start of the message for a bad HTTP status, a refusal from another origin and a portal
// that is down; the tests add the exact ending or match just this prefix.
const std::string kUnreachable = "server di attivazione non raggiungibile: ";

// Each test gets its own command fixture and portal double, so stored files, keychain entries and
// recorded requests do not carry over from one test to the next.
struct ProvisioningCheck : ::testing::Test {
  test_support::CommandFixture fx;
  std::unique_ptr<PortalDouble> portal = start_portal();

  void SetUp() override { ASSERT_TRUE(portal); }
  // GoogleTest runs this even when the assertion in SetUp failed, so the roots are reset whatever
  // the outcome of the test.
  void TearDown() override { http::set_test_roots(""); }

  // The cast to a reference throws std::bad_cast if the state holds another kind of keychain, so
  // the tests cannot go on with the wrong one.
  keychain::MemoryKeychain& keys() {
    return dynamic_cast<keychain::MemoryKeychain&>(fx.state->keychain());
  }
  // Loaded anew from the fixture's folder at each call, so an assertion sees what the last command
  // left stored; empty when there is no activation state.
  std::optional<ProvState> state() { return provisioning::load_state(fx.dir.path()); }
  // Joins name and payload, as in "contacts-updated null", so that one comparison of the list
  // checks the number, the order and the contents of the events.
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const auto& e : fx.shell.events()) out.push_back(e.name + " " + json::dump(e.payload));
    return out;
  }
  // An unreadable accounts file and an empty list both give an empty result; a test that breaks
  // the file has to look at the command's error instead.
  std::vector<std::string> account_ids() {
    std::vector<std::string> out;
    if (auto a = fx.state->accounts())
      for (const auto& e : a->list) out.push_back(e.id);
    return out;
  }
  // Leaves out contacts the user saved, such as "Mamma" in the revocation test, so an empty result
  // means that the portal's directory is gone, not the whole address book.
  std::vector<std::string> pbx_names() {
    std::vector<std::string> out;
    for (const auto& c : fx.state->contacts.lock()->contacts())
      if (c.source == "pbx") out.push_back(c.name);
    return out;
  }
  // Activates with a document for user 201 and the two extensions.
  void activate() {
    // The second extension has no name on purpose: it shows up as "Interno 204" in the directory.
    portal->answer("POST /v1/activate",
                   activation("tok-1", config_doc("201", kDomain, "pw-201",
                                                  {{"Anna", "202", "Vendite"}, {"", "204", ""}})));
    // The address goes in with blanks around it and a trailing slash, so each use also exercises
    // the normalising. A failed ASSERT leaves this helper, not the test that called it.
    ASSERT_EQ(fx.call("activate_device", activate_args(" " + portal->base() + "/ ", "ab12-cd34")),
              R"(ok "Rossi S.r.l.")");
    // Drops the activation's own request and events, so that what a test counts afterwards comes
    // from its own steps.
    portal->clear_requests();
    fx.shell.clear();
  }
  std::string refresh() { return fx.call("provisioning_refresh"); }
  // The entity tag the last configuration request carried, or "(none)".
  std::string sent_tag() {
    // Tells a check that was sent without a tag, "(none)", from no check at all, "(no request)";
    // otherwise a refresh that asked nothing would pass for an unconditional one.
    auto seen = portal->requests();
    if (seen.empty()) return "(no request)";
    const std::string* tag = seen.back().header("If-None-Match");
    return tag ? *tag : "(none)";
  }
};

TEST_F(ProvisioningCheck, ActivationStoresTokenStateAccountAndDirectoryAndTellsThePage) {
  // Taken before the command, so the stored time can be compared with >= even when both fall in
  // the same second.
  const std::uint64_t before = now_secs();
  activate();
  auto s = state();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->server, portal->base());  // normalised: no blanks, no trailing slash
  EXPECT_EQ(s->tenant, "Rossi S.r.l.");
  // No tag is stored by this activation, which is why the first check after it goes out without
  // If-None-Match.
  EXPECT_EQ(s->etag, std::nullopt);
  EXPECT_GE(s->activated_at, before);
  // The activation counts as the first check: both fields hold the same time.
  EXPECT_EQ(s->last_check, s->activated_at);
  EXPECT_EQ(s->last_error, std::nullopt);
  EXPECT_EQ(s->refresh_secs, 900u);
  EXPECT_EQ(provisioning::token(keys()), "tok-1");
  // The SIP password lies under the account's address, apart from the portal token, so each can be
  // looked up and withdrawn separately.
  EXPECT_TRUE(keys().contains(platform::kAppId, "sip:201@pbx.rossi.it"));
  EXPECT_EQ(account_ids(), std::vector<std::string>{"portale"});
  EXPECT_EQ(pbx_names(), (std::vector<std::string>{"Anna", "Interno 204"}));
  // Comparing the whole reply pins the order of the keys and shows that the token is not among
  // what the page gets.
  EXPECT_EQ(fx.call("provisioning_status"),
            R"(ok {"managed":true,"tenant":"Rossi S.r.l.","server":")" + portal->base() +
                R"(","last_check":)" + std::to_string(*s->last_check) +
                R"(,"last_error":null,"default_server":null})");
  // Puts together the server from the state file and the token from the keychain.
  EXPECT_EQ(provisioning::portal(*fx.state), (provisioning::Portal{portal->base(), "tok-1"}));
}

TEST_F(ProvisioningCheck, ActivationEventsComeAfterTheStoringInOrder) {
  portal->answer("POST /v1/activate", activation("tok-1", config_doc("201", kDomain, "pw", {})));
  // Calls the command itself, since activate() would clear the very events this test looks at.
  ASSERT_EQ(fx.call("activate_device", activate_args(portal->base(), "ab12-cd34")),
            R"(ok "Rossi S.r.l.")");
  // The directory in this document is empty, yet contacts-updated is sent all the same, ahead of
  // provisioning-changed.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"contacts-updated null",
                                                     R"(provisioning-changed {"revoked":false})"}));
}

TEST_F(ProvisioningCheck, ActivationFailuresKeepNothing) {
  // Nothing is sent for a blank address.
  EXPECT_EQ(fx.call("activate_device", activate_args("  ", "ab12-cd34")),
            "fail Indica l'indirizzo del server di attivazione");
  EXPECT_TRUE(portal->requests().empty());

  // During an activation a 410 speaks of the code; the same status on a configuration check means
  // that the computer was revoked.
  portal->answer("POST /v1/activate", {.status = 410});
  EXPECT_EQ(fx.call("activate_device", activate_args(portal->base(), "ab12-cd34")),
            "fail Codice di attivazione non valido, scaduto o già usato");

  // Eight own accounts leave no room: the token goes again, nothing else changes.
  account::Accounts eight;
  // Entries 00000000 to 00000007 for users u0 to u7 fill the list to its limit of 8, so the
  // managed account would be the ninth.
  for (int i = 0; i < 8; ++i) {
    account::AccountEntry e;
    e.id = "0000000" + std::to_string(i);
    e.config.username = "u" + std::to_string(i);
    e.config.domain = kDomain;
    eight.list.push_back(e);
  }
  // Written straight to the store, without passwords, so the keychain is still empty when the
  // activation begins.
  ASSERT_TRUE(account::AccountStore::save(fx.state->accounts_path, eight));
  portal->answer("POST /v1/activate",
                 activation("tok-1", config_doc("201", kDomain, "pw", {{"Anna", "202", ""}})));
  EXPECT_EQ(fx.call("activate_device", activate_args(portal->base(), "ab12-cd34")),
            "fail Al massimo 8 account");
  EXPECT_EQ(provisioning::token(keys()), std::nullopt);
  EXPECT_FALSE(state());
  EXPECT_EQ(account_ids().size(), 8u);
  EXPECT_TRUE(pbx_names().empty());
  // Counts every entry, so neither the token nor the password of the refused account may be left
  // behind.
  EXPECT_EQ(keys().size(), 0u);
  EXPECT_TRUE(fx.shell.events().empty());
}

TEST_F(ProvisioningCheck, AnActivationWhoseStateCannotBeWrittenFailsButKeepsWhatItStored) {
  // In the way of the file: a folder that cannot be moved aside either.
  fs::create_directory(fx.dir.path() / "provisioning.json");
  test_support::Immutable stuck(fx.dir.path() / "provisioning.json");
  // Without the immutable flag the folder could be moved out of the way and the state written, so
  // the failure this test needs would not come about.
  if (!stuck.held()) GTEST_SKIP() << "no immutable files here (needs root and ext4 or tmpfs)";
  portal->answer("POST /v1/activate",
                 activation("tok-1", config_doc("201", kDomain, "pw-201", {{"Anna", "202", ""}})));
  const std::string r = fx.call("activate_device", activate_args(portal->base(), "ab12-cd34"));
  // Just the prefix is compared, as the rest of the message is not fixed by the test.
  EXPECT_TRUE(r.starts_with("fail file di configurazione: ")) << r;
  // Token, account, password and directory stay although the command failed, unlike with a full
  // account list, where the token is taken back.
  EXPECT_EQ(provisioning::token(keys()), "tok-1");
  EXPECT_EQ(account_ids(), std::vector<std::string>{"portale"});
  EXPECT_TRUE(keys().contains(platform::kAppId, "sip:201@pbx.rossi.it"));
  EXPECT_EQ(pbx_names(), std::vector<std::string>{"Anna"});
  EXPECT_TRUE(fx.shell.events().empty());
  // Not activated: checks ask nothing; a deactivation still withdraws it all.
  EXPECT_EQ(refresh(), "ok null");
  EXPECT_EQ(portal->requests().size(), 1u);  // the activation alone
  // Deactivation does not depend on the state file, so it can clear up after an activation that
  // stopped halfway.
  EXPECT_EQ(fx.call("deactivate_device"), "ok null");
  EXPECT_TRUE(account_ids().empty());
  EXPECT_EQ(keys().size(), 0u);
}

TEST_F(ProvisioningCheck, ANotModifiedAnswerOnlyRecordsTheCheck) {
  activate();
  // A stored entity tag goes back byte for byte.
  ProvState s = *state();
  // A weak tag has both the W/ prefix and quotes, so trimming or requoting it on the way would
  // show in the header.
  s.etag = "W/\"v1\"";
  // An old time and an old error are planted so that the 304 can be seen to replace the first and
  // clear the second.
  s.last_check = 5;
  s.last_error = "prima";
  ASSERT_TRUE(provisioning::save_state(fx.dir.path(), s));
  portal->answer("GET /v1/config", {.status = 304});
  const std::uint64_t before = now_secs();
  EXPECT_EQ(refresh(), "ok null");
  EXPECT_EQ(sent_tag(), "W/\"v1\"");
  EXPECT_EQ(portal->requests().back().header("Authorization") != nullptr, true);
  EXPECT_EQ(*portal->requests().back().header("Authorization"), "Bearer tok-1");
  ProvState after = *state();
  EXPECT_GE(*after.last_check, before);
  // The two fields a 304 may change are copied into the expected state; comparing the whole struct
  // then shows that tag, tenant, server, activation time and interval are untouched.
  s.last_check = after.last_check;
  s.last_error = std::nullopt;
  EXPECT_EQ(after, s);
  EXPECT_TRUE(fx.shell.events().empty());
}

TEST_F(ProvisioningCheck, ANewConfigurationIsAppliedAndItsTagKept) {
  activate();
  // The document leaves out the password and asks for an interval of 120 s, besides a new tenant
  // and another directory.
  portal->answer("GET /v1/config",
                 {.headers = {{"ETag", "\"v2\""}},
                  .body = json::dump(config_doc("201", kDomain, std::nullopt, {{"Luca", "203", ""}},
                                                120, "Centralino", "Rossi & Figli"))});
  EXPECT_EQ(refresh(), "ok null");
  EXPECT_EQ(sent_tag(), "(none)");
  auto s = state();
  EXPECT_EQ(s->etag, "\"v2\"");
  EXPECT_EQ(s->tenant, "Rossi & Figli");
  // The 120 s the portal asked for are raised to 300.
  EXPECT_EQ(s->refresh_secs, 300u);
  // The directory is replaced, not merged: Anna and "Interno 204" from the activation are gone.
  EXPECT_EQ(pbx_names(), std::vector<std::string>{"Luca"});
  EXPECT_EQ(event_names(), (std::vector<std::string>{"contacts-updated null",
                                                     R"(provisioning-changed {"revoked":false})"}));
  // The next check sends it back; a tag that cannot be sent back is not kept.
  portal->answer("GET /v1/config",
                 {.headers = {{"ETag", "\"v\x80\""}},
                  .body = json::dump(config_doc("201", kDomain, std::nullopt, {}))});
  EXPECT_EQ(refresh(), "ok null");
  EXPECT_EQ(sent_tag(), "\"v2\"");
  // The byte 0x80 lies outside ASCII. The old "v2" must go as well: sent with the next check, it
  // would name a configuration that is no longer the stored one.
  EXPECT_EQ(state()->etag, std::nullopt);
  // Back from 300 to 900, which shows that the document was applied although its tag was dropped.
  EXPECT_EQ(state()->refresh_secs, 900u);
  portal->answer("GET /v1/config", {.status = 304});
  EXPECT_EQ(refresh(), "ok null");
  EXPECT_EQ(sent_tag(), "(none)");
}

TEST_F(ProvisioningCheck, AFailedCheckIsRecordedAndKeepsTheLastConfiguration) {
  activate();
  ProvState s = *state();
  // Planted so that a failed check can be seen to leave the known tag alone.
  s.etag = "\"v1\"";
  ASSERT_TRUE(provisioning::save_state(fx.dir.path(), s));
  // The text serves twice: after "fail " as the reply of the command, and bare as the error kept
  // in the state.
  struct Case {
    Answer answer;
    std::string text;
  };
  // One answer for each stage that can fail: the HTTP status, the shape of the JSON, and the
  // values in a well-formed document. The last brings a tag of its own, "v9", which must not be
  // kept for a rejected configuration.
  const Case cases[] = {
      {{.status = 503}, kUnreachable + "il server ha risposto 503"},
      {{.status = 200, .body = "{\"account\":null}"},
       "risposta del server di attivazione non valida: invalid type: null, expected struct "
       "ProvAccount"},
      {{.status = 200,
        .headers = {{"ETag", "\"v9\""}},
        .body = json::dump(config_doc("201", "pbx rossi", std::nullopt, {}))},
       "risposta del server di attivazione non valida: account: Il campo «Dominio» contiene un "
       "carattere non ammesso: «spazio»"},
  };
  // The cases run on the same activation, one after the other; that works because a failure leaves
  // tag, tenant, interval, account and directory as they were.
  for (const Case& c : cases) {
    portal->answer("GET /v1/config", c.answer);
    EXPECT_EQ(refresh(), "fail " + c.text);
    auto after = state();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->last_error, c.text);
    EXPECT_EQ(after->etag, "\"v1\"");
    EXPECT_EQ(after->tenant, "Rossi S.r.l.");
    EXPECT_EQ(after->refresh_secs, 900u);
    EXPECT_EQ(account_ids(), std::vector<std::string>{"portale"});
    EXPECT_EQ(pbx_names(), (std::vector<std::string>{"Anna", "Interno 204"}));
    EXPECT_TRUE(keys().contains(platform::kAppId, "sip:201@pbx.rossi.it"));
  }
  EXPECT_TRUE(fx.shell.events().empty());
  // A configuration the accounts cannot take is recorded the same way, its tag dropped.
  const std::string accounts = *fsutil::read_file(fx.state->accounts_path);
  // A lone brace is not valid JSON, so the document passes its own checks and the failure comes
  // from reading the local accounts.
  ASSERT_TRUE(fsutil::replace_file(fx.state->accounts_path, "{"));
  portal->answer("GET /v1/config",
                 {.headers = {{"ETag", "\"v3\""}},
                  .body = json::dump(config_doc("202", kDomain, std::nullopt, {}))});
  const std::string r = refresh();
  EXPECT_TRUE(r.starts_with("fail configurazione non leggibile: ")) << r;
  // Five characters are cut off, the length of "fail ", to get the bare message.
  EXPECT_EQ(state()->last_error, r.substr(5));
  // Had "v3" been stored, the portal could answer 304 from then on and the configuration that was
  // not applied would not be sent again.
  EXPECT_EQ(state()->etag, "\"v1\"");
  // The new document has no extensions; both old names are still there, so the directory is not
  // replaced when the account step fails.
  EXPECT_EQ(pbx_names().size(), 2u);
  EXPECT_TRUE(fx.shell.events().empty());
}

TEST_F(ProvisioningCheck, ARevokedComputerIsWithdrawnWhole) {
  // A contact of the user's own, saved before the first activation, to tell the portal's directory
  // from the rest of the address book.
  ASSERT_EQ(fx.call("save_contact",
                    R"({"contact":{"name":"Mamma","phones":[{"label":"","number":"0212"}]}})")
                .substr(0, 2),
            "ok");
  // Both statuses mean revocation. The second round activates anew, so it also shows that a
  // withdrawn computer can be activated again.
  for (int status : {401, 410}) {
    activate();
    portal->answer("GET /v1/config", {.status = status});
    EXPECT_EQ(refresh(), "fail questo PC è stato disattivato dal portale") << status;
    EXPECT_FALSE(state());
    EXPECT_EQ(provisioning::token(keys()), std::nullopt);
    EXPECT_TRUE(account_ids().empty());
    EXPECT_FALSE(keys().contains(platform::kAppId, "sip:201@pbx.rossi.it"));
    EXPECT_TRUE(pbx_names().empty());
    // One event stands for the whole withdrawal; contacts-updated is not sent here although the
    // directory went too.
    EXPECT_EQ(event_names(), std::vector<std::string>{R"(provisioning-changed {"revoked":true})"});
    // The rest of the address book stays.
    EXPECT_NE(fx.call("list_contacts").find("Mamma"), std::string::npos);
    // Not activated any more: the next refresh asks nothing.
    portal->clear_requests();
    EXPECT_EQ(refresh(), "ok null");
    EXPECT_TRUE(portal->requests().empty());
  }
}

TEST_F(ProvisioningCheck, ARefusalFromAnotherOriginIsNotARevocation) {
  activate();
  auto elsewhere = start_portal();
  ASSERT_TRUE(elsewhere);
  // The portal itself answers with a redirect, and the refusal then comes from the second double,
  // which has another address.
  portal->answer("GET /v1/config",
                 {.status = 302, .headers = {{"Location", elsewhere->base() + "/v1/config"}}});
  elsewhere->answer("GET /v1/config", {.status = 401});
  // A 401 counts as a revocation when it comes from the portal's own origin; from elsewhere it is
  // a failed check, so a redirect cannot wipe the activation.
  const std::string text = kUnreachable + "il server ha risposto 401 da un altro indirizzo";
  EXPECT_EQ(refresh(), "fail " + text);
  ASSERT_TRUE(state());
  EXPECT_EQ(state()->last_error, text);
  EXPECT_EQ(provisioning::token(keys()), "tok-1");
  EXPECT_EQ(account_ids(), std::vector<std::string>{"portale"});
  // The redirect was followed, as at(0) would throw otherwise, but the bearer token was not passed
  // on to the other origin.
  EXPECT_EQ(elsewhere->requests().at(0).header("Authorization"), nullptr);
  EXPECT_TRUE(fx.shell.events().empty());
}

TEST_F(ProvisioningCheck, ADownPortalKeepsEverythingAndSaysSoInTheStatus) {
  activate();
  // Copied first, because the pointer is empty after the reset and the last assertion still needs
  // the address.
  const std::string base = portal->base();
  portal.reset();
  auto r = refresh();
  EXPECT_TRUE(r.starts_with("fail " + kUnreachable)) << r;
  auto s = state();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->last_error, r.substr(5));
  // The quote after the prefix is left open on purpose, since the details of the connection error
  // follow it.
  EXPECT_NE(fx.call("provisioning_status").find(R"("last_error":")" + kUnreachable),
            std::string::npos);
  EXPECT_EQ(account_ids(), std::vector<std::string>{"portale"});
  EXPECT_EQ(pbx_names().size(), 2u);
  EXPECT_EQ(provisioning::token(keys()), "tok-1");
  EXPECT_EQ(provisioning::portal(*fx.state), (provisioning::Portal{base, "tok-1"}));
}

TEST_F(ProvisioningCheck, DeactivationTellsThePortalAndWithdrawsEverything) {
  activate();
  portal->answer("POST /v1/deactivate", {.status = 500});  // its answer changes nothing
  EXPECT_EQ(fx.call("deactivate_device"), "ok null");
  auto seen = portal->requests();
  // Exactly one request: the 500 does not lead to another try.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/deactivate");
  ASSERT_NE(seen[0].header("Authorization"), nullptr);
  EXPECT_EQ(*seen[0].header("Authorization"), "Bearer tok-1");
  EXPECT_FALSE(state());
  EXPECT_EQ(provisioning::token(keys()), std::nullopt);
  EXPECT_TRUE(account_ids().empty());
  EXPECT_EQ(keys().size(), 0u);
  EXPECT_TRUE(pbx_names().empty());
  // The counterpart of a revocation: here the page gets contacts-updated and no
  // provisioning-changed.
  EXPECT_EQ(event_names(), std::vector<std::string>{"contacts-updated null"});

  // Without a token there is nobody to tell; the rest is withdrawn all the same.
  activate();
  // Takes away the token alone; state, account and directory are still there for the command to
  // withdraw.
  provisioning::forget_token(keys());
  EXPECT_EQ(fx.call("deactivate_device"), "ok null");
  EXPECT_TRUE(portal->requests().empty());
  EXPECT_FALSE(state());
  EXPECT_TRUE(account_ids().empty());
}

// The refresh thread's looks on a simulated clock: each sleep moves it on at once.
struct Looks {
  // Starts at the real time because the activation stamps its state with the real clock; the
  // simulated one moves on from there.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  std::vector<std::chrono::seconds> slept;
  std::vector<std::size_t> requests_at_look;  // portal requests seen when each look begins
  std::size_t looks = 0;

  // The clock's functions point to this object and to the portal, so both must outlive the loop.
  // With max_looks 3 there are three sleeps, and the fourth call ends the loop.
  provisioning::RefreshClock clock(PortalDouble& portal, std::size_t max_looks) {
    return {[this] { return now; },
            [this, &portal, max_looks](std::chrono::seconds d) {
              // Counted before the limit is tested, so the call that ends the loop still closes
              // the count for the last look. Without it, a request by that look would be missed.
              requests_at_look.push_back(portal.requests().size());
              if (looks++ == max_looks) return false;
              slept.push_back(d);
              now += d;
              return true;
            }};
  }
  // The looks (0: the one 5 s after start) that asked the portal.
  std::vector<std::size_t> checks() const {
    std::vector<std::size_t> out;
    // A rise between entry i-1 and entry i was caused by look i-1: counts 0, 1, 1 give the one
    // check 0.
    for (std::size_t i = 1; i < requests_at_look.size(); ++i)
      if (requests_at_look[i] > requests_at_look[i - 1]) out.push_back(i - 1);
    return out;
  }
};

TEST_F(ProvisioningCheck, TheRefreshThreadChecksAtStartThenWhenDue) {
  activate();
  portal->answer("GET /v1/config", {.status = 304});
  Looks looks;
  // Runs on the test's own thread and comes back when the clock refuses the eleventh sleep.
  provisioning::provisioning_loop(*fx.app, looks.clock(*portal, 10));
  ASSERT_GE(looks.slept.size(), 2u);
  EXPECT_EQ(looks.slept[0], std::chrono::seconds(5));
  EXPECT_EQ(looks.slept[1], std::chrono::seconds(60));
  // At start, however recent the last check; then with 300 s (a 304 keeps refresh_secs 900
  // from the activation, so: the first look at least 900 s later).
  EXPECT_EQ(looks.checks(), std::vector<std::size_t>{0});

  Looks longer;
  provisioning::provisioning_loop(*fx.app, longer.clock(*portal, 20));
  EXPECT_EQ(longer.checks(), (std::vector<std::size_t>{0, 15}));  // 5 + 15 × 60 = 905 s

  // After a failed check the interval is 300 s: the fifth look, about 305 s after start.
  portal->answer("GET /v1/config", {.status = 503});
  Looks failing;
  // Eleven looks are numbered 0 to 10; the last falls at 605 s, 300 s after the check at 305 s.
  provisioning::provisioning_loop(*fx.app, failing.clock(*portal, 11));
  EXPECT_EQ(failing.checks(), (std::vector<std::size_t>{0, 5, 10}));
}

TEST_F(ProvisioningCheck, TheRefreshThreadAsksNothingOfAComputerThatIsNotActivated) {
  Looks looks;
  provisioning::provisioning_loop(*fx.app, looks.clock(*portal, 8));
  // Eight looks, among them the first, which asks the portal regardless of age once a computer is
  // activated.
  EXPECT_TRUE(looks.checks().empty());
  EXPECT_TRUE(portal->requests().empty());
}

TEST_F(ProvisioningCheck, WithoutTheTokenTheLooksStoreNothing) {
  activate();
  const ProvState before = *state();
  provisioning::forget_token(keys());
  Looks looks;
  // Three looks include the one at the start that would otherwise ask the portal, so the missing
  // token is what holds it back.
  provisioning::provisioning_loop(*fx.app, looks.clock(*portal, 3));
  EXPECT_TRUE(portal->requests().empty());
  // The comparison covers last_check and last_error too: a look without a token is not recorded as
  // a failed check.
  EXPECT_EQ(*state(), before);
  EXPECT_TRUE(fx.shell.events().empty());
}

}  // namespace
