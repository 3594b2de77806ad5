// The window-thread sink for the log lines of the bridge's reader and watch threads, and for the
// watch's one request (stop transmitting: the driver was uninstalled under the bridge), filled in
// at Start Transmitting by transmission control. A bridge thread never waits for the window
// thread: PostBridgeLog and PostBridgeStop queue to the application's event loop and return. Any
// thread. owner names who set the sink; ForgetBridgeLogger(owner) drops it only while it is still
// that owner's, so an owner that goes away leaves nothing that reaches into it.
#pragma once

#include <functional>
#include <string>

void SetBridgeLogger(std::function<void(const std::string&)> logger, const void* owner = nullptr,
                     std::function<void()> stop = nullptr);
void ForgetBridgeLogger(const void* owner);
void PostBridgeLog(const std::string& text);
// Runs the sink's stop on the window thread, after every line posted before it. It never waits, so
// a thread that the stop joins (the driver watch) may ask for it.
void PostBridgeStop();
