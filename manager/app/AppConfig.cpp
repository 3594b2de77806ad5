// The configuration store of CQuintaroApp: config.ini, its read that accounts for every line, its
// staged save, and the queued saves of [COM Map] rows and model.dat. The device tables are in
// DeviceTables.cpp, import and export in ConfigImport.cpp.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "AppDir.h"
#include "ComMapRules.h"
#include "ConfigIniNotes.h"
#include "KeepAside.h"
#include "LastingFailure.h"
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

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

void CQuintaroApp::TellConfigWrite(const CIniFile::WriteWatch::Told& told) {
  const std::string path = m_iniConfig.GetFileName();
  const std::string file = FileName(path);
  const bool written = told.why.empty();
  // Quintaro reads config.ini when it starts only: an edit it finds later is never used, and each
  // line says where the edit is now.
  const std::string readAtStart = "it reads " + file + " only when it starts";
  if (!told.kept.empty() && written && told.whole) {
    Log(KeptChangedLine(path, file, told.kept, "settings", true) + " Quintaro did not use that edit (" + readAtStart +
        "), and " + file + " no longer holds it.");
  } else if (!told.kept.empty() && written) {
    Log(KeptChangedLine(path, file, told.kept, "settings", false) +
        " Quintaro wrote its change into that version, so the edit stays in " + file +
        " for now, but Quintaro does not use it (" + readAtStart +
        "), and its next save of all its settings (when it ends, or at an import or export) writes " + file +
        " without it. To have an edit used, make it while Quintaro is not running.");
  } else if (!told.kept.empty()) {
    Log(KeptChangedLine(path, file, told.kept, "settings", false) + " The edit stays in " + file +
        ", but Quintaro does not use it (" + readAtStart + ").");
  }
  if (!told.dropped.empty())
    Log(file + " is saved from the settings Quintaro holds, without the edit made to it while Quintaro ran, which " +
        "Quintaro never used; that version is kept as " + file +
        told.dropped.substr(std::min(told.dropped.size(), path.size())) + ".");
  if (!written && m_told.First(file, told.why))
    Log(file + " is not saved: " + told.why + "; it stays as it is, without the settings of this run.");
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
  // The keys as they stand, looked up in one index: a list of thousands is read in one pass, and a
  // value longer than a look-up gives is seen whole.
  const std::shared_ptr<const velto::ini::Account> account = ini.GetAccount();
  const int header = account->FindSection(kServer);
  if (header < 0) return;
  const velto::ini::Account::KeyIndex keys = account->FirstKeys(header);
  for (int i = 0;; ++i) {
    const auto key = keys.find(std::to_string(i));
    if (key == keys.end()) break;
    const std::string value = velto::ini::Unquote(account->lines[static_cast<std::size_t>(key->second)].value);
    if (value.empty()) break;
    // A server is "address:port"; a colon in the first place leaves no address. One longer than a
    // look-up gives would be kept cut: no address at all.
    if (value.find(':', 1) != std::string::npos && value.size() <= config_ini::kMaxServerChars) m_mapServers[i] = value;
  }
}

bool CQuintaroApp::SaveServerList(CIniFile& ini) {
  bool ok = true;
  // The section is replaced whole: keys of a former, longer list must not come back at the next
  // start as servers the user removed.
  ok &= ini.DeleteSection(kServer) != 0;
  // One rewrite for the whole list: a write per server rewrote the text once per server, which a
  // list of thousands made take minutes.
  std::vector<std::pair<std::string, std::string>> entries;
  entries.reserve(m_mapServers.size());
  for (const auto& [index, server] : m_mapServers) entries.emplace_back(std::to_string(entries.size()), server);
  if (!entries.empty()) ok &= ini.WriteStrings(kServer, entries) != 0;
  return ok;
}

