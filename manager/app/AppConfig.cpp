// The configuration store of CQuintaroApp: config.ini and its staged save, name.dat, model.dat,
// import and export.
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "AppDir.h"
#include "ArchiveStream.h"
#include "CaseInsensitive.h"
#include "ComMapRules.h"
#include "QuintaroApp.h"
#include "WinProfile.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

constexpr const char* kGeneral = "General";
constexpr const char* kServer = "Server";
constexpr const char* kComMap = "COM Map";

int SnapPriority(int p) {
  return (p == PRIORITY_NORMAL || p == PRIORITY_HIGH || p == PRIORITY_ABOVE_NORMAL) ? p : PRIORITY_HIGH;
}

bool EndsWith(const std::string& s, const char* tail) {
  std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// Renames a damaged file to name.damaged (replacing an older one), so that the next save cannot
// overwrite what may still be recovered by hand. The log line that says what happened.
std::string KeepAside(const std::string& path, const std::string& name, const std::string& consequence) {
  std::error_code ec;
  const std::string aside = path + ".damaged";
  std::filesystem::rename(path, aside, ec);
  if (ec)
    return name + " is damaged; " + consequence + " It could not be kept aside (" + ec.message() +
           ") and will be overwritten by the next save.";
  return name + " is damaged; " + consequence + " It is kept as " + name + ".damaged.";
}

// True when no profile reader can read the text: bytes that no text holds (NUL and the other
// control bytes but tab and the line ends). Comments, blank lines, block comments and lines
// without '=' are read past, as the profile functions read past them.
bool IsDamagedIni(const std::string& data) {
  for (char c : data) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7F) return true;
  }
  return false;
}

}  // namespace

bool CQuintaroApp::CheckConfigFile() {
  const std::string path = GetConfigFilePath();
  std::string data;
  if (!velto::ReadWholeFile(path, data) || !IsDamagedIni(data)) return true;
  Log(KeepAside(path, "config.ini", "the settings start from their defaults."));
  return false;
}

std::string CQuintaroApp::GetConfigFilePath() const { return velto::ResolvePathNoCase(GetAppDir() + "config.ini"); }
std::string CQuintaroApp::GetBackupConfigFilePath() const {
  return velto::ResolvePathNoCase(GetAppDir() + "configbak.ini");
}
std::string CQuintaroApp::GetNameTablePath() const { return velto::ResolvePathNoCase(GetAppDir() + "name.dat"); }
std::string CQuintaroApp::GetModelTablePath() const { return velto::ResolvePathNoCase(GetAppDir() + "model.dat"); }

void CQuintaroApp::LoadGeneralSettings(CIniFile& ini) {
  m_nLocalPort = ini.GetInt(kGeneral, "LocalPort", 8000);
  m_bMapToOneVcom = ini.GetInt(kGeneral, "MapToOneVcom", 0);
  m_nVcomNum = ini.GetInt(kGeneral, "VcomNum", 0);
  m_nPriority = SnapPriority(ini.GetInt(kGeneral, "Priority", PRIORITY_HIGH));
  m_nDelayMethod = ini.GetInt(kGeneral, "DelayMethod", 0);
  m_nDelayTime = ini.GetInt(kGeneral, "DelayTime", 0);
  m_nMonitorLimit = ini.GetInt(kGeneral, "MonitorLimit", 1000);
  if (m_nMonitorLimit == 0) m_nMonitorLimit = 1000;
  m_bShowSendReceiveIcon = ini.GetInt(kGeneral, "ShowSendReceiveIcon", 0);
}

bool CQuintaroApp::SaveGeneralSettings(CIniFile& ini) {
  m_nPriority = SnapPriority(m_nPriority);
  bool ok = true;
  ok &= ini.WriteInt(kGeneral, "LocalPort", m_nLocalPort) != 0;
  ok &= ini.WriteInt(kGeneral, "MapToOneVcom", m_bMapToOneVcom) != 0;
  ok &= ini.WriteInt(kGeneral, "VcomNum", m_nVcomNum) != 0;
  ok &= ini.WriteInt(kGeneral, "Priority", m_nPriority) != 0;
  ok &= ini.WriteInt(kGeneral, "DelayMethod", m_nDelayMethod) != 0;
  ok &= ini.WriteInt(kGeneral, "DelayTime", m_nDelayTime) != 0;
  ok &= ini.WriteInt(kGeneral, "MonitorLimit", m_nMonitorLimit) != 0;
  ok &= ini.WriteInt(kGeneral, "ShowSendReceiveIcon", m_bShowSendReceiveIcon) != 0;
  return ok;
}

