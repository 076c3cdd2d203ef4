// Contact import: an address-book file's bytes to text, the choice of reader, the contacts read.
#pragma once

#include "core/contacts/contacts.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace contacts {

inline constexpr std::string_view kNoContactsFound = "Nessun contatto riconosciuto nel file";

// UTF-8 without its byte-order mark; else, by byte-order mark, UTF-8 or UTF-16 LE or BE with
// malformed sequences as U+FFFD; else Windows-1252. What the file declares plays no part.
std::string decode_text(std::string_view bytes);

// True when the text, past its leading white space and in upper case, begins with BEGIN:VCARD.
bool is_vcard(std::string_view text);

// The contacts of an address-book file: decoded, then read as vCard or as CSV. Fails with the
// CSV reader's error, or with "Nessun contatto riconosciuto nel file" when none was found.
std::expected<std::vector<Contact>, ContactError> read_address_book(std::string_view bytes);

}  // namespace contacts
