// Provisioning through the command table with the real engine against kamailio and the portal
// double over HTTPS: the managed line registers, the directory is watched, a changed
// configuration re-registers only when the account changed, a revocation or a deactivation
// withdraws it all, a portal that is down leaves the line working.
#include "core/accounts/provisioning.hpp"
#include "core/base/platform.hpp"

#include "provisioning_portal.hpp"
#include "real_app.hpp"
#include "support/kamailio_suite.hpp"

namespace {

using namespace integration;
using test_support::Kamailio;
using test_support::PortalDouble;

// One kamailio serves the whole suite, while each test brings its own portal double and its own
// RealApp.
class Provisioning : public test_support::KamailioSuite {
 protected:
  // The password for 301 must match the one in doc(), or the managed line cannot register. 201 is
  // the user's own line; 302 and 303 are the extensions in the directories.
  static void SetUpTestSuite() {
    start_kamailio(
        {{"201", "pw-201-own"}, {"301", "pw-301-portal"}, {"302", "pw-302"}, {"303", "pw-303"}});
  }
  void SetUp() override {
    KamailioSuite::SetUp();
    // A fatal failure in the base class returns from its SetUp alone, so it has to be looked for
    // here before going on.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(portal);
  }
  void TearDown() override { http::set_test_roots(""); }

  // Just the extensions and the display name vary. Two documents with the same name thus differ in
  // the directory alone, and two with the same extensions in the account alone, which is how the
  // tests tell the two kinds of change apart.
  json::Value doc(const std::vector<Ext>& exts, const std::string& display_name = "Centralino") {
    return config_doc("301", kam_->domain(), "pw-301-portal", exts, 900, display_name);
  }
  // Leaves the events and requests of the activation in place; a test that wants to count from
  // zero clears them itself.
  void activate(RealApp& app, const json::Value& document) {
    portal->answer("POST /v1/activate", activation("tok-301", document));
    ASSERT_EQ(app.call("activate_device", activate_args(portal->base(), "NUV-0301")),
              R"(ok "Rossi S.r.l.")");
  }
  static keychain::MemoryKeychain& keys(RealApp& app) {
    return dynamic_cast<keychain::MemoryKeychain&>(app.state->keychain());
  }
  // Gives an empty object for an unknown id, so callers can ask for a "type" without a check, and
  // empty() tells that the line is gone.
  static json::Value line(RealApp& app, const std::string& id) {
    const json::Value view = app.state->reg_view();
    for (const auto& item : view["accounts"])
      if (item.value("id", "") == id) return item;
    return json::Value::object();  // no such line
  }
  // On a timeout it adds the registration view and the engine log to the failure; the caller still
  // has to assert the result to stop the test.
  static bool wait_line(RealApp& app, const std::string& id, const std::string& type) {
    const bool ok = eventually([&] { return line(app, id).value("type", "") == type; });
    if (!ok) ADD_FAILURE() << json::dump(app.state->reg_view()) << "\n" << app.engine_log();
    return ok;
  }
  // Engine events about an account, as the page received them.
  static std::size_t events_of(RealApp& app, const std::string& aor, const std::string& type) {
    std::size_t n = 0;
    for (const auto& e : app.shell.events_named("sip-event"))
      n += text_of(e.payload, "accountaor") == aor && text_of(e.payload, "type") == type;
    return n;
  }
  static std::string ext_states(RealApp& app) { return app.call("get_ext_states"); }
  static std::vector<std::string> pbx_names(RealApp& app) {
    std::vector<std::string> out;
    for (const auto& c : app.state->contacts.lock()->contacts())
      if (c.source == "pbx") out.push_back(c.name);
    return out;
  }

