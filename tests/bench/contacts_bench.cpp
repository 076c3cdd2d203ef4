// Figures for the address book and the history: caller lookup over 10,000 contacts, the
// history view, importing 10,000 contacts from vCard and CSV and a card with a large photo,
// and the two data files.
#include "core/app/history/history_commands.hpp"
#include "core/base/fs.hpp"
#include "core/contacts/contacts.hpp"
#include "core/contacts/import.hpp"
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

// Median of `runs` timings of `f`, in microseconds.
double median_us(int runs, const std::function<void()>& f) {
  // The run count must be at least 1, as the middle of an empty list would be read otherwise. The
  // counts used here are odd, so there is a true middle: 1001 runs give index 500.
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Draws once per digit from the caller's generator, so each call moves on the sequence that all
// the generated data share.
std::string digits(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + rng() % 10));
  return s;
}

// One figure: what, the value, and its goal or the figure it is set against.
void line(const char* what, double value, const char* unit, const std::string& goal) {
  std::printf("  %-52s %10.1f %-3s  %s\n", what, value, unit, goal.c_str());
}

// A value equal to the limit counts as met: a limit of 10 and a value of 10 give "goal <= 10 us:
// met". A missed goal is only printed and does not fail the run.
std::string goal_us(double limit, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "goal <= %g us: %s", limit, value <= limit ? "met" : "MISSED");
  return buf;
}

// 10,000 people as an address book exports them: vCard 3.0 with a folded note, and a
// semicolon-separated table with an Italian header.
std::string vcard_file(std::mt19937& rng, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    const std::string id = std::to_string(i);
    // The backslash before the comma is the vCard escape. The note is folded by a line break and
    // one space, so the second space belongs to the text: "mattino prima delle 10". The remainder
    // by 97 spreads the people over 97 companies.
    out += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Persona " + id + " Rossi\r\nN:Rossi;Persona " + id +
           ";;;\r\nORG:Azienda " + std::to_string(i % 97) + ";Vendite\r\nTEL;TYPE=CELL:+39 3" +
           digits(rng, 2) + " " + digits(rng, 7) + "\r\nTEL;TYPE=WORK,VOICE:0" + digits(rng, 1) +
           " " + digits(rng, 4) + " " + digits(rng, 4) + "\r\nTEL;TYPE=WORK,FAX:06 " +
           digits(rng, 8) + "\r\nEMAIL;TYPE=INTERNET:persona" + id +
           "@example.it\r\nNOTE:Cliente dal 2019\\, contattare al mattino\r\n  prima delle 10\r\n"
           "END:VCARD\r\n";
  }
  return out;
}

std::string csv_file(std::mt19937& rng, int n) {
  std::string out =
      "Nome;Cognome;Società;Telefono ufficio;Cellulare;Fax ufficio;Indirizzo posta "
      "elettronica;Note\r\n";
  for (int i = 0; i < n; ++i) {
    const std::string id = std::to_string(i);
    // The columns follow the header's order. The note contains a semicolon, the separator itself,
    // so it has to be quoted to stay one field.
    out += "Persona " + id + ";Rossi;Azienda " + std::to_string(i % 97) + ";0" + digits(rng, 1) +
           " " + digits(rng, 4) + " " + digits(rng, 4) + ";+39 3" + digits(rng, 2) + " " +
           digits(rng, 7) + ";06 " + digits(rng, 8) + ";persona" + id +
           "@example.it;\"Cliente dal 2019; mattino\"\r\n";
  }
  return out;
}

}  // namespace

