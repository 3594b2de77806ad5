#include "KeepAside.h"

#include "StoredFile.h"

KeptAside KeepAside(const std::string& path, const std::string& name, const std::string& what, const std::string& read) {
  std::string kept, why;
  if (!velto::CopyAside(path, ".damaged", read, &kept, &why))
    return {false, what + " A copy could not be kept aside (" + why + "), so no save replaces " + name + "."};
  return {true, what + " A copy as you left it is kept as " + name + kept.substr(path.size()) + "."};
}
