// The vCard reader of the import: cards (2.1 with quoted-printable, 3.0, 4.0) to contacts.
#pragma once

#include "core/contacts/contacts.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace contacts {

// The cards of a decoded vCard text that have a name or an organisation, in file order, each
// with an empty id and the source "import"; phones labelled "Cellulare", "Casa", "Ufficio" or
// "Telefono", fax and pager numbers left out. Never fails: what it does not know it skips.
std::vector<Contact> parse_vcard(std::string_view text);

// Undoes the escapes of a text value, one step after another over the whole text: \n and \N
// to a line feed, \, to a comma, \; to a semicolon, \\ to one backslash.
std::string vcard_unescape(std::string_view s);

}  // namespace contacts
