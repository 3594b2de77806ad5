// What Quintaro reads of config.ini, by name, and what it tells of the lines of a hand-edited one
// that its read does not take as written. Pure code on line accounts; window thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "IniAccount.h"
#include "LineNotes.h"

namespace config_ini {

inline constexpr const char* kGeneral = "General";
inline constexpr const char* kServer = "Server";
inline constexpr const char* kComMap = "COM Map";

// Every line of the user's config.ini that the read does not take as written, so that every line
// is accounted for: a line is blank, a comment, the header of a section the manager reads, or a
// key or row that the text the save writes (saved) holds in the same section with the same value;
// any other line gets a note with its number and why, in file order. The rows of [COM Map] the
// rules refused are in refused (line number -> why). The notes past what LineNotes keeps in full
// are counted, and cost no text. file names the file in the notes; servers is the server list as
// read.
velto::LineNotes ConfigNotes(const velto::ini::Account& user, const velto::ini::Account& saved,
                             const std::map<int, std::string>& refused, const std::string& file,
                             const std::map<int, std::string>& servers);

// The note of a [COM Map] row the rules refused: line is its number, text the line as written.
std::string RefusedRowNote(const std::string& file, int line, const std::string& text, const std::string& why);
// The note of a line the account does not take (why: the account's reason), in any section.
std::string UntakenLineNote(const std::string& file, int line, const std::string& text, const std::string& why);

// Longest [Server] value read: a longer one is cut by the profile look-ups, so the list leaves it
// out rather than keep a part of it.
inline constexpr std::size_t kMaxServerChars = velto::ini::kMaxValueChars;

}  // namespace config_ini
