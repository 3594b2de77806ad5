#include "StoredRole.h"

#include <sys/stat.h>

#include "CaseInsensitive.h"
#include "PathNoCase.h"
#include "StoredFile.h"
#include "StoredFileIo.h"

namespace velto::stored {

namespace {

// A file kept side by side with others of its kind; a lower rank outranks a higher one.
struct KeptName {
  const char* name;
  int rank;
};

struct KeptKind {
  // The programs find these files without regard to letter case ("Config.ini" is config.ini), as
  // Windows does; the hives go by their exact names.
  bool caseBlind;
  std::initializer_list<KeptName> files;
};

// config.ini holds the settings, which every other file of the program folder yields to; the
// tables and the look are alike; configbak.ini is but a copy of config.ini's settings. The
// volatile hive holds only what the driver host makes again, and yields to the hives of the
// driver's and the user's keys.
const KeptKind kKeptKinds[] = {
    {true, {{"config.ini", 0}, {"name.dat", 1}, {"model.dat", 1}, {"Face.ini", 1}, {"configbak.ini", 2}}},
    {false, {{"machine.reg", 0}, {"user.reg", 0}, {"hardware.reg", 1}}},
};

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

std::string RoleRefusal(const std::string& path) {
  const std::string base = BaseOf(path);
  for (const KeptKind& kind : kKeptKinds) {
    const KeptName* mine = nullptr;
    for (const KeptName& kept : kind.files)
      if (kind.caseBlind ? EqualNoCase(base, kept.name) : base == kept.name) mine = &kept;
    if (!mine) continue;
    const Landing landing = LandingOf(path);
    const std::string folder = FolderOf(path) + "/";
    for (const KeptName& kept : kind.files) {
      if (&kept == mine || kept.rank > mine->rank) continue;
      const std::string other = kind.caseBlind ? ResolvePathNoCase(folder + kept.name) : folder + kept.name;
      const Landing theirs = LandingOf(other);
      if (!SameLanding(landing, theirs)) continue;
      const std::string same = path + " is left as it is: it is the same file as " + other;
      if (kept.rank < mine->rank) return same + ", whose own rules decide what is written there";
      if (landing.named && !theirs.named) continue;
      if (theirs.named && !landing.named) return same + ", which is written under its own name";
      return same + ", and one file cannot hold both";
    }
    return {};
  }
  return {};
}

}  // namespace velto::stored
