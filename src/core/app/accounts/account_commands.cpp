// The page's account commands: list, save (with its password), delete, choose the default.
#include "core/app/accounts/account_commands.hpp"

#include "core/app/app_state.hpp"
#include "core/app/dispatcher.hpp"
#include "core/base/text.hpp"

namespace account_commands {

namespace {

using account::AccountEntry;
using account::Accounts;
using account::AccountStore;
using Mode = Dispatcher::Mode;

constexpr std::string_view kManagedRefusal =
    "L'account è gestito dal portale: per cambiarlo rivolgiti all'amministratore";

// The entry with exactly this id, or the not-found refusal.
std::expected<std::vector<AccountEntry>::iterator, std::string> find_entry(Accounts& list,
                                                                           const std::string& id) {
  // The iterator points into the caller's list, so it must be used before that list is resized or
  // destroyed.
  auto it = std::find_if(list.list.begin(), list.list.end(),
                         [&](const AccountEntry& e) { return e.id == id; });
  if (it == list.list.end()) return std::unexpected(std::string(account::kAccountNotFound));
  return it;
}

// The settings are laid flat beside the entry's own keys, not nested. Name, address and the two
// flags are set after them and would win over a setting with the same key. Of the password the
// page learns only whether there is one.
json::Ordered item_json(const AccountEntry& e, bool has_password, bool is_default) {
  json::Ordered o;
  o["id"] = e.id;
  o["label"] = e.label;
  o["enabled"] = e.enabled;
  o["managed"] = e.managed;
  const json::Ordered config = account::to_json(e.config);
  for (auto it = config.begin(); it != config.end(); ++it) o[it.key()] = it.value();
  o["name"] = e.name();
  o["aor"] = e.config.aor();
  o["has_password"] = has_password;
  o["is_default"] = is_default;
  return o;
}

Result get_accounts(App& app) {
  auto list = app.state.accounts();
  if (!list) return std::unexpected(list.error());
  // Points into the list, which must outlive it, and may be null: then no item is marked as
  // default and "default" is null.
  const AccountEntry* def = list->effective_default();
  AccountStore store(app.state.keychain());
  json::Ordered items = json::Ordered::array();
  for (const auto& e : list->list) {
    // A keychain failure shows as no password instead of failing the whole list.
    auto pw = store.password(e.config);
    items.push_back(item_json(e, pw && pw->has_value(), def && def->id == e.id));
  }
  json::Ordered view;
  view["accounts"] = std::move(items);
  view["default"] = def ? json::Ordered(def->id) : json::Ordered();
  view["max"] = account::kMaxAccounts;
  return view;
}

// Creates an account when the id is absent or empty, otherwise replaces the one with that id. The
// new list is built and checked first, then the password is stored, then the file, and the engine
// is told last, after the lock is released. The answer is the account's id, which the page needs
// for a new one.
Result save_account(App& app, std::optional<std::string> id, std::string label, bool enabled,
                    account::AccountConfig config, std::optional<std::string> password) {
  if (auto v = config.validate(); !v) return std::unexpected(v.error().display());
  std::optional<account::AccountConfig> previous;
  AccountEntry saved;
  {
    auto file = account::lock_file();
    auto list = app.state.accounts();
    if (!list) return std::unexpected(list.error());
    // One past the end stands for a new entry; finding an existing one below replaces it with a
    // real position. With 3 accounts, 3 means append and 0 to 2 mean overwrite.
    std::size_t index = list->list.size();
    if (!id || id->empty()) {
      // The limit applies to new accounts only, so a full list can still be edited.
      if (list->list.size() >= account::kMaxAccounts)
        return std::unexpected("Si possono avere al massimo " +
                               std::to_string(account::kMaxAccounts) + " account");
      saved.id = Accounts::new_id(list->list);
    } else {
      auto found = find_entry(*list, *id);
      if (!found) return std::unexpected(found.error());
      index = static_cast<std::size_t>(*found - list->list.begin());
      // Managed entries are changed by apply_provisioned alone; an edit made here would be
      // overwritten by the next configuration.
      if (list->list[index].managed) return std::unexpected(std::string(kManagedRefusal));
      previous = list->list[index].config;
      saved.id = *id;
    }
    // Trimmed before it is cut, so leading spaces do not use up the 40 characters.
    saved.label = std::string(text::take_chars(text::trim(label), 40));
    saved.enabled = enabled;
    saved.managed = false;
    saved.config = std::move(config);
    if (index == list->list.size()) list->list.push_back(saved);
    else list->list[index] = saved;
    // Looked up after the entry was added, so an existing choice stands and the first account
    // saved becomes the default.
    bool default_names_entry = false;
    for (const auto& e : list->list)
      if (list->default_id && e.id == *list->default_id) default_names_entry = true;
    if (!default_names_entry) list->default_id = saved.id;
    // The whole list is checked, not just this entry, and before the keychain is written.
    if (auto v = Accounts::validate(list->list); !v) return std::unexpected(v.error().display());

    AccountStore store(app.state.keychain());
    // An absent or empty password means leave the stored one as it is, so the page can save other
    // settings without sending it again.
    const bool new_password = password && !password->empty();
    // Passwords are stored by account settings, so a changed address needs a move even when no new
    // password was typed; the replacement is then empty and the old one is carried over.
    if (previous && previous->aor() != saved.config.aor()) {
      // The password follows the account to its new address; the old item goes only once
      // the new one is stored.
      std::optional<std::string_view> replacement;
      if (new_password) replacement = *password;
      if (auto m = store.move_password(*previous, saved.config, replacement); !m)
        return std::unexpected(m.error().display());
    } else if (new_password) {
      if (auto s = store.set_password(saved.config, *password); !s)
        return std::unexpected(s.error().display());
    }
    if (auto s = AccountStore::save(app.state.accounts_path, *list); !s)
      return std::unexpected(s.error().display());
  }
  // Previous is empty for a new account. An engine error is reported to the page but does not undo
  // the save.
  if (auto applied = app.state.apply_account(previous, &saved); !applied)
    return std::unexpected(applied.error());
  return json::Value(saved.id);
}

// The file is saved before the password is deleted, so a failed save leaves the account complete.
// The engine is told last, outside the lock.
Result delete_account(App& app, std::string id) {
  AccountEntry removed;
  {
    auto file = account::lock_file();
    auto list = app.state.accounts();
    if (!list) return std::unexpected(list.error());
    auto found = find_entry(*list, id);
    if (!found) return std::unexpected(found.error());
    auto it = *found;
    if (it->managed) return std::unexpected(std::string(kManagedRefusal));
    // Copied before the erase, which invalidates the iterator; the password and the engine still
    // need the settings.
    removed = *it;
    list->list.erase(it);
    // Deleting the default hands the role to the first account left, or to none. Deleting another
    // account leaves the choice alone.
    if (list->default_id == id)
      list->default_id =
          list->list.empty() ? std::nullopt : std::optional<std::string>(list->list.front().id);
    if (auto s = AccountStore::save(app.state.accounts_path, *list); !s)
      return std::unexpected(s.error().display());
  }
  (void)AccountStore(app.state.keychain()).delete_password(removed.config);
  if (auto applied = app.state.apply_account(removed.config, nullptr); !applied)
    return std::unexpected(applied.error());
  return Output::null();
}

// Holds the file lock from reading to saving, so a change made under the same lock in between
// cannot be lost. The engine is not told, as no account's settings change.
Result set_default_account(App& app, std::string id) {
  auto file = account::lock_file();
  auto list = app.state.accounts();
  if (!list) return std::unexpected(list.error());
  auto found = find_entry(*list, id);
  if (!found) return std::unexpected(found.error());
  auto it = *found;
  // A disabled account cannot be chosen as default.
  if (!it->enabled) return std::unexpected("L'account «" + it->name() + "» è disattivato");
  list->default_id = id;
  if (auto s = AccountStore::save(app.state.accounts_path, *list); !s)
    return std::unexpected(s.error().display());
  return Output::null();
}

}  // namespace

// The arguments in a tuple are matched to the handler's parameters by position, after the App: a
// parameter added or moved there must be added or moved here as well. The names are the keys the
// page sends.
void register_commands(Dispatcher& d) {
  d.add("get_accounts", Mode::Sync, get_accounts);
  d.add("save_account", Mode::Sync,
        std::tuple{
            arg::text_or_null("id"), arg::text("label"), arg::boolean("enabled"),
            arg::record<account::AccountConfig>("account", "AccountConfig", account::read_config),
            arg::text_or_null("password")},
        save_account);
  d.add("delete_account", Mode::Sync, std::tuple{arg::text("id")}, delete_account);
  d.add("set_default_account", Mode::Sync, std::tuple{arg::text("id")}, set_default_account);
}

}  // namespace account_commands
