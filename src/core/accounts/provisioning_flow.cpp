// Provisioning in the program: applying a configuration, the follow-up in the engine and the
// page, and the withdrawal.
#include "core/accounts/provisioning_flow.hpp"

#include "core/app/app.hpp"
#include "core/app/app_state.hpp"
#include "core/base/text.hpp"
#include "core/contacts/contacts.hpp"
#include "core/desktop/shell.hpp"

#include <algorithm>
#include <mutex>

namespace provisioning {

namespace {

using account::AccountConfig;
using account::AccountEntry;
using account::AccountStore;

constexpr std::string_view kPbxSource = "pbx";

ProvError failure(std::string text) { return ProvError::invalid(std::move(text)); }

// Returns end() when there is no managed entry. The iterator is good only until the list is
// changed.
std::vector<AccountEntry>::iterator find_managed(std::vector<AccountEntry>& list) {
  return std::find_if(list.begin(), list.end(),
                      [](const AccountEntry& e) { return e.id == account::kManagedId; });
}

void emit_changed(Shell& shell, bool revoked) {
  (void)shell.emit("provisioning-changed", json::Value{{"revoked", revoked}});
}

}  // namespace

// Works on a list read under the file lock and touches the stores in a fixed order: password in
// the keychain, then the accounts file, then the contacts. A failure before the save leaves the
// accounts file as it was. The engine is not told here; the returned change carries what
// after_provisioning needs for that.
Result<ProvChange> apply_provisioned(AppState& st, const ProvConfig& config) {
  const AccountConfig& wanted = config.account.config;
  const std::string new_aor = wanted.aor();
  ProvChange change;
  AccountStore store(st.keychain());
  {
    // Lock order: the provisioning lock (held by the caller), then the accounts file.
    auto file = account::lock_file();
    auto list = st.accounts();
    if (!list) return std::unexpected(failure(list.error()));

    std::optional<std::string> old_password;
    bool address_changed = false;
    if (auto it = find_managed(list->list); it != list->list.end()) {
      change.previous = it->config;
      // A password that cannot be read counts as none, so one sent by the portal is then written.
      if (auto pw = store.password(it->config); pw && *pw) old_password = **pw;
      // This comparison is exact, while the displacement below ignores ASCII case: an address that
      // differs only in letter case still takes the route that moves the password.
      address_changed = change.previous->aor() != new_aor;
    }

    // Own accounts with the managed address give way to it; their passwords stay.
    std::vector<AccountEntry> kept;
    // The managed entry is exempt, otherwise it would displace itself whenever its address stays
    // the same.
    for (AccountEntry& e : list->list) {
      if (!e.managed && text::iequals_ascii(e.config.aor(), new_aor))
        change.removed.push_back(e.config);
      else kept.push_back(std::move(e));
    }
    list->list = std::move(kept);

    // Searched again because the list was rebuilt above, which leaves the first iterator invalid.
    if (auto it = find_managed(list->list); it != list->list.end()) {
      it->config = wanted;
      const bool default_names_entry =
          list->default_id &&
          std::any_of(list->list.begin(), list->list.end(),
                      [&](const AccountEntry& e) { return e.id == *list->default_id; });
      // On an update the user's choice of default stands as long as its entry is still in the
      // list. If that entry was just displaced, the managed account takes over.
      if (!default_names_entry) list->default_id = std::string(account::kManagedId);
    } else {
      AccountEntry managed;
      managed.id = std::string(account::kManagedId);
      managed.enabled = true;
      managed.managed = true;
      managed.config = wanted;
      // A newly created managed account goes first and becomes the default, whatever was chosen
      // before.
      list->list.insert(list->list.begin(), std::move(managed));
      list->default_id = std::string(account::kManagedId);
    }
    // Checked before the keychain is touched, so a refused list changes neither passwords nor
    // file.
    if (auto v = account::Accounts::validate(list->list); !v)
      return std::unexpected(failure(v.error().display()));

    const std::optional<std::string>& given = config.account.password;
    bool written = false;
    if (change.previous && address_changed) {
      // The password goes to the new address before the old item is deleted, so a keychain
      // failure on the way never leaves the account without one.
      std::optional<std::string_view> replacement;
      if (given) replacement = *given;
      if (auto m = store.move_password(*change.previous, wanted, replacement); !m)
        return std::unexpected(failure(m.error().display()));
      // True also when no password was sent but the old one was there to move: the engine must
      // then register with the new address.
      written = given.has_value() || old_password.has_value();
    } else if (given && (!old_password || *old_password != *given)) {
      // Reached when the address is unchanged or the account is new. A password equal to the
      // stored one is not written again, so receiving the same configuration twice does not set
      // off a new registration.
      if (auto s = store.set_password(wanted, *given); !s)
        return std::unexpected(failure(s.error().display()));
      written = true;
    }

    if (auto s = AccountStore::save(st.accounts_path, *list); !s)
      return std::unexpected(failure(s.error().display()));
    // With the same settings, the same password and nothing displaced this is false, and
    // after_provisioning leaves the managed account in the engine alone. Any one of the four
    // conditions is enough to make it true.
    change.reregister =
        !change.previous || written || *change.previous != wanted || !change.removed.empty();
  }
  {
    // The accounts file lock ended with the block above, so the two locks are not held together.
    auto book = st.contacts.lock();
    if (auto r = book->replace_source(kPbxSource, config.contacts()); !r)
      return std::unexpected(failure(r.error().display()));
  }
  return change;
}

// Accounts displaced by the managed one leave the engine first, so that their address is free when
// the managed account comes in. The change must come from an apply_provisioned that succeeded,
// since the settings are read again from the stored list.
void after_provisioning(App& app, ProvChange change) {
  AppState& st = app.state;
  for (const AccountConfig& gone : change.removed) (void)st.apply_account(gone, nullptr);
  if (change.reregister) {
    std::optional<AccountEntry> managed;
    // If the list cannot be read or has no managed entry, the pointer below is null and the call
    // has the form used for a deleted account.
    if (auto list = st.accounts()) {
      if (auto it = find_managed(list->list); it != list->list.end()) managed = *it;
    }
    (void)st.apply_account(change.previous, managed ? &*managed : nullptr);
  }
  st.sync_extensions();
  (void)app.shell.emit("contacts-updated", nullptr);
  emit_changed(app.shell, false);
}

// Token and state file go first: without the state file the program no longer counts as activated,
// even when the steps after it cannot be done.
void wipe_provisioned(AppState& st) {
  forget_token(st.keychain());
  std::error_code ec;
  std::filesystem::remove(st.data_dir / kStateFile, ec);

  std::optional<AccountConfig> managed;
  {
    auto file = account::lock_file();
    auto list = st.accounts();
    // An unreadable list keeps the account, its password and the directory.
    if (!list) return;
    // Copied before the entry is erased: the password and the engine are dealt with after the lock
    // is released, and both calls need the old settings.
    if (auto it = find_managed(list->list); it != list->list.end()) managed = it->config;
    std::erase_if(list->list, [](const AccountEntry& e) { return e.id == account::kManagedId; });
    // The default passes to the first account left, or to none when the list is now empty.
    if (list->default_id == account::kManagedId)
      list->default_id =
          list->list.empty() ? std::nullopt : std::optional<std::string>(list->list.front().id);
    (void)AccountStore::save(st.accounts_path, *list);
  }
  if (managed) {
    (void)AccountStore(st.keychain()).delete_password(*managed);
    (void)st.apply_account(managed, nullptr);
  }
  (void)st.contacts.lock()->replace_source(kPbxSource, {});
  // The directory's extensions may still be watched through an own PBX line.
  st.sync_extensions();
}

}  // namespace provisioning
