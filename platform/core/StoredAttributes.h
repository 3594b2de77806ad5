// What a user set on a stored file beside its owner and mode, carried onto the file that replaces
// it (StoredFile.h): every extended attribute, the POSIX ACL (system.posix_acl_access) among them,
// as `cp -a` keeps them. Any thread; no state.
#pragma once

#include <string>

namespace velto::stored {

// Gives the file open at to exactly the extended attributes of the file at from (links followed):
// each one from has, with its value, and none that from lacks (a default ACL of the folder that the
// new file took, say). True when nothing is to copy (a file system without them); false, errno
// kept, when one could not be given or taken away: the file is then no faithful replacement.
bool CopyAttributes(const std::string& from, int to);

}  // namespace velto::stored
