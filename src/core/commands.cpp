// The page's command table, assembled from each module's own registration.
#include "core/commands.hpp"

#include "core/contacts_commands.hpp"
#include "core/dispatcher.hpp"
#include "core/history_commands.hpp"

void register_all_commands(Dispatcher& d) {
  contacts::register_commands(d);
  history::register_commands(d);
}
