// The page's calls: the grant for service commands, own commands, and the texts of refusals.
#include "core/app/bridge.hpp"

#include <gtest/gtest.h>

#include <future>

#include "support/command_fixture.hpp"

namespace {

// Registers one command for each dispatch mode and stands in for the shell, so a test can see both
// the reply text and which service commands got past the grant.
struct Fixture : test_support::CommandFixture {
  std::vector<std::string> served;  // service commands that reached the shell

  Fixture() {
    d.add("echo", Dispatcher::Mode::Sync, std::tuple{arg::text("text")},
          [](App&, std::string t) -> Result { return json::Value(t); });
    // Succeeds or fails as its argument says, which covers both kinds of reply on the asynchronous
    // path.
    d.add("later", Dispatcher::Mode::Async, std::tuple{arg::boolean("ok")},
          [](App&, bool ok) -> Result {
            if (!ok) return std::unexpected(std::string("non riuscito"));
            // The keys are given as b, a; the expected reply has a first, since the dumped text
            // sorts them.
            return json::Value{{"b", 1}, {"a", 2}};
          });
  }

  std::string call(std::string_view name, std::string_view args,
                   acl::Caller caller = {"main", true}) {
    // The reply may come after invoke returns, so the future turns the callback into a plain
    // return value. A reply that never comes would block the test, and a second one would make
    // set_value throw.
    std::promise<Result> p;
    auto f = p.get_future();
    bridge::invoke(
        *app, d, caller, name, args,
        [this](std::string_view n, const json::Value&) -> std::optional<Result> {
          // Recorded before deciding whether to answer, so a command that is granted but not
          // offered is listed too.
          served.emplace_back(n);
          if (n == "plugin:event|listen") return Output(json::Value(7));
          return std::nullopt;
        },
        [&](Result r) { p.set_value(std::move(r)); });
    auto r = f.get();
    // The prefix keeps a successful text and an error with the same words apart.
    return r ? "ok " + r->text() : "fail " + r.error();
  }
};

TEST(Bridge, OwnCommandsRoundTripSyncAndAsync) {
  Fixture fx;
  EXPECT_EQ(fx.call("echo", R"({"text":"ciao","extra":1})"), "ok \"ciao\"");
  EXPECT_EQ(fx.call("later", R"({"ok":true})"), R"(ok {"a":2,"b":1})");
  EXPECT_EQ(fx.call("later", R"({"ok":false})"), "fail non riuscito");
  EXPECT_EQ(fx.call("echo", "{}"),
            "fail invalid args `text` for command `echo`: command echo missing required key text");
  // Empty argument text gives the same refusal as an empty object, not a parse error.
  EXPECT_EQ(fx.call("echo", ""),
            "fail invalid args `text` for command `echo`: command echo missing required key text");
}

TEST(Bridge, UnknownNamesAreNotFoundExactlyAsWritten) {
  Fixture fx;
  for (const char* name : {"Echo", "echo ", "x", ""})
    EXPECT_EQ(fx.call(name, "{}"), std::string("fail Command ") + name + " not found");
}

TEST(Bridge, ServiceCommandsNeedTheGrant) {
  Fixture fx;
  EXPECT_EQ(fx.call("plugin:event|listen", R"({"event":"dial-request"})"), "ok 7");
  // Granted but not offered by this shell.
  EXPECT_EQ(fx.call("plugin:window|title", "{}"), "fail Command plugin:window|title not found");
  // Near misses of granted names are refused as well: a missing or empty command, an empty plugin
  // name, and "listen2", which merely begins like "listen".
  for (const char* name : {"plugin:dialog|open", "plugin:opener|open_url", "plugin:app|exit",
                           "plugin:window|set_size", "plugin:event", "plugin:event|",
                           "plugin:|listen", "plugin:event|listen2", "plugin:deep-link|register"})
    EXPECT_EQ(fx.call(name, "{}"), std::string("fail Command ") + name + " not allowed by ACL");
  // Refused calls never reach the shell.
  EXPECT_EQ(fx.served, (std::vector<std::string>{"plugin:event|listen", "plugin:window|title"}));
  // Pins the number of granted commands, so adding or removing one has to be matched here.
  EXPECT_EQ(acl::grant_size(), 110u);
}

TEST(Bridge, OnlyTheOwnPageInTheMainWindowIsServed) {
  Fixture fx;
  // Each caller fails one condition: the first has the right window but the flag false, the second
  // the flag true but another window. Own commands are refused along with service commands.
  const acl::Caller remote{"main", false}, other{"second", true};
  for (const auto& caller : {remote, other}) {
    EXPECT_EQ(fx.call("plugin:event|listen", "{}", caller),
              "fail Command plugin:event|listen not allowed by ACL");
    EXPECT_EQ(fx.call("echo", R"({"text":"x"})", caller), "fail Command echo not allowed by ACL");
  }
  EXPECT_TRUE(fx.served.empty());
}

TEST(Bridge, ArgumentsThatAreNotJsonFailWithTheReadersText) {
  Fixture fx;
  // Only the prefix and the position are checked, which leaves the rest of the parser's wording
  // free to change.
  const std::string r = fx.call("echo", "{nope");
  EXPECT_TRUE(r.starts_with("fail ")) << r;
  EXPECT_NE(r.find("line 1"), std::string::npos) << r;
}

}  // namespace
