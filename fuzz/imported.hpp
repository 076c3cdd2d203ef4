// What the address-book readers hand the import, checked alike by the import's targets.
#pragma once

#include <string_view>

#include "core/base/text.hpp"
#include "core/contacts/contacts.hpp"
#include "fuzz.hpp"

namespace fuzz {

inline bool is_import_label(std::string_view label) {
  for (std::string_view l : {"Cellulare", "Casa", "Centralino", "Ufficio", "Telefono"})
    if (label == l) return true;
  return false;
}

// A contact as a reader gives it: no id, the source "import", a name or a company, only valid
// UTF-8 (it reaches the page and contacts.json), and phones that look like numbers, each under
// a label the import knows.
inline void check_read_contact(const contacts::Contact& c) {
  FUZZ_CHECK(c.id.empty() && c.source == "import");
  FUZZ_CHECK(!c.name.empty() || !c.company.empty());
  for (std::string_view t : {std::string_view(c.name), std::string_view(c.company),
                             std::string_view(c.email), std::string_view(c.notes)})
    FUZZ_CHECK(text::is_valid_utf8(t));
  for (const auto& p : c.phones) {
    FUZZ_CHECK(is_import_label(p.label));
    FUZZ_CHECK(contacts::looks_like_phone(p.number));
  }
}

}  // namespace fuzz
