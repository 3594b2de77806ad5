// A file named as Windows names it, without regard to letter case: "Config.ini" is the program's
// config.ini. Any thread; no state.
#pragma once

#include <string>

namespace velto {

// The path itself when anything stands at it (as lstat sees it: a link that leads nowhere is
// there); otherwise the entry of its folder whose name equals the file name without regard to
// letter case; otherwise the path unchanged (a new file gets that name).
std::string ResolvePathNoCase(const std::string& path);

}  // namespace velto
