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
// thousands of rows is accounted for in one pass. The server list by its key, with the number the
// save gives each server.
struct FirstKeys {
  std::map<int, Account::KeyIndex> user;  // by the index of the user's header
  Account::KeyIndex userComMap;           // every [COM Map] of the user's file, read as one
  std::map<std::string, Account::KeyIndex> saved;  // by the name the manager gives the section
  std::map<std::string, int> firstHeader;          // the user's, by the name the manager gives the section
  std::map<std::string, std::pair<int, const std::string*>> servers;  // "index" -> (rank, server)

  FirstKeys(const Account& userAccount, const Account& savedAccount, const std::map<int, std::string>& serverList) {
    for (std::size_t i = 0; i < userAccount.lines.size(); ++i) {
      const Line& line = userAccount.lines[i];
      if (line.kind != Line::Key || line.owner < 0) continue;
      user[line.owner].emplace(line.name, static_cast<int>(i));  // the first one stays
      const Line& head = userAccount.lines[static_cast<std::size_t>(line.owner)];
      if (head.kind == Line::Header && velto::EqualNoCase(head.name, kComMap))
        userComMap.emplace(line.name, static_cast<int>(i));
    }
    for (const char* section : {kGeneral, kServer, kComMap}) {
      if (const int header = savedAccount.FindSection(section); header >= 0)
        saved[section] = savedAccount.FirstKeys(header);
      firstHeader[section] = userAccount.FindSection(section);
    }
    int rank = 0;
    for (const auto& [number, server] : serverList) servers.emplace(std::to_string(number), std::pair(rank++, &server));
  }

  static int Find(const Account::KeyIndex& index, const std::string& key) {
    const auto at = index.find(key);
    return at == index.end() ? -1 : at->second;
  }
};

// A note's text, made only for a note that is shown: a line that is only counted gets a mark that
// says "a note" and costs no text.
class Say {
 public:
  explicit Say(bool describe) : m_describe(describe) {}
  template <typename Text>
  std::string operator()(Text text) const {
    return m_describe ? std::string(text()) : std::string(1, '!');
  }

 private:
  bool m_describe;
};

// Why a key line of the user's file does not come back as written in the text the save writes
// (saved), or empty when it does.
std::string KeyNote(const Account& user, int index, const Account& saved, const FirstKeys& keys, const Say& say) {
  const Line& line = user.lines[static_cast<std::size_t>(index)];
  if (line.owner < 0)
    return say([] { return "stands above every section header, so it is not read; the next save leaves it out."; });
  const Line& head = user.lines[static_cast<std::size_t>(line.owner)];
  if (head.kind != Line::Header)
    return say([&] {
      return "is not read: it stands under line " + std::to_string(head.number) +
             ", which is no section header; the next save leaves it out.";
    });
  const char* section = ReadSection(head.name);
  if (!section)
    return say([&] {
      return "is in [" + PrintableText(head.name) +
             "], a section the manager does not read; the next save leaves it out.";
    });
  const bool comMap = std::string_view(section) == kComMap;
  if (!comMap && line.owner != keys.firstHeader.at(section))
    return say([&] {
      return "is under the [" + std::string(section) + "] of line " + std::to_string(head.number) +
             ", which stands again; only the first is read, and the next save leaves it out.";
    });
  const int first = FirstKeys::Find(comMap ? keys.userComMap : keys.user.at(line.owner), line.name);
  if (first != index)
    return say([&] {
      return "is not read: the key " + PrintableText(line.name) + " stands earlier (line " +
             std::to_string(user.lines[static_cast<std::size_t>(first)].number) +
             ") and only the first is read; the next save leaves this one out.";
    });

  const auto savedSection = keys.saved.find(section);
  const int savedKey = savedSection != keys.saved.end() ? FirstKeys::Find(savedSection->second, line.name) : -1;
  const Line* out = savedKey >= 0 ? &saved.lines[static_cast<std::size_t>(savedKey)] : nullptr;
  if (out && out->value == line.value) return {};

  if (std::string_view(section) == kServer) {
    const std::string value = velto::ini::Unquote(line.value);
    if (const auto server = keys.servers.find(line.name); server != keys.servers.end() && *server->second.second == value)
      return say([&] {
        return "is read, and the next save writes it as " + std::to_string(server->second.first) + "=" +
               PrintableText(value) + " (the server list is numbered again from 0).";
      });
    if (value.size() > kMaxServerChars)
      return say([&] {
        return "is not read: a server of more than " + std::to_string(kMaxServerChars) +
               " characters is no address; the next save leaves it out.";
      });
    if (value.find(':', 1) == std::string::npos)
      return say([] { return "is not read: a server is written address:port; the next save leaves it out."; });
    return say([] {
      return "is not read: the server list is read from 0 up to the first number that is missing or empty; the "
             "next save leaves it out.";
    });
  }
  if (!out) {
    if (!comMap)
      return say([&] {
        return "is not read: the manager reads no key " + PrintableText(line.name) + " in [" + section +
               "]; the next save leaves it out.";
      });
    return say([] { return "is not read as written; the next save leaves it out."; });
  }
  return say([&] {
    const std::string written = PrintableText(out->name + "=" + out->value);
    if (!comMap && !StartsWithNumber(velto::ini::Unquote(line.value)))
      return "is not read as written: \"" + PrintableText(line.value) + "\" is not a number, so it is read as " +
             written + ", and the next save writes that.";
    return "is not read as written: it is read as " + written + ", and the next save writes that.";
  });
}

