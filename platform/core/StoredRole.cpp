#include "StoredRole.h"

#include <sys/stat.h>

#include "StoredFileIo.h"

namespace velto::stored {

namespace {

// Where a write to a path lands: the file its links lead to, or, while none is there, the name it
// would be made under in its folder.
struct Landing {
  bool known = false;  // false: the way there could not be followed (the write then fails on it)
  bool file = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;     // !file: the name in the folder of dev and ino
  bool named = false;   // the path is the file's own name: no symbolic link stands at it
};

Landing LandingOf(const std::string& path) {
  Landing landing;
  const std::string target = StoredWriteTarget(path);
  landing.named = target == path;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    landing.known = landing.file = true;
  } else if (::stat(FolderOf(target).c_str(), &st) == 0) {
    landing.known = true;
    landing.name = BaseOf(target);
  } else {
    return landing;
  }
  landing.dev = st.st_dev;
  landing.ino = st.st_ino;
  return landing;
}

bool SameLanding(const Landing& a, const Landing& b) {
  return a.known && b.known && a.file == b.file && a.dev == b.dev && a.ino == b.ino && a.name == b.name;
}

}  // namespace

std::string RoleRefusal(const std::string& path, const std::vector<KeptFile>& others) {
  if (others.empty()) return {};
  const Landing mine = LandingOf(path);
  for (const KeptFile& other : others) {
    const Landing theirs = LandingOf(other.path);
    if (!SameLanding(mine, theirs)) continue;
    const std::string same = path + " is left as it is: it is the same file as " + other.path;
    if (other.rank == KeptFile::Above) return same + ", whose own rules decide what is written there";
    // Peers: the name that is the file itself is written; a link to it is not.
    if (mine.named && !theirs.named) continue;
    if (theirs.named && !mine.named) return same + ", which is written under its own name";
    return same + ", and one file cannot hold both";
  }
  return {};
}

}  // namespace velto::stored
