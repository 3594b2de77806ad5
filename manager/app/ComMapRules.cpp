#include "ComMapRules.h"

#include "CaseInsensitive.h"
#include "DeviceList.h"
#include "VeltoRecords.h"

namespace {

constexpr int kMaxChannel = 255;
constexpr int kMaxComNumber = 255;

// A decimal number from 1 to max written as the key writer writes it (no sign, no leading zero).
bool IsPlainNumber(const std::string& text, int max) {
  if (text.empty() || text.size() > 3 || text[0] == '0') return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n <= max;
}

// Why a key can never name a device channel; empty when it can.
std::string KeyRefusal(const std::string& key) {
  const std::size_t plus = key.find('+');
  if (plus == std::string::npos) return "the key is not a MAC text, '+' and a device channel";
  if (!IsComMapMac(key.substr(0, plus))) return "the MAC text is not six pairs of hex digits joined by '.'";
  if (!IsPlainNumber(key.substr(plus + 1), kMaxChannel)) return "the device channel is not a number from 1 to 255";
  return {};
}

// A value the profile functions read a number from: digits after an optional sign.
bool StartsWithNumber(const std::string& value) {
  const std::size_t digit = (!value.empty() && (value[0] == '+' || value[0] == '-')) ? 1 : 0;
  return digit < value.size() && value[digit] >= '0' && value[digit] <= '9';
}

// Why a value as config.ini holds it does not give the number its writer meant; empty when it does.
std::string ValueRefusal(const std::string& value) {
  if (!value.empty() && !StartsWithNumber(value))
    return "the COM number \"" + PrintableText(value) + "\" is not a number";
  return {};
}

// Why number is no COM number a row can have; empty when it is one (0: no port).
std::string NumberRefusal(int number) {
  if (number < 0 || number > kMaxComNumber)
    return "the COM number " + std::to_string(number) + " is out of range (0 for none, 1 to 255)";
  return {};
}

}  // namespace

bool IsComMapMac(const std::string& mac) {
  // The length first: a zero byte inside the text would end the field check early.
  return mac.size() == 17 && velto::IsMacText(mac.c_str(), mac.size() + 1);
}

std::string CComMapRules::Refusal(const std::string& key, const std::string& value) {
  if (std::string why = KeyRefusal(key); !why.empty()) return why;
  if (std::string why = ValueRefusal(value); !why.empty()) return why;
  return Refusal(key, velto::ProfileInt(value, 0));
}

std::string CComMapRules::Refusal(const std::string& key, int number) {
  if (std::string why = KeyRefusal(key); !why.empty()) return why;
  if (std::string why = NumberRefusal(number); !why.empty()) return why;
  if (auto earlier = m_keys.find(key); earlier != m_keys.end()) {
    if (*earlier == key) return "the same key stands earlier in the section";
    return "the same key stands earlier in the section (as " + *earlier + "; letter case does not count)";
  }
  if (m_keys.size() >= kMaxDeviceRows)
    return "the device list holds at most " + std::to_string(kMaxDeviceRows) + " rows, and as many stand above it";
  m_keys.insert(key);
  return {};
}

CComMapRules::Entries CComMapRules::Taken(const std::map<std::string, int>& held,
                                          std::vector<std::pair<std::string, std::string>>* refused) {
  CComMapRules rules;
  Entries taken;
  taken.reserve(held.size());
  for (const auto& [key, number] : held) {
    std::string why = rules.Refusal(key, number);
    if (why.empty())
      taken.emplace_back(key, number);
    else if (refused)
      refused->emplace_back(key + "=" + std::to_string(number), std::move(why));
  }
  return taken;
}

std::string CComMapRules::HeldRefusal(const std::string& key, const std::map<std::string, int>& held) {
  CComMapRules rules;
  for (const auto& [other, number] : held) {
    std::string why = rules.Refusal(other, number);
    if (other == key) return why;
  }
  return "it is not in the map";
}

std::string CComMapRules::NewRowRefusal(const std::string& value) {
  if (std::string why = ValueRefusal(value); !why.empty()) return why;
  return NumberRefusal(velto::ProfileInt(value, 0));
}
