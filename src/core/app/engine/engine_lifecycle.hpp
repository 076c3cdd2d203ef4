// The engine in the application: start, restart, exit, and the view of its log.
#pragma once

#include <string>
#include <string_view>

struct App;
class Dispatcher;

namespace engine_lifecycle {

// Why an engine that reported an old protocol level cannot do everything.
inline constexpr std::string_view kOutdatedText =
    "il motore telefonico installato è di una versione precedente di Nuvora (l'aggiornamento "
    "non ha potuto sostituirlo). Chiudi Nuvora con «Esci» dall'icona vicino all'orologio e "
    "installa di nuovo l'ultima versione";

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