  // Created with the fixture, so it exists before SetUp checks it; a test resets it to take the
  // portal down.
  std::unique_ptr<PortalDouble> portal = start_portal();
};

TEST_F(Provisioning, TheManagedLineRegistersFirstAndItsDirectoryIsWatched) {
  RealApp app(*kam_);
  app.start();
  // Saved before the activation, so the managed account has to be put ahead of one that is already
  // there and take over as default.
  const std::string own = app.save("201", "pw-201-own", "Casa");
  ASSERT_TRUE(app.wait_reg("REGISTER_OK"));

  activate(app, doc({{"Anna Bianchi", "302", "Vendite"}, {"", "303", ""}}));
  // First in the list, the default, and on line ("In linea" in the page).
  auto accounts = json::parse_value(app.call("get_accounts").substr(3));
  // Stops the test if the reply, less its leading "ok ", is not JSON, as the lines below read
  // through the result.
  ASSERT_TRUE(accounts);
  EXPECT_EQ((*accounts)["accounts"][0]["id"], "portale");
  EXPECT_EQ((*accounts)["accounts"][0]["managed"], true);
  EXPECT_EQ((*accounts)["accounts"][0]["has_password"], true);
  EXPECT_EQ((*accounts)["accounts"][1]["id"], own);
  EXPECT_EQ((*accounts)["default"], "portale");
  ASSERT_TRUE(wait_line(app, "portale", "REGISTER_OK"));
  ASSERT_TRUE(app.wait_reg("REGISTER_OK"));
  // The summary counts both registered lines, the user's own and the managed one.
  EXPECT_EQ(app.state->reg_view()["param"], "2 linee");

  EXPECT_EQ(pbx_names(app), (std::vector<std::string>{"Anna Bianchi", "Interno 303"}));
  EXPECT_EQ(app.shell.events_named("contacts-updated").size(), 1u);
  ASSERT_EQ(app.shell.events_named("provisioning-changed").size(), 1u);
  EXPECT_EQ(app.shell.events_named("provisioning-changed")[0].payload,
            (json::Value{{"revoked", false}}));
  // The extensions are watched through the managed PBX line; kamailio reports them free.
  EXPECT_TRUE(eventually([&] { return ext_states(app) == R"(ok {"302":"free","303":"free"})"; }))
      << ext_states(app);

  // Only the directory changed: the line stays as it is, the watch follows the directory.
  const std::string aor = kam_->aor("301");
  const std::size_t oks = events_of(app, aor, "REGISTER_OK");
  // With no registration counted so far, the comparison further down would show nothing.
  ASSERT_GE(oks, 1u);
  portal->answer("GET /v1/config",
                 {.headers = {{"ETag", "\"e2\""}}, .body = json::dump(doc({{"Anna", "302", ""}}))});
  EXPECT_EQ(app.call("provisioning_refresh"), "ok null");
  EXPECT_EQ(pbx_names(app), std::vector<std::string>{"Anna"});
  // Read without waiting: 303 is gone at once, and 302 still has its state.
  EXPECT_EQ(ext_states(app), R"(ok {"302":"free"})");
  std::this_thread::sleep_for(1500ms);  // room for any registration the check set off
  // The same number of registrations and no UNREGISTERING show that a change in the directory
  // leaves the account in the engine.
  EXPECT_EQ(events_of(app, aor, "REGISTER_OK"), oks);
  EXPECT_EQ(events_of(app, aor, "UNREGISTERING"), 0u);
  EXPECT_EQ(line(app, "portale")["type"], "REGISTER_OK");

  // The account changed: it leaves the engine and registers again.
  portal->answer("GET /v1/config", {.headers = {{"ETag", "\"e3\""}},
                                    .body = json::dump(doc({{"Anna", "302", ""}}, "Rossi"))});
  EXPECT_EQ(app.call("provisioning_refresh"), "ok null");
  // Must exceed the count from before the change: the line was already on REGISTER_OK, so its
  // state alone would not show a new registration.
  EXPECT_TRUE(eventually([&] { return events_of(app, aor, "REGISTER_OK") > oks; }))
      << app.engine_log();
  ASSERT_TRUE(wait_line(app, "portale", "REGISTER_OK"));
  EXPECT_EQ(line(app, "portale")["name"], "Rossi");
  // The watch runs over the managed line, so it is checked again after that line has registered
  // anew.
  EXPECT_TRUE(eventually([&] { return ext_states(app) == R"(ok {"302":"free"})"; }));

  // Nothing new: only the check is recorded, with the tag sent back.
  app.shell.clear();
  portal->clear_requests();
  portal->answer("GET /v1/config", {.status = 304});
  EXPECT_EQ(app.call("provisioning_refresh"), "ok null");
  ASSERT_EQ(portal->requests().size(), 1u);
  // The tag of the last configuration applied, not the "e2" of the one before.
  EXPECT_EQ(*portal->requests()[0].header("If-None-Match"), "\"e3\"");
  EXPECT_TRUE(app.shell.events_named("contacts-updated").empty());
  EXPECT_TRUE(app.shell.events_named("provisioning-changed").empty());

  // Withdrawn by the portal: line, password, token, directory and watches go.
  portal->answer("GET /v1/config", {.status = 410});
  EXPECT_EQ(app.call("provisioning_refresh"), "fail questo PC è stato disattivato dal portale");
  ASSERT_EQ(app.shell.events_named("provisioning-changed").size(), 1u);
  EXPECT_EQ(app.shell.events_named("provisioning-changed")[0].payload,
            (json::Value{{"revoked", true}}));
  accounts = json::parse_value(app.call("get_accounts").substr(3));
  ASSERT_EQ((*accounts)["accounts"].size(), 1u);
  EXPECT_EQ((*accounts)["accounts"][0]["id"], own);
  // With the managed account gone, the user's own becomes the default again.
  EXPECT_EQ((*accounts)["default"], own);
  // The account's address is its key in the keychain: the password of 301 goes, that of 201 stays.
  EXPECT_FALSE(keys(app).contains(platform::kAppId, aor));
  EXPECT_TRUE(keys(app).contains(platform::kAppId, kam_->aor("201")));
  EXPECT_EQ(provisioning::token(keys(app)), std::nullopt);
  EXPECT_TRUE(pbx_names(app).empty());
  EXPECT_EQ(ext_states(app), "ok {}");
  // Checked besides the states, which could also be empty because no report has come in yet.
  EXPECT_TRUE(app.state->ext_watch.get().watched.empty());
  EXPECT_TRUE(line(app, "portale").empty());
  EXPECT_EQ(app.state->reg_view()["type"], "REGISTER_OK");
  EXPECT_TRUE(app.call("provisioning_status").starts_with(R"(ok {"managed":false,)"));
}

TEST_F(Provisioning, AManagedAccountTheEngineRefusesShowsAsFailed) {
  RealApp app(*kam_);
  app.start();
  // The port is a word, not a number. The portal's document is accepted with it, and it is the
  // engine that refuses the address.
  portal->answer("POST /v1/activate",
                 activation("tok-x", config_doc("301", "pbx.rossi.it:porta", "pw", {})));
  ASSERT_EQ(app.call("activate_device", activate_args(portal->base(), "NUV-0301")),
            R"(ok "Rossi S.r.l.")");
  // Read without waiting: the refusal is in the view by the time the command returns, although the
  // activation itself succeeded.
  const json::Value managed = line(app, "portale");
  EXPECT_EQ(managed["type"], "REGISTER_FAIL") << json::dump(managed);
  EXPECT_EQ(managed["param"],
            "Il motore SIP ha rifiutato l'account «Centralino»: indirizzo dell'account non "
            "valido: sip:301@pbx.rossi.it:porta");
  // The managed line is the only one here, so the overall state fails with it.
  EXPECT_EQ(app.state->reg_view()["type"], "REGISTER_FAIL");
}

TEST_F(Provisioning, APortalThatIsDownLeavesTheLineWorking) {
  RealApp app(*kam_);
  app.start();
  activate(app, doc({{"Anna", "302", ""}}));
  ASSERT_TRUE(wait_line(app, "portale", "REGISTER_OK"));
  // Done after the line has registered: registration runs against kamailio, not against the
  // portal.
  portal.reset();
  const std::string r = app.call("provisioning_refresh");
  EXPECT_TRUE(r.starts_with("fail server di attivazione non raggiungibile: ")) << r;
  auto status = json::parse_value(app.call("provisioning_status").substr(3));
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["managed"], true);
  // The status repeats the message of the failed command without its leading "fail ".
  EXPECT_EQ((*status)["last_error"], r.substr(5));
  EXPECT_EQ(line(app, "portale")["type"], "REGISTER_OK");
  EXPECT_EQ(pbx_names(app), std::vector<std::string>{"Anna"});
  // What was stored carries the line through an engine restart too.
  EXPECT_EQ(app.call("restart_engine"), "ok null");
  ASSERT_TRUE(eventually(
      [&] { return app.state->engine_status.get().value("type", "") == "ENGINE_READY"; }));
  ASSERT_TRUE(wait_line(app, "portale", "REGISTER_OK"));
}

