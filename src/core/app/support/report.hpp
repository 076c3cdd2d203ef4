// The technical report for the support staff and the context sent with every new ticket.
#pragma once

#include "core/base/json.hpp"
#include "core/support/report.hpp"

#include <string>

class AppState;

namespace support {

// A plain-text summary of this program's set-up: version, computer, activation, registration
// overall and per account, audio, speed keys, forwarding, address book; with `with_log` the
// filtered tail of the engine log after it. Never fails. Takes the audio, speed-key,
// forwarding and contacts locks one at a time, in this order, after the registration view's.
std::string tech_info(AppState& state, bool with_log);

// What goes with a new ticket: product, version, system, computer, the enabled accounts'
// addresses, and the report with the log tail when `allega` (else null).
json::Value ticket_context(AppState& state, bool allega);

}  // namespace support
