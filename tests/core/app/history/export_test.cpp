// The history export command: its dialog, paths and failures, and no lock held while the
// dialog is open.
#include "core/app/history/export.hpp"

#include "core/app/app_state.hpp"
#include "core/base/fs.hpp"
#include "core/base/time.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "core/history/call_record.hpp"
#include "support/command_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using history::CallRecord;

using test_support::call_record;

// Runs the export_history command against a state holding three call records and a shell that
// takes its save-dialog answers from a queue. Tests push answers first, in the order of the calls
// that will use them, then compare the returned text, the files on disk and the dialogs the shell
// recorded. The last test swaps in a shell that blocks inside the dialog, so a second thread can
// try the state's locks meanwhile.
struct ExportFixture : test_support::CommandFixture {
  ExportFixture() {
    auto h = state->history.lock();
    // Newest first: c0 starts at 1709644029, c1 60 seconds earlier at 1709643969, c2 at
    // 1709643909. Odd indexes are incoming, so c1 is the one incoming call.
    for (int i = 0; i < 3; ++i) {
      CallRecord r = call_record(i % 2 ? "incoming" : "outgoing", true, std::nullopt, std::nullopt);
      r.id = "c" + std::to_string(i);
      r.peer_uri = "sip:20" + std::to_string(i) + "@pbx.example.it";
      r.started_at = 1709644029 - static_cast<std::uint64_t>(i) * 60;
      h->records.push_back(r);
    }
  }
  void answer(std::expected<std::optional<fs::path>, std::string> a) {
    shell.dialog_answers.push_back(std::move(a));
  }
  // The command answers with the path as a JSON string, so the expected text goes through the same
  // dumper to get the same escaping.
  std::string quoted(const fs::path& p) { return "ok " + json::dump(json::Value(p.string())); }
};

TEST(ExportCommand, EmptyHistoryFailsWithoutADialog) {
  test_support::CommandFixture f;
  // A call in progress is not exported.
  f.state->history.lock()->on_event(
      {{"class", "call"}, {"type", "CALL_INCOMING"}, {"id", "live"}, {"direction", "incoming"}});
  EXPECT_EQ(f.call("export_history"), "fail Lo storico è vuoto");
  EXPECT_TRUE(f.shell.dialogs_seen.empty());
  EXPECT_EQ(test_support::entry_names(f.dir.path()), std::vector<fs::path>{});
}

TEST(ExportCommand, TheSaveDialogAndItsAnswers) {
  ExportFixture f;
  test_support::TempDir out;
  f.answer(std::optional<fs::path>{});                            // cancelled
  f.answer(std::unexpected(std::string("percorso non locale")));  // not a file path
  f.answer(std::optional(out.path() / "storico"));                // no extension: added
  f.answer(std::optional(out.path() / "storico.txt"));            // another extension: kept
  f.answer(std::optional(out.path() / ".nascosto"));              // a dot file has no extension
  f.answer(std::optional(out.path() / "a\xff.xlsx"));             // not UTF-8

  EXPECT_EQ(f.call("export_history"), "ok null");
  EXPECT_EQ(f.call("export_history"), "fail percorso non locale");
  EXPECT_EQ(f.call("export_history"), f.quoted(out.path() / "storico.xlsx"));
  EXPECT_EQ(f.call("export_history"), f.quoted(out.path() / "storico.txt"));
  // The leading dot starts the stem, not an extension, so the suffix is appended to the whole
  // name.
  EXPECT_EQ(f.call("export_history"), f.quoted(out.path() / ".nascosto.xlsx"));
  // The answer has to be valid UTF-8, so the byte 0xFF comes back as U+FFFD (EF BF BD). The file
  // itself keeps the raw byte, as the listing below shows.
  EXPECT_EQ(f.call("export_history"),
            "ok " + json::dump(json::Value((out.path() / "a\xef\xbf\xbd.xlsx").string())));
  // Six calls leave four files: the cancelled dialog and the failed one write nothing.
  EXPECT_EQ(test_support::entry_names(out.path()),
            (std::vector<fs::path>{".nascosto.xlsx", "a\xff.xlsx", "storico.txt", "storico.xlsx"}));
  // This covers storico.txt too: the chosen extension does not change the format written.
  for (const auto& name : test_support::entry_names(out.path()))
    EXPECT_TRUE(fsutil::read_file(out.path() / name)->starts_with("PK")) << name;  // a zip

  // Cancelled and failed dialogs are counted as well. The assertion also guards the index 0 used
  // next.
  ASSERT_EQ(f.shell.dialogs_seen.size(), 6u);
  const FileDialog& d = f.shell.dialogs_seen[0];
  EXPECT_EQ(d.title, "Esporta lo storico chiamate");
  ASSERT_EQ(d.filters.size(), 1u);
  EXPECT_EQ(d.filters[0].name, "Cartella di Excel");
  EXPECT_EQ(d.filters[0].extensions, std::vector<std::string>{"xlsx"});
  EXPECT_EQ(d.suggested_name,
            "Traffico Nuvora " + *local_time_text(now_secs(), "%Y-%m-%d") + ".xlsx");
  // Nothing of the state changed.
  EXPECT_EQ(f.state->history.lock()->records.size(), 3u);
  EXPECT_EQ(test_support::entry_names(f.dir.path()), std::vector<fs::path>{});
}