TEST_F(Provisioning, DeactivationWithdrawsTheLine) {
  RealApp app(*kam_);
  app.start();
  activate(app, doc({{"Anna", "302", ""}}));
  ASSERT_TRUE(wait_line(app, "portale", "REGISTER_OK"));
  EXPECT_TRUE(eventually([&] { return ext_states(app) == R"(ok {"302":"free"})"; }));
  // Clears what the activation left, so the single request and the single event counted below
  // belong to the deactivation.
  app.shell.clear();
  portal->clear_requests();
  EXPECT_EQ(app.call("deactivate_device"), "ok null");
  ASSERT_EQ(portal->requests().size(), 1u);
  EXPECT_EQ(portal->requests()[0].path, "/v1/deactivate");
  EXPECT_EQ(*portal->requests()[0].header("Authorization"), "Bearer tok-301");
  // The managed account was the only one, so nothing is left to register.
  EXPECT_EQ(app.state->reg_view()["type"], "NO_ACCOUNT");
  // Neither the portal token nor the line's password remains.
  EXPECT_EQ(keys(app).size(), 0u);
  EXPECT_TRUE(pbx_names(app).empty());
  EXPECT_EQ(ext_states(app), "ok {}");
  EXPECT_EQ(app.shell.events_named("contacts-updated").size(), 1u);
  EXPECT_TRUE(app.shell.events_named("provisioning-changed").empty());
}

