// Figures for the address book and the history: caller lookup over 10,000 contacts, saving
// the book, and loading and saving a full history.
#include "core/contacts/contacts.hpp"
#include "core/history/history.hpp"
#include "core/history/history_commands.hpp"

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

// Median of `runs` timings of `f`, in microseconds.
double median_us(int runs, const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

std::string digits(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + rng() % 10));
  return s;
}

}  // namespace

int main() {
  std::mt19937 rng(42);
  // 10,000 contacts, two numbers each, written the ways people write them.
  std::vector<contacts::Contact> book;
  for (int i = 0; i < 10000; ++i) {
    contacts::Contact c;
    c.id = contacts::new_id();
    c.name = "Contatto " + std::to_string(i);
    c.company = "Azienda " + std::to_string(i % 97);
    c.phones.push_back({"Cellulare", "+39 3" + digits(rng, 2) + " " + digits(rng, 7)});
    c.phones.push_back(
        {"Ufficio", "(0" + digits(rng, 1) + ") " + digits(rng, 4) + "-" + digits(rng, 4)});
    c.source = "local";
    book.push_back(std::move(c));
  }
  const std::string last = book.back().phones.back().number;
  std::string last_digits;
  for (char ch : last)
    if (ch >= '0' && ch <= '9') last_digits.push_back(ch);
  const std::string caller = "sip:+39" + last_digits + "@pbx.example.it";
  const std::string stranger = "sip:+41441234567@pbx.example.it";

  bool found = false;
  const double rule_hit = median_us(51, [&] {
    found = false;
    for (const auto& c : book) {
      for (const auto& p : c.phones)
        if (contacts::same_number(p.number, caller)) {
          found = true;
          break;
        }
      if (found) break;
    }
  });
  if (!found) std::fprintf(stderr, "the last contact did not match\n");
  const double find_hit = median_us(51, [&] { found = contacts::find_by_number(book, caller); });
  const double find_miss = median_us(51, [&] { found = contacts::find_by_number(book, stranger); });

  test_support::TempDir dir;
  auto store = contacts::ContactStore(dir.path() / "contacts.json", book);
  const double book_save = median_us(11, [&] { (void)store.persist(); });
  const double book_load = median_us(11, [&] { (void)contacts::ContactStore::load(dir.path()); });

  // A full history.
  history::History h = history::History::load(dir.path());
  for (int i = 0; i < 500; ++i) {
    history::CallRecord r;
    r.id = contacts::new_id() + "@127.0.0.1";
    r.direction = i % 2 ? "incoming" : "outgoing";
    r.peer_uri = "sip:+39" + digits(rng, 10) + "@pbx.example.it";
    r.peer_name = "Contatto " + std::to_string(i);
    r.started_at = 1700000000 + static_cast<std::uint64_t>(500 - i) * 600;
    r.answered = i % 3 != 0;
    r.duration_secs = r.answered ? 30 + i : 0;
    r.end_reason = "200 OK";
    r.account = "sip:100@pbx.example.it";
    h.records.push_back(std::move(r));
  }
  const double hist_save = median_us(21, [&] { (void)h.persist(); });
  std::size_t loaded = 0;
  const double hist_load =
      median_us(21, [&] { loaded = history::History::load(dir.path()).records.size(); });
  if (loaded != 500) std::fprintf(stderr, "loaded %zu records\n", loaded);

  // The history screen: every record against the whole book.
  std::size_t named = 0;
  const double view = median_us(5, [&] {
    named = 0;
    for (const auto& v : history::build_view(store, h.records, {}))
      if (v.contact) ++named;
  });
  const double view_scan = median_us(3, [&] {
    for (const auto& r : h.records) found = contacts::find_by_number(book, r.peer_uri);
  });

  std::printf("caller lookup, 10000 contacts x 2 phones (median, us)\n");
  std::printf("  same_number over every phone, match at the end: %10.1f\n", rule_hit);
  std::printf("  find_by_number, match at the end:              %10.1f\n", find_hit);
  std::printf("  find_by_number, no match:                      %10.1f\n", find_miss);
  std::printf("contacts.json, 10000 contacts (median, us)\n");
  std::printf("  save (atomic, fsync):                          %10.1f\n", book_save);
  std::printf("  load:                                          %10.1f\n", book_load);
  std::printf("history.json, 500 records (median, us)\n");
  std::printf("  save (atomic, fsync):                          %10.1f\n", hist_save);
  std::printf("  load:                                          %10.1f\n", hist_load);
  std::printf("history view, 500 records x 10000 contacts (median, us)\n");
  std::printf("  build_view (number index):                     %10.1f\n", view);
  std::printf("  find_by_number per record (scan):              %10.1f\n", view_scan);
  return 0;
}
