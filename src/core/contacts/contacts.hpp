// The address book: phone-number matching, contact records, their JSON forms and the store.
#pragma once

#include "core/base/json.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace contacts {

// --- Phone-number matching ------------------------------------------------------------------
// The page carries a copy of normalize and same_number; a change here is a change there.

// The comparison key of a phone text: ASCII digits, Italian numbers in national form, other
// international numbers as 00, country code, number.
std::string normalize(std::string_view phone);
// True when both texts name the same number (symmetric; keys under 3 digits never match).
bool same_number(std::string_view a, std::string_view b);
// At least 5 ASCII digits and nothing but digits and " +-./()". Does not trim.
bool looks_like_phone(std::string_view s);

// --- Records -------------------------------------------------------------------------------

struct Phone {
  std::string label;   // "Interno" marks an internal extension
  std::string number;  // as entered or imported, never normalised
  bool operator==(const Phone&) const = default;
};

inline constexpr std::string_view kInternalLabel = "Interno";

struct Contact {
  std::string id;  // 16 lower-case hex digits when the store made it
  std::string name;
  std::string company;
  std::vector<Phone> phones;
  std::string email;
  std::string notes;
  std::string source;  // "local", "import", "pbx", "m365" or "outlook"
  bool operator==(const Contact&) const = default;
};

// The source of a contact that names none.
std::string default_source();

// A new contact id: 8 random bytes as 16 lower-case hex digits.
std::string new_id();

// Readers: a key twice is refused, unknown keys are skipped, a record may also be an array of
// its values in written order.
std::expected<Phone, json::Error> read_phone(const json::Node& n);
std::expected<Contact, json::Error> read_contact(const json::Node& n);
std::expected<std::vector<Contact>, json::Error> read_contacts(const json::Node& n);

// Writers: every key, in declared order.
json::Ordered to_json(const Phone& p);
json::Ordered to_json(const Contact& c);
json::Ordered to_json(const std::vector<Contact>& list);
// The same as compact text written directly: contacts.json of a large book.
std::string to_json_text(const std::vector<Contact>& list);

// The first contact, in list order, with a phone that is the same number as `number`: the
// plain scan, for a list that is not a store's.
const Contact* find_by_number(const std::vector<Contact>& list, std::string_view number);

// The positions of a list's contacts by number: answers as find_by_number does, with each
// phone's key computed once and each lookup two hash probes.
class NumberIndex {
 public:
  NumberIndex() = default;
  explicit NumberIndex(const std::vector<Contact>& list) { rebuild(list); }
  void rebuild(const std::vector<Contact>& list);
  // Takes in the contact at `position`, which stands after every contact indexed so far.
  void append(const Contact& c, std::size_t position);
  // The position of the first contact with a phone that is the same number, or none.
  std::optional<std::size_t> find(std::string_view number) const;

 private:
  std::unordered_map<std::string, std::size_t> exact_;   // key under 9 digits -> first contact
  std::unordered_map<std::string, std::size_t> suffix_;  // last 9 digits -> first contact
};

// --- Errors --------------------------------------------------------------------------------

class ContactError {
 public:
  enum class Kind { Io, Json, Csv, Message };

  static ContactError io(std::string detail) { return {Kind::Io, std::move(detail)}; }
  static ContactError json_error(std::string detail) { return {Kind::Json, std::move(detail)}; }
  static ContactError csv(std::string detail) { return {Kind::Csv, std::move(detail)}; }
  static ContactError message(std::string text) { return {Kind::Message, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string display() const;
  bool operator==(const ContactError&) const = default;

 private:
  ContactError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

inline constexpr std::string_view kNameRequired = "Il nome è obbligatorio";
inline constexpr std::string_view kPbxReadOnly =
    "Gli interni del centralino si modificano dal portale";
inline constexpr std::string_view kOutlookReadOnly =
    "I contatti di Outlook si modificano in Outlook";

// --- The store -----------------------------------------------------------------------------

struct ImportCounts {
  std::size_t added = 0;
  std::size_t skipped = 0;
  bool operator==(const ImportCounts&) const = default;
};

// The list in stored order and its file. The caller holds the application's contact lock
// across every operation; each change writes the whole file before it returns, and a failed
// write leaves the change in memory for the next write to carry.
class ContactStore {
 public:
  std::filesystem::path path;

  ContactStore() = default;
  // A store of `list` for the file `path`; nothing is read or written.
  ContactStore(std::filesystem::path path, std::vector<Contact> list);

  // "contacts.json" in `data_dir`. Never fails: a missing or unreadable file gives an empty
  // list. An unreadable file is moved aside before the first write replaces it.
  static ContactStore load(const std::filesystem::path& data_dir);

  // The address book in stored order.
  const std::vector<Contact>& contacts() const { return list_; }
  // The caller: the first contact in stored order with a phone that is the same number as
  // `number`, or null. Valid while the contact lock is held and the store unchanged.
  const Contact* find_by_number(std::string_view number) const;

  // Writes the whole list, compact, atomically.
  std::expected<void, ContactError> persist();

  // Trims name, company and phones, drops phones with under 2 digits, takes the company for a
  // missing name; refuses a contact left without a name.
  static std::expected<Contact, ContactError> clean(Contact c);

  // Adds a contact (empty id) or replaces the stored one with its id in its place, keeping
  // the stored source. Returns the contact as stored.
  std::expected<Contact, ContactError> upsert(Contact c);
  // Removes every contact with this id (the store's delete); an unknown id is no error.
  std::expected<void, ContactError> remove(std::string_view id);
  // Replaces all contacts of `source` by the given ones (cleaned, fresh ids, that source),
  // appended in order; contacts refused by cleaning are dropped. Returns how many were added.
  std::expected<std::size_t, ContactError> replace_source(std::string_view source,
                                                          std::vector<Contact> list);
  // Appends imported contacts that duplicate no stored contact (same lower-cased name and
  // every incoming number matched), with fresh ids and the source "import".
  std::expected<ImportCounts, ContactError> import(std::vector<Contact> list);

 private:
  void append(Contact c);

  std::vector<Contact> list_;
  NumberIndex numbers_;  // kept in step with list_ by every change
  // The file existed but did not read at load: it goes aside before it is overwritten.
  bool unreadable_on_disk_ = false;
};

}  // namespace contacts
