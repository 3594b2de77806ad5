// Import and export of CQuintaroApp's configuration: a .rkc archive or another config.ini in,
// config.ini out. Window thread.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ArchiveStream.h"
#include "CaseInsensitive.h"
#include "ComMapRules.h"
#include "QuintaroApp.h"
#include "StoredFile.h"

namespace {

bool EndsWith(const std::string& s, const char* tail) {
  std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

int CQuintaroApp::ImportConfig(const std::string& path) {
  if (EndsWith(path, ".rkc")) return ImportRkcConfig(path);
  if (EndsWith(path, ".ini")) return ImportIniConfig(path);
  return 0;
}

namespace {

// A value text that config.ini cannot hold: '=' would end a key, a line break would start a new
// line that reads back as something else, other control bytes make the file unreadable.
bool UnfitForIni(const std::string& text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '=' || u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

}  // namespace

int CQuintaroApp::ImportRkcConfig(const std::string& path) {
  velto::StoredRead read = velto::ReadStoredFile(path, velto::StoredKind::ImportFile);
  if (read.status == velto::StoredRead::Unreadable) Log("Import: " + path + " cannot be read (" + read.reason + ").");
  if (!read.ok()) return 0;
  const std::string data = std::move(read.data);
  CArchiveReader ar(data);
  std::uint32_t mapCount = 0, mapToOne = 0, serverCount = 0, priority = 0;
  std::uint16_t localPort = 0;
  std::int16_t formatMark = 0, onePort = 0;
  std::string name;
  if (!(ar.ReadU32(mapCount) && ar.ReadString(name) && ar.ReadU16(localPort) && ar.ReadI16(formatMark) &&
        ar.ReadU32(mapToOne) && ar.ReadI16(onePort) && ar.ReadU32(serverCount)))
    return 0;
  if (formatMark < 1 || localPort == 0) return 0;

  // Every count is checked against what the rest of the file could hold before anything is read.
  constexpr std::size_t kMapEntryMin = 2 + 2 + 1;
  constexpr std::size_t kServerEntryMin = 1 + 4;
  if (mapCount > ar.Remaining() / kMapEntryMin) return 0;
  std::map<std::string, int> comMap;
  std::vector<std::string> leftOut;
  // The rows config.ini gets must read back as the same rows: the rules of its load hold here.
  CComMapRules rules;
  for (std::uint32_t i = 0; i < mapCount; ++i) {
    std::int16_t com = 0, channel = 0;
    std::string mac;
    if (!(ar.ReadI16(com) && ar.ReadI16(channel) && ar.ReadString(mac))) return 0;
    const std::string key = mac + "+" + std::to_string(channel);
    if (std::string why = rules.Refusal(key, com); !why.empty()) {
      leftOut.push_back("the COM map entry of MAC \"" + PrintableText(mac) + "\" channel " + std::to_string(channel) +
                        " was left out: " + why + ".");
      continue;
    }
    comMap[key] = com;
  }
  if (serverCount > ar.Remaining() / kServerEntryMin) return 0;
  std::map<int, std::string> servers;
  for (std::uint32_t i = 0; i < serverCount; ++i) {
    std::string ip;
    std::uint32_t port = 0;
    if (!(ar.ReadString(ip) && ar.ReadU32(port))) return 0;
    if (UnfitForIni(ip)) {
      leftOut.push_back("the server entry \"" + PrintableText(ip) + ":" + std::to_string(port) +
                        "\" was left out: '=' or a control byte cannot be kept in config.ini.");
      continue;
    }
    servers[static_cast<int>(servers.size())] = ip + ":" + std::to_string(port);
  }
  if (!ar.ReadU32(priority)) return 0;

  m_nLocalPort = localPort;  // a port above 32767 stays a port, not a negative number
  m_nPriority = static_cast<int>(priority);
  m_bMapToOneVcom = static_cast<int>(mapToOne);
  m_nVcomNum = onePort;
  m_mapComMap = std::move(comMap);
  m_mapServers = std::move(servers);
  for (const std::string& entry : leftOut) Log("Import: " + entry);
  SaveConfig();
  if (m_hooks.rebuildDeviceList) m_hooks.rebuildDeviceList();
  return leftOut.empty() ? 1 : kImportedInPart;
}

int CQuintaroApp::ImportIniConfig(const std::string& path) {
  CIniFile file(path);
  file.SetStoredKind(velto::StoredKind::ImportFile);
  // What a refused import goes back to: config.ini (the defaults when it cannot be read).
  CIniFile config = m_iniConfig;
  LoadGeneralSettings(file);
  if (m_nLocalPort == 0) {
    LoadGeneralSettings(config);
    return 0;
  }
  LoadComMap(file);
  if (m_mapComMap.empty()) {
    LoadGeneralSettings(config);
    LoadComMap(config);
    return 0;
  }
  LoadServerList(file);
  // Saved before the device list is rebuilt, so that the rebuild sees the imported numbers
  // wherever it takes them from.
  SaveConfig();
  if (m_hooks.rebuildDeviceList) m_hooks.rebuildDeviceList();
  return 1;
}

int CQuintaroApp::ExportConfig(const std::string& path) {
  const std::string config = GetConfigFilePath();
  if (velto::EqualNoCase(path, config)) return 1;
  const velto::StoredRead read = velto::ReadStoredFile(config, velto::StoredKind::ConfigIni);
  if (read.status == velto::StoredRead::Unreadable) Log("Export: config.ini cannot be read (" + read.reason + ").");
  if (!read.ok()) return 0;
  std::string why;
  if (velto::WriteStoredFile(path, read.data, &why, velto::StoredKind::ImportFile)) return 1;
  Log("Export: " + why + ".");
  return 0;
}