void CQuintaroApp::LoadServerList(CIniFile& ini) {
  m_mapServers.clear();
  for (int i = 0;; ++i) {
    std::string value = ini.GetString(kServer, std::to_string(i));
    if (value.empty()) break;
    // A server is "address:port"; a colon in the first place leaves no address.
    if (value.find(':', 1) != std::string::npos) m_mapServers[i] = value;
  }
}

bool CQuintaroApp::SaveServerList(CIniFile& ini) {
  bool ok = true;
  // The section is replaced whole: keys of a former, longer list must not come back at the next
  // start as servers the user removed.
  if (!ini.GetFileName().empty()) WritePrivateProfileString(kServer, nullptr, nullptr, ini.GetFileName().c_str());
  int key = 0;
  for (const auto& [index, server] : m_mapServers) ok &= ini.WriteString(kServer, std::to_string(key++), server) != 0;
  return ok;
}

void CQuintaroApp::LoadComMap(CIniFile& ini) {
  m_mapComMap.clear();
  // The names and the values in one read each: a lookup per row read the file once per row.
  const CIniFile::SectionValues values = ini.GetSectionValues(kComMap);
  const std::string file = std::filesystem::path(ini.GetFileName()).filename().string();
  CComMapRules rules(m_bMapToOneVcom != 0);
  for (const CIniFile::KeyLine& line : ini.GetKeyLines(kComMap)) {
    std::string why;
    if (line.result != 0) {
      // Blank and comment lines pass; a value without a key is a row the user meant to write.
      if (line.text.find('=') == std::string::npos) continue;
      why = "the line has no key";
    } else {
      if (line.name[0] == ';') continue;  // commented out
      auto value = values.find(line.name);
      const int number = velto::ProfileInt(value == values.end() ? std::string() : value->second, 0);
      why = rules.Refusal(line.name, number);
      if (why.empty()) {
        m_mapComMap[line.name] = number;
        continue;
      }
    }
    Log("[COM Map] line \"" + PrintableText(line.text) + "\" in " + file + " is refused: " + why +
        "; no row or virtual port is made for it, and the next save leaves it out.");
  }
}

bool CQuintaroApp::SaveComMap(CIniFile& ini) {
  // One rewrite for the whole map: a flush per key made saving 255 rows take seconds.
  std::vector<std::pair<std::string, int>> entries(m_mapComMap.begin(), m_mapComMap.end());
  return ini.WriteInts(kComMap, entries) != 0;
}

bool CQuintaroApp::SaveConfig() {
  // Before the start named the files there is nothing to save to.
  if (m_iniConfig.GetFileName().empty() || m_iniBackup.GetFileName().empty()) return false;
  std::error_code ec;
  std::filesystem::remove(m_iniBackup.GetFileName(), ec);
  bool ok = SaveGeneralSettings(m_iniBackup);
  ok = SaveServerList(m_iniBackup) && ok;
  ok = SaveComMap(m_iniBackup) && ok;
  if (!ok) {
    Log("The configuration could not be written to configbak.ini; config.ini is kept as it was.");
    return false;
  }
  // config.ini is replaced only by a complete copy: write beside it, flush, rename.
  std::string data;
  std::string why;
  if (!velto::ReadWholeFile(m_iniBackup.GetFileName(), data) ||
      !velto::WriteFileAtomically(m_iniConfig.GetFileName(), data, &why)) {
    Log("config.ini could not be replaced (" + why + "); it is kept as it was.");
    return false;
  }
  return true;
}

bool CQuintaroApp::LoadNameTable() {
  std::string data;
  if (!velto::ReadWholeFile(GetNameTablePath(), data)) return true;  // absent: nothing to load
  CArchiveReader ar(data);
  std::map<std::string, std::string> loaded;
  std::uint32_t count = 0;
  // A count beyond what the file holds is damage like any other: the entries before it still
  // load, and the reads end with the file's bytes.
  bool ok = ar.ReadCount(count, 0);
  for (std::uint32_t i = 0; ok && i < count; ++i) {
    std::string mac, name;
    ok = ar.ReadString(mac) && ar.ReadString(name);
    if (ok) loaded[mac] = name;
  }
  // The entries read before the damage are as good as any.
  for (auto& [mac, name] : loaded) m_mapDeviceName[mac] = name;
  if (!ok) {
    Log(KeepAside(GetNameTablePath(), "name.dat",
                  "the " + std::to_string(loaded.size()) + " device names before the damage were loaded."));
    return false;
  }
  return true;
}

bool CQuintaroApp::SaveNameTable() {
  CArchiveWriter ar;
  ar.WriteCount(static_cast<std::uint32_t>(m_mapDeviceName.size()));
  for (const auto& [mac, name] : m_mapDeviceName) {
    ar.WriteString(mac);
    ar.WriteString(name);
  }
  std::string why;
  if (!velto::WriteFileAtomically(GetNameTablePath(), ar.Data(), &why)) {
    Log("name.dat could not be written (" + why + ").");
    return false;
  }
  return true;
}

