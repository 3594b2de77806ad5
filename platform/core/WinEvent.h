// Auto-reset and manual-reset events and the wait on one or many of them, on eventfds.
// Any thread may create, set, reset and wait; a handle is closed by the code that created it.
// The event's eventfd can be handed to another process (the driver host), which signals it by
// writing to its copy of the descriptor.
#pragma once

#include "WinTypes.h"

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Null on failure (errno tells why).
HANDLE CreateEvent(void* securityAttributes, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL CloseHandle(HANDLE event);

DWORD WaitForSingleObject(HANDLE event, DWORD milliseconds);
// Waits until any one of the events is signalled; the lowest signalled index wins and only that
// one is reset when it is an auto-reset event. Waiting for all at once is not supported
// (waitAll must be FALSE). Returns WAIT_OBJECT_0 + index, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* events, BOOL waitAll, DWORD milliseconds);

// The event's eventfd, -1 for a null or closed handle.
int EventFd(HANDLE event);

// Takes one more reference to the event: it stays alive until CloseHandle was called once for
// each reference and once by its creator (a driver keeps an event it was given, as a kernel
// driver references the event object). Returns the event.
HANDLE ReferenceEvent(HANDLE event);

// A descriptor watched with an event: the event also counts as signalled each time new data
// arrives on it (edge-triggered: one arrival wakes one wait, bytes left unread wake no one), so a
// driver can let its reader wait on the data itself instead of signalling each arrival. A thread
// waiting on the event is woken to take up the change. The caller holds a reference to the event
// and keeps fd open until it ended the watch. False for a null handle.
BOOL WatchWithEvent(HANDLE event, int fd);
// Ends the event's watch if it is still on fd (another may have taken its place).
BOOL UnwatchWithEvent(HANDLE event, int fd);
