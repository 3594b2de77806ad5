// The rules a [COM Map] entry meets before it becomes a device row and a virtual port: one set for
// every reader and writer of the section (the start's load, both imports, the Virtual COM cell, a
// row a device adds, the save), so that nothing is written that the next start leaves out.
// Window thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "IniFile.h"
#include "PrintableText.h"

// True for a MAC text as devices and device searches give it: six pairs of hex digits joined by
// '.' ("00.11.22.33.44.55"), nothing before or after.
bool IsComMapMac(const std::string& mac);

// Checks the entries of one [COM Map] in order. An entry is taken when its key is a MAC text, '+'
// and a device channel 1 to 255 in decimal, its number is 0 (no virtual port) or a COM number 1
// to 255, its key is new (letter case aside: config.ini looks keys up so, and would keep only one
// of two keys that differ in case), and fewer than kMaxDeviceRows entries are taken before it.
// Anything else names a channel that can never exist or a row past what the device list holds.
// Several entries may share a COM number: their channels share that port, as every channel does
// when all go to one port.
class CComMapRules {
 public:
  // Empty when the entry is taken (and counted for the entries after it); otherwise the reason it
  // is refused, as a phrase for the log.
  std::string Refusal(const std::string& key, int number);
  // The same for a value as config.ini holds it. The profile functions read a value that does not
  // start with a decimal number as 0 (no virtual port), which is not what its writer meant: such a
  // value is refused; an empty one is the 0 of an absent one.
  std::string Refusal(const std::string& key, const std::string& value);

  // The entries of a map the program holds that the next start takes once a save has written it
  // (a save writes them in the map's order, and the start reads them in the file's), in that
  // order; the others go to refused as (entry, why) when it is given.
  using Entries = std::vector<std::pair<std::string, int>>;
  static Entries Taken(const std::map<std::string, int>& held,
                       std::vector<std::pair<std::string, std::string>>* refused);
  // Why the next start would leave out key's entry of held; empty when it takes it.
  static std::string HeldRefusal(const std::string& key, const std::map<std::string, int>& held);
  // For a row a device or a search adds while the program runs, whose number config.ini holds
  // (whatever form the key has: a device names its own MAC): empty when the value gives a COM
  // number, otherwise why not.
  static std::string NewRowRefusal(const std::string& value);

 private:
  std::set<std::string, velto::LessNoCase> m_keys;
};
