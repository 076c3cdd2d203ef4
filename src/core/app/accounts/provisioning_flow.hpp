// Provisioning in the program: activation, configuration checks, the managed account and the
// extension directory, withdrawal, deactivation, the background refresh and the page commands.
//
// Activation, checks and deactivation hold AppState::provisioning_lock over the portal request
// and the storing of its outcome, taking other locks inside it one at a time; the engine update
// of a new configuration runs after it is released. Every operation blocks its thread (portal,
// keychain, files, engine replies): run them on a worker or the refresh thread.
#pragma once

#include "core/accounts/account.hpp"
#include "core/accounts/provisioning.hpp"
#include "core/base/time.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class AppState;
class Dispatcher;
struct App;

namespace provisioning {

inline constexpr std::string_view kNeedsServer = "Indica l'indirizzo del server di attivazione";
inline constexpr std::string_view kNoToken =
    "Manca il token di questo PC nel portachiavi: va riattivato";

// The seconds between checks a configuration asks for: its own when over 300, 300 when it
// gives less, 3600 when it gives none.
std::uint64_t stored_refresh(const ProvConfig& config);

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

// Activates this computer: the customer's name (possibly empty), or the failure text.
Result<std::string> activate_device(App& app, std::string_view server, std::string_view code);
// One configuration check; succeeds also when the computer is not activated or nothing
// changed. A revoked computer is withdrawn before it fails with the revoked text. `now` gives
// the time recorded as the check's (read once the portal has answered).
Result<void> provisioning_check(App& app, const std::function<std::uint64_t()>& now = now_secs);
// Stores a configuration: the managed account "portale" (settings and password), displaced
// own accounts removed, the "pbx" contacts replaced. Earlier steps stay when a later fails.
Result<ProvChange> apply_provisioned(AppState& st, const ProvConfig& config);
// Tells the engine (removed accounts, the managed one when needed), brings the extension
// watch in line and tells the page. Failures are ignored.
void after_provisioning(App& app, ProvChange change);
// Withdraws everything provisioned: token, state file, managed account with its password,
// "pbx" contacts. Every failure is ignored.
void wipe_provisioned(AppState& st);
// Tells the portal (when activated) and withdraws everything; never fails.
void deactivate_device(App& app);

// The portal's address as stored and the device token, for the support client.
struct Portal {
  std::string server;
  std::string token;
  bool operator==(const Portal&) const = default;
};
std::optional<Portal> portal(AppState& st);

// --- Background refresh ----------------------------------------------------------------------

// Seconds between checks for a stored state: `refresh_secs` when over 300 and the last check
// succeeded, else 300.
std::uint64_t refresh_interval(const ProvState& state);
// A check is due with no check on record, or when the clock reads 1970 or later and at least
// the interval has passed since the last one (none while the clock reads before it).
bool is_due(const ProvState& state, std::chrono::system_clock::time_point now);

struct RefreshClock {
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
  // Waits; false ends the loop (only tests stop it).
  std::function<bool(std::chrono::seconds)> sleep = [](std::chrono::seconds d) {
    std::this_thread::sleep_for(d);
    return true;
  };
};

// The refresh thread's body: after 5 s a check when activated, then every 60 s a check when
// one is due. The outcome of each check shows only in what it stores and emits.
void provisioning_loop(App& app, const RefreshClock& clock = {});

// The page's `provisioning_status` view: managed, tenant, server, last_check, last_error,
// default_server, in this order.
json::Ordered status_view(const std::filesystem::path& data_dir);

// `provisioning_status`, `activate_device`, `provisioning_refresh`, `deactivate_device`.
void register_commands(Dispatcher& d);

}  // namespace provisioning
