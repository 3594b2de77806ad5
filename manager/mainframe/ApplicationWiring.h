// How Quintaro's application object reaches the rest of the program: the driver interface, the
// link library, the main window and its log pane, the device list and the bridge. main() wires the
// program with it, and tests wire the real start the same way. Window thread.
#pragma once

class CQuintaroApp;

void WireApplication(CQuintaroApp& app);
