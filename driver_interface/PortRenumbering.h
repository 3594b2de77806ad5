// The [Ports] entry of the Windows profile follows a renumbered port. Calling thread only.
#pragma once

namespace pivenna {

// Writes the old port's [Ports] settings ("9600,n,8,1" when it has none) under the new name and
// deletes the old entry. Names without the colon ("COM5").
void MoveWinIniPortEntry(const char* oldName, const char* newName);

}  // namespace pivenna
