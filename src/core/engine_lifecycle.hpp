// The engine in the application: start, restart, exit, and the view of its log.
#pragma once

#include <string>
#include <string_view>

struct App;
class Dispatcher;

namespace engine_lifecycle {

// Starts an engine from the stored settings and records the outcome; blocks for the whole
// start, so it always runs on a thread of its own.
void start_engine(App& app);
// Takes the engine out of the state and stops it (program exit).
void stop_engine(App& app);
// The end of the engine's log: at most 20,000 bytes, never a broken character; empty when
// the log is missing, unreadable or not UTF-8.
std::string log_tail(std::string_view log);

void register_commands(Dispatcher& d);

}  // namespace engine_lifecycle
