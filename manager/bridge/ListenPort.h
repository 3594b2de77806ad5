// Why the manager's listening port could not be opened, in words for the log pane: the port is no
// port number, another program holds it, or the system's own reason. Window thread (any thread
// may call it).
#pragma once

#include <string>

// Empty when the port opens now (the failure had another cause); the reason otherwise.
std::string ListenFailureReason(int port);
