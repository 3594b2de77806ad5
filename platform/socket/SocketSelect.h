// Inside the socket layer: the per-descriptor selection state that turns poll readiness into the
// one-shot events of the asynchronous selection. Any thread; notifiers live on the sink's thread.
#pragma once

#include "WinSock.h"

namespace sockselect {

int Select(SOCKET s, SocketSinkWindow* sink, UINT message, long mask);
// A non-blocking connect is under way: its outcome is FD_CONNECT.
void ConnectStarted(SOCKET s);
// A receive or accept was made: readiness may be reported again (FD_READ, FD_ACCEPT).
void RearmRead(SOCKET s);
// A send would block: FD_WRITE follows when the socket can send again.
void RearmWrite(SOCKET s);
// Forgets the descriptor. True when closing it was handed to the sink's thread (its notifiers
// must go first there); false when the caller closes it now.
bool Forget(SOCKET s);
// Drops every descriptor of a sink that goes away.
void ForgetSink(SocketSinkWindow* sink);

}  // namespace sockselect