// Why the header line at index i of the user's file is named, or empty when it is not.
std::string HeaderNote(const Account& user, std::size_t i, const FirstKeys& keys, const Say& say) {
  const char* section = ReadSection(user.lines[i].name);
  if (!section) return say([] { return "names a section the manager does not read; the next save leaves it out."; });
  const int first = keys.firstHeader.at(section);
  if (first == static_cast<int>(i)) return {};
  return say([&] {
    const std::string what = "opens [" + std::string(section) + "] again (first at line " +
                             std::to_string(user.lines[static_cast<std::size_t>(first)].number) + "); ";
    if (std::string_view(section) == kComMap)
      return what + "its lines are read as well, and the next save writes them all under one [" + section + "].";
    return what + "only the first is read, so the keys under this one are not used.";
  });
}

// The words after a line the account does not take.
std::string UntakenWhy(const std::string& why) { return "is not read: " + why + "."; }

// A note that names a line by its number and text, then says why.
std::string LineNote(const std::string& file, int number, const std::string& text, const std::string& why) {
  return file + " line " + std::to_string(number) + ": \"" + PrintableText(text) + "\" " + why;
}

}  // namespace

std::string RefusedRowNote(const std::string& file, int line, const std::string& text, const std::string& why) {
  return file + " line " + std::to_string(line) + ": [COM Map] row \"" + PrintableText(text) + "\" is refused: " +
         why + "; no row or virtual port is made for it, and the next save leaves it out.";
}

std::string UntakenLineNote(const std::string& file, int line, const std::string& text, const std::string& why) {
  return LineNote(file, line, text, UntakenWhy(why));
}

velto::LineNotes ConfigNotes(const Account& user, const Account& saved, const std::map<int, std::string>& refused,
                             const std::string& file, const std::map<int, std::string>& servers) {
  velto::LineNotes notes;
  const FirstKeys keys(user, saved, servers);
  for (std::size_t i = 0; i < user.lines.size(); ++i) {
    const Line& line = user.lines[i];
    if (line.kind == Line::Blank || line.kind == Line::Comment) continue;
    const Say say(notes.Wants());
    std::string why;
    const auto row = refused.find(line.number);
    const bool refusedRow = row != refused.end();
    if (refusedRow) {
      why = say([&] { return RefusedRowNote(file, line.number, line.text, row->second); });
    } else if (line.kind == Line::Untaken) {
      why = say([&] { return UntakenWhy(line.why); });
    } else if (line.kind == Line::Header) {
      why = HeaderNote(user, i, keys, say);
    } else {
      why = KeyNote(user, static_cast<int>(i), saved, keys, say);
    }
    if (why.empty()) continue;
    if (!notes.Wants()) {
      notes.Count();
    } else if (refusedRow) {
      notes.Add(std::move(why));
    } else {
      notes.Add(LineNote(file, line.number, line.text, why));
    }
  }
  return notes;
}

}  // namespace config_ini