int CQuintaroApp::LoadComMap(CIniFile& ini, std::map<int, std::string>* refusedLines) {
  m_mapComMap.clear();
  // A [COM Map] the user wrote twice holds rows of the same map: both are read, as one section
  // (the rules below then refuse a key that stands in both).
  const std::vector<CIniFile::KeyLine> lines = ini.GetKeyLines(kComMap, CIniFile::EverySection);
  CComMapRules rules;
  int refused = 0;
  for (const CIniFile::KeyLine& line : lines) {
    if (line.result != 0) {
      if (line.why.empty()) continue;  // blank and comment lines
      // A line the account does not take is no row, whatever it holds: it is named as every such
      // line is.
      ++refused;
      if (!refusedLines) Log(config_ini::UntakenLineNote(FileName(ini.GetFileName()), line.line, line.text, line.why));
      continue;
    }
    std::string why = rules.Refusal(line.name, line.value);
    if (why.empty()) {
      m_mapComMap[line.name] = velto::ProfileInt(line.value, 0);
      continue;
    }
    ++refused;
    if (refusedLines)
      refusedLines->emplace(line.line, std::move(why));
    else
      Log(config_ini::RefusedRowNote(FileName(ini.GetFileName()), line.line, line.text, why));
  }
  return refused;
}

void CQuintaroApp::LoadConfigFile() {
  const std::string path = GetConfigFilePath();
  const std::string file = FileName(path);
  m_configWatch->refusal.clear();
  m_configWatch->rewrite.reset();
  velto::StoredRead read = velto::ReadStoredFile(path, velto::StoredKind::ConfigIni);
  if (read.status == velto::StoredRead::Unreadable) {
    // Whatever stands there (a file of another user, a FIFO, a device, a folder, something far too
    // large) is the user's: the start goes on with the defaults and nothing writes over it.
    Log(file + " cannot be read (" + read.reason +
        "); the settings start from their defaults, and no save replaces it.");
    m_configWatch->refusal = "it could not be read at the start (" + read.reason + "), and a save would replace what it holds";
    read.data.clear();
  }
  m_configWatch->seen = read.stamp;
  // One read of the file and one account of its lines: every look-up and note below takes them.
  CIniFile source = CIniFile::InMemory(std::move(read.data));
  const std::shared_ptr<const velto::ini::Account> account = source.GetAccount();
  m_configForm = velto::ini::Account{};
  m_configForm.encoding = account->encoding;
  m_configForm.bom = account->bom;
  LoadGeneralSettings(source);
  LoadServerList(source);
  std::map<int, std::string> refused;
  LoadComMap(source, &refused);
  if (account->lines.empty()) return;
  const std::string taken = ConfigText();
  const velto::LineNotes notes =
      config_ini::ConfigNotes(*account, velto::ini::TakeAccount(taken), refused, file, m_mapServers);
  if (notes.empty()) return;
  for (const std::string& note : notes.Shown()) Log(note);
  // Now, before anything rewrites the file: the device list writes its [COM Map] rows when it is
  // made, the exit saves the whole file. Past the first few, the whole list opens from the line
  // that counts them: the lines of the run never sweep what the start found.
  const std::string rewritten = "the next save rewrites it from what was read.";
  const std::string what = notes.Counted()
                               ? notes.CountingLine(file, "The next save rewrites it from what was read.")
                               : file + " is not read as written (the lines above say where), and " + rewritten;
  const KeptAside aside = KeepAside(path, file, what, source.Text());
  // As the line above says, every write rewrites this version from what was read, a write of one
  // key as well: the copy holds the lines left out.
  if (aside.kept)
    m_configWatch->rewrite = CIniFile::WriteWatch::Rewrite{read.stamp, m_configForm.Encode(taken)};
  else
    m_configWatch->refusal = "it is not read as written, and no copy of it could be kept aside at the start";
  if (!notes.Counted()) {
    Log(aside.line);
    return;
  }
  LogNote(aside.line, notes.List(file, aside.kept ? "the copy" : file,
                                 file + " is not read as written, and " + rewritten + " " + aside.where));
}

bool CQuintaroApp::SaveComMap(CIniFile& ini) {
  // One rewrite for the whole map: a flush per key made saving 255 rows take seconds.
  return ini.WriteInts(kComMap, ComMapRowsToWrite(nullptr)) != 0;
}

