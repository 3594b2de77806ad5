#include "KeepAside.h"

#include "StoredFile.h"

std::string KeepAside(const std::string& path, const std::string& name, const std::string& what, Aside how) {
  std::string kept, why;
  bool done = false;
  if (how == Aside::Move) {
    done = velto::MoveAside(path, ".damaged", &kept, &why);
  } else if (velto::StoredRead read = velto::ReadStoredFile(path); !read.ok()) {
    why = read.status == velto::StoredRead::Absent ? "it is gone" : read.reason;
  } else {
    done = velto::CopyAside(path, ".damaged", read.data, &kept, &why);
  }
  if (!done) return what + " It could not be kept aside (" + why + ") and will be overwritten by the next save.";
  const std::string keptName = name + kept.substr(path.size());
  return what + (how == Aside::Move ? " It" : " A copy as you left it") + " is kept as " + keptName + ".";
}
