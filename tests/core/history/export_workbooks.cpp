// Writes the workbooks that check_workbook.py reads back: the fixture history through the
// real export_history command, an empty history, a full one of 500 calls, and one whose
// texts hold every character a workbook cannot take as it is.
// Usage: export_workbooks FIXTURE_DIR OUT_DIR (prints the path the command returned).
#include "core/app/app_state.hpp"
#include "core/app/commands.hpp"
#include "core/app/dispatcher.hpp"
#include "core/base/keychain.hpp"
#include "core/base/text.hpp"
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

  // Every text column holding, row by row, one of the characters a workbook cannot take as it
  // is: the control characters, U+FFFE and U+FFFF (check_workbook.py lists them the same way).
  std::vector<char32_t> odd;
  for (char32_t c = 0; c < 0x20; ++c) odd.push_back(c);
  odd.push_back(0x7F);
  for (char32_t c = 0x80; c < 0xA0; ++c) odd.push_back(c);
  odd.push_back(0xFFFE);
  odd.push_back(0xFFFF);
  std::vector<export_::Row> rows;
  std::string every;
  for (char32_t c : odd) {
    std::string ch;
    text::append_utf8(ch, c);
    every += ch;
    export_::Row row;
    row.when = "2024-03-05 10:00:00";
    row.direction = "Entrata";
    row.number = "02" + ch + "99";
    row.name = "Nome" + ch + "fine";
    row.outcome = "Risposta";
    row.forwarded_to = ch + "201";
    row.line = "Linea " + ch;
    row.started_at = 1709629200;
    rows.push_back(row);
  }
  // A text that looks like the writer's own escape of a control character, and bytes that
  // are no UTF-8.
  export_::Row row = rows.front();
  row.name = "_x0041_ e _x00e9_";
  row.number = "02\xC3 99\xFF";
  rows.push_back(row);
  if (auto w = export_::write_xlsx(out / "caratteri.xlsx", rows, "Linee " + every); !w) {
    std::fprintf(stderr, "odd characters: %s\n", w.error().display().c_str());
    return 1;
  }
  return 0;
}
