// The address book: phone-number matching, contact records, their JSON forms and the store.
#include "core/contacts/contacts.hpp"

#include "core/base/data_file.hpp"
#include "core/base/fs.hpp"
#include "core/base/ids.hpp"
#include "core/base/text.hpp"
#include "core/contacts/unicode_case.hpp"

#include <algorithm>

namespace contacts {

namespace {
// Reduces phone texts to digit keys and keeps an address book that can be searched by them.
// Records come from JSON through field specs, pass through clean() when they are saved or
// imported, and sit in one list with a NumberIndex of positions beside it. Because the index
// stores positions, appending extends it, while erasing or replacing contacts means rebuilding it.
// A change is made in memory first, then persist() writes the full list as compact JSON.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t count_digits(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), is_digit));
}

// Shorter keys match nothing, so a text without digits, or a lone '+' (key "00"), finds no
// contact.
constexpr std::size_t kMinKey = 3;
// Two keys of at least this length are compared by their last nine digits, so a country code typed
// without '+' does no harm: 393331234567 and 3331234567 both end in 331234567.
constexpr std::size_t kSuffix = 9;
}  // namespace

// --- Phone-number matching ------------------------------------------------------------------

std::string normalize(std::string_view phone) {
  std::string_view s = text::trim(phone);
  // Only the lower-case schemes are dropped: anything else in front defeats the '+' test.
  if (s.size() >= 4 && (s.starts_with("tel:") || s.starts_with("sip:"))) s.remove_prefix(4);
  // The host has to go before the digits are collected, or its digits would join the number:
  // "sip:201@pbx1" gives 201, not 2011.
  if (const auto at = s.find('@'); at != std::string_view::npos) s = s.substr(0, at);
  // A space may follow the scheme, as in "tel: +39", and the '+' counts only as the first
  // character.
  s = text::trim_start(s);
  const bool international = !s.empty() && s.front() == '+';

  // Built in place: the address book's index normalises every stored number at load.
  std::string digits(s.size(), '\0');
  std::size_t n = 0;
  for (char c : s)
    if (is_digit(c)) digits[n++] = c;
  // The text's length was only an upper bound; left in place, the zero bytes would count in the
  // key's length and in its last nine characters.
  digits.resize(n);

  // "+39 055 1234567" becomes 0551234567. "+44 20 1234" becomes 0044201234, the same key as "0044
  // 20 1234", which passes through unchanged.
  if (international) {
    if (digits.starts_with("39")) digits.erase(0, 2);
    else digits.insert(0, "00");
  } else if (digits.starts_with("0039")) {
    digits.erase(0, 4);
  }
  return digits;
}

namespace {
// Takes keys that are already normalised, so a scan can compute the sought one once. A key of nine
// digits or more never matches a shorter one: extension 201 is not found by a long number ending
// in 201.
bool same_key(std::string_view ka, std::string_view kb) {
  if (ka.size() < kMinKey || kb.size() < kMinKey) return false;
  if (ka == kb) return true;
  if (ka.size() >= kSuffix && kb.size() >= kSuffix)
    return ka.substr(ka.size() - kSuffix) == kb.substr(kb.size() - kSuffix);
  return false;
}
}  // namespace

bool same_number(std::string_view a, std::string_view b) {
  return same_key(normalize(a), normalize(b));
}

// Five digits rule out an extension such as 201, and one foreign character refuses the whole text:
// "12345 int. 6" fails on its letters.
bool looks_like_phone(std::string_view s) {
  if (s.empty() || count_digits(s) < 5) return false;
  constexpr std::string_view kSeparators = " +-./()";
  return std::all_of(s.begin(), s.end(), [&](char c) {
    return is_digit(c) || kSeparators.find(c) != std::string_view::npos;
  });
}

// --- Records -------------------------------------------------------------------------------

std::string default_source() { return "local"; }

std::string new_id() { return ids::random_hex(16); }

