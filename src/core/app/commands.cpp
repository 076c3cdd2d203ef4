// The page's command table, assembled from each module's own registration.
#include "core/app/commands.hpp"

#include "core/accounts/account_commands.hpp"
#include "core/accounts/provisioning_flow.hpp"
#include "core/accounts/registration.hpp"
#include "core/app/dispatcher.hpp"
#include "core/calls/calls.hpp"
#include "core/calls/ext_watch.hpp"
#include "core/contacts/contacts_commands.hpp"
#include "core/contacts/outlook.hpp"
#include "core/engine/engine_lifecycle.hpp"
#include "core/history/export.hpp"
#include "core/history/history_commands.hpp"
#include "core/prefs/audio_commands.hpp"
#include "core/prefs/moh_commands.hpp"
#include "core/prefs/prefs_commands.hpp"
#include "core/support/support_commands.hpp"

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
}
