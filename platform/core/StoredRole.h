// One file, one role (StoredFile.h): the rule by which a write to one kept file never lands in the
// file of another that the program keeps by rules of its own. Any thread; no state.
#pragma once

#include <string>
#include <vector>

#include "StoredFile.h"

namespace velto::stored {

// Why a write to path may not be made because of the kept files others (empty: it may): where the
// write would land (the file itself by device and inode, or for a file not made yet its folder and
// name) is where one of them lands too, and its rank says the write is not this one's.
std::string RoleRefusal(const std::string& path, const std::vector<KeptFile>& others);

}  // namespace velto::stored
