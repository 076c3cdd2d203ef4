// The vCard reader of the import: cards (2.1 with quoted-printable, 3.0, 4.0) to contacts.
#include "core/contacts/vcard.hpp"

#include "core/base/text.hpp"
#include "core/contacts/import.hpp"
#include "core/contacts/unicode_case.hpp"

#include <algorithm>
#include <optional>

namespace contacts {

namespace {

constexpr std::string_view kQuotedPrintable = "QUOTED-PRINTABLE";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
}

bool has_quoted_printable(std::string_view s) {
  // An ASCII line is searched as it is; only other text needs the full case mapping.
  const bool ascii =
      std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return unicode_upper(s).find(kQuotedPrintable) != std::string::npos;
  if (s.size() < kQuotedPrintable.size()) return false;
  for (std::size_t i = 0; i + kQuotedPrintable.size() <= s.size(); ++i)
    if (text::starts_with_ascii_ci(s.substr(i), kQuotedPrintable)) return true;
  return false;
}

// At least the last `n` code points of s, found from its end: a folded line grows piece by
// piece, and counting from its start each time would make a long value (a photo) quadratic.
// A byte that begins no sequence counts for none, so invalid text only gives more.
std::string_view last_chars(std::string_view s, std::size_t n) {
  std::size_t at = s.size();
  while (n > 0 && at > 0)
    if ((static_cast<unsigned char>(s[--at]) & 0xC0) != 0x80) --n;
  return s.substr(at);
}

// One unfolded line, and whether its upper case holds "QUOTED-PRINTABLE" (kept as the line
// grows, so that a long folded value is not mapped again at every piece).
struct Unfolded {
  std::string text;
  bool quoted_printable = false;

  explicit Unfolded(std::string_view line)
      : text(line), quoted_printable(has_quoted_printable(line)) {}
  void append(std::string_view more) {
    // A match across the join needs at most 15 characters before it.
    if (!quoted_printable)
      quoted_printable =
          has_quoted_printable(std::string(last_chars(text, 15)) + std::string(more));
    text.append(more);
  }
};

std::vector<Unfolded> unfold(std::string_view text) {
  std::vector<Unfolded> out;
  auto take = [&](std::string_view line) {
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (out.empty()) out.emplace_back(line);
      else out.back().append(line.substr(1));
      return;
    }
    // A quoted-printable soft line break: the value goes on on this line.
    if (!out.empty() && out.back().quoted_printable && out.back().text.ends_with('=')) {
      out.back().text.pop_back();
      out.back().append(line);
      return;
    }
    out.emplace_back(line);
  };
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      if (start < text.size()) take(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    take(line);
    start = lf + 1;
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string decode_quoted_printable(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '=' && i + 2 < raw.size()) {
      const int hi = hex_value(raw[i + 1]), lo = hex_value(raw[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(raw[i]);
  }
  // The charset the line names plays no part: the bytes are read as any file's are.
  return decode_text(bytes);
}

struct ContentLine {
  std::string name;                 // upper case, without its group
  std::vector<std::string> params;  // upper case, in order
  std::string value;
};

std::optional<ContentLine> content_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view key = line.substr(0, colon);
  const std::string_view raw = line.substr(colon + 1);
  ContentLine out;
  std::size_t start = 0;
  bool first = true;
  bool quoted_printable = false;
  for (;;) {
    const std::size_t semi = key.find(';', start);
    const std::string_view piece =
        key.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    std::string upper = unicode_upper(piece);
    if (first) {
      if (const std::size_t dot = upper.rfind('.'); dot != std::string::npos)
        upper.erase(0, dot + 1);
      out.name = std::move(upper);
      first = false;
    } else {
      if (upper.find(kQuotedPrintable) != std::string::npos) quoted_printable = true;
      out.params.push_back(std::move(upper));
    }
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  out.value = quoted_printable ? decode_quoted_printable(raw) : std::string(raw);
  return out;
}

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// The name of a card without FN: prefixes, given, additional and family names of N.
std::string name_from_n(std::string_view n) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t semi = n.find(';', start);
    if (semi == std::string_view::npos) {
      pieces.push_back(n.substr(start));
      break;
    }
    pieces.push_back(n.substr(start, semi - start));
    start = semi + 1;
  }
  std::string name;
  for (const std::size_t at : {3u, 1u, 2u, 0u}) {
    if (at >= pieces.size()) continue;
    const std::string part = vcard_unescape(text::trim(pieces[at]));
    if (part.empty()) continue;
    if (!name.empty()) name.push_back(' ');
    name += part;
  }
  return name;
}

std::optional<Phone> tel(const ContentLine& l) {
  std::string types;
  for (std::size_t i = 0; i < l.params.size(); ++i) {
    if (i) types.push_back(';');
    types += l.params[i];
  }
  if (types.find("FAX") != std::string::npos || types.find("PAGER") != std::string::npos)
    return std::nullopt;
  std::string label = "Telefono";
  if (types.find("CELL") != std::string::npos) label = "Cellulare";
  else if (types.find("HOME") != std::string::npos) label = "Casa";
  else if (types.find("WORK") != std::string::npos) label = "Ufficio";
  std::string_view number = text::trim(l.value);
  while (number.starts_with("tel:")) number.remove_prefix(4);
  if (!looks_like_phone(number)) return std::nullopt;
  return Phone{std::move(label), std::string(number)};
}

bool is_vcard_word(std::string_view value) { return text::iequals_ascii(value, "VCARD"); }

}  // namespace

std::string vcard_unescape(std::string_view s) {
  std::string out(s);
  replace_all(out, "\\n", "\n");
  replace_all(out, "\\N", "\n");
  replace_all(out, "\\,", ",");
  replace_all(out, "\\;", ";");
  replace_all(out, "\\\\", "\\");
  return out;
}

std::vector<Contact> parse_vcard(std::string_view text) {
  std::vector<Contact> cards;
  std::optional<Contact> card;
  std::string n_text;
  for (const Unfolded& u : unfold(text)) {
    auto l = content_line(u.text);
    if (!l) continue;
    if (l->name == "BEGIN" && is_vcard_word(l->value)) {
      card = Contact{};
      card->source = "import";
      n_text.clear();
      continue;
    }
    if (l->name == "END" && is_vcard_word(l->value)) {
      if (!card) continue;
      if (card->name.empty()) card->name = name_from_n(n_text);
      if (!card->name.empty() || !card->company.empty()) cards.push_back(std::move(*card));
      card.reset();
      continue;
    }
    if (!card) continue;
    if (l->name == "FN") {
      card->name = vcard_unescape(trimmed(l->value));
    } else if (l->name == "N") {
      n_text = std::move(l->value);
    } else if (l->name == "ORG") {
      const std::string_view v = l->value;
      card->company = vcard_unescape(trimmed(v.substr(0, v.find(';'))));
    } else if (l->name == "TEL") {
      if (auto phone = tel(*l)) card->phones.push_back(std::move(*phone));
    } else if (l->name == "EMAIL") {
      if (card->email.empty()) card->email = trimmed(l->value);
    } else if (l->name == "NOTE") {
      card->notes = vcard_unescape(trimmed(l->value));
    }
  }
  return cards;
}

}  // namespace contacts
