// The page's command table, assembled from each module's own registration.
#include "core/commands.hpp"

#include "core/dispatcher.hpp"

void register_all_commands(Dispatcher& d) {
  (void)d;
}
