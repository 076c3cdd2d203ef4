// Engine events: call state, registrations, extension states, history, forwarding,
// redirects, the incoming-call notice, and the page's "sip-event".
#pragma once

#include "core/base/json.hpp"

#include <string>

struct App;

namespace events {

// Handles one engine event on the engine reader thread; never waits for an engine reply, nor
// for the desktop's notification service (the incoming-call notice goes to a worker).
void on_engine_event(App& app, const json::Value& event);

// Who is calling, as the notification names them.
std::string caller_text(const json::Value& event);
void incoming_call_notice(App& app, const json::Value& event);

}  // namespace events
