// The real application state and command table over a temporary data folder, for the tests
// of page commands: call a command by name and get its answer as text.
#pragma once

#include "core/app/app_state.hpp"
#include "core/app/commands.hpp"
#include "core/app/dispatcher.hpp"
#include "core/base/keychain.hpp"
#include "core/base/worker_pool.hpp"

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

struct CommandFixture {
  TempDir dir;
  RecordingShell shell;  // outlives the state, whose workers may still reach it
  // The handle outlives the state: the state's own workers (incoming-call notices) still
  // reach the state through it while they finish.
  std::unique_ptr<App> app;
  std::unique_ptr<AppState> state;
  WorkerPool pool{1};
  WorkerPool lane{1};
  Dispatcher d{pool, lane};

  // Loads the state from `data_dir`, or from the fixture's own folder.
  explicit CommandFixture(const std::filesystem::path& data_dir = {}) {
    state = AppState::load(data_dir.empty() ? dir.path() : data_dir,
                           std::make_shared<keychain::MemoryKeychain>());
    app = std::make_unique<App>(App{*state, shell});
    register_all_commands(d);
  }

  // "ok {compact JSON}", "fail {text}" or "not found"; waits for an asynchronous answer.
  std::string call(std::string_view name, std::string_view args_json = "{}") {
    std::promise<Result> answer;
    auto got = answer.get_future();
    if (!d.dispatch(*app, name, json::Value::parse(args_json),
                    [&](Result r) { answer.set_value(std::move(r)); }))
      return "not found";
    auto r = got.get();
    return r ? "ok " + r->text() : "fail " + r.error();
  }
};

}  // namespace test_support
