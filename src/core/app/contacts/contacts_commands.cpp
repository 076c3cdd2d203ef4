// The page's address-book commands: list (sorted by name), save and delete one contact.
#include "core/app/contacts/contacts_commands.hpp"

#include "core/app/app_state.hpp"
#include "core/app/dispatcher.hpp"
#include "core/base/error.hpp"
#include "core/base/fs.hpp"
#include "core/base/text.hpp"
#include "core/contacts/import.hpp"
#include "core/contacts/unicode_case.hpp"
#include "core/desktop/shell.hpp"

#include <algorithm>
#include <numeric>
#include <string>

namespace contacts {

namespace {
// Connects the page's address-book commands to the contact store in AppState. A command wrapper
// calls the function that does the work, which takes the contact lock for a single store call, and
// turns the outcome into JSON or failure text. Save, delete and import end in this helper once the
// store has accepted the change; it calls the state's resync_extensions hook and does nothing
// while that hook is unset.
void resync(AppState& st) {
  if (st.resync_extensions) st.resync_extensions();
}
}  // namespace

std::vector<Contact> sorted_by_name(std::vector<Contact> list) {
  std::vector<std::string> keys;
  keys.reserve(list.size());
  // Lower-cased once per contact, so the comparator does not convert names again at every
  // comparison.
  for (const Contact& c : list) keys.push_back(unicode_lower(c.name));
  std::vector<std::size_t> order(list.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Indexes are sorted instead of contacts, which keeps keys and list aligned: "bob", "Anna",
  // "Carl" give the order 1, 0, 2.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<Contact> out;
  out.reserve(list.size());
  // Each index occurs once in the order, so no contact is moved from twice.
  for (std::size_t i : order) out.push_back(std::move(list[i]));
  return out;
}

std::vector<Contact> list_contacts(AppState& st) {
  // The lock is a temporary that ends with this statement; the copy lets the sort run without it.
  std::vector<Contact> copy = st.contacts.lock()->contacts();
  return sorted_by_name(std::move(copy));
}

std::expected<Contact, ContactError> save_contact(AppState& st, Contact contact) {
  auto stored = st.contacts.lock()->upsert(std::move(contact));
  // A refused save leaves the extensions as they are.
  if (stored) resync(st);
  return stored;
}

std::expected<void, ContactError> delete_contact(AppState& st, std::string_view id) {
  auto done = st.contacts.lock()->remove(id);
  if (done) resync(st);
  return done;
}

std::expected<std::optional<ImportCounts>, std::string> import_contacts(App& app) {
  const FileDialog dialog{
      "Importa contatti", {{"Contatti (CSV, vCard)", {"csv", "vcf", "txt"}}}, ""};
  auto chosen = app.shell.open_file_dialog(dialog);
  if (!chosen) return std::unexpected(chosen.error());
  // An empty optional inside a success means the dialog was cancelled, which is kept apart from a
  // failure.
  if (!*chosen) return std::optional<ImportCounts>{};
  // Reading and parsing take no lock.
  auto bytes = fsutil::read_file(**chosen);
  if (!bytes) return std::unexpected(err(bytes.error()));
  auto found = read_address_book(*bytes);
  if (!found) return std::unexpected(err(found.error()));
  auto counts = app.state.contacts.lock()->import(std::move(*found));
  if (!counts) return std::unexpected(err(counts.error()));
  resync(app.state);
  return std::optional<ImportCounts>{*counts};
}

json::Ordered to_json(const ImportCounts& counts) {
  json::Ordered o = json::Ordered::object();
  o["added"] = counts.added;
  o["skipped"] = counts.skipped;
  return o;
}

namespace {

Result list_command(App& app) { return to_json(list_contacts(app.state)); }

Result save_command(App& app, Contact c) {
  auto stored = save_contact(app.state, std::move(c));
  if (!stored) return std::unexpected(err(stored.error()));
  return to_json(*stored);
}

Result delete_command(App& app, std::string id) {
  auto done = delete_contact(app.state, id);
  if (!done) return std::unexpected(err(done.error()));
  return Output::null();
}

Result import_command(App& app) {
  auto counts = import_contacts(app);
  if (!counts) return std::unexpected(counts.error());
  // Null tells the page that the dialog was cancelled; an import that added nothing still returns
  // its counts, with "added" at 0.
  if (!*counts) return Output::null();
  return to_json(**counts);
}

}  // namespace

void register_commands(Dispatcher& d) {
  using Mode = Dispatcher::Mode;
  d.add("list_contacts", Mode::Sync, list_command);
  d.add("save_contact", Mode::Sync,
        std::tuple{arg::record<Contact>("contact", "Contact", read_contact)}, save_command);
  d.add("delete_contact", Mode::Sync, std::tuple{arg::text("id")}, delete_command);
  // Waiting for the dialog on the one-worker lane would hold up every sync command queued behind
  // it.
  d.add("import_contacts", Mode::Async, import_command);
}

}  // namespace contacts
