// The history export: outcomes, shown numbers, rows, and the command's dialog, paths and
// failures (the workbook's content is read back by check_workbook.py).
#include "core/history/export.hpp"
#include "core/app/app_state.hpp"
#include "core/base/fs.hpp"
#include "core/base/time.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "support/command_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using history::CallRecord;

CallRecord record(std::string direction, bool answered, std::optional<std::string> forwarded,
                  std::optional<std::string> reason) {
  CallRecord r;
  r.id = "c";
  r.direction = std::move(direction);
  r.answered = answered;
  r.forwarded_to = std::move(forwarded);
  r.end_reason = std::move(reason);
  return r;
}

TEST(ExportOutcome, FirstRuleThatApplies) {
  struct Case {
    CallRecord r;
    std::string want;
  };
  const Case cases[] = {
      {record("incoming", true, "201", std::nullopt), "Risposta"},  // also forwarded
      {record("outgoing", true, std::nullopt, "486 Busy Here"), "Risposta"},
      {record("incoming", false, "201", "486 Busy Here"), "Inoltrata"},
      {record("outgoing", false, "", std::nullopt), "Inoltrata"},  // an empty target is one
      {record("incoming", false, std::nullopt, "603 Decline"), "Persa"},
      {record("incoming", false, std::nullopt, std::nullopt), "Persa"},
      {record("outgoing", false, std::nullopt, std::nullopt), "Non risposta"},
      {record("outgoing", false, std::nullopt, "403 Forbidden"), "Non consentita"},
      {record("outgoing", false, std::nullopt, "404 Not Found"), "Numero inesistente"},
      {record("outgoing", false, std::nullopt, "484 Address Incomplete"), "Numero inesistente"},
      {record("outgoing", false, std::nullopt, "408 Request Timeout"), "Non raggiungibile"},
      {record("outgoing", false, std::nullopt, "  480 Temporarily Unavailable"),
       "Non raggiungibile"},
      {record("outgoing", false, std::nullopt, "486 Busy Here"), "Occupato"},
      {record("outgoing", false, std::nullopt, "600"), "Occupato"},
      {record("outgoing", false, std::nullopt, "+603 Decline"), "Rifiutata"},
      {record("outgoing", false, std::nullopt, "\u00a0\t603\u2003Decline"), "Rifiutata"},
      {record("outgoing", false, std::nullopt, "0486"), "Occupato"},
      {record("outgoing", false, std::nullopt, "487 Request Terminated"), "Non risposta"},
      {record("outgoing", false, std::nullopt, "Busy"), "Non risposta"},
      {record("outgoing", false, std::nullopt, "70000"), "Non risposta"},
      {record("outgoing", false, std::nullopt, "65536"), "Non risposta"},
      {record("outgoing", false, std::nullopt, "-486"), "Non risposta"},
      {record("outgoing", false, std::nullopt, "+"), "Non risposta"},
      {record("outgoing", false, std::nullopt, "486Busy"), "Non risposta"},
      {record("outgoing", false, std::nullopt, "   "), "Non risposta"},
      {record("", false, std::nullopt, "486 Busy Here"), "Occupato"},  // not incoming
      {record("Incoming", false, std::nullopt, "486"), "Occupato"},    // compared exactly
  };
  for (const auto& c : cases)
    EXPECT_EQ(export_::outcome(c.r), c.want)
        << c.r.direction << " " << c.r.answered << " " << c.r.end_reason.value_or("<none>");
}

