// Accounts through the command table into the real engine: registration at kamailio, a
// wrong password, a restart that registers again, and the log view without the password.
#include "real_app.hpp"
#include "support/kamailio_suite.hpp"

namespace {

using namespace integration;
using test_support::Kamailio;

class Accounts : public test_support::KamailioSuite {
 protected:
  static void SetUpTestSuite() {
    start_kamailio({{"201", "pw-201-secret"}, {"202", "pw-202-secret"}});
  }
};

TEST_F(Accounts, SavedAccountRegistersAndStaysRegisteredAcrossARestart) {
  RealApp app(*kam_);
  app.start();
  EXPECT_EQ(app.reg_type(), "NO_ACCOUNT");
  const std::string id = app.save("201", "pw-201-secret", "Ufficio");
  ASSERT_TRUE(app.wait_reg("REGISTER_OK"));
  // The password sits in the keychain, never in the accounts file.
  EXPECT_NE(app.call("get_accounts").find(R"("has_password":true)"), std::string::npos);
  EXPECT_EQ(fsutil::read_file(app.state->accounts_path)->find("pw-201-secret"), std::string::npos);

  EXPECT_EQ(app.call("restart_engine"), "ok null");
  // While the new engine starts, the view leaves "registered" and then comes back to it.
  ASSERT_TRUE(eventually([&] {
    std::size_t states = 0;
    for (const auto& e : app.shell.events_named("sip-event"))
      states += text_of(e.payload, "type") == "STATE";
    return states == 2;
  }));
  ASSERT_TRUE(app.wait_reg("REGISTER_OK"));
  auto view = app.state->reg_view();
  EXPECT_EQ(view["accounts"][0]["id"], id);
  EXPECT_EQ(view["accounts"][0]["name"], "Ufficio");

  const std::string log = app.call("engine_log");
  EXPECT_GT(log.size(), 10u);
  EXPECT_EQ(log.find("pw-201-secret"), std::string::npos);
  EXPECT_EQ(app.engine_log().find("pw-201-secret"), std::string::npos);
}

TEST_F(Accounts, WrongPasswordShowsAFailedRegistration) {
  RealApp app(*kam_);
  app.start();
  app.save("202", "not-the-password");
  ASSERT_TRUE(app.wait_reg("REGISTER_FAIL"));
  auto view = app.state->reg_view();
  EXPECT_EQ(view["accounts"][0]["type"], "REGISTER_FAIL");
  EXPECT_FALSE(view["accounts"][0]["param"].is_null());
  // The correct password fixes it without a restart.
  const std::string cfg = json::dump(
      json::Value{{"display_name", ""}, {"username", "202"}, {"domain", kam_->domain()}});
  const std::string id = view["accounts"][0]["id"];
  EXPECT_EQ(
      app.call("save_account", R"({"id":")" + id + R"(","label":"","enabled":true,"account":)" +
                                   cfg + R"(,"password":"pw-202-secret"})"),
      "ok \"" + id + "\"");
  ASSERT_TRUE(app.wait_reg("REGISTER_OK"));
  EXPECT_EQ(app.engine_log().find("not-the-password"), std::string::npos);
}

TEST_F(Accounts, TwoLinesAndADisabledOne) {
  RealApp app(*kam_);
  app.start();
  app.save("201", "pw-201-secret");
  app.save("202", "pw-202-secret");
  ASSERT_TRUE(eventually([&] {
    return app.state->reg_view().value("param", json::Value()) == "2 linee";
  })) << json::dump(app.state->reg_view());
  const std::string cfg = json::dump(
      json::Value{{"display_name", ""}, {"username", "202"}, {"domain", kam_->domain()}});
  const std::string id = app.state->reg_view()["accounts"][1]["id"];
  EXPECT_EQ(app.call("save_account",
                     R"({"id":")" + id + R"(","label":"","enabled":false,"account":)" + cfg + "}"),
            "ok \"" + id + "\"");
  ASSERT_TRUE(app.wait_reg("REGISTER_OK"));
  EXPECT_TRUE(app.state->reg_view()["param"].is_null());
  EXPECT_EQ(app.state->reg_view()["accounts"][1]["type"], "DISABLED");
}

}  // namespace
