// The page's address-book commands: list (sorted by name), save and delete one contact.
#pragma once

#include "core/contacts.hpp"

#include <expected>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

namespace contacts {

// Starts the extension watch's re-synchronisation and returns at once.
using Resync = std::function<void()>;

// Stable sort by the full Unicode lower-case of the name, compared as UTF-8 bytes (code-point
// order); equal names keep their stored order.
std::vector<Contact> sorted_by_name(std::vector<Contact> list);

// Each takes the contact lock for the store operation only; the sort and the re-sync run
// after it is released.
std::vector<Contact> list_contacts(std::mutex& lock, const ContactStore& store);
std::expected<Contact, ContactError> save_contact(std::mutex& lock, ContactStore& store,
                                                  Contact contact, const Resync& resync);
std::expected<void, ContactError> delete_contact(std::mutex& lock, ContactStore& store,
                                                 std::string_view id, const Resync& resync);

}  // namespace contacts
