/*
 * Makes the log lines for a stored file's bytes kept aside: KeepAside copies the bytes read under
 * a ".damaged" name and tells where, or why not; KeptChangedLine names a version kept before a
 * save.
 */
#include "KeepAside.h"

#include <algorithm>

#include "StoredFile.h"

KeptAside KeepAside(const std::string& path, const std::string& name, const std::string& what, const std::string& read) {
  std::string kept, why;
  KeptAside aside;
  aside.kept = velto::CopyAside(path, ".damaged", read, &kept, &why);
  // The copy's name is name plus whatever of kept lies past path's length.
  aside.where = aside.kept ? "A copy as you left it is kept as " + name + kept.substr(path.size()) + "."
                           : "A copy could not be kept aside (" + why + "), so no save replaces " + name + ".";
  aside.line = what + " " + aside.where;
  return aside;
}

std::string KeptChangedLine(const std::string& path, const std::string& name, const std::string& kept,
                            const std::string& what, bool saved) {
  // std::min keeps substr in range: a kept shorter than path adds nothing rather than throwing.
  return name + " was changed since Quintaro last read or wrote it; that version is kept as " + name +
         kept.substr(std::min(kept.size(), path.size())) + (saved ? ", and the " + what + " are saved over it." : ".");
}
