// The Outlook and Microsoft 365 commands: the status view, the disconnect and the connect
// and sync commands this version does not offer.
#pragma once

#include "core/contacts/outlook.hpp"

#include <expected>

class AppState;
class Dispatcher;

namespace outlook {

// Reads outlook.json and counts the linked contacts under the contact lock.
OutlookView outlook_status(AppState& st);
// Forgets the token, removes the "m365" contacts (the contact error when the book cannot be
// saved, and then outlook.json stays), clears the account in outlook.json and starts the
// extension re-synchronisation.
std::expected<void, contacts::ContactError> m365_disconnect(AppState& st);

// outlook_status, m365_disconnect: synchronous; m365_connect, m365_sync,
// outlook_classic_sync: asynchronous. None takes arguments.
void register_commands(Dispatcher& d);

}  // namespace outlook
