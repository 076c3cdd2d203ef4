// The history export: outcomes, shown numbers and rows (the workbook's content is read back
// by check_workbook.py).
#include "core/history/export.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "core/history/call_record.hpp"

namespace {

using history::CallRecord;

using test_support::call_record;

// Follows a call record into a row of the export: its outcome text, the number shown for its
// address, and then the whole row with local time, contact name and line name. The outcome and
// number tables check the pieces that the row test later sees combined. Row texts depend on the
// process's time zone, so that test sets one for its duration and puts the old one back. Line
// names come from a callback, which also records what it was asked for.
TEST(ExportOutcome, FirstRuleThatApplies) {
  struct Case {
    CallRecord r;
    std::string want;
  };
  // The order of the rules decides: answered beats forwarded, forwarded beats a missed incoming
  // call, and the status code counts after those. So an incoming call with 603 is Persa, while an
  // outgoing one is Rifiutata. The code is the first word after leading white space, Unicode
  // spaces included; +603 and 0486 read as numbers, 486Busy does not. A code without a text of its
  // own, such as 487, gives Non risposta.
  const Case cases[] = {
      {call_record("incoming", true, "201", std::nullopt), "Risposta"},  // also forwarded
      {call_record("outgoing", true, std::nullopt, "486 Busy Here"), "Risposta"},
      {call_record("incoming", false, "201", "486 Busy Here"), "Inoltrata"},
      {call_record("outgoing", false, "", std::nullopt), "Inoltrata"},  // an empty target is one
      {call_record("incoming", false, std::nullopt, "603 Decline"), "Persa"},
      {call_record("incoming", false, std::nullopt, std::nullopt), "Persa"},
      {call_record("outgoing", false, std::nullopt, std::nullopt), "Non risposta"},
      {call_record("outgoing", false, std::nullopt, "403 Forbidden"), "Non consentita"},
      {call_record("outgoing", false, std::nullopt, "404 Not Found"), "Numero inesistente"},
      {call_record("outgoing", false, std::nullopt, "484 Address Incomplete"),
       "Numero inesistente"},
      {call_record("outgoing", false, std::nullopt, "408 Request Timeout"), "Non raggiungibile"},
      {call_record("outgoing", false, std::nullopt, "  480 Temporarily Unavailable"),
       "Non raggiungibile"},
      {call_record("outgoing", false, std::nullopt, "486 Busy Here"), "Occupato"},
      {call_record("outgoing", false, std::nullopt, "600"), "Occupato"},
      {call_record("outgoing", false, std::nullopt, "+603 Decline"), "Rifiutata"},
      {call_record("outgoing", false, std::nullopt, "\u00a0\t603\u2003Decline"), "Rifiutata"},
      {call_record("outgoing", false, std::nullopt, "0486"), "Occupato"},
      {call_record("outgoing", false, std::nullopt, "487 Request Terminated"), "Non risposta"},
      {call_record("outgoing", false, std::nullopt, "Busy"), "Non risposta"},
      {call_record("outgoing", false, std::nullopt, "70000"), "Non risposta"},
      {call_record("outgoing", false, std::nullopt, "65536"), "Non risposta"},
      {call_record("outgoing", false, std::nullopt, "-486"), "Non risposta"},
      {call_record("outgoing", false, std::nullopt, "+"), "Non risposta"},
      {call_record("outgoing", false, std::nullopt, "486Busy"), "Non risposta"},
      {call_record("outgoing", false, std::nullopt, "   "), "Non risposta"},
      {call_record("", false, std::nullopt, "486 Busy Here"), "Occupato"},  // not incoming
      {call_record("Incoming", false, std::nullopt, "486"), "Occupato"},    // compared exactly
  };
  for (const auto& c : cases)
    EXPECT_EQ(export_::outcome(c.r), c.want)
        << c.r.direction << " " << c.r.answered << " " << c.r.end_reason.value_or("<none>");
}

TEST(ExportUserPart, NumberOfAnAddress) {
  // A sip: or sips: prefix is removed, the rest is cut at the first @ or semicolon, and %23
  // becomes #. So sip:%2399 turns into #99, while the incomplete %2 stays as it stands. Other
  // schemes such as tel: are kept.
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
  // Changes the environment of the whole process, so no other thread may be reading it or
  // converting times while a guard is made or destroyed.
  explicit ZoneGuard(const char* tz) {
    // Copied into a string before setenv, because the pointer from getenv may no longer be valid
    // after the variable changes. The optional stays empty if TZ was not set.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // An unset TZ is removed again instead of being set to an empty text, which would mean something
  // different. The second tzset makes the C library take up the restored zone.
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
  // The numbers are moved out of the by-value parameter, so the caller's list is not affected.
  for (auto& n : numbers) c.phones.push_back({"Ufficio", std::move(n)});
  c.source = "local";
  return c;
}

TEST(ExportRows, FieldsOfEachRecordInOrder) {
  // Must stand before the rows are made, and lives to the end of the test, since the times
  // expected below are Rome's.
  ZoneGuard zone("Europe/Rome");
  const std::vector<contacts::Contact> book = {
      contact("Centralino", {"2399"}),
      contact("Mario", {"333 1112223", "+39 06 1234 5678"}),
      contact("Mario doppio", {"0612345678"}),
  };
  // The order of the book matters: two contacts share the number 0612345678, and the rows are
  // expected to name Mario, who comes first.
  const contacts::ContactStore store({}, book);
  std::vector<CallRecord> records(5);
  records[0] = call_record("incoming", true, std::nullopt, std::nullopt);
  // Matches Mario's second number although that one is written with +39 and spaces. The contact's
  // name then wins over the Call Center name that came with the call.
  records[0].peer_uri = "sip:0612345678@pbx.example.it";
  records[0].peer_name = "Call Center";
  records[0].started_at = 1709644029;  // 14:07:09 in Rome, 13:07:09 UTC
  records[0].duration_secs = 65;
  records[0].account = "SIP:201@PBX.example.it";
  // Matched against the shown number #99, not the address (whose digits are 2399).
  records[1] = call_record("outgoing", false, "333 7654321", std::nullopt);
  // Shown as #99, which is in nobody's entry, so the row falls back to the name from the call.
  // Matching the raw digits would wrongly give Centralino.
  records[1].peer_uri = "sip:%2399@pbx.example.it";
  records[1].peer_name = "Portineria";
  records[1].started_at = 1719835200;  // summer time: 2024-07-01 14:00:00
  records[1].account = "sip:999@altro";
  records[2] = call_record("", false, std::nullopt, "486 Busy Here");
  // Too large to be turned into a calendar date: the time column is left empty, while the raw
  // value still reaches the row.
  records[2].started_at = std::numeric_limits<std::uint64_t>::max();
  records[3] = call_record("incoming", false, std::nullopt, std::nullopt);
  records[3].peer_uri = "sip:+390612345678@host";
  records[4] = call_record("incoming", false, std::nullopt, std::nullopt);

  std::vector<std::string> asked;
  // Returns a text made from its argument, so the rows show that the account is handed over with
  // its case unchanged.
  const export_::LineLookup line = [&](std::string_view account) {
    asked.emplace_back(account);
    return "linea di " + std::string(account);
  };
  const auto rows = export_::rows(records, store, line);
  // The last two records keep a start time of 0, which is one o'clock in Rome because the zone is
  // an hour ahead of UTC in January. A record without a direction is shown as Uscita.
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
  // No records give no rows, not a row of headings.
  EXPECT_TRUE(export_::rows({}, store, line).empty());
}

}  // namespace
