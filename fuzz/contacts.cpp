// The address book: its reader reads back what its writer wrote, cleaning keeps a name, and
// contacts.json loads, saves and reloads, a file that does not read kept aside.
#include "core/contacts/contacts.hpp"
#include "core/base/text.hpp"

#include "fuzz.hpp"

namespace {
// Shared by every input in the process: fresh() must empty it first, or a copy kept aside for an
// earlier input would upset the count of such files.
fuzz::Scratch scratch;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  std::optional<std::vector<contacts::Contact>> read;
  if (auto node = json::parse(bytes)) {
    if (auto one = contacts::read_contact(*node)) {
      // Compared with the contact read, not with the input bytes, so spacing or key order in the
      // input cannot break the property.
      auto again = json::read_text<contacts::Contact>(json::dump(contacts::to_json(*one)),
                                                      contacts::read_contact);
      FUZZ_CHECK(again && *again == *one);
    }
    // Stays empty when the bytes are not JSON or not a readable list; the file stage below takes
    // that as "unreadable".
    if (auto list = contacts::read_contacts(*node)) read = std::move(*list);
  }
  if (read) {
    auto again = json::read_text<std::vector<contacts::Contact>>(
        json::dump(contacts::to_json(*read)), contacts::read_contacts);
    FUZZ_CHECK(again && *again == *read);
    for (const auto& c : *read) {
      auto cleaned = contacts::ContactStore::clean(c);
      if (!cleaned) continue;
      FUZZ_CHECK(!cleaned->name.empty() && text::trim(cleaned->name) == cleaned->name);
      for (const auto& p : cleaned->phones) FUZZ_CHECK(text::trim(p.number) == p.number);
      (void)contacts::find_by_number(*read, c.phones.empty() ? c.name : c.phones[0].number);
    }
  }
  // For the bytes "{", `read` is empty: the store must load no contacts, and the first save must
  // leave exactly one copy aside, the second none more.
  fuzz::data_file_stage(
      scratch.fresh(), "contacts.json", bytes, read, contacts::ContactStore::load,
      [](const contacts::ContactStore& s) { return s.contacts(); },
      [](contacts::ContactStore& s) { return s.persist().has_value(); });
  return 0;
}
