// The CSV reader of the import: a table with a header row (Italian or English names) to contacts.
#include "core/contacts/csv_contacts.hpp"

#include "core/base/csv.hpp"
#include "core/base/text.hpp"
#include "core/contacts/unicode_case.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace contacts {

namespace {

// Turns CSV text into contacts in two stages: the header row is matched to fields and phone
// columns, then each later row is read through the positions found. The enum values index both
// kHeaders and those positions, so the order here and in the table must agree. Names, company,
// e-mail and notes need an exact header, while phone headers are mostly recognised by words inside
// them. That broad match is narrowed cell by cell with looks_like_phone, which drops other text.
enum Column { kFullName, kFirstName, kMiddleName, kLastName, kCompany, kEmail, kNotes, kColumns };

// The header texts of each column, as compared (trimmed, lower case).
const std::array<std::initializer_list<std::string_view>, kColumns> kHeaders = {{
    {"name", "contatto", "full name", "display name", "nome completo", "nome visualizzato"},
    {"nome", "first name", "given name"},
    {"secondo nome", "middle name"},
    {"cognome", "surname", "last name", "family name"},
    {"ditta", "company", "societa", "azienda", "società", "organization", "ragione sociale",
     "organizzazione"},
    {"email", "e-mail", "email address", "e-mail address", "indirizzo e-mail", "posta elettronica",
     "indirizzo posta elettronica", "email principale", "e-mail 1 - value"},
    {"note", "nota", "notes"},
}};

bool contains_any(std::string_view h, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return h.find(w) != std::string_view::npos; });
}

// The words of a header: its runs of letters and digits.
std::vector<std::string_view> words(std::string_view h) {
  // In "tel. casa" the dot closes "tel", the space closes nothing because `start` already stands
  // on it, and "casa" is added after the loop. Reading whole code points keeps accented letters
  // inside their word. The views point into `h`.
  std::vector<std::string_view> out;
  std::size_t start = 0, at = 0;
  while (at < h.size()) {
    const std::size_t before = at;
    const auto c = static_cast<UChar32>(text::next_code_point(h, at));
    if (u_isalnum(c)) continue;
    if (before > start) out.push_back(h.substr(start, before - start));
    start = at;
  }
  if (at > start) out.push_back(h.substr(start));
  return out;
}

// Mail programs export postal codes under the same words as phones ("Business Postal Code",
// "CAP abitazione"), and a code has the digits of a number.
bool names_postal_code(std::string_view h) {
  // Whole words are compared, so "recapito" is not taken for "cap".
  const auto w = words(h);
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i] == "postal" || w[i] == "zip" || w[i] == "cap") return true;
    if (w[i] == "codice" && i + 1 < w.size() && w[i + 1] == "postale") return true;
  }
  return false;
}

// The label of a phone column, or none; the first rule that applies decides.
std::optional<std::string> phone_label(std::string_view h) {
  // The order settles headers that fit several rules: "business fax" is refused before the office
  // rule sees it, and "home mobile" becomes Cellulare, not Casa.
  if (names_postal_code(h)) return std::nullopt;
  if (contains_any(h, {"fax", "pager", "cercapersone"})) return std::nullopt;
  if (contains_any(h, {"telex", "tty", "isdn"})) return std::nullopt;
  if (contains_any(h, {"mobile", "cell"})) return "Cellulare";
  if (contains_any(h, {"home", "abitazione", "casa"})) return "Casa";
  if (contains_any(h, {"company main", "principale", "centralino"})) return "Centralino";
  if (contains_any(h, {"business", "ufficio", "lavoro", "work"})) return "Ufficio";
  // "tel" and "numero" must be the whole header; as substrings they would also accept "hotel" or
  // "numero civico".
  if (contains_any(h, {"phone", "telefono"}) || h == "tel" || h == "numero" ||
      h.starts_with("tel."))
    return "Telefono";
  return std::nullopt;
}

constexpr std::string_view kJoin = " ::: ";

struct PhoneColumn {
  std::size_t at;
  std::string label;
};

}  // namespace

char csv_separator(std::string_view text) {
  // Without a line break find() gives npos, and the whole text counts as the first line.
  const std::string_view first = text.substr(0, text.find('\n'));
  const auto count = [&](char c) { return std::count(first.begin(), first.end(), c); };
  char best = ';';
  for (char c : {',', '\t'})
    if (count(c) >= count(best)) best = c;
  return best;
}

std::expected<std::vector<Contact>, ContactError> parse_csv(std::string_view text) {
  auto records = csv::read(text, csv_separator(text));
  if (!records) return std::unexpected(ContactError::csv(records.error().display()));
  std::vector<Contact> out;
  if (records->empty()) return out;

  const csv::Record& header = records->front();
  std::array<std::optional<std::size_t>, kColumns> columns;
  std::vector<PhoneColumn> phones;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string h = unicode_lower(text::trim(header[i]));
    for (std::size_t col = 0; col < kColumns; ++col) {
      const auto& names = kHeaders[col];
      // The first matching column wins for a field, while all phone columns are kept. One column
      // can be both: "email principale" also fits the "principale" phone rule, but an e-mail
      // address fails the phone test because of its '@'.
      if (!columns[col] && std::find(names.begin(), names.end(), h) != names.end())
        columns[col] = i;
    }
    if (auto label = phone_label(h)) phones.push_back({i, std::move(*label)});
  }

  for (std::size_t r = 1; r < records->size(); ++r) {
    const csv::Record& row = (*records)[r];
    const auto cell = [&](std::optional<std::size_t> at) -> std::string {
      // A row may be shorter than the header; its missing cells read as empty.
      if (!at || *at >= row.size()) return {};
      return std::string(text::trim(row[*at]));
    };
    Contact c;
    c.name = cell(columns[kFullName]);
    // The parts count only when there is no full name. Empty ones are passed over, so "A", "" and
    // "B" give "A B" with a single space.
    if (c.name.empty()) {
      for (Column part : {kFirstName, kMiddleName, kLastName}) {
        const std::string piece = cell(columns[part]);
        if (piece.empty()) continue;
        if (!c.name.empty()) c.name.push_back(' ');
        c.name += piece;
      }
    }
    for (const PhoneColumn& p : phones) {
      // Online address books put all the numbers of one kind in one cell, joined by " ::: ".
      const std::string whole = cell(p.at);
      std::string_view rest = whole;
      while (true) {
        const auto join = rest.find(kJoin);
        // For the last or only number `join` is npos, and substr takes all that remains.
        const std::string_view number = text::trim(rest.substr(0, join));
        if (looks_like_phone(number)) c.phones.push_back({p.label, std::string(number)});
        if (join == std::string_view::npos) break;
        rest.remove_prefix(join + kJoin.size());
      }
    }
    c.company = cell(columns[kCompany]);
    // A company is enough, since ContactStore::clean makes it the name; a row with only phones or
    // an e-mail is dropped.
    if (c.name.empty() && c.company.empty()) continue;
    c.email = cell(columns[kEmail]);
    c.notes = cell(columns[kNotes]);
    c.source = "import";
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace contacts
