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
// Bytes were seen waiting when FD_READ was reported and nothing has been received since; clears
// the mark. Lets the dispatcher skip asking the socket again.
bool TakeReadSeen(SOCKET s);
// The descriptor now listens (its readiness means FD_ACCEPT).
void Listening(SOCKET s);
// Its O_NONBLOCK mode was changed outside the selection: the next selection sets it again.
void ModeChanged(SOCKET s);
// A send would block: FD_WRITE follows when the socket can send again.
void RearmWrite(SOCKET s);
// Forgets the descriptor. True when closing it was handed to the sink's thread (its notifiers
// must go first there); false when the caller closes it now.
bool Forget(SOCKET s);
// Sink thread: waits up to timeoutMs for the sink's sockets and delivers their events.
int WaitAndDeliver(SocketSinkWindow* sink, int timeoutMs);
// Drops every descriptor of a sink that goes away.
void ForgetSink(SocketSinkWindow* sink);

}  // namespace sockselect
