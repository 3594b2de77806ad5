#include "ConfigIniNotes.h"

#include <cctype>
#include <string_view>

#include "CaseInsensitive.h"
#include "ComMapRules.h"

namespace config_ini {

using velto::ini::Account;
using velto::ini::Line;

namespace {

// The sections the manager reads, as it names them; null for any other (the save drops those).
const char* ReadSection(const std::string& name) {
  for (const char* section : {kGeneral, kServer, kComMap})
    if (velto::EqualNoCase(name, section)) return section;
  return nullptr;
}

// A value the profile look-ups read a number from: digits after an optional sign.
bool StartsWithNumber(const std::string& value) {
  const std::size_t digit = (!value.empty() && (value[0] == '+' || value[0] == '-')) ? 1 : 0;
  return digit < value.size() && std::isdigit(static_cast<unsigned char>(value[digit]));
}

// The first key lines of both files, by name, looked up once for all the lines: a [COM Map] of
// thousands of rows is accounted for in one pass.
struct FirstKeys {
  std::map<int, Account::KeyIndex> user;  // by the index of the user's header
  Account::KeyIndex userComMap;           // every [COM Map] of the user's file, read as one
  std::map<std::string, Account::KeyIndex> saved;  // by the name the manager gives the section

  FirstKeys(const Account& userAccount, const Account& savedAccount) {
    for (std::size_t i = 0; i < userAccount.lines.size(); ++i) {
      const Line& line = userAccount.lines[i];
      if (line.kind != Line::Key || line.owner < 0) continue;
      user[line.owner].emplace(line.name, static_cast<int>(i));  // the first one stays
      const Line& head = userAccount.lines[static_cast<std::size_t>(line.owner)];
      if (head.kind == Line::Header && velto::EqualNoCase(head.name, kComMap))
        userComMap.emplace(line.name, static_cast<int>(i));
    }
    for (const char* section : {kGeneral, kServer, kComMap})
      if (const int header = savedAccount.FindSection(section); header >= 0)
        saved[section] = savedAccount.FirstKeys(header);
  }

  static int Find(const Account::KeyIndex& index, const std::string& key) {
    const auto at = index.find(key);
    return at == index.end() ? -1 : at->second;
  }
};

// Why a key line of the user's file does not come back as written in the text the save writes
// (saved), or empty when it does. servers: the server list as read.
std::string KeyNote(const Account& user, int index, const Account& saved, const FirstKeys& keys,
                    const std::map<int, std::string>& servers) {
  const Line& line = user.lines[static_cast<std::size_t>(index)];
  if (line.owner < 0) return "stands above every section header, so it is not read; the next save leaves it out.";
  const Line& head = user.lines[static_cast<std::size_t>(line.owner)];
  if (head.kind != Line::Header)
    return "is not read: it stands under line " + std::to_string(head.number) +
           ", which is no section header; the next save leaves it out.";
  const char* section = ReadSection(head.name);
  if (!section)
    return "is in [" + PrintableText(head.name) +
           "], a section the manager does not read; the next save leaves it out.";
  const bool comMap = std::string_view(section) == kComMap;
  if (!comMap && line.owner != user.FindSection(section))
    return "is under the [" + std::string(section) + "] of line " + std::to_string(head.number) +
           ", which stands again; only the first is read, and the next save leaves it out.";
  const int first = FirstKeys::Find(comMap ? keys.userComMap : keys.user.at(line.owner), line.name);
  if (first != index)
    return "is not read: the key " + PrintableText(line.name) + " stands earlier (line " +
           std::to_string(user.lines[static_cast<std::size_t>(first)].number) +
           ") and only the first is read; the next save leaves this one out.";

  const auto savedSection = keys.saved.find(section);
  const int savedKey = savedSection != keys.saved.end() ? FirstKeys::Find(savedSection->second, line.name) : -1;
  const Line* out = savedKey >= 0 ? &saved.lines[static_cast<std::size_t>(savedKey)] : nullptr;
  if (out && out->value == line.value) return {};

  if (std::string_view(section) == kServer) {
    const std::string value = velto::ini::Unquote(line.value);
    int rank = 0;
    for (const auto& [number, server] : servers) {
      if (std::to_string(number) == line.name && server == value)
        return "is read, and the next save writes it as " + std::to_string(rank) + "=" + PrintableText(server) +
               " (the server list is numbered again from 0).";
      ++rank;
    }
    if (value.find(':', 1) == std::string::npos)
      return "is not read: a server is written address:port; the next save leaves it out.";
    return "is not read: the server list is read from 0 up to the first number that is missing or empty; the next "
           "save leaves it out.";
  }
  if (!out) {
    if (!comMap)
      return "is not read: the manager reads no key " + PrintableText(line.name) + " in [" + section +
             "]; the next save leaves it out.";
    return "is not read as written; the next save leaves it out.";
  }
  const std::string written = PrintableText(out->name + "=" + out->value);
  if (!comMap && !StartsWithNumber(velto::ini::Unquote(line.value)))
    return "is not read as written: \"" + PrintableText(line.value) + "\" is not a number, so it is read as " +
           written + ", and the next save writes that.";
  return "is not read as written: it is read as " + written + ", and the next save writes that.";
}

}  // namespace

std::vector<std::string> ConfigNotes(const Account& user, const Account& saved, const std::set<int>& named,
                                     const std::string& file, const std::map<int, std::string>& servers) {
  std::vector<std::string> notes;
  const FirstKeys keys(user, saved);
  std::map<std::string, int> firstHeader;  // by the name the manager gives the section
  for (std::size_t i = 0; i < user.lines.size(); ++i) {
    const Line& line = user.lines[i];
    if (named.count(line.number) > 0 || line.kind == Line::Blank || line.kind == Line::Comment) continue;
    const std::string at = file + " line " + std::to_string(line.number) + ": \"" + PrintableText(line.text) + "\" ";
    if (line.kind == Line::Untaken) {
      notes.push_back(at + "is not read: " + line.why + ".");
    } else if (line.kind == Line::Header) {
      const char* section = ReadSection(line.name);
      if (!section) {
        notes.push_back(at + "names a section the manager does not read; the next save leaves it out.");
        continue;
      }
      auto [first, isFirst] = firstHeader.emplace(section, line.number);
      if (isFirst) continue;
      const std::string what =
          at + "opens [" + section + "] again (first at line " + std::to_string(first->second) + "); ";
      if (std::string_view(section) == kComMap)
        notes.push_back(what + "its lines are read as well, and the next save writes them all under one [" + section +
                        "].");
      else
        notes.push_back(what + "only the first is read, so the keys under this one are not used.");
    } else if (std::string why = KeyNote(user, static_cast<int>(i), saved, keys, servers); !why.empty()) {
      notes.push_back(at + why);
    }
  }
  return notes;
}

}  // namespace config_ini
