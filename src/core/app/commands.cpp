// The page's command table, assembled from each module's own registration.
#include "core/commands.hpp"

#include "core/account_commands.hpp"
#include "core/audio_commands.hpp"
#include "core/calls.hpp"
#include "core/contacts_commands.hpp"
#include "core/dispatcher.hpp"
#include "core/engine_lifecycle.hpp"
#include "core/ext_watch.hpp"
#include "core/history_commands.hpp"
#include "core/registration.hpp"

void register_all_commands(Dispatcher& d) {
  audio_commands::register_commands(d);
  engine_lifecycle::register_commands(d);
  contacts::register_commands(d);
  account_commands::register_commands(d);
  registration::register_commands(d);
  ext_watch::register_commands(d);
  calls::register_commands(d);
  history::register_commands(d);
}
