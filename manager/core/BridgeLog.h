// The window-thread sink for the log lines of the bridge's reader threads, filled in at Start
// Transmitting with the main window's log pane. A reader thread never waits for the window thread:
// PostBridgeLog queues the line to the application's event loop and returns. Any thread.
#pragma once

#include <functional>
#include <string>

void SetBridgeLogger(std::function<void(const std::string&)> logger);
void PostBridgeLog(const std::string& text);
