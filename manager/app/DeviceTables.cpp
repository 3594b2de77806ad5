// The device tables of CQuintaroApp: name.dat (the names users gave devices) and model.dat (the
// models devices said they are), read at the start (name.dat again at each Search) and written
// whole. Window thread.
#include <cerrno>
#include <map>
#include <string>

#include "ArchiveStream.h"
#include "KeepAside.h"
#include "LastingFailure.h"
#include "QuintaroApp.h"
#include "StoredFile.h"

namespace {

// The words of one table file in the log.
struct TableWords {
  const char* file;  // "name.dat"
  const char* one;   // "device name"
  const char* many;  // "device names"
};
constexpr TableWords kNameWords{"name.dat", "device name", "device names"};
constexpr TableWords kModelWords{"model.dat", "device model", "device models"};

// "1 device name", "3 device names", "0 bytes".
std::string Counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}
// The verb after Counted(n, ...).
const char* WasOrWere(std::size_t n) { return n == 1 ? "was" : "were"; }

// One table file as the load and the save see it.
struct TableFile {
  CQuintaroApp& app;
  const std::string path;
  const TableWords& words;
  CQuintaroApp::TableFileVersions& versions;
  bool& unread;  // no save may replace the file (it could not be read, or not kept aside)
  CQuintaroApp::TableSaves& saves;
};

bool ReadEntry(CArchiveReader& ar, std::string& name) { return ar.ReadString(name); }
bool ReadEntry(CArchiveReader& ar, DWORD& model) { return ar.ReadU32(model); }
void WriteEntry(CArchiveWriter& ar, const std::string& name) { ar.WriteString(name); }
void WriteEntry(CArchiveWriter& ar, DWORD model) { ar.WriteU32(model); }

// A table file is a count, then that many entries of a MAC text and its value. The entries read
// before any damage go into table (a count beyond what the file holds is damage like any other:
// the reads end with the file's bytes). The format's readers stop after the last entry and the
// save writes the table alone, so a damaged file, or bytes after the last entry, would be lost
// unseen by the next save: the file as read is kept aside and told first, and when no copy can be
// kept no save replaces it. False when the file was not taken whole.
template <typename Value>
bool LoadTable(const TableFile& f, std::map<std::string, Value>& table) {
  velto::StoredRead read = velto::ReadStoredFile(f.path, velto::StoredKind::DeviceTable);
  if (read.status == velto::StoredRead::Unreadable) {
    f.unread = true;
    if (f.app.m_told.First(f.path, read.reason))
      f.app.Log(std::string(f.words.file) + " cannot be read (" + read.reason + "); it is left as it is and the " +
                f.words.many + " are not saved to it.");
    return false;
  }
  f.unread = false;
  f.versions.seen = read.stamp;  // Absent: none seen
  if (!read.ok()) return true;

  CArchiveReader ar(read.data);
  std::map<std::string, Value> loaded;
  std::uint32_t count = 0;
  bool ok = ar.ReadCount(count, 0);
  for (std::uint32_t i = 0; ok && i < count; ++i) {
    std::string mac;
    Value value{};
    ok = ar.ReadString(mac) && ReadEntry(ar, value);
    if (ok) loaded[mac] = value;
  }
  // The entries read before the damage are as good as any.
  for (auto& [mac, value] : loaded) table[mac] = value;
  const std::size_t after = ok ? ar.Remaining() : 0;
  if (ok && after == 0) return true;
  if (f.versions.judged.exists && f.versions.judged == read.stamp) {
    f.unread = !f.versions.judgedKept;  // this version was told and kept aside (or not) before
    return false;
  }
  const std::string file = f.words.file;
  const std::size_t n = loaded.size();
  const std::string entries = Counted(n, f.words.one, f.words.many);
  const std::string what =
      ok ? file + " holds " + Counted(after, "byte", "bytes") +
               " after the end of its table, which no reader of it takes; the " + entries + " " + WasOrWere(n) +
               " loaded."
         : file + " is damaged; the " + entries + " before the damage " + WasOrWere(n) + " loaded.";
  const KeptAside aside = KeepAside(f.path, file, what, read.data);
  f.app.Log(aside.line + (ok && aside.kept ? " Saves write the table without those bytes." : ""));
  f.versions.judged = read.stamp;
  f.versions.judgedKept = aside.kept;
  f.unread = !aside.kept;
  return false;
}

