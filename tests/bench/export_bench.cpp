// Figures for the history workbook: a full history of 500 calls named from a 10,000-contact
// address book and written as an XLSX file (temporary file, flush, rename), beside the goal.
#include "core/contacts/contacts.hpp"
#include "core/history/export.hpp"
#include "core/history/history.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Median of `runs` timings of `f`, in milliseconds.
double median_ms(int runs, const std::function<void()>& f) {
  // The runs are kept apart and sorted, so one slow run does not shift the figure as it would
  // shift a mean. With 21 runs the result is element 10, the exact middle; an even count would
  // give the upper of the two middle values. `runs` must be at least 1, because the last line
  // reads an element of `t`.
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Text and not a number, so leading zeros stay and the length is exactly `n`. Each digit advances
// the caller's generator, so an added or moved call changes all the numbers after it.
std::string digits(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + rng() % 10));
  return s;
}

}  // namespace

int main() {
  // The fixed seed repeats the same digits from run to run; the ids come from contacts::new_id()
  // and do not use this generator.
  std::mt19937 rng(7);
  std::vector<contacts::Contact> book;
  for (int i = 0; i < 10000; ++i) {
    contacts::Contact c;
    c.id = contacts::new_id();
    c.name = "Contatto " + std::to_string(i);
    c.phones.push_back({"Cellulare", "+39 3" + digits(rng, 2) + " " + digits(rng, 7)});
    c.phones.push_back({"Ufficio", "0" + digits(rng, 1) + " " + digits(rng, 8)});
    c.source = "local";
    book.push_back(std::move(c));
  }
  // `book` must stay filled after this: the loop below takes its numbers from it.
  const contacts::ContactStore store({}, book);
  // Every third call is from a contact; the others are strangers with a display name.
  std::vector<history::CallRecord> records;
  for (int i = 0; i < 500; ++i) {
    history::CallRecord r;
    r.id = contacts::new_id() + "@127.0.0.1";
    r.direction = i % 2 ? "incoming" : "outgoing";
    // The step of 19 spreads the matches over the book. The last contact call is i = 498, which
    // takes entry 9462, still inside the 10,000.
    const std::string number = i % 3 == 0 ? book[static_cast<std::size_t>(i) * 19].phones[0].number
                                          : "+39" + digits(rng, 10);
    r.peer_uri = "sip:" + number + "@pbx.example.it";
    r.peer_name = "Chiamante " + std::to_string(i);
    // Newest first, ten minutes apart: call 0 starts at 1700300000 and call 499 at 1700000600.
    r.started_at = 1700000000 + static_cast<std::uint64_t>(500 - i) * 600;
    r.answered = i % 4 != 0;
    r.duration_secs = r.answered ? 30 + static_cast<std::uint64_t>(i) : 0;
    r.end_reason = r.answered ? "200 OK" : "486 Busy Here";
    if (i % 7 == 0) r.forwarded_to = "201";
    r.account = "sip:201@pbx.example.it";
    records.push_back(std::move(r));
  }
  // The lookup ignores its argument, so finding the line costs next to nothing in the figures.
  const export_::LineLookup line = [](std::string_view) { return std::string("Ufficio"); };
  const std::string accounts = "Ufficio <sip:201@pbx.example.it>";

  test_support::TempDir dir;
  const auto path = dir.path() / "Traffico Nuvora.xlsx";
  std::vector<export_::Row> rows;
  // The last of these runs leaves `rows` filled for the write timed next, so the two measurements
  // must stay in this order.
  const double rows_ms = median_ms(21, [&] { rows = export_::rows(records, store, line); });
  const double write_ms = median_ms(21, [&] { (void)export_::write_xlsx(path, rows, accounts); });
  bool ok = true;
  // Timed as a whole, since two medians need not add up to the median of the sum. After a failed
  // write `ok` stays false and the later runs skip the write.
  const double whole_ms = median_ms(21, [&] {
    auto list = export_::rows(records, store, line);
    ok = ok && export_::write_xlsx(path, list, accounts).has_value();
  });
  if (!ok) std::fprintf(stderr, "the workbook was not written\n");

  std::printf("history export, 500 records x 10000 contacts (median, ms)\n");
  std::printf("  rows (names, outcomes, lines):                 %10.2f\n", rows_ms);
  std::printf("  workbook (temporary file, fsync, rename):      %10.2f\n", write_ms);
  std::printf("  export of 500 records:                         %10.2f   goal <= 100 ms\n",
              whole_ms);
  // Only a failed write gives a non-zero exit code; a figure over the goal is just printed.
  return ok ? 0 : 1;
}
