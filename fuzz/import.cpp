// The contact import: a file's bytes become valid UTF-8 as their byte-order mark says (else
// as Windows-1252), agreeing with ICU and iconv; the reader is the one the text's beginning
// names; and an import into the address book counts every contact once, finds the duplicates a
// plain scan finds, and reloads as it was saved.
#include "core/contacts/import.hpp"

#include <iconv.h>
#include <unicode/ustring.h>

#include <algorithm>

#include "core/base/text.hpp"
#include "core/contacts/csv_contacts.hpp"
#include "core/contacts/unicode_case.hpp"
#include "core/contacts/vcard.hpp"
#include "fuzz.hpp"
#include "imported.hpp"

namespace {

using contacts::Contact;

fuzz::Scratch scratch;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Well-formed UTF-8 by ICU's strict reading.
bool icu_valid(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = 0;
  u_strFromUTF8(nullptr, 0, &len, s.data(), static_cast<int32_t>(s.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

// ICU's reading with U+FFFD for what is malformed, back in UTF-8.
std::string icu_substituted(std::string_view s) {
  std::u16string wide(s.size() + 1, u'\0');
  int32_t len = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &len, s.data(),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  FUZZ_CHECK(U_SUCCESS(status));
  std::string out(static_cast<std::size_t>(len) * 3 + 1, '\0');
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, wide.data(), len, &status);
  FUZZ_CHECK(U_SUCCESS(status));
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

std::string without_replacements(std::string s) {
  for (std::size_t at; (at = s.find(kReplacement)) != std::string::npos;)
    s.erase(at, kReplacement.size());
  return s;
}

// glibc's conversion to UTF-8, or none when it refuses a byte.
std::optional<std::string> iconv_utf8(std::string_view bytes, const char* from) {
  iconv_t cd = iconv_open("UTF-8", from);
  FUZZ_CHECK(cd != reinterpret_cast<iconv_t>(-1));
  std::string in(bytes), out(bytes.size() * 4 + 4, '\0');
  char* src = in.data();
  char* dst = out.data();
  std::size_t left = in.size(), room = out.size();
  const std::size_t r = iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1) || left != 0) return std::nullopt;
  out.resize(out.size() - room);
  return out;
}

std::string utf16(std::string_view text, bool big_endian) {
  std::string out;
  auto unit = [&](char32_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = text::next_code_point(text, pos);
    if (c < 0x10000) {
      unit(c);
    } else {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

void check_decoding(std::string_view bytes, const std::string& text) {
  FUZZ_CHECK(icu_valid(text));
  FUZZ_CHECK(text::is_valid_utf8(text) == icu_valid(text));
  std::string_view body = bytes;
  if (body.starts_with(kBom)) body.remove_prefix(kBom.size());
  FUZZ_CHECK(text::is_valid_utf8(body) == icu_valid(body));
  FUZZ_CHECK(text::is_valid_utf8(bytes) == icu_valid(bytes));
  FUZZ_CHECK(icu_valid(text::to_valid_utf8(bytes)));
  if (icu_valid(bytes)) FUZZ_CHECK(text::to_valid_utf8(bytes) == bytes);
  // Only malformed bytes are replaced: what is left matches ICU's reading of the same bytes.
  FUZZ_CHECK(without_replacements(text::to_valid_utf8(bytes)) ==
             without_replacements(icu_substituted(bytes)));

  if (icu_valid(body)) {
    FUZZ_CHECK(text == body);
  } else if (body.starts_with(kBom)) {
    FUZZ_CHECK(without_replacements(text) ==
               without_replacements(icu_substituted(body.substr(kBom.size()))));
  } else if (body.starts_with("\xFF\xFE") || body.starts_with("\xFE\xFF")) {
    const bool big = body[0] == '\xFE';
    if (auto want = iconv_utf8(body.substr(2), big ? "UTF-16BE" : "UTF-16LE")) {
      FUZZ_CHECK(text == *want);
    }
  } else {
    FUZZ_CHECK(text::char_count(text) == body.size());  // one character per byte
    const bool undefined =
        body.find_first_of(std::string_view("\x81\x8D\x8F\x90\x9D")) != std::string_view::npos;
    if (!undefined) {
      auto want = iconv_utf8(body, "CP1252");
      FUZZ_CHECK(want && text == *want);
    }
  }
  // A text in UTF-16 with its mark reads as the same text, in either byte order.
  FUZZ_CHECK(contacts::decode_text("\xFF\xFE" + utf16(text, false)) == text);
  FUZZ_CHECK(contacts::decode_text("\xFE\xFF" + utf16(text, true)) == text);
  // Once decoded, a text decodes as itself (a leading mark aside).
  if (!text.starts_with(kBom)) FUZZ_CHECK(contacts::decode_text(text) == text);
}

// The import's duplicate rule as a plain scan over the whole book.
bool has_partner(const std::vector<Contact>& book, const Contact& c) {
  const std::string name = contacts::unicode_lower(c.name);
  return std::any_of(book.begin(), book.end(), [&](const Contact& s) {
    if (contacts::unicode_lower(s.name) != name) return false;
    return std::all_of(c.phones.begin(), c.phones.end(), [&](const contacts::Phone& p) {
      return std::any_of(s.phones.begin(), s.phones.end(), [&](const contacts::Phone& q) {
        return contacts::same_number(p.number, q.number);
      });
    });
  });
}

// Imports `found` and compares with the plain scan: counts, order, ids, and the file.
void check_import(contacts::ContactStore& store, const std::vector<Contact>& found) {
  std::vector<Contact> want = store.contacts();
  contacts::ImportCounts counts_want;
  for (const Contact& c : found) {
    auto cleaned = contacts::ContactStore::clean(c);
    if (!cleaned || has_partner(want, *cleaned)) {
      ++counts_want.skipped;
      continue;
    }
    cleaned->source = "import";
    want.push_back(std::move(*cleaned));
    ++counts_want.added;
  }
  const std::size_t before = store.contacts().size();
  auto counts = store.import(found);
  FUZZ_CHECK(counts);
  FUZZ_CHECK(*counts == counts_want);
  FUZZ_CHECK(counts->added + counts->skipped == found.size());
  const auto& got = store.contacts();
  FUZZ_CHECK(got.size() == want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    Contact same = got[i];
    if (i >= before) {
      FUZZ_CHECK(same.id.size() == 16);
      FUZZ_CHECK(std::all_of(same.id.begin(), same.id.end(), [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
      }));
      same.id.clear();
    }
    FUZZ_CHECK(same == want[i]);
  }
  auto reloaded = contacts::ContactStore::load(store.path.parent_path());
  FUZZ_CHECK(reloaded.contacts() == got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::string text = contacts::decode_text(bytes);
  check_decoding(bytes, text);

  // The reader: vCard when the text, past its white space and in upper case, begins so.
  const bool vcard = contacts::unicode_upper(text::trim_start(text)).starts_with("BEGIN:VCARD");
  FUZZ_CHECK(contacts::is_vcard(text) == vcard);
  std::vector<Contact> want;
  std::optional<std::string> failure;
  if (vcard) {
    want = contacts::parse_vcard(text);
  } else if (auto rows = contacts::parse_csv(text)) {
    want = std::move(*rows);
  } else {
    failure = rows.error().display();
    FUZZ_CHECK(failure->starts_with("file CSV non leggibile: "));
  }
  if (!failure && want.empty()) failure = std::string(contacts::kNoContactsFound);
  auto found = contacts::read_address_book(bytes);
  if (failure) {
    FUZZ_CHECK(!found && found.error().display() == *failure);
    return 0;
  }
  FUZZ_CHECK(found && *found == want);
  for (const Contact& c : *found) fuzz::check_read_contact(c);

  // Twice into one book: the second time the first one's contacts are partners too.
  contacts::ContactStore store(scratch.fresh() / "contacts.json", {});
  check_import(store, *found);
  check_import(store, *found);
  return 0;
}
