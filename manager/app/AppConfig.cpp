// The configuration store of CQuintaroApp: config.ini and its staged save, name.dat, model.dat,
// import and export.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "AppDir.h"
#include "ArchiveStream.h"
#include "CaseInsensitive.h"
#include "ComMapRules.h"
#include "QuintaroApp.h"
#include "StoredFile.h"
#include "Utf8Bom.h"
#include "IniAccount.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

constexpr const char* kGeneral = "General";
// name.dat and model.dat of 255 devices take a few KiB; an exported configuration about as much.
constexpr std::size_t kTableFileBound = std::size_t{1} << 20;
constexpr const char* kServer = "Server";
constexpr const char* kComMap = "COM Map";
// A settings file a user keeps by hand stays far below this; anything larger is no config.ini.
constexpr std::size_t kConfigFileBound = std::size_t{4} << 20;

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

// A value the profile look-ups read a number from: digits after an optional sign.
bool StartsWithNumber(const std::string& value) {
  const std::size_t digit = (!value.empty() && (value[0] == '+' || value[0] == '-')) ? 1 : 0;
  return digit < value.size() && std::isdigit(static_cast<unsigned char>(value[digit]));
}

using velto::ini::Account;
using velto::ini::Line;

// The first key line of that name in any of the sections of that name (the [COM Map] rule: every
// [COM Map] is read, as one).
int FirstKeyInSections(const Account& account, const std::string& section, const std::string& key) {
  for (int header : account.FindSections(section))
    if (int at = account.FindKey(header, key); at >= 0) return at;
  return -1;
}

// Why a key line of the user's file does not come back as written in the text the save writes
// (saved), or empty when it does. servers: the server list as read.
std::string KeyNote(const Account& user, int index, const Account& saved, const std::map<int, std::string>& servers) {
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
  const int firstHeader = user.FindSection(section);
  if (!comMap && line.owner != firstHeader)
    return "is under the [" + std::string(section) + "] of line " + std::to_string(head.number) +
           ", which stands again; only the first is read, and the next save leaves it out.";
  const int first = comMap ? FirstKeyInSections(user, section, line.name) : user.FindKey(line.owner, line.name);
  if (first != index)
    return "is not read: the key " + PrintableText(line.name) + " stands earlier (line " +
           std::to_string(user.lines[static_cast<std::size_t>(first)].number) +
           ") and only the first is read; the next save leaves this one out.";

  const int savedHeader = saved.FindSection(section);
  const int savedKey = savedHeader >= 0 ? saved.FindKey(savedHeader, line.name) : -1;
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

// Every line of the user's config.ini that the read does not take as written, one log line each
// in file order, so that every line is accounted for: a line is blank, a comment, the header of
// a section the manager reads, or a key or row that the text the save writes (saved) holds in
// the same section with the same value; anything else is named with its number and why. Lines
// in named were told already (the [COM Map] rows the rules refuse).
std::vector<std::string> ConfigNotes(const Account& user, const Account& saved, const std::set<int>& named,
                                     const std::string& file, const std::map<int, std::string>& servers) {
  std::vector<std::string> notes;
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
      const std::string what = at + "opens [" + section + "] again (first at line " + std::to_string(first->second) + "); ";
      if (std::string_view(section) == kComMap)
        notes.push_back(what + "its lines are read as well, and the next save writes them all under one [" + section +
                        "].");
      else
        notes.push_back(what + "only the first is read, so the keys under this one are not used.");
    } else if (std::string why = KeyNote(user, static_cast<int>(i), saved, servers); !why.empty()) {
      notes.push_back(at + why);
    }
  }
  return notes;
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
  const std::string file =
      fileName.empty() ? std::filesystem::path(ini.GetFileName()).filename().string() : fileName;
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
  velto::StoredRead read = velto::ReadStoredFile(path, kConfigFileBound);
  if (read.status == velto::StoredRead::Unreadable) {
    // Whatever stands there (a file of another user, a FIFO, a device, a folder, something far too
    // large) is the user's: the start goes on with the defaults and nothing writes over it.
    m_strConfigUnreadable = read.reason;
    Log(file + " cannot be read (" + read.reason + "); the settings start from their defaults, and no save replaces it.");
    m_iniConfig.SetFileName("");
    read.data.clear();
  } else if (read.ok() && IsDamagedIni(read.data)) {
    Log(KeepAside(path, file, file + " is damaged; the settings start from their defaults.", Aside::Move));
    read.data.clear();
  }
  // One read of the file: every look-up below takes the same text.
  CIniFile source = CIniFile::InMemory(read.data);
  LoadGeneralSettings(source);
  LoadServerList(source);
  std::set<int> refusedLines;
  const int refused = LoadComMap(source, &refusedLines, file);
  if (read.data.empty()) return;
  const std::vector<std::string> notes = ConfigNotes(velto::ini::TakeAccount(read.data),
                                                     velto::ini::TakeAccount(ConfigText()), refusedLines, file,
                                                     m_mapServers);
  for (const std::string& note : notes) Log(note);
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
  if (!velto::WriteFileAtomically(m_iniBackup.GetFileName(), text)) {
    Log("The configuration could not be written to configbak.ini; config.ini is kept as it was.");
    return false;
  }
  // config.ini is replaced only by a complete copy: write beside it (through its links), flush,
  // rename.
  std::string why;
  if (!velto::WriteFileAtomically(m_iniConfig.GetFileName(), text, &why)) {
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
  // What a refused import goes back to: config.ini, or the defaults when it could not be read.
  CIniFile config = m_strConfigUnreadable.empty() ? m_iniConfig : CIniFile::InMemory();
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
  const velto::StoredRead read = velto::ReadStoredFile(config);
  if (read.status == velto::StoredRead::Unreadable) Log("Export: config.ini cannot be read (" + read.reason + ").");
  if (!read.ok()) return 0;
  std::string why;
  if (velto::WriteStoredFile(path, read.data, &why)) return 1;
  Log("Export: " + why + ".");
  return 0;
}