int main() {
  // A fixed seed, so runs of the same build measure the same data.
  std::mt19937 rng(42);
  test_support::TempDir dir;

  // 10,000 contacts, two numbers each, written the ways people write them.
  std::vector<contacts::Contact> book;
  for (int i = 0; i < 10000; ++i) {
    contacts::Contact c;
    c.id = contacts::new_id();
    c.name = "Contatto " + std::to_string(i);
    c.company = "Azienda " + std::to_string(i % 97);
    c.phones.push_back({"Cellulare", "+39 3" + digits(rng, 2) + " " + digits(rng, 7)});
    // Written with brackets and a hyphen, unlike the mobile number, so that a match has to look
    // past the punctuation.
    c.phones.push_back(
        {"Ufficio", "(0" + digits(rng, 1) + ") " + digits(rng, 4) + "-" + digits(rng, 4)});
    c.source = "local";
    book.push_back(std::move(c));
  }
  // The book itself is kept beside the store: the plain scan further down runs over it.
  auto store = contacts::ContactStore(dir.path() / "contacts.json", book);
  // The last phone of the last contact is the worst case for a scan from the front.
  const std::string last = book.back().phones.back().number;
  std::string last_digits;
  for (char ch : last)
    if (ch >= '0' && ch <= '9') last_digits.push_back(ch);
  const std::string caller = "sip:+39" + last_digits + "@pbx.example.it";
  const std::string stranger = "sip:+41441234567@pbx.example.it";

  const contacts::Contact* found = nullptr;
  const double index_hit = median_us(1001, [&] { found = store.find_by_number(caller); });
  // A lookup that found nothing would still give a fine timing, so the result is checked. It has
  // to happen here, before the next measurement overwrites the pointer.
  if (found != &store.contacts().back()) std::fprintf(stderr, "the last contact did not match\n");
  const double index_miss = median_us(1001, [&] { found = store.find_by_number(stranger); });
  // Far fewer runs than for the index, since each one walks the whole book.
  const double scan_hit = median_us(51, [&] { found = contacts::find_by_number(book, caller); });

  // A full history and its screen: every record against the whole book.
  history::History h = history::History::load(dir.path());
  // Every fourth record, from i = 0 to 496, takes contact i * 20. The highest is 9920, within the
  // 10,000, and that makes 125 known callers.
  for (int i = 0; i < 500; ++i) {
    history::CallRecord r;
    r.id = contacts::new_id() + "@127.0.0.1";
    r.direction = i % 2 ? "incoming" : "outgoing";
    // Every fourth call is from someone in the book.
    r.peer_uri = i % 4 ? "sip:+39" + digits(rng, 10) + "@pbx.example.it"
                       : "sip:" + book[static_cast<std::size_t>(i) * 20].phones[0].number +
                             "@pbx.example.it";
    r.peer_name = "Contatto " + std::to_string(i);
    // Counted down from the first record, so the list runs from newest to oldest in steps of ten
    // minutes.
    r.started_at = 1700000000 + static_cast<std::uint64_t>(500 - i) * 600;
    r.answered = i % 3 != 0;
    r.duration_secs = r.answered ? 30 + i : 0;
    r.end_reason = "200 OK";
    r.account = "sip:100@pbx.example.it";
    h.records.push_back(std::move(r));
  }
  std::size_t named = 0;
  // The counter starts again in each run, so afterwards it holds the last run's count and not the
  // sum of all 51.
  const double view = median_us(51, [&] {
    named = 0;
    for (const auto& v : history::build_view(store, h.records, {}))
      if (v.contact) ++named;
  });
  // 500 / 4 = 125. Another number means that the matching went wrong and the timing above
  // describes different work.
  if (named != 125) std::fprintf(stderr, "the view named %zu callers\n", named);

  // The data files.
  const double book_save = median_us(11, [&] { (void)store.persist(); });
  // What of the save is the disk's: the same bytes through the atomic replace alone.
  const std::string book_bytes = *fsutil::read_file(store.path);
  const double book_replace =
      median_us(11, [&] { (void)fsutil::replace_file(store.path, book_bytes); });
  // Reads the contacts.json that the saves above left in the directory, so it has to come after
  // them.
  const double book_load = median_us(11, [&] { (void)contacts::ContactStore::load(dir.path()); });
  const double hist_save = median_us(21, [&] { (void)h.persist(); });
  std::size_t loaded = 0;
  // The count is kept to show that the load really read the 500 records and did not time an empty
  // history.
  const double hist_load =
      median_us(21, [&] { loaded = history::History::load(dir.path()).records.size(); });
  if (loaded != 500) std::fprintf(stderr, "loaded %zu records\n", loaded);

  // Importing 10,000 contacts: the file read and parsed, then merged into an empty book and
  // written; then the same file again, every contact a duplicate of a stored one.
  struct Import {
    double read_us, merge_us, again_us;
  };
  // The timings and the checks of one format. The parsed contacts are kept from the last read run
  // and feed both merges.
  auto import = [&](const std::string& name, const std::string& bytes) {
    const auto path = dir.path() / name;
    (void)fsutil::replace_file(path, bytes);
    Import out{};
    std::vector<contacts::Contact> read;
    // The file is read anew in every run, so its reading is part of the figure. The result is used
    // unchecked: the bytes must be an address book the reader accepts.
    out.read_us = median_us(
        5, [&] { read = std::move(*contacts::read_address_book(*fsutil::read_file(path))); });
    if (read.size() != 10000)
      std::fprintf(stderr, "%s gave %zu contacts\n", name.c_str(), read.size());
    contacts::ContactStore target;
    std::size_t added = 0, skipped = 0;
    out.merge_us = median_us(5, [&] {
      // Each run starts with an empty store; otherwise the second one would meet only duplicates
      // and the median would measure skipping.
      target = contacts::ContactStore(dir.path() / "imported.json", {});
      added = target.import(read)->added;
    });
    // The target still holds the last merge, so all 10,000 contacts are found again. Nothing is
    // added, which leaves each run the same work.
    out.again_us = median_us(5, [&] { skipped = target.import(read)->skipped; });
    if (added != 10000 || skipped != 10000)
      std::fprintf(stderr, "%s: added %zu, skipped %zu\n", name.c_str(), added, skipped);
    return out;
  };
  const Import vcf = import("rubrica.vcf", vcard_file(rng, 10000));
  const Import csv = import("rubrica.csv", csv_file(rng, 10000));
  // One card with a photo of 1 MiB in Base64, folded at 75 columns as phones export it.
  std::string photo = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Foto Rossi\r\nPHOTO;ENCODING=b;TYPE=JPEG:";
  // 1,048,576 characters of Base64, which decode to 786,432 bytes.
  const std::string picture(1 << 20, 'A');
  // 74 characters and the leading space of a folded line make 75 columns. The first piece follows
  // the property's name without a break; the last of the 14,170 pieces has only 70 characters.
  for (std::size_t at = 0; at < picture.size(); at += 74)
    photo += (at ? "\r\n " : "") + picture.substr(at, 74);
  photo += "\r\nTEL:06 1234 5678\r\nEND:VCARD\r\n";
  std::size_t cards = 0;
  const double photo_us = median_us(5, [&] {
    auto read = contacts::read_address_book(photo);
    // A failed read counts as 0 cards and so shows up in the check below.
    cards = read ? read->size() : 0;
  });
  if (cards != 1) std::fprintf(stderr, "the photo card gave %zu contacts\n", cards);

  std::printf("caller lookup, 10000 contacts x 2 phones (median)\n");
  // A line carries either a goal, judged as met or missed, or an anchor, which names the figure to
  // compare it with.
  line("the book's number index, match at the end", index_hit, "us", goal_us(10, index_hit));
  line("the book's number index, no match", index_miss, "us", goal_us(10, index_miss));
  line("plain scan of every phone, match at the end", scan_hit, "us",
       "anchor: what the index replaces");
  std::printf("history view, 500 records x 10000 contacts (median)\n");
  line("build_view", view, "us", goal_us(2000, view));
  std::printf("contacts.json, 10000 contacts (median)\n");
  line("save (atomic replace, fsync of file and folder)", book_save, "us",
       goal_us(25000, book_save));
  line("  of which the replace alone (write, both fsyncs)", book_replace, "us",
       "anchor: the save above");
  line("load", book_load, "us", goal_us(25000, book_load));
  std::printf("history.json, 500 records (median)\n");
  line("save (atomic replace, fsync of file and folder)", hist_save, "us",
       "anchor: contacts.json save");
  line("load", hist_load, "us", "anchor: contacts.json load");
  std::printf("import of 10000 contacts (median)\n");
  for (const auto& [what, r] : {std::pair{"vCard 3.0", vcf}, std::pair{"CSV, semicolons", csv}}) {
    std::printf("  %s\n", what);
    // The timings are in microseconds; dividing by 1000 gives the milliseconds printed.
    line("  file read, decoded and parsed", r.read_us / 1000, "ms", "anchor: contacts.json load");
    line("  merged into an empty book and written", r.merge_us / 1000, "ms",
         "anchor: contacts.json save");
    line("  the same again, every contact already present", r.again_us / 1000, "ms",
         "anchor: the merge above");
  }
  std::printf("a vCard with a 1 MiB photo, folded (median)\n");
  line("file decoded and parsed", photo_us / 1000, "ms", "anchor: the vCard import above");
  // Missed goals and failed checks show only in the output; the exit code stays 0.
  return 0;
}
