// The rules a [COM Map] entry meets before it becomes a device row and a virtual port, shared by
// the load of config.ini and both imports. Window thread.
#pragma once

#include <map>
#include <set>
#include <string>

#include "IniFile.h"
#include "PrintableText.h"

// True for a MAC text as devices and device searches give it: six pairs of hex digits joined by
// '.' ("00.11.22.33.44.55"), nothing before or after.
bool IsComMapMac(const std::string& mac);

// Checks the entries of one [COM Map] in order. An entry is taken when its key is a MAC text, '+'
// and a device channel 1 to 255 in decimal, its number is 0 (no virtual port) or a COM number 1
// to 255, its key is new (letter case aside: config.ini looks keys up so, and would keep only one
// of two keys that differ in case), no taken entry has its COM number already (unless every
// channel goes to one port), and fewer than kMaxDeviceRows entries are taken before it. Anything
// else names a channel that can never exist, a port two rows would fight over, or a row past what
// the device list holds.
class CComMapRules {
 public:
  explicit CComMapRules(bool mapToOne) : m_bMapToOne(mapToOne) {}
  // Empty when the entry is taken (and counted for the entries after it); otherwise the reason it
  // is refused, as a phrase for the log.
  std::string Refusal(const std::string& key, int number);
  // The same for a value as config.ini holds it. The profile functions read a value that does not
  // start with a decimal number as 0 (no virtual port), which is not what its writer meant: such a
  // value is refused; an empty one is the 0 of an absent one.
  std::string Refusal(const std::string& key, const std::string& value);
  // For a row a device or a search adds while the program runs, whose number config.ini holds
  // (whatever form the key has: a device names its own MAC): empty when the value gives a number
  // no other row of taken has, otherwise why not.
  static std::string NewRowRefusal(const std::string& key, const std::string& value,
                                   const std::map<std::string, int>& taken, bool mapToOne);

 private:
  // Counts an entry as taken.
  void Take(const std::string& key, int number);
  // Why number cannot be key's: out of range, or another taken key has it; empty when it can.
  std::string NumberRefusal(const std::string& key, int number) const;

  bool m_bMapToOne;
  std::set<std::string, velto::LessNoCase> m_keys;
  std::map<int, std::string> m_owners;  // COM number -> the key that has it
};

