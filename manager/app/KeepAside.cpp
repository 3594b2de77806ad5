#include "KeepAside.h"

#include "StoredFile.h"

std::string KeepAside(const std::string& path, const std::string& name, const std::string& what, Aside how,
                      const std::string& read) {
  std::string kept, why;
  const bool done = how == Aside::Move ? velto::MoveAside(path, ".damaged", &kept, &why)
                                       : velto::CopyAside(path, ".damaged", read, &kept, &why);
  if (!done) return what + " It could not be kept aside (" + why + ") and will be overwritten by the next save.";
  const std::string keptName = name + kept.substr(path.size());
  return what + (how == Aside::Move ? " It" : " A copy as you left it") + " is kept as " + keptName + ".";
}