// Runs `f` with the effective user "nobody" when the tests run as root, for whom no folder
// permission holds.
template <class F>
auto without_root(F f) {
  // Changing just the effective user leaves the real one as root, which is what lets the second
  // seteuid go back to 0. A failure aborts, because later tests would otherwise run under the
  // wrong user.
  const bool root = ::geteuid() == 0;
  if (root && ::seteuid(65534) != 0) std::abort();
  auto r = f();
  if (root && ::seteuid(0) != 0) std::abort();
  return r;
}

TEST(ExportCommand, AFailedSaveKeepsTheEarlierFile) {
  ExportFixture f;
  test_support::TempDir out;
  // Mode 0755, so that "nobody" can walk through this folder. Otherwise the export would fail here
  // and not at the locked folder below.
  fs::permissions(out.path(), fs::perms::owner_all | fs::perms::group_exec |
                                  fs::perms::others_exec | fs::perms::group_read |
                                  fs::perms::others_read);
  const fs::path locked = out.path() / "sola-lettura";
  fs::create_directory(locked);
  ASSERT_TRUE(fsutil::replace_file(locked / "storico.xlsx", "versione precedente"));
  // Mode 0555 takes away the right to create or replace entries. It has to come after the earlier
  // file is written.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  ASSERT_TRUE(fsutil::replace_file(out.path() / "un-file", "x"));
  fs::create_directory(out.path() / "cartella.xlsx");

  f.answer(std::optional(locked / "storico.xlsx"));  // a folder that cannot be written
  f.answer(std::optional(out.path() / "un-file" / "storico.xlsx"));  // not a folder
  f.answer(std::optional(out.path() / "cartella.xlsx"));             // a folder of that name
  const std::string writer = "fail Error creating output xlsx file. Usually a permissions error.";
  // Just this case depends on permissions; the next two fail for root as well.
  EXPECT_EQ(without_root([&] { return f.call("export_history"); }), writer);
  EXPECT_EQ(f.call("export_history"), writer);
  EXPECT_EQ(f.call("export_history"), "fail Is a directory");

  EXPECT_EQ(*fsutil::read_file(locked / "storico.xlsx"), "versione precedente");
  EXPECT_EQ(test_support::entry_names(locked), std::vector<fs::path>{"storico.xlsx"});
  // No partial or temporary file stays beside the targets.
  EXPECT_EQ(test_support::entry_names(out.path()),
            (std::vector<fs::path>{"cartella.xlsx", "sola-lettura", "un-file"}));
  EXPECT_TRUE(fs::is_empty(out.path() / "cartella.xlsx"));
  // With writing allowed again, the next failure can come from the cell alone.
  fs::permissions(locked, fs::perms::owner_all);

  // The writer refuses a cell while it builds the workbook: the earlier file stays whole.
  f.state->history.lock()->records[1].peer_name = std::string(40000, 'x');
  f.answer(std::optional(locked / "storico.xlsx"));
  // The 40000 characters of records[1].peer_name exceed 32,767. The whole export fails; the name
  // is not cut and the row is not skipped.
  EXPECT_EQ(f.call("export_history"), "fail String exceeds Excel's limit of 32,767 characters.");
  EXPECT_EQ(*fsutil::read_file(locked / "storico.xlsx"), "versione precedente");
  EXPECT_EQ(test_support::entry_names(locked), std::vector<fs::path>{"storico.xlsx"});
}

// A shell whose save dialog stays open until the test closes it.
struct SlowDialogShell : test_support::RecordingShell {
  // Both promises work once, so one shell object serves a single dialog.
  std::promise<void> shown;
  std::promise<std::optional<fs::path>> choice;
  std::expected<std::optional<fs::path>, std::string> save_file_dialog(const FileDialog&) override {
    shown.set_value();
    return choice.get_future().get();
  }
};

TEST(ExportCommand, NoLockIsHeldWhileTheDialogIsOpen) {
  ExportFixture f;
  SlowDialogShell shell;
  App app{*f.state, shell};
  test_support::TempDir out;
  std::promise<Result> answer;
  // Dispatch has to return while the dialog is still open, because this same thread closes it
  // further down.
  ASSERT_TRUE(f.d.dispatch(app, "export_history", json::Value::object(),
                           [&](Result r) { answer.set_value(std::move(r)); }));
  // Waiting here makes sure the locks are tried during the dialog and not before it.
  shell.shown.get_future().wait();
  // Meanwhile the engine reader closes a call and the page lists contacts.
  auto other = std::async(std::launch::async, [&] {
    // If the command held either lock, this thread would block and the wait below would run out
    // after five seconds.
    auto book = f.state->contacts.lock();
    auto hist = f.state->history.lock();
    hist->records.insert(hist->records.begin(), call_record("incoming", false, std::nullopt, {}));
    return book->contacts().size();
  });
  // An expectation, not an assertion: the test must go on to close the dialog even on failure, or
  // the waiting threads would never finish.
  EXPECT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  shell.choice.set_value(out.path() / "storico.xlsx");
  const auto r = answer.get_future().get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text(), json::dump(json::Value((out.path() / "storico.xlsx").string())));
  other.get();
}

}  // namespace
