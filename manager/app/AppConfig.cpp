// The configuration store of CQuintaroApp: config.ini, its read that accounts for every line, its
// staged save, and the queued saves of [COM Map] rows and model.dat. The device tables are in
// DeviceTables.cpp, import and export in ConfigImport.cpp.
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "AppDir.h"
#include "ComMapRules.h"
#include "ConfigIniNotes.h"
#include "KeepAside.h"
#include "QuintaroApp.h"
#include "IniAccount.h"
#include "StoredFile.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

using config_ini::kComMap;
using config_ini::kGeneral;
using config_ini::kServer;

int SnapPriority(int p) {
  return (p == PRIORITY_NORMAL || p == PRIORITY_HIGH || p == PRIORITY_ABOVE_NORMAL) ? p : PRIORITY_HIGH;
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

void CQuintaroApp::TellConfigNotSaved() {
  if (m_bConfigNotSavedTold) return;
  m_bConfigNotSavedTold = true;
  Log("config.ini is not saved: it could not be read at the start (" + m_strConfigUnreadable +
      "), and a save would replace what it holds.");
}

std::string CQuintaroApp::ConfigText() {
  CIniFile text = CIniFile::InMemory();
  SaveGeneralSettings(text);
  SaveServerList(text);
  SaveComMap(text);
  return text.Text();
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
  ok &= ini.DeleteSection(kServer) != 0;
  int key = 0;
  for (const auto& [index, server] : m_mapServers) ok &= ini.WriteString(kServer, std::to_string(key++), server) != 0;
  return ok;
}

int CQuintaroApp::LoadComMap(CIniFile& ini, std::set<int>* refusedLines, const std::string& fileName) {
  m_mapComMap.clear();
  // A [COM Map] the user wrote twice holds rows of the same map: both are read, as one section
  // (the rules below then refuse a key or a port that stands in both).
  const std::vector<CIniFile::KeyLine> lines = ini.GetKeyLines(kComMap, CIniFile::EverySection);
  const std::string file = fileName.empty() ? std::filesystem::path(ini.GetFileName()).filename().string() : fileName;
  CComMapRules rules(m_bMapToOneVcom != 0);
  int refused = 0;
  for (const CIniFile::KeyLine& line : lines) {
    std::string why = line.why;
    if (line.result == 0) {
      why = rules.Refusal(line.name, line.value);
      if (why.empty()) {
        m_mapComMap[line.name] = velto::ProfileInt(line.value, 0);
        continue;
      }
    } else if (why.empty()) {
      continue;  // blank and comment lines
    }
    ++refused;
    if (refusedLines) refusedLines->insert(line.line);
    Log(file + " line " + std::to_string(line.line) + ": [COM Map] row \"" + PrintableText(line.text) +
        "\" is refused: " + why + "; no row or virtual port is made for it, and the next save leaves it out.");
  }
  return refused;
}

void CQuintaroApp::LoadConfigFile() {
  const std::string path = GetConfigFilePath();
  const std::string file = std::filesystem::path(path).filename().string();
  m_strConfigUnreadable.clear();
  m_bConfigNotSavedTold = false;
  velto::StoredRead read = velto::ReadStoredFile(path, velto::StoredKind::ConfigIni);
  if (read.status == velto::StoredRead::Unreadable) {
    // Whatever stands there (a file of another user, a FIFO, a device, a folder, something far too
    // large) is the user's: the start goes on with the defaults and nothing writes over it.
    m_strConfigUnreadable = read.reason;
    Log(file + " cannot be read (" + read.reason +
        "); the settings start from their defaults, and no save replaces it.");
    m_iniConfig.SetFileName("");
    read.data.clear();
  } else if (read.ok() && IsDamagedIni(read.data)) {
    const KeptAside aside = KeepAside(path, file, file + " is damaged; the settings start from their defaults.", read.data);
    Log(aside.line);
    if (!aside.kept) {
      m_strConfigUnreadable = "no copy of it could be kept aside";
      m_iniConfig.SetFileName("");
    }
    read.data.clear();
  }
  // One read of the file: every look-up below takes the same text.
  CIniFile source = CIniFile::InMemory(read.data);
  LoadGeneralSettings(source);
  LoadServerList(source);
  std::set<int> refusedLines;
  const int refused = LoadComMap(source, &refusedLines, file);
  if (read.data.empty()) return;
  const std::vector<std::string> notes = config_ini::ConfigNotes(
      velto::ini::TakeAccount(read.data), velto::ini::TakeAccount(ConfigText()), refusedLines, file, m_mapServers);
  for (const std::string& note : notes) Log(note);
  // Now, before anything rewrites the file: the device list writes its [COM Map] rows when it is
  // made, the exit saves the whole file.
  if (!notes.empty() || refused > 0)
  {
    const KeptAside aside =
        KeepAside(path, file,
                  file + " is not read as written (the lines above say where), and the next save rewrites it from "
                         "what was read.",
                  read.data);
    Log(aside.line);
    if (!aside.kept) {
      m_strConfigUnreadable = "no copy of it could be kept aside";
      m_iniConfig.SetFileName("");
    }
  }
}

bool CQuintaroApp::SaveComMap(CIniFile& ini) {
  // One rewrite for the whole map: a flush per key made saving 255 rows take seconds.
  std::vector<std::pair<std::string, int>> entries(m_mapComMap.begin(), m_mapComMap.end());
  return ini.WriteInts(kComMap, entries) != 0;
}

bool CQuintaroApp::SaveConfig() {
  if (!m_strConfigUnreadable.empty()) {
    TellConfigNotSaved();
    return false;
  }
  // Before the start named the files there is nothing to save to.
  if (m_iniConfig.GetFileName().empty() || m_iniBackup.GetFileName().empty()) return false;
  // The text the start compared with what the user wrote, so that what it named is all the save
  // changes.
  const std::string text = ConfigText();
  std::error_code ec;
  std::filesystem::remove(m_iniBackup.GetFileName(), ec);
  if (!velto::WriteFileAtomically(m_iniBackup.GetFileName(), text, nullptr, velto::StoredKind::ConfigIni)) {
    Log("The configuration could not be written to configbak.ini; config.ini is kept as it was.");
    return false;
  }
  // config.ini is replaced only by a complete copy: write beside it (through its links), flush,
  // rename.
  std::string why;
  if (!velto::WriteFileAtomically(m_iniConfig.GetFileName(), text, &why, velto::StoredKind::ConfigIni)) {
    Log("config.ini could not be replaced (" + why + "); it is kept as it was.");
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
  if (!m_queuedComMapKeys.empty() && !m_strConfigUnreadable.empty()) {
    m_queuedComMapKeys.clear();
    TellConfigNotSaved();
  }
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
  if (m_bModelTableQueued && m_bModelTableUnread) {
    m_bModelTableQueued = false;  // the start told why model.dat is not written
  } else if (m_bModelTableQueued) {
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
