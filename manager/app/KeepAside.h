// Keeping a copy of a stored file of Quintaro's aside before anything rewrites it (config.ini,
// name.dat, model.dat). Window thread.
#pragma once

#include <string>

struct KeptAside {
  bool kept = false;  // false: the copy could not be made, and no save may replace the file
  std::string line;   // the log line
  std::string where;  // its last sentence: where the copy is, or why there is none
};

// Writes read, the bytes the program read of the file at path (and judged), under a free name
// (name.damaged, name.damaged.1, ...), so that the next save cannot overwrite what may still be
// recovered by hand and no later start's copy replaces an earlier one; a copy that holds these
// bytes already is named, and no second one made. Nothing at path is moved or changed. The line
// is what (what happened), then where the copy is kept under its file name name, or why none
// could be made and that no save replaces the file.
KeptAside KeepAside(const std::string& path, const std::string& name, const std::string& what, const std::string& read);

// The log line for a version of the file at path (named name) that changed since Quintaro last
// read or wrote it and is kept as kept before a save: where it is kept, and, when saved, that
// what (the settings, the device names) are saved over it.
std::string KeptChangedLine(const std::string& path, const std::string& name, const std::string& kept,
                            const std::string& what, bool saved);
