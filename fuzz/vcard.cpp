// The vCard reader: what it gives is fit for the address book; folding its lines anywhere, or
// ending them with CRLF, changes nothing; and the cards it read, written back (names,
// organisation and note escaped, typed numbers, an e-mail over lines in quoted-printable), read
// the same again.
#include "core/contacts/vcard.hpp"

#include "core/base/text.hpp"
#include "core/contacts/import.hpp"
#include "core/contacts/unicode_case.hpp"
#include "fuzz.hpp"
#include "imported.hpp"

namespace {

using contacts::Contact;

// Every line of `text` folded after every `step` bytes (never at a line's start nor between
// a CR and its LF, where a fold would change the line): unfolding must undo it.
std::string folded(std::string_view text, std::size_t step) {
  std::string out;
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (column > 0 && column % step == 0 && text[i - 1] != '\r') out += "\n ";
    out.push_back(text[i]);
    column = text[i] == '\n' ? 0 : column + 1;
  }
  return out;
}

std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ',' || c == ';') out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
  return out;
}

std::string quoted_printable(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out.push_back('=');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

const char* type_of(std::string_view label) {
  if (label == "Cellulare") return ";TYPE=CELL";
  if (label == "Casa") return ";TYPE=HOME";
  if (label == "Ufficio") return ";TYPE=WORK";
  return "";
}

// The card as a vCard 3.0 writer would put it, or none when the reader's rules cannot carry
// it back: a backslash (the unescaping runs step by step, so \\n is a backslash and a line
// feed), or "QUOTED-PRINTABLE" in a value (a line that also ends in '=' takes in the next).
std::optional<std::string> written(const Contact& c) {
  for (const std::string* s : {&c.name, &c.company, &c.notes, &c.email}) {
    if (s->find('\\') != std::string::npos) return std::nullopt;
    if (contacts::unicode_upper(*s).find("QUOTED-PRINTABLE") != std::string::npos)
      return std::nullopt;
  }
  std::string out = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  if (!c.name.empty()) out += "FN:" + escaped(c.name) + "\r\n";
  if (!c.company.empty()) out += "ORG:" + escaped(c.company) + ";Reparto\r\n";
  for (const auto& p : c.phones)
    out += std::string("TEL") + type_of(p.label) + ":tel:" + p.number + "\r\n";
  if (!c.email.empty()) {
    if (c.email.find_first_of("\r\n") == std::string::npos) {
      out += "EMAIL:" + c.email + "\r\n";
    } else {
      // A mark at the start of decoded bytes is dropped as a file's would be.
      if (c.email.starts_with("\xEF\xBB\xBF")) return std::nullopt;
      // Soft line breaks between the bytes, as 2.1 writers wrap long values.
      std::string qp = quoted_printable(c.email);
      for (std::size_t at = 30; at < qp.size(); at += 33) qp.insert(at, "=\r\n");
      out += "EMAIL;ENCODING=QUOTED-PRINTABLE:" + qp + "\r\n";
    }
  }
  if (!c.notes.empty()) out += "NOTE:" + escaped(c.notes) + "\r\n";
  out += "END:VCARD\r\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  // The reader always gets decoded text.
  const std::string text = contacts::decode_text(fuzz::as_text(data, size));
  const std::vector<Contact> cards = contacts::parse_vcard(text);
  for (const Contact& c : cards) fuzz::check_read_contact(c);

  for (std::size_t step : {1u, 3u, 16u})
    FUZZ_CHECK(contacts::parse_vcard(folded(text, step)) == cards);
  if (text.find('\r') == std::string::npos) {
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    FUZZ_CHECK(contacts::parse_vcard(crlf) == cards);
  }

  std::string book;
  std::vector<Contact> carried;
  for (const Contact& c : cards) {
    auto card = written(c);
    if (!card) continue;
    book += *card;
    carried.push_back(c);
  }
  FUZZ_CHECK(contacts::parse_vcard(book) == carried);

  // Text without a backslash is its own unescaped form.
  if (text.find('\\') == std::string::npos) FUZZ_CHECK(contacts::vcard_unescape(text) == text);
  return 0;
}
