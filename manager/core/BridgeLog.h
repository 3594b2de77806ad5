// The window-thread sink for the log lines of the bridge's reader threads, filled in at Start
// Transmitting with the main window's log pane. A reader thread never waits for the window thread:
// PostBridgeLog queues the line to the application's event loop and returns. Any thread.
// owner names who set the logger; ForgetBridgeLogger(owner) drops it only while it is still that
// owner's, so an owner that goes away leaves no logger that reaches into it.
#pragma once

#include <functional>
#include <string>

void SetBridgeLogger(std::function<void(const std::string&)> logger, const void* owner = nullptr);
void ForgetBridgeLogger(const void* owner);
void PostBridgeLog(const std::string& text);
