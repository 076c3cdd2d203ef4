// The PBX extension directory of a portal configuration as address-book entries.
#include "core/accounts/provisioning.hpp"
#include "core/base/text.hpp"
#include "core/contacts/contacts.hpp"

namespace provisioning {

// Turns each configured extension into one contact, in configuration order, trimming number, name
// and department. An extension with a blank number still gets an entry.
std::vector<contacts::Contact> ProvConfig::contacts() const {
  std::vector<contacts::Contact> out;
  out.reserve(extensions.size());
  for (const Extension& e : extensions) {
    contacts::Contact c;
    const std::string number(text::trim(e.number));
    c.name = std::string(text::trim(e.name));
    // With a blank name, the trimmed number identifies the entry: " 201 " gives "Interno 201".
    if (c.name.empty()) c.name = "Interno " + number;
    c.company = std::string(text::trim(e.department));
    c.phones.push_back({std::string(contacts::kInternalLabel), number});
    c.source = "pbx";
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace provisioning