// Writes the table over the file; a version changed since the program's last read or write is
// kept aside first and named in the log. False with the reason in why and the cause in error.
template <typename Value>
bool WriteTable(const TableFile& f, const std::map<std::string, Value>& table, std::string* why, int* error) {
  CArchiveWriter ar;
  ar.WriteCount(static_cast<std::uint32_t>(table.size()));
  for (const auto& [mac, value] : table) {
    ar.WriteString(mac);
    WriteEntry(ar, value);
  }
  std::string changed;
  velto::StoredWriteOptions options;
  options.kind = velto::StoredKind::DeviceTable;
  options.seen = &f.versions.seen;
  options.keptChanged = &changed;
  const bool written = velto::WriteStoredFile(f.path, ar.Data(), options, why);
  *error = written ? 0 : errno;
  if (!changed.empty()) f.app.Log(KeptChangedLine(f.path, f.words.file, changed, f.words.many, written));
  return written;
}

// SaveNameTable and SaveModelTable, at once or queued: the whole table now. A failure waiting
// cannot mend is told once per reason and dropped (the next change tries again); one that passes
// keeps the save queued, told when it starts and when it ends.
template <typename Value>
bool SaveTable(const TableFile& f, const std::map<std::string, Value>& table) {
  f.saves.queued = false;
  if (f.unread) return false;  // told when it was read
  const std::string file = f.words.file;
  std::string why;
  int error = 0;
  if (WriteTable(f, table, &why, &error)) {
    if (f.saves.failed) f.app.Log(file + " is written again: the " + f.words.many + " are in it.");
    f.saves = {};
    return true;
  }
  f.saves.failed = true;
  if (velto::LastingFailure(error)) {
    f.saves.retrying = false;
    if (f.app.m_told.First(f.path, why))
      f.app.Log(file + " is not saved: " + why + "; it stays as it is, without the " + f.words.many + " of this run.");
    return false;
  }
  f.saves.queued = true;
  if (!f.saves.retrying)
    f.app.Log(file + " could not be written (" + why + "); the " + f.words.many +
              " are kept and tried again every second.");
  f.saves.retrying = true;
  return false;
}

TableFile NameTableFile(CQuintaroApp& app) {
  return {app, app.GetNameTablePath(), kNameWords, app.m_nameTableVersions, app.m_bNameTableUnread,
          app.m_nameTableSaves};
}

TableFile ModelTableFile(CQuintaroApp& app) {
  return {app, app.GetModelTablePath(), kModelWords, app.m_modelTableVersions, app.m_bModelTableUnread,
          app.m_modelTableSaves};
}

}  // namespace

bool CQuintaroApp::LoadNameTable() { return LoadTable(NameTableFile(*this), m_mapDeviceName); }

bool CQuintaroApp::LoadModelTable() { return LoadTable(ModelTableFile(*this), m_mapDeviceModel); }

bool CQuintaroApp::SaveQueuedTables() {
  if (m_nameTableSaves.queued) SaveTable(NameTableFile(*this), m_mapDeviceName);
  if (m_modelTableSaves.queued) SaveTable(ModelTableFile(*this), m_mapDeviceModel);
  return !m_nameTableSaves.queued && !m_modelTableSaves.queued;
}

bool CQuintaroApp::SaveNameTable() {
  const bool saved = SaveTable(NameTableFile(*this), m_mapDeviceName);
  if (m_nameTableSaves.queued) ScheduleQueuedSaves();
  return saved;
}

bool CQuintaroApp::SaveModelTable() {
  const bool saved = SaveTable(ModelTableFile(*this), m_mapDeviceModel);
  if (m_modelTableSaves.queued) ScheduleQueuedSaves();
  return saved;
}
