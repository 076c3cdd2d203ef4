// The page's address-book commands: list (sorted by name), save and delete one contact.
#include "core/contacts_commands.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <numeric>
#include <string>

namespace contacts {

// Listing copies the contacts under the caller's mutex and sorts that copy by lower-cased name;
// saving and deleting change the store under the same mutex, then ask for a re-sync only if the
// store reported success.
std::vector<Contact> sorted_by_name(std::vector<Contact> list) {
  std::vector<std::string> keys;
  keys.reserve(list.size());
  for (const Contact& c : list) keys.push_back(text::unicode_lower(c.name));
  std::vector<std::size_t> order(list.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Positions are sorted instead of contacts, so keys[i] keeps belonging to list[i] and each name
  // is mapped only once, not at every comparison.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<Contact> out;
  out.reserve(list.size());
  for (std::size_t i : order) out.push_back(std::move(list[i]));
  return out;
}

std::vector<Contact> list_contacts(std::mutex& lock, const ContactStore& store) {
  std::vector<Contact> copy;
  {
    std::lock_guard guard(lock);
    copy = store.contacts;
  }
  return sorted_by_name(std::move(copy));
}

std::expected<Contact, ContactError> save_contact(std::mutex& lock, ContactStore& store,
                                                  Contact contact, const Resync& resync) {
  std::expected<Contact, ContactError> stored;
  {
    std::lock_guard guard(lock);
    stored = store.upsert(std::move(contact));
  }
  // An empty resync is skipped, since calling an empty std::function throws. The mutex is already
  // free, so a callback that locks it cannot deadlock here.
  if (stored && resync) resync();
  return stored;
}

std::expected<void, ContactError> delete_contact(std::mutex& lock, ContactStore& store,
                                                 std::string_view id, const Resync& resync) {
  std::expected<void, ContactError> done;
  {
    std::lock_guard guard(lock);
    done = store.remove(id);
  }
  if (done && resync) resync();
  return done;
}

}  // namespace contacts
