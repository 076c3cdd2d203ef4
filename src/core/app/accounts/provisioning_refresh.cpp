// The background refresh of an activated computer, its status view and the page's activation,
// refresh and deactivation commands.
#include "core/app/accounts/provisioning_flow.hpp"

#include "core/app/app.hpp"
#include "core/app/app_state.hpp"
#include "core/app/dispatcher.hpp"
#include "core/base/error.hpp"

namespace provisioning {

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kShortestInterval = 300;

// Whole seconds since 1970 or, before that, none.
std::optional<std::uint64_t> unix_secs(std::chrono::system_clock::time_point t) {
  const auto s = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  if (s < 0) return std::nullopt;
  return static_cast<std::uint64_t>(s);
}

}  // namespace

std::uint64_t refresh_interval(const ProvState& state) {
  if (!state.last_error && state.refresh_secs > kShortestInterval) return state.refresh_secs;
  return kShortestInterval;
}

bool is_due(const ProvState& state, std::chrono::system_clock::time_point now) {
  if (!state.last_check) return true;
  const auto secs = unix_secs(now);
  if (!secs) return false;
  // A last check in the future (the clock went back) counts as just done.
  const std::uint64_t elapsed = *secs > *state.last_check ? *secs - *state.last_check : 0;
  return elapsed >= refresh_interval(state);
}

void provisioning_loop(App& app, const RefreshClock& clock) {
  // The checks record the time by the clock the due rule reads.
  const auto now = [&clock] { return unix_secs(clock.now()).value_or(0); };
  if (!clock.sleep(5s)) return;
  // Each start checks once, however recent the last check.
  if (load_state(app.state.data_dir)) (void)provisioning_check(app, now);
  while (clock.sleep(60s)) {
    auto state = load_state(app.state.data_dir);
    if (state && is_due(*state, clock.now())) (void)provisioning_check(app, now);
  }
}

json::Ordered status_view(const std::filesystem::path& data_dir) {
  const auto state = load_state(data_dir);
  json::Ordered view = json::Ordered::object();
  view["managed"] = state.has_value();
  view["tenant"] = state ? state->tenant : "";
  view["server"] = state ? state->server : "";
  view["last_check"] =
      state && state->last_check ? json::Ordered(*state->last_check) : json::Ordered(nullptr);
  view["last_error"] =
      state && state->last_error ? json::Ordered(*state->last_error) : json::Ordered(nullptr);
  // No portal address is preset: it always comes from the user.
  view["default_server"] = nullptr;
  return view;
}

namespace {

using Mode = Dispatcher::Mode;

::Result status_command(App& app) { return status_view(app.state.data_dir); }

::Result activate_command(App& app, std::string server, std::string code) {
  auto tenant = activate_device(app, server, code);
  if (!tenant) return std::unexpected(err(tenant.error()));
  return json::Value(*tenant);
}

::Result refresh_command(App& app) {
  if (auto checked = provisioning_check(app); !checked)
    return std::unexpected(err(checked.error()));
  return Output::null();
}

::Result deactivate_command(App& app) {
  deactivate_device(app);
  return Output::null();
}

}  // namespace

void register_commands(Dispatcher& d) {
  d.add("provisioning_status", Mode::Sync, status_command);
  d.add("activate_device", Mode::Async, std::tuple{arg::text("server"), arg::text("code")},
        activate_command);
  d.add("provisioning_refresh", Mode::Async, refresh_command);
  d.add("deactivate_device", Mode::Async, deactivate_command);
}

}  // namespace provisioning