namespace {
using json::Missing;

// Built on the first call and shared by later ones.
const json::RecordSpec<Phone>& phone_spec() {
  static const json::RecordSpec<Phone> spec{
      "Phone",
      {
          json::field<Phone>("label", &Phone::label, json::read_string, Missing::Default),
          json::field<Phone>("number", &Phone::number, json::read_string),
      }};
  return spec;
}

std::expected<std::vector<Phone>, json::Error> read_phones(const json::Node& n) {
  return json::read_vec<Phone>(n, read_phone);
}

// The order of the fields matters because a record may also be an array of values: keep it the
// same as in the two writers of Contact.
const json::RecordSpec<Contact>& contact_spec() {
  static const json::RecordSpec<Contact> spec{
      "Contact",
      {
          json::field<Contact>("id", &Contact::id, json::read_string, Missing::Default),
          json::field<Contact>("name", &Contact::name, json::read_string),
          json::field<Contact>("company", &Contact::company, json::read_string, Missing::Default),
          json::field<Contact>("phones", &Contact::phones, read_phones, Missing::Default),
          json::field<Contact>("email", &Contact::email, json::read_string, Missing::Default),
          json::field<Contact>("notes", &Contact::notes, json::read_string, Missing::Default),
          json::field<Contact>("source", &Contact::source, json::read_string, Missing::Default),
      }};
  return spec;
}
}  // namespace

std::expected<Phone, json::Error> read_phone(const json::Node& n) {
  return json::read_record(n, phone_spec());
}

// Reading starts from a contact whose source is already "local", so a record without that key ends
// up with it and not with an empty source.
std::expected<Contact, json::Error> read_contact(const json::Node& n) {
  Contact init;
  init.source = default_source();
  return json::read_record(n, contact_spec(), std::move(init));
}

std::expected<std::vector<Contact>, json::Error> read_contacts(const json::Node& n) {
  return json::read_vec<Contact>(n, read_contact);
}

json::Ordered to_json(const Phone& p) {
  json::Ordered o = json::Ordered::object();
  o["label"] = p.label;
  o["number"] = p.number;
  return o;
}

json::Ordered to_json(const Contact& c) {
  json::Ordered phones = json::Ordered::array();
  for (const Phone& p : c.phones) phones.push_back(to_json(p));
  json::Ordered o = json::Ordered::object();
  o["id"] = c.id;
  o["name"] = c.name;
  o["company"] = c.company;
  o["phones"] = std::move(phones);
  o["email"] = c.email;
  o["notes"] = c.notes;
  o["source"] = c.source;
  return o;
}

json::Ordered to_json(const std::vector<Contact>& list) {
  json::Ordered a = json::Ordered::array();
  for (const Contact& c : list) a.push_back(to_json(c));
  return a;
}

// Avoids the tree that to_json builds. Both must give the same keys in the same order, so a new
// field goes into both and into contact_spec.
std::string to_json_text(const std::vector<Contact>& list) {
  json::Writer w;
  w.reserve(list.size() * 256);
  w.begin_array();
  for (const Contact& c : list) {
    w.begin_object().key("id").string(c.id).key("name").string(c.name);
    w.key("company").string(c.company).key("phones").begin_array();
    for (const Phone& p : c.phones)
      w.begin_object().key("label").string(p.label).key("number").string(p.number).end_object();
    w.end_array().key("email").string(c.email).key("notes").string(c.notes);
    w.key("source").string(c.source).end_object();
  }
  w.end_array();
  return w.take();
}

// Normalises stored phones again on each call; the store asks its index instead. The result points
// into `list` and lasts only while that list is unchanged.
const Contact* find_by_number(const std::vector<Contact>& list, std::string_view number) {
  // same_number over every phone, with the sought key computed once.
  const std::string key = normalize(number);
  if (key.size() < kMinKey) return nullptr;
  for (const Contact& c : list)
    for (const Phone& p : c.phones)
      if (same_key(normalize(p.number), key)) return &c;
  return nullptr;
}

// The maps are emptied first, since try_emplace would let old positions win over the new ones.
void NumberIndex::rebuild(const std::vector<Contact>& list) {
  exact_.clear();
  suffix_.clear();
  for (std::size_t i = 0; i < list.size(); ++i) append(list[i], i);
}

