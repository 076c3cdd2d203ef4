// Provisioning in the program: activation, configuration checks, applying a configuration,
// the follow-up in the engine and the page, withdrawal, deactivation and the portal lookup.
#include "core/app/accounts/provisioning_flow.hpp"

#include "core/app/app.hpp"
#include "core/app/app_state.hpp"
#include "core/base/data_file.hpp"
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

// Tag under which the portal's directory sits among the contacts. Both uses replace the whole set
// carrying this tag: a new configuration puts its list in, a withdrawal puts in an empty one.
// Contacts from other sources are not named in either call.
constexpr std::string_view kPbxSource = "pbx";

// Wraps a plain text as an error of the invalid kind. That kind is not Revoked, so a local failure
// in the keychain, the files or the contacts never leads provisioning_check into a withdrawal.
ProvError failure(std::string text) { return ProvError::invalid(std::move(text)); }

// Looks the managed account up by its fixed id, not by address, since a new configuration may
// change the address. Gives list.end() when there is none. The iterator dies when the vector is
// replaced, so apply_provisioned looks it up again after filtering.
std::vector<AccountEntry>::iterator find_managed(std::vector<AccountEntry>& list) {
  return std::find_if(list.begin(), list.end(),
                      [](const AccountEntry& e) { return e.id == account::kManagedId; });
}

// The flag tells the page which case it is: true when the portal revoked this computer, false
// after a configuration was applied. A failed emit is ignored.
void emit_changed(Shell& shell, bool revoked) {
  (void)shell.emit("provisioning-changed", json::Value{{"revoked", revoked}});
}

}  // namespace

// An explicit value, even 0, is raised to at least 300, so 120 becomes 300 and 900 stays 900; only
// a missing value gives 3600.
std::uint64_t stored_refresh(const ProvConfig& config) {
  if (!config.refresh_secs) return 3600;
  return std::max<std::uint64_t>(*config.refresh_secs, 300);
}

// Works in a fixed order: edit the account list in memory, validate it, write the keychain, save
// the accounts file, then replace the contacts. Nothing is stored before validation passes, so a
// rejected configuration leaves keychain, file and directory as they were. The caller holds the
// provisioning lock and passes the returned change to after_provisioning once it has released it.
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

    // The old settings and password are read before the list is edited, because both later decide
    // what must be written. A keychain that cannot be read counts as having no old password, so a
    // given one is then written.
    std::optional<std::string> old_password;
    bool address_changed = false;
    if (auto it = find_managed(list->list); it != list->list.end()) {
      change.previous = it->config;
      if (auto pw = store.password(it->config); pw && *pw) old_password = **pw;
      address_changed = change.previous->aor() != new_aor;
    }

    // Own accounts with the managed address give way to it; their passwords stay.
    std::vector<AccountEntry> kept;
    // Entries are moved out one by one, so the old vector is spent after the loop and must be
    // replaced by the kept ones. The managed entry is exempt from the address test, otherwise it
    // would displace itself on each new configuration.
    for (AccountEntry& e : list->list) {
      if (!e.managed && text::iequals_ascii(e.config.aor(), new_aor))
        change.removed.push_back(e.config);
      else kept.push_back(std::move(e));
    }
    list->list = std::move(kept);

    if (auto it = find_managed(list->list); it != list->list.end()) {
      // Only the settings are replaced. The entry keeps its enabled flag and its place in the
      // list, so an account switched off stays off after a new configuration.
      it->config = wanted;
      // The default may have pointed at an own account just displaced. If its id is no longer in
      // the list, or none was set, the managed account becomes the default; a default that still
      // names an entry is left alone.
      const bool default_names_entry =
          list->default_id &&
          std::any_of(list->list.begin(), list->list.end(),
                      [&](const AccountEntry& e) { return e.id == *list->default_id; });
      if (!default_names_entry) list->default_id = std::string(account::kManagedId);
    } else {
      // On first creation the account goes to the front and becomes the default, whatever the
      // default was before.
      AccountEntry managed;
      managed.id = std::string(account::kManagedId);
      managed.enabled = true;
      managed.managed = true;
      managed.config = wanted;
      list->list.insert(list->list.begin(), std::move(managed));
      list->default_id = std::string(account::kManagedId);
    }
    if (auto v = account::Accounts::validate(list->list); !v)
      return std::unexpected(failure(v.error().display()));

    const std::optional<std::string>& given = config.account.password;
    bool written = false;
    // Three cases: a changed address moves the password, with the given one as replacement if
    // there is one; the same address or a new account writes only a password that differs from the
    // stored one; otherwise the keychain is not touched.
    if (change.previous && address_changed) {
      // The password goes to the new address before the old item is deleted, so a keychain
      // failure on the way never leaves the account without one.
      std::optional<std::string_view> replacement;
      if (given) replacement = *given;
      if (auto m = store.move_password(*change.previous, wanted, replacement); !m)
        return std::unexpected(failure(m.error().display()));
      written = given.has_value() || old_password.has_value();
    } else if (given && (!old_password || *old_password != *given)) {
      if (auto s = store.set_password(wanted, *given); !s)
        return std::unexpected(failure(s.error().display()));
      written = true;
    }

    // The file is saved after the keychain, so a stored account list never names a new address
    // whose password step failed.
    if (auto s = AccountStore::save(st.accounts_path, *list); !s)
      return std::unexpected(failure(s.error().display()));
    // False only when the account existed, its password and settings are unchanged and no own
    // account was displaced; a working line is then not interrupted. A displaced account forces
    // it, because removing that address from the engine would also take down the managed line that
    // shares it.
    change.reregister =
        !change.previous || written || *change.previous != wanted || !change.removed.empty();
  }
  {
    // The accounts file lock ended with the block above, so the contacts lock is never held
    // together with it here.
    auto book = st.contacts.lock();
    if (auto r = book->replace_source(kPbxSource, config.contacts()); !r)
      return std::unexpected(failure(r.error().display()));
  }
  return change;
}