CComMapRules::Entries CQuintaroApp::ComMapRowsToWrite(const std::set<std::string>* keys) {
  std::vector<std::pair<std::string, std::string>> refused;
  CComMapRules::Entries rows = CComMapRules::Taken(m_mapComMap, &refused);
  if (keys)
    rows.erase(
        std::remove_if(rows.begin(), rows.end(), [keys](const auto& row) { return keys->count(row.first) == 0; }),
        rows.end());
  // A row the start would refuse is never written: it would come back as a line the next start
  // names and leaves out.
  std::size_t told = 0;
  for (const auto& [entry, why] : refused) {
    const std::string key = entry.substr(0, entry.rfind('='));
    if ((keys && keys->count(key) == 0) || !m_told.First("config.ini [COM Map] " + key, why)) continue;
    if (++told <= kNotesShown)
      Log("config.ini: the [COM Map] row \"" + PrintableText(entry) + "\" is not written: " + why +
          ", so the next start would leave it out.");
  }
  if (told > kNotesShown)
    Log("config.ini: " + std::to_string(told - kNotesShown) +
        " more [COM Map] rows are not written, for the same reasons.");
  return rows;
}

bool CQuintaroApp::SaveConfig() {
  // Before the start named the files there is nothing to save to.
  if (m_iniConfig.GetFileName().empty() || m_iniBackup.GetFileName().empty()) return false;
  // The text the start compared with what the user wrote, so that what it named is all the save
  // changes.
  const std::string text = m_configForm.Encode(ConfigText());
  // The copy first: it holds the settings of this run also when config.ini cannot take them. What
  // stands in its place (a folder, a FIFO, a file the program may not read) is left alone, and so
  // is the file of every other file the program keeps when configbak.ini leads there (one file,
  // one role): their own rules decide about it.
  velto::StoredWriteOptions copy;
  copy.kind = velto::StoredKind::ConfigIni;
  std::string why;
  const bool copied = velto::WriteStoredFile(m_iniBackup.GetFileName(), text, copy, &why);
  const bool saved = m_iniConfig.WriteText(text) != 0;
  if (!copied && m_told.First(FileName(m_iniBackup.GetFileName()), why))
    Log(FileName(m_iniBackup.GetFileName()) + ", the copy each save writes beside config.ini, could not be written (" +
        why + (saved ? "); config.ini is saved all the same." : ") either."));
  return saved;
}

void CQuintaroApp::QueueComMapSave(const std::string& portKey) {
  m_queuedComMapKeys.insert(portKey);
  ScheduleQueuedSaves();
}

void CQuintaroApp::QueueModelTableSave() {
  m_modelTableSaves.queued = true;
  ScheduleQueuedSaves();
}

void CQuintaroApp::ScheduleQueuedSaves() {
  if (m_bFlushScheduled) return;
  if (QCoreApplication::instance() == nullptr) {
    // No event loop to wait for: written now, and a failure that passes is not waited out.
    if (!m_bFlushing) FlushQueuedSaves();
    return;
  }
  m_bFlushScheduled = true;
  QTimer::singleShot(kQueuedSaveDelayMs, QCoreApplication::instance(), [this] { FlushQueuedSaves(); });
}

void CQuintaroApp::FlushQueuedSaves() {
  m_bFlushScheduled = false;
  m_bFlushing = true;
  bool failed = false;
  if (!m_queuedComMapKeys.empty()) {
    const CComMapRules::Entries entries = ComMapRowsToWrite(&m_queuedComMapKeys);
    // A failure that passes is told here, with what becomes of the rows; any other as every write
    // of config.ini tells it.
    m_configWatch->tellFailures = false;
    const bool written = entries.empty() || GetConfigIni().WriteInts(kComMap, entries);
    m_configWatch->tellFailures = true;
    if (written) {
      m_queuedComMapKeys.clear();
      if (m_bComMapSaveFailed) Log("config.ini is written again: the new device rows are in it.");
      m_bComMapSaveFailed = false;
    } else if (velto::LastingFailure(GetConfigIni().GetWriteErrno())) {
      // Trying again would meet the same. The rows stay in the map, and the exit's save tries once
      // more.
      m_queuedComMapKeys.clear();
      if (!GetConfigIni().GetWriteError().empty()) TellConfigWrite({{}, GetConfigIni().GetWriteError()});
    } else {
      // The keys stay queued: no descriptor or no disk space left is a passing state.
      failed = true;
      if (!m_bComMapSaveFailed)
        Log("config.ini could not be written (" + GetConfigIni().GetWriteError() +
            "); the new device rows are kept and tried again every second.");
      m_bComMapSaveFailed = true;
    }
  }
  if (!SaveQueuedTables()) failed = true;
  if (failed) ScheduleQueuedSaves();
  m_bFlushing = false;
}