void NumberIndex::append(const Contact& c, std::size_t position) {
  // try_emplace: an earlier contact keeps the key.
  for (const Phone& p : c.phones) {
    std::string key = normalize(p.number);
    if (key.size() < kMinKey) continue;
    // A key goes into one map only: 0551234567 is filed in suffix_ as 551234567, extension 201
    // whole in exact_. find() splits at the same length, so the two must change together.
    if (key.size() >= kSuffix) suffix_.try_emplace(key.substr(key.size() - kSuffix), position);
    else exact_.try_emplace(std::move(key), position);
  }
}

std::optional<std::size_t> NumberIndex::find(std::string_view number) const {
  const std::string key = normalize(number);
  if (key.size() < kMinKey) return std::nullopt;
  // A key of 9 digits or more matches by its last 9 (an equal key has them too); a shorter
  // one only an equal key.
  if (key.size() >= kSuffix) {
    const auto it = suffix_.find(key.substr(key.size() - kSuffix));
    if (it != suffix_.end()) return it->second;
    return std::nullopt;
  }
  if (const auto it = exact_.find(key); it != exact_.end()) return it->second;
  return std::nullopt;
}

// --- Errors --------------------------------------------------------------------------------

std::string ContactError::display() const {
  // Message texts are already worded for the user and go out as they are; the other kinds get a
  // prefix that says what failed.
  switch (kind_) {
    case Kind::Io:
      return "file rubrica: " + detail_;
    case Kind::Json:
      return "rubrica non leggibile: " + detail_;
    case Kind::Csv:
      return "file CSV non leggibile: " + detail_;
    case Kind::Message:
      return detail_;
  }
  return detail_;
}

// --- The store -----------------------------------------------------------------------------

ContactStore::ContactStore(std::filesystem::path path, std::vector<Contact> list)
    : path(std::move(path)), list_(std::move(list)), numbers_(list_) {}

ContactStore ContactStore::load(const std::filesystem::path& data_dir) {
  ContactStore store;
  store.path = data_dir / "contacts.json";
  // Every contact the store writes takes at least 79 bytes: all seven keys, a name.
  if (auto list = fsutil::load_data_list<Contact>(store.path, read_contact,
                                                  store.unreadable_on_disk_, 79)) {
    store.list_ = std::move(*list);
    // The list was filled without append(), so the index has to be built here.
    store.numbers_.rebuild(store.list_);
  }
  return store;
}

// The index holds positions, not pointers, so it survives a reallocation of list_; the pointer
// returned here does not.
const Contact* ContactStore::find_by_number(std::string_view number) const {
  const auto at = numbers_.find(number);
  return at ? &list_[*at] : nullptr;
}

// The index reads the contact from its place in the list, because `c` has been moved from by then.
void ContactStore::append(Contact c) {
  list_.push_back(std::move(c));
  numbers_.append(list_.back(), list_.size() - 1);
}

std::expected<void, ContactError> ContactStore::persist() {
  const std::string bytes = to_json_text(list_);
  if (auto w = fsutil::write_data_file(path, bytes, unreadable_on_disk_); !w)
    return std::unexpected(ContactError::io(fsutil::error_text(w.error())));
  return {};
}

std::expected<Contact, ContactError> ContactStore::clean(Contact c) {
  c.name = std::string(text::trim(c.name));
  c.company = std::string(text::trim(c.company));
  // Two digits are enough to be kept, though a match needs a key of three: extension 42 is stored
  // but never identifies a caller.
  std::erase_if(c.phones, [](const Phone& p) { return count_digits(p.number) < 2; });
  for (Phone& p : c.phones) {
    p.number = std::string(text::trim(p.number));
    p.label = std::string(text::trim(p.label));
  }
  if (c.name.empty()) {
    if (c.company.empty())
      return std::unexpected(ContactError::message(std::string(kNameRequired)));
    c.name = c.company;
  }
  return c;
}

