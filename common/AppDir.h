// Where a program of the system lives, and the restart that ends a driver installation.
// Any thread.
#pragma once

#include <string>

#include "WinTypes.h"

// Full path of the running program's file ("/opt/velto/Quintaro").
std::string GetModuleFileName();

// The folder of the running program's file with its trailing slash: the module path cut after its
// last '/' (empty when it holds none). Every program of the system keeps its files there.
std::string GetAppDir();

// Restarts what stands for Windows on this platform: the driver host is stopped (the next opening
// of the driver starts it again) and the volatile part of the registry is cleared, as a reboot
// would. Never touches the machine. Nonzero when the restart was carried out.
BOOL RestartComputer();

namespace velto {

// Tests and the demo run a program as if it lived elsewhere: GetModuleFileName then returns this
// path (and GetAppDir its folder). An empty path returns to the real one.
void SetModuleFileNameOverride(const std::string& path);

// The action RestartComputer carries out; tests put a recorder here. Null restores the default.
using RestartHandler = BOOL (*)();
void SetRestartHandler(RestartHandler handler);

}  // namespace velto
