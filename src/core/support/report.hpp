// The technical report for the support staff, the context sent with every new ticket, and the
// engine log's tail with every line that could carry a credential left out.
#pragma once

#include "core/base/json.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class AppState;

namespace support {

// Lines of the engine log in the report.
inline constexpr std::size_t kLogLines = 80;

// The last `max` lines of `log` that name no password, authorisation, secret, token or nonce
// (ASCII case ignored, also inside longer words), in file order. The filter runs over the
// whole text before the tail is taken.
std::vector<std::string> log_tail(std::string_view log, std::size_t max);

// A plain-text summary of this program's set-up: version, computer, activation, registration
// overall and per account, audio, speed keys, forwarding, address book; with `with_log` the
// filtered tail of the engine log after it. Never fails. Takes the audio, speed-key,
// forwarding and contacts locks one at a time, in this order, after the registration view's.
std::string tech_info(AppState& state, bool with_log);

// What goes with a new ticket: product, version, system, computer, the enabled accounts'
// addresses, and the report with the log tail when `allega` (else null).
json::Value ticket_context(AppState& state, bool allega);

}  // namespace support