TEST_F(Provisioning, ARevocationLeavesNoWatchBehindOnAnOwnPbxLine) {
  RealApp app(*kam_);
  app.start();
  // A second PBX line that could carry the watches too; the test makes sure that the directory's
  // extensions do not move over to it when the managed line goes.
  app.save("201", "pw-201-own", "", /*pbx=*/true);
  ASSERT_TRUE(app.wait_reg("REGISTER_OK"));
  activate(app, doc({{"Anna", "302", ""}}));
  ASSERT_TRUE(wait_line(app, "portale", "REGISTER_OK"));
  EXPECT_TRUE(eventually([&] { return ext_states(app) == R"(ok {"302":"free"})"; }));

  portal->answer("GET /v1/config", {.status = 401});
  EXPECT_EQ(app.call("provisioning_refresh"), "fail questo PC è stato disattivato dal portale");
  // The own PBX line stays and watches on, but the withdrawn directory is not watched.
  EXPECT_EQ(app.state->reg_view()["type"], "REGISTER_OK");
  // Looks at the set of watched extensions as well as at the states given to the page, since a
  // watch left behind might not have reported anything yet.
  EXPECT_TRUE(app.state->ext_watch.get().watched.empty());
  EXPECT_EQ(ext_states(app), "ok {}");
}

}  // namespace