void CQuintaroApp::QueueComMapSave(const std::string& portKey) {
  m_queuedComMapKeys.insert(portKey);
  ScheduleQueuedSaves();
}

void CQuintaroApp::QueueModelTableSave() {
  m_bModelTableQueued = true;
  ScheduleQueuedSaves();
}

void CQuintaroApp::ScheduleQueuedSaves() {
  if (m_bFlushScheduled) return;
  if (QCoreApplication::instance() == nullptr) {
    FlushQueuedSaves();  // no event loop to wait for
    return;
  }
  m_bFlushScheduled = true;
  QTimer::singleShot(kQueuedSaveDelayMs, QCoreApplication::instance(), [this] { FlushQueuedSaves(); });
}

void CQuintaroApp::FlushQueuedSaves() {
  m_bFlushScheduled = false;
  bool failed = false;
  if (!m_queuedComMapKeys.empty()) {
    std::vector<std::pair<std::string, int>> entries;
    for (const std::string& key : m_queuedComMapKeys) {
      auto it = m_mapComMap.find(key);
      if (it != m_mapComMap.end()) entries.emplace_back(key, it->second);
    }
    if (entries.empty() || GetConfigIni().WriteInts(kComMap, entries)) {
      m_queuedComMapKeys.clear();
      if (m_bComMapSaveFailed) Log("config.ini is written again: the new device rows are in it.");
      m_bComMapSaveFailed = false;
    } else {
      // The keys stay queued: no descriptor or no disk space left is a passing state.
      failed = true;
      if (!m_bComMapSaveFailed)
        Log("config.ini could not be written; the new device rows are kept and tried again every second.");
      m_bComMapSaveFailed = true;
    }
  }
  if (m_bModelTableQueued) {
    std::string why;
    if (WriteModelTable(&why)) {
      m_bModelTableQueued = false;
      if (m_bModelTableSaveFailed) Log("model.dat is written again: the device models are in it.");
      m_bModelTableSaveFailed = false;
    } else {
      failed = true;
      if (!m_bModelTableSaveFailed)
        Log("model.dat could not be written (" + why + "); the device models are kept and tried again every second.");
      m_bModelTableSaveFailed = true;
    }
  }
  if (failed) ScheduleQueuedSaves();
}

bool CQuintaroApp::LoadModelTable() {
  std::string data;
  if (!velto::ReadWholeFile(GetModelTablePath(), data)) return true;
  CArchiveReader ar(data);
  std::map<std::string, DWORD> loaded;
  std::uint32_t count = 0;
  bool ok = ar.ReadCount(count, 0);  // as for name.dat
  for (std::uint32_t i = 0; ok && i < count; ++i) {
    std::string mac;
    std::uint32_t model = 0;
    ok = ar.ReadString(mac) && ar.ReadU32(model);
    if (ok) loaded[mac] = model;
  }
  for (auto& [mac, model] : loaded) m_mapDeviceModel[mac] = model;
  if (!ok) {
    Log(KeepAside(GetModelTablePath(), "model.dat",
                  "the " + std::to_string(loaded.size()) + " device models before the damage were loaded."));
    return false;
  }
  return true;
}

bool CQuintaroApp::WriteModelTable(std::string* why) const {
  CArchiveWriter ar;
  ar.WriteCount(static_cast<std::uint32_t>(m_mapDeviceModel.size()));
  for (const auto& [mac, model] : m_mapDeviceModel) {
    ar.WriteString(mac);
    ar.WriteU32(model);
  }
  return velto::WriteFileAtomically(GetModelTablePath(), ar.Data(), why);
}

bool CQuintaroApp::SaveModelTable() {
  std::string why;
  if (!WriteModelTable(&why)) {
    Log("model.dat could not be written (" + why + ").");
    return false;
  }
  return true;
}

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
  std::string data;
  if (!velto::ReadWholeFile(path, data)) return 0;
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
  CComMapRules rules(mapToOne != 0);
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
  LoadGeneralSettings(file);
  if (m_nLocalPort == 0) {
    LoadGeneralSettings(m_iniConfig);
    return 0;
  }
  LoadComMap(file);
  if (m_mapComMap.empty()) {
    LoadGeneralSettings(m_iniConfig);
    LoadComMap(m_iniConfig);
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
  std::string data;
  if (!velto::ReadWholeFile(config, data)) return 0;
  return velto::WriteFileAtomically(path, data) ? 1 : 0;
}
