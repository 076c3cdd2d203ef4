// The CSV reader and the CSV contact reader: records as a plain character-by-character reading
// of the same rules finds them (an open quote refused on the line it opened), records written
// back quoted read the same, the separator is the first line's most frequent, and each contact
// read, written back as a table of its own, reads the same.
#include "core/base/csv.hpp"

#include <algorithm>

#include "core/base/text.hpp"
#include "core/contacts/csv_contacts.hpp"
#include "core/contacts/import.hpp"
#include "fuzz.hpp"
#include "imported.hpp"

namespace {

using contacts::Contact;

// The records of `text` by the rules alone, one character at a time.
std::expected<std::vector<csv::Record>, std::string> reference(std::string_view text, char sep) {
  enum { kStart, kPlain, kQuoted } state = kStart;
  std::vector<csv::Record> records;
  csv::Record record;
  std::string field;
  bool any = false;  // the line has given something
  std::size_t line = 1, opened = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool crlf = c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    if (state == kQuoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else if (c == '"') {
        state = kPlain;
      } else {
        if (c == '\n' || (c == '\r' && !crlf)) ++line;
        field.push_back(c);
      }
      continue;
    }
    if (state == kStart && c == '"') {
      state = kQuoted;
      opened = line;
      any = true;
    } else if (c == sep) {
      record.push_back(std::exchange(field, {}));
      any = true;
      state = kStart;
    } else if (c == '\r' || c == '\n') {
      if (crlf) ++i;
      ++line;
      if (any) {
        record.push_back(std::exchange(field, {}));
        records.push_back(std::exchange(record, {}));
      }
      any = false;
      state = kStart;
    } else {
      field.push_back(c);
      any = true;
      state = kPlain;
    }
  }
  if (state == kQuoted)
    return std::unexpected("virgolette non chiuse nel campo che inizia alla riga " +
                           std::to_string(opened));
  if (any) {
    record.push_back(std::move(field));
    records.push_back(std::move(record));
  }
  return records;
}

std::string quoted_field(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

std::string written(const std::vector<csv::Record>& records, char sep, std::string_view eol) {
  std::string out;
  for (const auto& r : records) {
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (i) out.push_back(sep);
      out += quoted_field(r[i]);
    }
    out += eol;
  }
  return out;
}

char reference_separator(std::string_view text) {
  const std::string_view first = text.substr(0, text.find('\n'));
  const auto semi = std::count(first.begin(), first.end(), ';');
  const auto comma = std::count(first.begin(), first.end(), ',');
  const auto tab = std::count(first.begin(), first.end(), '\t');
  const auto most = std::max({semi, comma, tab});
  return tab == most ? '\t' : comma == most ? ',' : ';';
}

// One contact as an export of its own: a full-name column, one column per phone with a
// header of its kind, every cell quoted.
std::string table_of(const Contact& c) {
  std::vector<std::string> header{"Nome completo", "Società"}, row{c.name, c.company};
  for (std::size_t i = 0; i < c.phones.size(); ++i) {
    header.push_back(c.phones[i].label + " " + std::to_string(i + 1));
    row.push_back(c.phones[i].number);
  }
  header.insert(header.end(), {"E-mail", "Note"});
  row.insert(row.end(), {c.email, c.notes});
  return written({header, row}, ';', "\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  for (char sep : {',', ';', '\t'}) {
    auto got = csv::read(bytes, sep);
    auto want = reference(bytes, sep);
    FUZZ_CHECK(got.has_value() == want.has_value());
    if (!got) {
      FUZZ_CHECK(got.error().display() == want.error());
      continue;
    }
    FUZZ_CHECK(*got == *want);
    for (std::string_view eol : {"\n", "\r\n", "\r"}) {
      auto again = csv::read(written(*got, sep, eol), sep);
      FUZZ_CHECK(again && *again == *got);
    }
  }

  // The contact reader always gets decoded text.
  const std::string text = contacts::decode_text(bytes);
  const char sep = contacts::csv_separator(text);
  FUZZ_CHECK(sep == reference_separator(text));
  auto records = csv::read(text, sep);
  auto found = contacts::parse_csv(text);
  FUZZ_CHECK(found.has_value() == records.has_value());
  if (!found) {
    FUZZ_CHECK(found.error().display() == "file CSV non leggibile: " + records.error().display());
    return 0;
  }
  FUZZ_CHECK(found->size() < std::max<std::size_t>(records->size(), 1));
  for (const Contact& c : *found) {
    fuzz::check_read_contact(c);
    for (const std::string* s : {&c.name, &c.company, &c.email, &c.notes})
      FUZZ_CHECK(text::trim(*s) == *s);
    for (const auto& p : c.phones) FUZZ_CHECK(text::trim(p.number) == p.number);
    auto again = contacts::parse_csv(table_of(c));
    FUZZ_CHECK(again && again->size() == 1 && again->front() == c);
  }
  return 0;
}