// Must run after the provisioning lock is released, since the engine replies it waits for can take
// seconds.
void after_provisioning(App& app, ProvChange change) {
  AppState& st = app.state;
  // Displaced accounts leave the engine first. They share the managed address, so doing this after
  // the managed account was added would remove it again.
  for (const AccountConfig& gone : change.removed) (void)st.apply_account(gone, nullptr);
  if (change.reregister) {
    // The entry is read back from the stored list rather than taken from the configuration, so its
    // enabled flag counts. If it is missing or disabled, the previous line is removed and nothing
    // is added.
    std::optional<AccountEntry> managed;
    if (auto list = st.accounts()) {
      if (auto it = find_managed(list->list); it != list->list.end()) managed = *it;
    }
    (void)st.apply_account(change.previous, managed ? &*managed : nullptr);
  }
  // apply_account already syncs when it reaches its end, but it is skipped when nothing needs
  // registering and returns early without an engine. A change in the directory alone relies on
  // this call.
  st.sync_extensions();
  (void)app.shell.emit("contacts-updated", nullptr);
  emit_changed(app.shell, false);
}

// Shared by a revocation and a deactivation; both callers hold the provisioning lock. Token and
// state file go first, so from then on load_state and the token lookup treat the computer as not
// activated.
void wipe_provisioned(AppState& st) {
  forget_token(st.keychain());
  const auto file = st.data_dir / kStateFile;
  fsutil::remove_data_file(file, fsutil::unreadable_now<ProvState>(file, read_state));

  std::optional<AccountConfig> managed;
  {
    auto file = account::lock_file();
    auto list = st.accounts();
    // An unreadable list keeps the account, its password and the directory.
    if (!list) return;
    // The settings are copied before the entry is erased: the keychain and engine steps below
    // still need the address.
    if (auto it = find_managed(list->list); it != list->list.end()) managed = it->config;
    std::erase_if(list->list, [](const AccountEntry& e) { return e.id == account::kManagedId; });
    // A default that named the managed account passes to the first remaining one, or to none when
    // the list is empty. Any other default stays.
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

Result<std::string> activate_device(App& app, std::string_view server, std::string_view code) {
  AppState& st = app.state;
  ProvChange change;
  std::string tenant;
  {
    // Held from the portal request until the state file is written, so a background check or a
    // deactivation cannot interleave with a half-finished activation.
    std::lock_guard held(st.provisioning_lock);
    if (text::is_blank(server)) return std::unexpected(failure(std::string(kNeedsServer)));
    auto base = normalize_server(server);
    if (!base) return std::unexpected(std::move(base.error()));
    auto activation = activate(*base, code, Device::this_computer());
    if (!activation) return std::unexpected(std::move(activation.error()));
    // The token is stored before the configuration is applied; if applying fails it is forgotten
    // again, so no token remains without a matching activation.
    if (auto saved = save_token(st.keychain(), activation->token); !saved)
      return std::unexpected(std::move(saved.error()));
    auto applied = apply_provisioned(st, activation->config);
    if (!applied) {
      forget_token(st.keychain());
      return std::unexpected(std::move(applied.error()));
    }
    change = std::move(*applied);
    tenant = activation->config.tenant.name;

    // One reading serves both times, so the first interval counts from the activation itself.
    const std::uint64_t now = now_secs();
    ProvState state;
    state.server = *base;
    state.tenant = tenant;
    state.activated_at = now;
    state.last_check = now;
    state.refresh_secs = stored_refresh(activation->config);
    if (auto w = save_state(st.data_dir, state); !w) return std::unexpected(std::move(w.error()));
  }
  after_provisioning(app, std::move(change));
  return tenant;
}

// A failure of the portal or of applying is both returned and recorded in the state file, where it
// shortens the wait until the next check. A missing token returns before anything is recorded, so
// the last check time stays as it was.
Result<void> provisioning_check(App& app, const std::function<std::uint64_t()>& now) {
  AppState& st = app.state;
  std::optional<ProvChange> change;
  Result<void> outcome;
  {
    std::lock_guard held(st.provisioning_lock);
    auto state = load_state(st.data_dir);
    if (!state) return {};
    auto tok = token(st.keychain());
    if (!tok) return std::unexpected(failure(std::string(kNoToken)));
    auto answer = fetch_config(state->server, *tok, state->etag);
    const std::uint64_t checked_at = now();

    if (!answer && answer.error().kind == ProvError::Kind::Revoked) {
      // The withdrawal deletes the state file: nothing is written back.
      wipe_provisioned(st);
      emit_changed(app.shell, true);
      return std::unexpected(std::move(answer.error()));
    }
    // Set for failures too, so an unreachable portal is asked again after the interval and not on
    // every pass of the loop. An answer that is neither an error nor a new configuration changes
    // only this time and clears the last error.
    state->last_check = checked_at;
    if (!answer) {
      outcome = std::unexpected(std::move(answer.error()));
    } else if (auto* fresh = std::get_if<NewConfig>(&*answer)) {
      auto applied = apply_provisioned(st, fresh->config);
      if (applied) {
        change = std::move(*applied);
        // The tag is stored only once the configuration has been applied. Had it been kept after a
        // failure, the next request would present the tag of a configuration this computer never
        // took on.
        state->etag = fresh->etag;
        state->tenant = fresh->config.tenant.name;
        state->refresh_secs = stored_refresh(fresh->config);
      } else {
        outcome = std::unexpected(std::move(applied.error()));
      }
    }
    state->last_error =
        outcome ? std::nullopt : std::optional<std::string>(outcome.error().display());
    (void)save_state(st.data_dir, *state);
  }
  if (change) after_provisioning(app, std::move(*change));
  return outcome;
}

void deactivate_device(App& app) {
  AppState& st = app.state;
  std::lock_guard held(st.provisioning_lock);
  auto state = load_state(st.data_dir);
  auto tok = token(st.keychain());
  // The portal is told first, because the withdrawal deletes the address and token this request
  // needs. With either missing, the local withdrawal still takes place.
  if (state && tok) deactivate(state->server, *tok);
  wipe_provisioned(st);
  (void)app.shell.emit("contacts-updated", nullptr);
}

// Needs both the state file and the token; if one is missing the result is none, the same as for a
// computer never activated.
std::optional<Portal> portal(AppState& st) {
  auto state = load_state(st.data_dir);
  if (!state) return std::nullopt;
  auto tok = token(st.keychain());
  if (!tok) return std::nullopt;
  return Portal{std::move(state->server), std::move(*tok)};
}

}  // namespace provisioning