TEST(ExportUserPart, NumberOfAnAddress) {
  const std::pair<std::string, std::string> cases[] = {
      {"sip:%23100@pbx.example.it;transport=tls", "#100"},
      {"sips:061234@pbx.example.it;transport=tls", "061234"},
      {"SIP:201@pbx.example.it", "SIP:201"},  // the scheme test is case-sensitive
      {"sip:201;user=phone@x", "201"},        // cut at whichever comes first
      {"sip:%2399", "#99"},
      {"tel:+39061234", "tel:+39061234"},
      {"%23%23%2", "##%2"},
      {"sip:@host", ""},
      {"", ""},
      {"sips:", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(export_::user_part(in), want) << in;
}

// Sets the process's time zone for one test.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

contacts::Contact contact(std::string name, std::vector<std::string> numbers) {
  contacts::Contact c;
  c.id = contacts::new_id();
  c.name = std::move(name);
  for (auto& n : numbers) c.phones.push_back({"Ufficio", std::move(n)});
  c.source = "local";
  return c;
}

TEST(ExportRows, FieldsOfEachRecordInOrder) {
  ZoneGuard zone("Europe/Rome");
  const std::vector<contacts::Contact> book = {
      contact("Centralino", {"2399"}),
      contact("Mario", {"333 1112223", "+39 06 1234 5678"}),
      contact("Mario doppio", {"0612345678"}),
  };
  const contacts::ContactStore store({}, book);
  std::vector<CallRecord> records(5);
  records[0] = record("incoming", true, std::nullopt, std::nullopt);
  records[0].peer_uri = "sip:0612345678@pbx.example.it";
  records[0].peer_name = "Call Center";
  records[0].started_at = 1709644029;  // 14:07:09 in Rome, 13:07:09 UTC
  records[0].duration_secs = 65;
  records[0].account = "SIP:201@PBX.example.it";
  // Matched against the shown number #99, not the address (whose digits are 2399).
  records[1] = record("outgoing", false, "333 7654321", std::nullopt);
  records[1].peer_uri = "sip:%2399@pbx.example.it";
  records[1].peer_name = "Portineria";
  records[1].started_at = 1719835200;  // summer time: 2024-07-01 14:00:00
  records[1].account = "sip:999@altro";
  records[2] = record("", false, std::nullopt, "486 Busy Here");
  records[2].started_at = std::numeric_limits<std::uint64_t>::max();
  records[3] = record("incoming", false, std::nullopt, std::nullopt);
  records[3].peer_uri = "sip:+390612345678@host";
  records[4] = record("incoming", false, std::nullopt, std::nullopt);

  std::vector<std::string> asked;
  const export_::LineLookup line = [&](std::string_view account) {
    asked.emplace_back(account);
    return "linea di " + std::string(account);
  };
  const auto rows = export_::rows(records, store, line);
  const std::vector<export_::Row> want = {
      {"2024-03-05 14:07:09", "Entrata", "0612345678", "Mario", "Risposta", 65, "",
       "linea di SIP:201@PBX.example.it", 1709644029},
      {"2024-07-01 14:00:00", "Uscita", "#99", "Portineria", "Inoltrata", 0, "333 7654321",
       "linea di sip:999@altro", 1719835200},
      {"", "Uscita", "", "", "Occupato", 0, "", "", std::numeric_limits<std::uint64_t>::max()},
      {"1970-01-01 01:00:00", "Entrata", "+390612345678", "Mario", "Persa", 0, "", "", 0},
      {"1970-01-01 01:00:00", "Entrata", "", "", "Persa", 0, "", "", 0},
  };
  EXPECT_EQ(rows, want);
  // Only records with an account ask for a line.
  EXPECT_EQ(asked, (std::vector<std::string>{"SIP:201@PBX.example.it", "sip:999@altro"}));
  EXPECT_TRUE(export_::rows({}, store, line).empty());
}

// --- The command -----------------------------------------------------------------------------

struct ExportFixture : test_support::CommandFixture {
  ExportFixture() {
    auto h = state->history.lock();
    for (int i = 0; i < 3; ++i) {
      CallRecord r = record(i % 2 ? "incoming" : "outgoing", true, std::nullopt, std::nullopt);
      r.id = "c" + std::to_string(i);
      r.peer_uri = "sip:20" + std::to_string(i) + "@pbx.example.it";
      r.started_at = 1709644029 - static_cast<std::uint64_t>(i) * 60;
      h->records.push_back(r);
    }
  }
  void answer(std::expected<std::optional<fs::path>, std::string> a) {
    shell.dialog_answers.push_back(std::move(a));
  }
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
  EXPECT_EQ(f.call("export_history"), f.quoted(out.path() / ".nascosto.xlsx"));
  EXPECT_EQ(f.call("export_history"),
            "ok " + json::dump(json::Value((out.path() / "a\xef\xbf\xbd.xlsx").string())));
  EXPECT_EQ(test_support::entry_names(out.path()),
            (std::vector<fs::path>{".nascosto.xlsx", "a\xff.xlsx", "storico.txt", "storico.xlsx"}));
  for (const auto& name : test_support::entry_names(out.path()))
    EXPECT_TRUE(fsutil::read_file(out.path() / name)->starts_with("PK")) << name;  // a zip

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
  const bool root = ::geteuid() == 0;
  if (root && ::seteuid(65534) != 0) std::abort();
  auto r = f();
  if (root && ::seteuid(0) != 0) std::abort();
  return r;
}

TEST(ExportCommand, AFailedSaveKeepsTheEarlierFile) {
  ExportFixture f;
  test_support::TempDir out;
  fs::permissions(out.path(), fs::perms::owner_all | fs::perms::group_exec |
                                  fs::perms::others_exec | fs::perms::group_read |
                                  fs::perms::others_read);
  const fs::path locked = out.path() / "sola-lettura";
  fs::create_directory(locked);
  ASSERT_TRUE(fsutil::replace_file(locked / "storico.xlsx", "versione precedente"));
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  ASSERT_TRUE(fsutil::replace_file(out.path() / "un-file", "x"));
  fs::create_directory(out.path() / "cartella.xlsx");

  f.answer(std::optional(locked / "storico.xlsx"));  // a folder that cannot be written
  f.answer(std::optional(out.path() / "un-file" / "storico.xlsx"));  // not a folder
  f.answer(std::optional(out.path() / "cartella.xlsx"));             // a folder of that name
  const std::string writer = "fail Error creating output xlsx file. Usually a permissions error.";
  EXPECT_EQ(without_root([&] { return f.call("export_history"); }), writer);
  EXPECT_EQ(f.call("export_history"), writer);
  EXPECT_EQ(f.call("export_history"), "fail Is a directory");

  EXPECT_EQ(*fsutil::read_file(locked / "storico.xlsx"), "versione precedente");
  EXPECT_EQ(test_support::entry_names(locked), std::vector<fs::path>{"storico.xlsx"});
  EXPECT_EQ(test_support::entry_names(out.path()),
            (std::vector<fs::path>{"cartella.xlsx", "sola-lettura", "un-file"}));
  EXPECT_TRUE(fs::is_empty(out.path() / "cartella.xlsx"));
  fs::permissions(locked, fs::perms::owner_all);

  // The writer refuses a cell while it builds the workbook: the earlier file stays whole.
  f.state->history.lock()->records[1].peer_name = std::string(40000, 'x');
  f.answer(std::optional(locked / "storico.xlsx"));
  EXPECT_EQ(f.call("export_history"), "fail String exceeds Excel's limit of 32,767 characters.");
  EXPECT_EQ(*fsutil::read_file(locked / "storico.xlsx"), "versione precedente");
  EXPECT_EQ(test_support::entry_names(locked), std::vector<fs::path>{"storico.xlsx"});
}

// A shell whose save dialog stays open until the test closes it.
struct SlowDialogShell : test_support::RecordingShell {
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
  ASSERT_TRUE(f.d.dispatch(app, "export_history", json::Value::object(),
                           [&](Result r) { answer.set_value(std::move(r)); }));
  shell.shown.get_future().wait();
  // Meanwhile the engine reader closes a call and the page lists contacts.
  auto other = std::async(std::launch::async, [&] {
    auto book = f.state->contacts.lock();
    auto hist = f.state->history.lock();
    hist->records.insert(hist->records.begin(), record("incoming", false, std::nullopt, {}));
    return book->contacts().size();
  });
  EXPECT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  shell.choice.set_value(out.path() / "storico.xlsx");
  const auto r = answer.get_future().get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text(), json::dump(json::Value((out.path() / "storico.xlsx").string())));
  other.get();
}

}  // namespace
