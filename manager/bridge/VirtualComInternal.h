// What the files of the port table, the reader threads and the device-to-application queue share
// inside the bridge (the window thread and the reader threads; see VirtualComManager.h).
#pragma once

// The highest COM number with a port slot: the driver's maximum, below the stop event's slot.
int MaxCom();
// Any thread (a reader that the driver told its port is gone): the driver watch looks at the ports
// soon (a watch started later looks at once).
void AskDriverWatchToLook();
// Frees the window thread's retry timer of the device-to-application queue (with the port objects).
void FreePendingTimer();
