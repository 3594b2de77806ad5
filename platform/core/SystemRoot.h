// The system root: the one folder under which the registry, the COM-port database, the device
// store, DOS device names and the profile live. Any thread.
#pragma once

#include <string>

namespace velto {

// VELTO_ROOT when set and not empty, else ~/.local/state/velto. Created on first use.
std::string SystemRoot();

// SystemRoot() joined with a relative path ("registry/HKLM.hive"); parent folders are created.
std::string SystemPath(const std::string& relative);

// The folder of the running program, with a trailing slash.
std::string ProgramDir();

}  // namespace velto
