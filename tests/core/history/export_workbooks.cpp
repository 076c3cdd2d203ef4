// Writes the workbooks that check_workbook.py reads back: the fixture history through the
// real export_history command, an empty history and a full one of 500 calls.
// Usage: export_workbooks FIXTURE_DIR OUT_DIR (prints the path the command returned).
#include "core/app/app_state.hpp"
#include "core/app/commands.hpp"
#include "core/app/dispatcher.hpp"
#include "core/base/keychain.hpp"
#include "core/base/worker_pool.hpp"
#include "core/history/export.hpp"

#include <cstdio>
#include <filesystem>
#include <future>

#include "support/recording_shell.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: export_workbooks FIXTURE_DIR OUT_DIR\n");
    return 2;
  }
  const fs::path fixtures = argv[1], out = argv[2];
  const fs::path data = out / "data";
  fs::create_directories(data);
  for (const char* name : {"history.json", "contacts.json", "accounts.json"})
    fs::copy_file(fixtures / name, data / name, fs::copy_options::overwrite_existing);

  auto state = AppState::load(data, std::make_shared<keychain::MemoryKeychain>());
  test_support::RecordingShell shell;
  // A name chosen without an extension.
  shell.dialog_answers.push_back(std::optional<fs::path>(out / "storico"));
  App app{*state, shell};
  WorkerPool pool(1), lane(1);
  Dispatcher d(pool, lane);
  register_all_commands(d);
  std::promise<Result> answer;
  d.dispatch(app, "export_history", json::Value::object(),
             [&](Result r) { answer.set_value(std::move(r)); });
  const Result r = answer.get_future().get();
  if (!r) {
    std::fprintf(stderr, "export_history failed: %s\n", r.error().c_str());
    return 1;
  }
  std::printf("%s\n", r->text().c_str());

  if (auto w = export_::write_xlsx(out / "vuoto.xlsx", {}, ""); !w) {
    std::fprintf(stderr, "empty workbook: %s\n", w.error().display().c_str());
    return 1;
  }

  std::vector<export_::Row> full;
  for (int i = 0; i < 500; ++i) {
    export_::Row row;
    row.when = "2024-03-05 10:00:00";
    row.direction = i % 2 ? "Entrata" : "Uscita";
    row.number = std::to_string(100 + i);
    row.outcome = "Risposta";
    row.duration_secs = 60;
    row.started_at = 1709629200;
    full.push_back(row);
  }
  if (auto w = export_::write_xlsx(out / "pieno.xlsx", full, "Ufficio <sip:201@pbx.example.it>");
      !w) {
    std::fprintf(stderr, "full workbook: %s\n", w.error().display().c_str());
    return 1;
  }
  return 0;
}
