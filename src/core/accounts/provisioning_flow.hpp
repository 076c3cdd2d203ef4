// Provisioning in the program: the managed account and the extension directory that a portal
// configuration brings, and their withdrawal.
//
// The callers hold AppState::provisioning_lock while a configuration is stored or withdrawn;
// other locks are taken inside it one at a time. Every operation blocks its thread (keychain,
// files, engine replies): run them on a worker.
#pragma once

#include "core/accounts/account.hpp"
#include "core/accounts/provisioning.hpp"

#include <optional>
#include <vector>

class AppState;
struct App;

namespace provisioning {

// What applying a configuration changed, for the follow-up outside the lock.
struct ProvChange {
  // The managed account's settings before; none when it was created now.
  std::optional<account::AccountConfig> previous;
  // Own accounts deleted because they had the managed account's address (ASCII case ignored).
  std::vector<account::AccountConfig> removed;
  // The managed account must leave the engine and come back.
  bool reregister = false;
  bool operator==(const ProvChange&) const = default;
};

// Stores a configuration: the managed account "portale" (settings and password), displaced
// own accounts removed, the "pbx" contacts replaced. Earlier steps stay when a later fails.
Result<ProvChange> apply_provisioned(AppState& st, const ProvConfig& config);
// Tells the engine (removed accounts, the managed one when needed), brings the extension
// watch in line and tells the page. Failures are ignored.
void after_provisioning(App& app, ProvChange change);
// Withdraws everything provisioned: token, state file, managed account with its password,
// "pbx" contacts. Every failure is ignored.
void wipe_provisioned(AppState& st);

}  // namespace provisioning
