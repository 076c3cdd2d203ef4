// The page's address-book commands: list (sorted by name), save and delete one contact.
#pragma once

#include "core/contacts/contacts.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class AppState;
class Dispatcher;
struct App;

namespace contacts {

// Stable sort by the full Unicode lower-case of the name, compared as UTF-8 bytes (code-point
// order); equal names keep their stored order.
std::vector<Contact> sorted_by_name(std::vector<Contact> list);

// Each holds the contact lock for the store operation only; the sort and the extension
// re-sync run after it is released.
std::vector<Contact> list_contacts(AppState& st);
std::expected<Contact, ContactError> save_contact(AppState& st, Contact contact);
std::expected<void, ContactError> delete_contact(AppState& st, std::string_view id);

// Asks for a vCard or CSV file with the open dialog, reads it and adds the contacts it holds
// that the book lacks. None when the dialog was cancelled; otherwise the counts, or the text
// of the failure. Only the store step holds the contact lock; the re-sync follows a success.
std::expected<std::optional<ImportCounts>, std::string> import_contacts(App& app);

json::Ordered to_json(const ImportCounts& counts);

// list_contacts, save_contact (`contact`), delete_contact (`id`): synchronous;
// import_contacts: asynchronous (it waits for the dialog).
void register_commands(Dispatcher& d);

}  // namespace contacts
