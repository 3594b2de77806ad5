// The configuration store of CQuintaroApp: config.ini and its staged save, name.dat, model.dat,
// import and export.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include "AppDir.h"
#include "ArchiveStream.h"
#include "CaseInsensitive.h"
#include "ComMapRules.h"
#include "QuintaroApp.h"
#include "StoredFile.h"
#include "Utf8Bom.h"
#include "WinProfile.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

constexpr const char* kGeneral = "General";
// name.dat and model.dat of 255 devices take a few KiB; an exported configuration about as much.
constexpr std::size_t kTableFileBound = std::size_t{1} << 20;
constexpr const char* kServer = "Server";
constexpr const char* kComMap = "COM Map";

int SnapPriority(int p) {
  return (p == PRIORITY_NORMAL || p == PRIORITY_HIGH || p == PRIORITY_ABOVE_NORMAL) ? p : PRIORITY_HIGH;
}

bool EndsWith(const std::string& s, const char* tail) {
  std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// Keeps the file as it is now under a free name (name.damaged, name.damaged.1, ...), so that the
// next save cannot overwrite what may still be recovered by hand, and no later start's copy
// replaces an earlier one: moved away when nothing in it can be used, copied when the settings
// are still read from it. The log line: what happened, then where the file is kept.
enum class Aside { Move, Copy };

std::string KeepAside(const std::string& path, const std::string& name, const std::string& what, Aside how) {
  std::string kept, why;
  bool done = false;
  if (how == Aside::Move) {
    done = velto::MoveAside(path, ".damaged", &kept, &why);
  } else if (velto::StoredRead read = velto::ReadStoredFile(path); !read.ok()) {
    why = read.status == velto::StoredRead::Absent ? "it is gone" : read.reason;
  } else {
    done = velto::CopyAside(path, ".damaged", read.data, &kept, &why);
  }
  if (!done) return what + " It could not be kept aside (" + why + ") and will be overwritten by the next save.";
  const std::string keptName = name + kept.substr(path.size());
  return what + (how == Aside::Move ? " It" : " A copy as you left it") + " is kept as " + keptName + ".";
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

// The sections the manager reads, as it names them; null for any other (the save drops those).
const char* ReadSection(const std::string& name) {
  for (const char* section : {kGeneral, kServer, kComMap})
    if (velto::EqualNoCase(name, section)) return section;
  return nullptr;
}

std::string LineSpan(const std::vector<int>& lines) {
  if (lines.size() == 1) return "line " + std::to_string(lines.front());
  return "lines " + std::to_string(lines.front()) + " to " + std::to_string(lines.back());
}

bool OnlyByteOrderMarks(std::string_view text) {
  while (!text.empty()) {
    if (const std::size_t bom = velto::Utf8BomSize(text); bom > 0)
      text.remove_prefix(bom);
    else if (text.front() == ' ' || text.front() == '\t')
      text.remove_prefix(1);
    else
      return false;
  }
  return true;
}

// Why a line that names a section in brackets is no header, by the text before its '['.
std::string NoHeaderReason(const std::string& before) {
  if (before.empty()) return "it has no \"]\"";
  // Editors that save a file with a mark in front of one that has a mark already.
  if (OnlyByteOrderMarks(before))
    return "a byte-order mark stands before its \"[\" (one is read past only at the very start of the file)";
  return "text stands before its \"[\"";
}

// What the read of a hand-edited config.ini does not take as the user wrote it, one log line
// each, in file order: headers that an unclosed "/*" hides, a section that stands again, a line
// that names a section but is no header of it. The look-ups keep the profile functions' rules
// (the first section of a name wins); only [COM Map] is read whole however often it stands.
std::vector<std::string> LayoutNotes(const CIniFile::Layout& layout, const std::string& file) {
  std::vector<std::pair<int, std::string>> notes;
  auto at = [&](int line) { return file + " line " + std::to_string(line) + ": "; };

  std::string hidden;
  int hiddenCount = 0;
  for (const CIniFile::Layout::Header& h : layout.hidden) {
    if (!ReadSection(h.name)) continue;
    hidden += (hiddenCount++ ? ", [" : "[") + h.name + "] (line " + std::to_string(h.line) + ")";
  }
  if (hiddenCount > 0) {
    const bool many = hiddenCount > 1;
    notes.emplace_back(layout.openComment, at(layout.openComment) +
                                               "\"/*\" opens a comment that no \"*/\" closes, so the section header" +
                                               (many ? "s after it are" : " after it is") + " not read: " + hidden +
                                               "; the keys under " + (many ? "them" : "it") + " are not used.");
  }

  std::map<std::string, int> firstLine;  // by the name the manager gives the section
  for (const CIniFile::Layout::Header& h : layout.headers) {
    const char* section = ReadSection(h.name);
    if (!section) continue;
    auto [first, isFirst] = firstLine.emplace(section, h.line);
    if (isFirst) continue;
    const std::string what = at(h.line) + "the section [" + section + "] stands again (first at line " +
                             std::to_string(first->second) + "); ";
    if (std::string_view(section) == kComMap)
      notes.emplace_back(
          h.line, what + "its lines are read as well, and the next save writes them all under one [" + section + "].");
    else
      notes.emplace_back(h.line, what + "only the first is read, so the keys under this one are not used.");
  }

  for (const CIniFile::Layout::Stray& stray : layout.strays) {
    const char* section = ReadSection(stray.name);
    if (!section || stray.keyLines.empty()) continue;
    notes.emplace_back(stray.line, at(stray.line) + "\"" + PrintableText(stray.text) +
                                       "\" is not read as a section header: " + NoHeaderReason(stray.before) +
                                       ". The keys after it (" + LineSpan(stray.keyLines) + ") are not read as [" +
                                       section + "].");
  }

  std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> lines;
  for (auto& note : notes) lines.push_back(std::move(note.second));
  return lines;
}

}  // namespace

bool CQuintaroApp::CheckConfigFile() {
  const std::string path = GetConfigFilePath();
  std::string data;
  if (!velto::ReadWholeFile(path, data) || !IsDamagedIni(data)) return true;
  Log(KeepAside(path, "config.ini", "config.ini is damaged; the settings start from their defaults.", Aside::Move));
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

int CQuintaroApp::LoadComMap(CIniFile& ini) {
  m_mapComMap.clear();
  // A [COM Map] the user wrote twice holds rows of the same map: both are read, as one section
  // (the rules below then refuse a key or a port that stands in both).
  const std::vector<CIniFile::KeyLine> lines = ini.GetKeyLines(kComMap, CIniFile::EverySection);
  const std::string file = std::filesystem::path(ini.GetFileName()).filename().string();
  CComMapRules rules(m_bMapToOneVcom != 0);
  int refused = 0;
  for (const CIniFile::KeyLine& line : lines) {
    std::string why;
    if (line.result != 0) {
      // Blank and comment lines pass; a value without a key is a row the user meant to write.
      if (line.text.find('=') == std::string::npos) continue;
      why = "the line has no key";
    } else {
      if (line.name[0] == ';') continue;  // commented out
      why = rules.Refusal(line.name, line.value);
      if (why.empty()) {
        m_mapComMap[line.name] = velto::ProfileInt(line.value, 0);
        continue;
      }
    }
    ++refused;
    Log("[COM Map] line \"" + PrintableText(line.text) + "\" in " + file + " is refused: " + why +
        "; no row or virtual port is made for it, and the next save leaves it out.");
  }
  return refused;
}

void CQuintaroApp::LoadConfigFile() {
  const std::string path = GetConfigFilePath();
  const std::string file = std::filesystem::path(path).filename().string();
  std::vector<std::string> notes;
  if (CheckConfigFile()) notes = LayoutNotes(m_iniConfig.GetLayout(), file);
  for (const std::string& note : notes) Log(note);
  LoadGeneralSettings(m_iniConfig);
  LoadServerList(m_iniConfig);
  const int refused = LoadComMap(m_iniConfig);
  // Now, before anything rewrites the file: the device list writes its [COM Map] rows when it is
  // made, the exit saves the whole file.
  if (!notes.empty() || refused > 0)
    Log(KeepAside(path, file,
                  file + " is not read as written (the lines above say where), and the next save rewrites it from "
                         "what was read.",
                  Aside::Copy));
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

namespace {

// The table file's bytes into data; false when there are none to load. A file that is there but
// cannot be read is told once, and unread is set so that no save replaces it.
bool ReadTableFile(const std::string& path, const char* name, const char* what, std::string& data, bool& unread,
                   const std::function<void(const std::string&)>& log) {
  velto::StoredRead read = velto::ReadStoredFile(path, kTableFileBound);
  unread = read.status == velto::StoredRead::Unreadable;
  if (unread)
    log(std::string(name) + " cannot be read (" + read.reason + "); it is left as it is and the " + what +
        " are not saved to it.");
  if (!read.ok()) return false;
  data = std::move(read.data);
  return true;
}

}  // namespace

bool CQuintaroApp::LoadNameTable() {
  std::string data;
  if (!ReadTableFile(GetNameTablePath(), "name.dat", "device names", data, m_bNameTableUnread,
                     [this](const std::string& line) { Log(line); }))
    return !m_bNameTableUnread;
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
    Log(KeepAside(
        GetNameTablePath(), "name.dat",
        "name.dat is damaged; the " + std::to_string(loaded.size()) + " device names before the damage were loaded.",
        Aside::Move));
    return false;
  }
  return true;
}

bool CQuintaroApp::SaveNameTable() {
  if (m_bNameTableUnread) return false;  // told at the start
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

bool CQuintaroApp::LoadModelTable() {
  std::string data;
  if (!ReadTableFile(GetModelTablePath(), "model.dat", "device models", data, m_bModelTableUnread,
                     [this](const std::string& line) { Log(line); }))
    return !m_bModelTableUnread;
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
    Log(KeepAside(
        GetModelTablePath(), "model.dat",
        "model.dat is damaged; the " + std::to_string(loaded.size()) + " device models before the damage were loaded.",
        Aside::Move));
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
  if (m_bModelTableUnread) return false;  // told at the start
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
  velto::StoredRead read = velto::ReadStoredFile(path, kTableFileBound);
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
  const velto::StoredRead read = velto::ReadStoredFile(config);
  if (read.status == velto::StoredRead::Unreadable) Log("Export: config.ini cannot be read (" + read.reason + ").");
  if (!read.ok()) return 0;
  std::string why;
  if (velto::WriteStoredFile(path, read.data, &why)) return 1;
  Log("Export: " + why + ".");
  return 0;
}
