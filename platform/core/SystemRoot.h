// The system root: the one folder under which the registry, the COM-port database, the device
// store, DOS device names and the profile live. It is private to its user: created owner-only,
// and refused when another user owns it or anyone else may write it. Any thread.
#pragma once

#include <string>

namespace velto {

// VELTO_ROOT when set and not empty; else $HOME/.local/state/velto; without HOME,
// $XDG_STATE_HOME/velto, else .local/state/velto in the home folder of the user's password
// entry (never a shared folder such as /tmp). Created (0700, with missing parents) on first use.
// Empty when no folder can be named.
std::string SystemRoot();

// SystemRoot() joined with a relative path ("registry/HKLM.hive"); parent folders are created
// owner-only, and only under a root that SystemRootUsable accepts (a refused root is left as
// it is).
std::string SystemPath(const std::string& relative);
// The same for a folder ("system32/drivers"): the folder itself is created too, under the same
// condition. No trailing slash.
std::string SystemFolder(const std::string& relative);

// True when the system root may be used: it exists, belongs to this user and no one else may
// write it. Otherwise false with *why (may be null) set to the message that names the path; the
// message is also printed to the standard error once per root and process.
bool SystemRootUsable(std::string* why = nullptr);

// True when path (a file or folder) belongs to this user or to root and neither group nor others
// may write it; a symbolic link is refused. Otherwise false with *why naming the path.
bool OwnedPrivately(const std::string& path, std::string* why);

// The folder of the running program, with a trailing slash.
std::string ProgramDir();

}  // namespace velto
