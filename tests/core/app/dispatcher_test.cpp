// The command dispatcher: argument reading and its texts, modes, threads, and the table of
// every command the page may send.
#include "core/app/dispatcher.hpp"
#include "core/app/app_state.hpp"
#include "core/app/commands.hpp"
#include "core/base/worker_pool.hpp"
#include "core/prefs/settings.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace {

using Mode = Dispatcher::Mode;

struct Fixture {
  test_support::TempDir dir;
  std::unique_ptr<AppState> state =
      AppState::load(dir.path(), std::make_shared<keychain::MemoryKeychain>());
  test_support::RecordingShell shell;
  App app{*state, shell};
  WorkerPool pool{2};
  WorkerPool lane{1};
  Dispatcher d{pool, lane};

  // Runs one call and waits for its single answer.
  std::string call(std::string_view name, const char* args_json) {
    std::promise<Result> p;
    auto f = p.get_future();
    int answers = 0;
    const bool known = d.dispatch(app, name, json::Value::parse(args_json), [&](Result r) {
      ++answers;
      p.set_value(std::move(r));
    });
    if (!known) return "not found";
    auto r = f.get();
    EXPECT_EQ(answers, 1);
    return r ? "ok " + r->text() : "fail " + r.error();
  }
};

TEST(Dispatcher, ReadsArgumentsInOrderWithTheirTexts) {
  Fixture fx;
  fx.d.add("set_hold", Mode::Sync, std::tuple{arg::text("callId"), arg::boolean("hold")},
           [](App&, std::string id, bool hold) -> Result {
             return json::Value{{"id", id}, {"hold", hold}};
           });
  fx.d.add("change_volume", Mode::Sync, std::tuple{arg::whole("delta")},
           [](App&, std::int32_t delta) -> Result { return json::Value(delta); });
  fx.d.add("dial", Mode::Sync, std::tuple{arg::text("target"), arg::text_or_null("account")},
           [](App&, std::string target, std::optional<std::string> account) -> Result {
             return json::Value(target + "@" + account.value_or("<auto>"));
           });
  fx.d.add("support_ticket", Mode::Sync, std::tuple{arg::unsigned_number("id")},
           [](App&, std::uint64_t id) -> Result { return json::Value(id); });
  fx.d.add("set_forwarding", Mode::Sync,
           std::tuple{
               arg::record<ForwardSettings>("settings", "ForwardSettings", settings::read_forward)},
           [](App&, ForwardSettings s) -> Result { return settings::forward_json(s); });

  struct Case {
    const char* name;
    const char* args;
    std::string want;
  };
  const Case cases[] = {
      {"set_hold", R"({"callId":"c1","hold":true,"extra":1})", R"(ok {"hold":true,"id":"c1"})"},
      {"set_hold", R"({"callId":"c1"})",
       "fail invalid args `hold` for command `set_hold`: command set_hold missing required key "
       "hold"},
      {"set_hold", R"({})",
       "fail invalid args `callId` for command `set_hold`: command set_hold missing required key "
       "callId"},
      {"set_hold", R"({"callId":null,"hold":true})",
       "fail invalid args `callId` for command `set_hold`: invalid type: null, expected a string"},
      {"set_hold", R"({"callId":"c","hold":"true"})",
       "fail invalid args `hold` for command `set_hold`: invalid type: string \"true\", expected a "
       "boolean"},
      {"change_volume", R"({"delta":-1})", "ok -1"},
      {"change_volume", R"({"delta":1.5})",
       "fail invalid args `delta` for command `change_volume`: invalid type: floating point `1.5`, "
       "expected i32"},
      {"change_volume", R"({"delta":"1"})",
       "fail invalid args `delta` for command `change_volume`: invalid type: string \"1\", "
       "expected i32"},
      {"change_volume", R"({"delta":2147483648})",
       "fail invalid args `delta` for command `change_volume`: invalid value: integer "
       "`2147483648`, expected i32"},
      {"dial", R"({"target":"201"})", R"(ok "201@<auto>")"},
      {"dial", R"({"target":"201","account":null})", R"(ok "201@<auto>")"},
      {"dial", R"({"target":"201","account":"a1b2c3d4"})", R"(ok "201@a1b2c3d4")"},
      {"dial", R"({"target":"201","account":7})",
       "fail invalid args `account` for command `dial`: invalid type: integer `7`, expected a "
       "string"},
      {"support_ticket", R"({"id":18446744073709551615})", "ok 18446744073709551615"},
      {"support_ticket", R"({"id":-1})",
       "fail invalid args `id` for command `support_ticket`: invalid value: integer `-1`, expected "
       "u64"},
      {"set_forwarding", R"({"settings":[true,"201"]})", R"(ok {"enabled":true,"target":"201"})"},
      {"set_forwarding", R"({"settings":{"enabled":true}})",
       "fail invalid args `settings` for command `set_forwarding`: missing field `target`"},
      {"set_forwarding", R"({"settings":"x"})",
       "fail invalid args `settings` for command `set_forwarding`: invalid type: string \"x\", "
       "expected struct ForwardSettings"},
      // Names are exact.
      {"Dial", R"({"target":"201"})", "not found"},
      {"dial ", R"({"target":"201"})", "not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(fx.call(c.name, c.args), c.want) << c.name << " " << c.args;
}

// The caller is the GUI thread in the program: no body runs on it, and a sync body that
// waits (an engine reply, the keychain) holds back only the sync commands after it, which
// still run one at a time in the order they came.
TEST(Dispatcher, BodiesRunOffTheCallerSyncOnesInOrderOnTheirLane) {
  Fixture fx;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mu;
  std::vector<std::string> ran;
  std::set<std::thread::id> sync_threads;
  int inside = 0, most_inside = 0;
  auto body = [&](std::string tag) {
    {
      std::lock_guard l(mu);
      most_inside = std::max(most_inside, ++inside);
      sync_threads.insert(std::this_thread::get_id());
    }
    if (tag == "first") released.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard l(mu);
    ran.push_back(tag);
    --inside;
  };
  fx.d.add("sync_cmd", Mode::Sync, std::tuple{arg::text("tag")}, [&](App&, std::string tag) {
    body(tag);
    return Result(Output::null());
  });
  std::thread::id async_thread;
  fx.d.add("async_cmd", Mode::Async, std::tuple{arg::text("x")}, [&](App&, std::string) -> Result {
    async_thread = std::this_thread::get_id();
    return std::unexpected(std::string("non riuscito"));
  });

  std::vector<std::future<Result>> answers;
  const std::vector<std::string> tags = {"first", "a", "b", "c", "d", "e", "f", "g"};
  for (const auto& tag : tags) {
    auto p = std::make_shared<std::promise<Result>>();
    answers.push_back(p->get_future());
    ASSERT_TRUE(fx.d.dispatch(fx.app, "sync_cmd", json::Value{{"tag", tag}},
                              [p](Result r) { p->set_value(std::move(r)); }));
  }
  // Every dispatch returned while the first body still waits; an async command is answered
  // meanwhile, on another thread.
  EXPECT_EQ(answers[0].wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(fx.call("async_cmd", R"({"x":"a"})"), "fail non riuscito");
  EXPECT_NE(async_thread, std::this_thread::get_id());
  release.set_value();
  for (auto& a : answers) {
    auto r = a.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text(), "null");
  }
  EXPECT_EQ(ran, tags);
  EXPECT_EQ(most_inside, 1);
  EXPECT_EQ(sync_threads.size(), 1u);
  EXPECT_FALSE(sync_threads.contains(std::this_thread::get_id()));
  EXPECT_FALSE(sync_threads.contains(async_thread));

  // An argument error arrives like a result, after dispatch has returned: from the lane
  // for a sync command, from the pool for an async one.
  for (const char* name : {"sync_cmd", "async_cmd"}) {
    std::promise<std::pair<Result, std::thread::id>> p;
    ASSERT_TRUE(fx.d.dispatch(fx.app, name, json::Value::object(), [&](Result r) {
      p.set_value({std::move(r), std::this_thread::get_id()});
    }));
    auto [r, where] = p.get_future().get();
    ASSERT_FALSE(r);
    const std::string key = std::string(name) == "sync_cmd" ? "tag" : "x";
    EXPECT_EQ(r.error(), "invalid args `" + key + "` for command `" + name + "`: command " +
                             name + " missing required key " + key);
    EXPECT_NE(where, std::this_thread::get_id()) << name;
  }
}

// Every command the page may send: its mode and its arguments with their types, in order.
struct Row {
  const char* name;
  Mode mode;
  std::vector<std::pair<std::string, std::string>> args;
};

const std::vector<Row>& command_table() {
  static const std::vector<Row> rows = {
      {"get_audio", Mode::Sync, {}},
      {"set_audio", Mode::Sync, {{"settings", "record AudioSettings"}}},
      {"change_volume", Mode::Sync, {{"delta", "whole number"}}},
      {"backup_export", Mode::Async, {}},
      {"backup_open", Mode::Async, {}},
      {"backup_restore", Mode::Async, {}},
      {"support_status", Mode::Async, {}},
      {"support_create",
       Mode::Async,
       {{"oggetto", "text"}, {"descrizione", "text"}, {"priorita", "text"}, {"allega", "boolean"}}},
      {"support_list", Mode::Async, {{"aperti", "boolean"}}},
      {"support_ticket", Mode::Async, {{"id", "unsigned number"}}},
      {"support_reply", Mode::Async, {{"id", "unsigned number"}, {"testo", "text"}}},
      {"support_mail",
       Mode::Sync,
       {{"oggetto", "text"}, {"descrizione", "text"}, {"allega", "boolean"}}},
      {"engine_log", Mode::Sync, {}},
      {"restart_engine", Mode::Sync, {}},
      {"get_forwarding", Mode::Sync, {}},
      {"set_forwarding", Mode::Sync, {{"settings", "record ForwardSettings"}}},
      {"export_history", Mode::Async, {}},
      {"list_contacts", Mode::Sync, {}},
      {"save_contact", Mode::Sync, {{"contact", "record Contact"}}},
      {"delete_contact", Mode::Sync, {{"id", "text"}}},
      {"import_contacts", Mode::Async, {}},
      {"outlook_status", Mode::Sync, {}},
      {"m365_connect", Mode::Async, {}},
      {"m365_sync", Mode::Async, {}},
      {"m365_disconnect", Mode::Sync, {}},
      {"outlook_classic_sync", Mode::Async, {}},
      {"get_accounts", Mode::Sync, {}},
      {"save_account",
       Mode::Sync,
       {{"id", "text or null"},
        {"label", "text"},
        {"enabled", "boolean"},
        {"account", "record AccountConfig"},
        {"password", "text or null"}}},
      {"delete_account", Mode::Sync, {{"id", "text"}}},
      {"set_default_account", Mode::Sync, {{"id", "text"}}},
      {"registration_state", Mode::Sync, {}},
      {"get_ext_states", Mode::Sync, {}},
      {"moh_status", Mode::Sync, {}},
      {"moh_choose", Mode::Async, {}},
      {"moh_reset", Mode::Sync, {}},
      {"moh_preview", Mode::Sync, {}},
      {"get_window_prefs", Mode::Sync, {}},
      {"set_window_prefs", Mode::Sync, {{"prefs", "record WindowPrefs"}}},
      {"get_keys", Mode::Sync, {}},
      {"save_keys", Mode::Sync, {{"panel", "record KeyPanel"}}},
      {"set_keys_side", Mode::Sync, {{"side", "boolean"}}},
      {"provisioning_status", Mode::Sync, {}},
      {"activate_device", Mode::Async, {{"server", "text"}, {"code", "text"}}},
      {"provisioning_refresh", Mode::Async, {}},
      {"deactivate_device", Mode::Async, {}},
      {"dial", Mode::Sync, {{"target", "text"}, {"account", "text or null"}}},
      {"answer", Mode::Sync, {{"callId", "text"}}},
      {"hangup", Mode::Sync, {{"callId", "text"}}},
      {"reject", Mode::Sync, {{"callId", "text"}}},
      {"set_hold", Mode::Sync, {{"callId", "text"}, {"hold", "boolean"}}},
      {"set_mute", Mode::Sync, {{"callId", "text"}, {"muted", "boolean"}}},
      {"send_dtmf", Mode::Sync, {{"callId", "text"}, {"digits", "text"}}},
      {"transfer", Mode::Sync, {{"callId", "text"}, {"target", "text"}}},
      {"get_history", Mode::Sync, {}},
      {"clear_history", Mode::Sync, {}},
      {"attended_transfer", Mode::Sync, {{"heldId", "text"}, {"consultId", "text"}}},
      {"deflect", Mode::Sync, {{"callId", "text"}, {"target", "text"}}},
  };
  return rows;
}

TEST(CommandTable, EveryRegisteredCommandMatchesTheTable) {
  ASSERT_EQ(command_table().size(), 57u);
  WorkerPool pool(1), lane(1);
  Dispatcher d(pool, lane);
  register_all_commands(d);
  for (const auto& info : d.commands()) {
    const Row* row = nullptr;
    for (const auto& r : command_table())
      if (info.name == r.name) row = &r;
    ASSERT_NE(row, nullptr) << info.name << " is not a command of the page";
    EXPECT_EQ(info.mode, row->mode) << info.name;
    std::vector<std::pair<std::string, std::string>> args;
    for (std::size_t i = 0; i < info.args.size(); ++i)
      args.emplace_back(info.args[i], info.kinds[i]);
    EXPECT_EQ(args, row->args) << info.name;
  }
}

}  // namespace
