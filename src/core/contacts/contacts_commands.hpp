// The page's address-book commands: list (sorted by name), save and delete one contact.
#pragma once

#include "core/contacts/contacts.hpp"

#include <expected>
#include <string_view>
#include <vector>

class AppState;
class Dispatcher;

namespace contacts {

// Stable sort by the full Unicode lower-case of the name, compared as UTF-8 bytes (code-point
// order); equal names keep their stored order.
std::vector<Contact> sorted_by_name(std::vector<Contact> list);

// Each holds the contact lock for the store operation only; the sort and the extension
// re-sync run after it is released.
std::vector<Contact> list_contacts(AppState& st);
std::expected<Contact, ContactError> save_contact(AppState& st, Contact contact);
std::expected<void, ContactError> delete_contact(AppState& st, std::string_view id);

// list_contacts, save_contact (`contact`), delete_contact (`id`): synchronous.
void register_commands(Dispatcher& d);

}  // namespace contacts
