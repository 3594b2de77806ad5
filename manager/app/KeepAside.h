// Keeping a stored file of Quintaro's aside before anything rewrites it (config.ini, name.dat,
// model.dat). Window thread.
#pragma once

#include <string>

// How the file is kept: moved away when nothing in it can be used, copied when the settings are
// still read from it.
enum class Aside { Move, Copy };

// Keeps the file at path as it is now under a free name (name.damaged, name.damaged.1, ...), so
// that the next save cannot overwrite what may still be recovered by hand, and no later start's
// copy replaces an earlier one. A copy holds read, the bytes the program read of the file (and
// judged), not what a second read might find. Returns the log line: what (what happened), then
// where the file is kept, under its file name name.
std::string KeepAside(const std::string& path, const std::string& name, const std::string& what, Aside how,
                      const std::string& read = {});
