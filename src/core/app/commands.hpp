// The page's command table, assembled from each module's own registration.
#pragma once

class Dispatcher;

// Registers every command the program offers, in the dispatcher's order.
void register_all_commands(Dispatcher& d);
