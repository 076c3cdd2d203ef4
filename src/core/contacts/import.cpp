// Contact import: an address-book file's bytes to text, the choice of reader, the contacts read.
#include "core/contacts/import.hpp"

#include "core/base/text.hpp"
#include "core/contacts/csv_contacts.hpp"
#include "core/contacts/unicode_case.hpp"
#include "core/contacts/vcard.hpp"

namespace contacts {

namespace {
// Decodes the bytes of an address-book file, looks at the start of the text to choose the vCard or
// the CSV reader, and hands back the contacts found. Text that does not begin as a vCard is
// treated as CSV, so an unrelated file ends in a CSV error or in no contacts.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kBeginVcard = "BEGIN:VCARD";
}  // namespace

std::string decode_text(std::string_view bytes) {
  if (bytes.starts_with(kUtf8Bom)) bytes.remove_prefix(kUtf8Bom.size());
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  if (bytes.starts_with(kUtf8Bom)) return text::to_valid_utf8(bytes.substr(kUtf8Bom.size()));
  // FF and FE never occur in valid UTF-8, so text with a UTF-16 mark cannot have been accepted by
  // the check above.
  if (bytes.starts_with("\xFF\xFE")) return text::from_utf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return text::from_utf16(bytes.substr(2), true);
  return text::from_windows1252(bytes);
}

bool is_vcard(std::string_view text) {
  // Every character maps to at least one, so the first 11 decide.
  const std::string head =
      unicode_upper(text::take_chars(text::trim_start(text), kBeginVcard.size()));
  return head.starts_with(kBeginVcard);
}

std::expected<std::vector<Contact>, ContactError> read_address_book(std::string_view bytes) {
  const std::string text = decode_text(bytes);
  std::vector<Contact> found;
  if (is_vcard(text)) {
    found = parse_vcard(text);
  } else {
    auto rows = parse_csv(text);
    if (!rows) return std::unexpected(rows.error());
    found = std::move(*rows);
  }
  // An empty result becomes an error here, so a caller that gets a list has at least one contact.
  if (found.empty()) return std::unexpected(ContactError::message(std::string(kNoContactsFound)));
  return found;
}

}  // namespace contacts
