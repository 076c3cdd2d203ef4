// The page's command table, assembled from each module's own registration.
#include "core/app/commands.hpp"

#include "core/app/accounts/account_commands.hpp"
#include "core/app/accounts/provisioning_flow.hpp"
#include "core/app/accounts/registration.hpp"
#include "core/app/calls/call_commands.hpp"
#include "core/app/calls/ext_watch.hpp"
#include "core/app/contacts/contacts_commands.hpp"
#include "core/app/contacts/outlook.hpp"
#include "core/app/dispatcher.hpp"
#include "core/app/engine/engine_lifecycle.hpp"
#include "core/app/history/export.hpp"
#include "core/app/history/history_commands.hpp"
#include "core/app/prefs/audio_commands.hpp"
#include "core/app/prefs/backup_commands.hpp"
#include "core/app/prefs/moh_commands.hpp"
#include "core/app/prefs/prefs_commands.hpp"
#include "core/app/support/support_commands.hpp"

// Fills the dispatcher by handing it to each module's own register function in turn. The sequence
// of calls decides the order in which Dispatcher::commands() lists the commands, because every
// registration appends its name to that list; dispatching is unaffected, since it looks names up
// in a map. Command names share one space across the modules, so a new module must not reuse a
// name: the second registration of it aborts the process.
void register_all_commands(Dispatcher& d) {
  audio_commands::register_commands(d);
  engine_lifecycle::register_commands(d);
  contacts::register_commands(d);
  outlook::register_commands(d);
  account_commands::register_commands(d);
  registration::register_commands(d);
  provisioning::register_commands(d);
  ext_watch::register_commands(d);
  calls::register_commands(d);
  history::register_commands(d);
  export_::register_commands(d);
  prefs_commands::register_commands(d);
  moh::register_commands(d);
  support::register_commands(d);
  backup::register_commands(d);
}