// A contact whose id is not in the list is appended and keeps that id. Cleaning and the read-only
// checks can refuse it before the list or the file is touched.
std::expected<Contact, ContactError> ContactStore::upsert(Contact c) {
  auto cleaned = clean(std::move(c));
  if (!cleaned) return std::unexpected(cleaned.error());
  Contact stored = std::move(*cleaned);
  if (stored.id.empty()) {
    stored.id = new_id();
    // The list gets a copy, since `stored` is still returned after the write.
    append(stored);
  } else {
    auto it = std::find_if(list_.begin(), list_.end(),
                           [&](const Contact& x) { return x.id == stored.id; });
    if (it == list_.end()) {
      append(stored);
    } else {
      // The stored contact's source decides, not the submitted one, so a caller cannot make a
      // read-only contact editable by sending another source.
      if (it->source == "pbx")
        return std::unexpected(ContactError::message(std::string(kPbxReadOnly)));
      if (it->source == "m365" || it->source == "outlook")
        return std::unexpected(ContactError::message(std::string(kOutlookReadOnly)));
      stored.source = it->source;
      *it = stored;
      // Its old numbers may have named callers, its new ones may now come first.
      numbers_.rebuild(list_);
    }
  }
  if (auto w = persist(); !w) return std::unexpected(w.error());
  return stored;
}

// Erasing shifts the positions of the contacts behind the gap, hence the rebuild. The file is
// written even for an unknown id, which also carries a change left in memory by an earlier failed
// write.
std::expected<void, ContactError> ContactStore::remove(std::string_view id) {
  if (std::erase_if(list_, [&](const Contact& c) { return c.id == id; }) > 0)
    numbers_.rebuild(list_);
  return persist();
}

std::expected<std::size_t, ContactError> ContactStore::replace_source(std::string_view source,
                                                                      std::vector<Contact> list) {
  // The old contacts go first and the index is brought into line before append() adds new
  // positions to it.
  if (std::erase_if(list_, [&](const Contact& c) { return c.source == source; }) > 0)
    numbers_.rebuild(list_);
  std::size_t added = 0;
  for (Contact& c : list) {
    auto cleaned = clean(std::move(c));
    if (!cleaned) continue;
    cleaned->id = new_id();
    cleaned->source = std::string(source);
    append(std::move(*cleaned));
    ++added;
  }
  if (auto w = persist(); !w) return std::unexpected(w.error());
  return added;
}

std::expected<ImportCounts, ContactError> ContactStore::import(std::vector<Contact> list) {
  ImportCounts counts;
  // Positions by lower-cased name, growing with the list: a partner must bear the same name,
  // so only those are compared number by number.
  std::unordered_map<std::string, std::vector<std::size_t>> by_name;
  by_name.reserve(list_.size() + list.size());
  for (std::size_t i = 0; i < list_.size(); ++i) by_name[unicode_lower(list_[i].name)].push_back(i);

  for (Contact& incoming : list) {
    auto cleaned = clean(std::move(incoming));
    if (!cleaned) {
      ++counts.skipped;
      continue;
    }
    std::string name = unicode_lower(cleaned->name);
    // A name not seen before gets an empty list here, and so no duplicate. The reference stays
    // good for this pass, as by_name gains no other key until the next contact.
    auto& same_name = by_name[name];
    // One stored contact must hold all the incoming numbers. With A and B stored under the name,
    // an incoming A is skipped, but A and C together are added as a second contact. An incoming
    // contact without phones is a duplicate by name alone.
    const bool duplicate = std::any_of(same_name.begin(), same_name.end(), [&](std::size_t i) {
      const auto& stored = list_[i].phones;
      return std::all_of(cleaned->phones.begin(), cleaned->phones.end(), [&](const Phone& p) {
        return std::any_of(stored.begin(), stored.end(),
                           [&](const Phone& s) { return same_number(p.number, s.number); });
      });
    });
    if (duplicate) {
      ++counts.skipped;
      continue;
    }
    cleaned->id = new_id();
    cleaned->source = "import";
    // The current size is the position append() is about to fill, so this line has to come first.
    // It also lets a repeat later in the same import be caught.
    same_name.push_back(list_.size());
    append(std::move(*cleaned));
    ++counts.added;
  }
  if (auto w = persist(); !w) return std::unexpected(w.error());
  return counts;
}

}  // namespace contacts
