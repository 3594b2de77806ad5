// What Quintaro reads of config.ini, by name, and what it tells of the lines of a hand-edited one
// that its read does not take as written. Pure code on line accounts; window thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "IniAccount.h"

namespace config_ini {

inline constexpr const char* kGeneral = "General";
inline constexpr const char* kServer = "Server";
inline constexpr const char* kComMap = "COM Map";

// Every line of the user's config.ini that the read does not take as written, one log line each
// in file order, so that every line is accounted for: a line is blank, a comment, the header of
// a section the manager reads, or a key or row that the text the save writes (saved) holds in
// the same section with the same value; anything else is named with its number and why. Lines
// in named were told already (the [COM Map] rows the rules refuse). file names the file in the
// lines; servers is the server list as read.
std::vector<std::string> ConfigNotes(const velto::ini::Account& user, const velto::ini::Account& saved,
                                     const std::set<int>& named, const std::string& file,
                                     const std::map<int, std::string>& servers);

}  // namespace config_ini
