// The page's support commands: how to reach support, the user's tickets at the portal, and
// the pre-filled support mail.
#pragma once

class Dispatcher;

namespace support {

// support_status, support_list, support_ticket, support_create and support_reply run on the
// worker pool (one portal request each, no lock held across it); support_mail runs with the
// other sync commands.
void register_commands(Dispatcher& d);

}  // namespace support
