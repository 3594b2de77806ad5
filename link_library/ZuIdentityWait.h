// Accepted connections that have not identified yet (no FA FF): a device that never does, or a
// flood of idle connections, must not take every descriptor of the process. At most
// g_nMaxAwaitingIdentity of them are held at once (a new one pushes out the one that has waited
// longest) and each for at most g_nIdentityWaitMs; their closes are counted in the log now and
// then, never a line per connection. An accept that fails for want of descriptors or memory
// pauses the listener for g_nAcceptPauseMs instead of spinning on its readable socket, says so
// once, and lets fewer connections wait until accepting has gone without failing for
// g_nAwaitingRoomQuietMs. Identified links are never touched here. The listener keeps
// g_nDescriptorReserve descriptors back from what it accepts: it accepts only while it holds them
// and one more is free, so however many devices connect and identify, the program keeps that many
// for its own files and sockets; running out means the reserve goes to the program and accepting
// pauses until the reserve can be held again.
//
// Window thread; the wait list and the links' m_bAwaitingIdentity are guarded by g_linkTableLock.
#pragma once

#include "ZuConnectSocket.h"

extern int g_nMaxAwaitingIdentity;
extern int g_nIdentityWaitMs;
extern int g_nAcceptPauseMs;
// How long accepting must go without running out of descriptors before as many connections as
// g_nMaxAwaitingIdentity may wait again.
extern int g_nAwaitingRoomQuietMs;
// The descriptors kept free for the rest of the program (its files, its questions to the devices'
// configuration services, at most 16 at once).
extern int g_nDescriptorReserve;
// The shortest time between two log lines about closed connections.
extern int g_nLinkLogIntervalMs;
// Where the library's log lines go (standard error); tests catch them here.
extern void (*g_pfnLinkLog)(const char* line);

// g_linkTableLock held: an accepted link starts waiting for its identification.
void AwaitIdentityLocked(CZuConnectSocket& link);
// g_linkTableLock held: the link has identified, or leaves the table.
void EndIdentityWaitLocked(CZuConnectSocket& link);
// No lock held: closes the links over the limit or past their time, logs the closes now and then,
// and arms the timer for the next deadline.
void EnforceIdentityWait();

// Accepting failed with this Windows socket error. For a lack of descriptors or memory the
// listener stops taking connections for a while, fewer connections may wait for their
// identification until a quiet spell has passed (those that waited longest make room), and the
// failure is logged unless one was logged shortly before; true then.
bool PauseAcceptingAfter(int error);
// Before an accept: the listener holds its reserve (taken now when it did not) and one more
// descriptor is free. Otherwise accepting pauses as when an accept finds no descriptor, and false.
bool MayAccept();
// After an accept: when it took the last descriptor beside the reserve, the reserve goes to the
// program and accepting pauses.
void AfterAccept();
// The listener was closed or made anew: a pause under way ends with it, its reserve goes back to
// the program (taken again at its next accept), and as many connections as before may wait again.
void ResetAcceptPause();
