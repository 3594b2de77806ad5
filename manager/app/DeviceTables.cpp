// The device tables of CQuintaroApp: name.dat (the names users gave devices) and model.dat (the
// models devices said they are), read at the start and written whole. Window thread.
#include <functional>
#include <map>
#include <string>

#include "ArchiveStream.h"
#include "KeepAside.h"
#include "QuintaroApp.h"
#include "StoredFile.h"

namespace {

using LogLine = std::function<void(const std::string&)>;

// The table file's bytes into data; false when there are none to load. A file that is there but
// cannot be read is told once, and unread is set so that no save replaces it.
bool ReadTableFile(const std::string& path, const char* name, const char* what, std::string& data, bool& unread,
                   const LogLine& log) {
  velto::StoredRead read = velto::ReadStoredFile(path, velto::StoredKind::DeviceTable);
  unread = read.status == velto::StoredRead::Unreadable;
  if (unread)
    log(std::string(name) + " cannot be read (" + read.reason + "); it is left as it is and the " + what +
        " are not saved to it.");
  if (!read.ok()) return false;
  data = std::move(read.data);
  return true;
}

bool ReadEntry(CArchiveReader& ar, std::string& name) { return ar.ReadString(name); }
bool ReadEntry(CArchiveReader& ar, DWORD& model) { return ar.ReadU32(model); }
void WriteEntry(CArchiveWriter& ar, const std::string& name) { ar.WriteString(name); }
void WriteEntry(CArchiveWriter& ar, DWORD model) { ar.WriteU32(model); }

// A table file is a count, then that many entries of a MAC text and its value. The entries read
// before any damage go into table (a count beyond what the file holds is damage like any other:
// the reads end with the file's bytes); a damaged file is moved aside and told. False when it was
// damaged or could not be read.
template <typename Value>
bool LoadTable(const std::string& path, const char* name, const char* what, bool& unread,
               std::map<std::string, Value>& table, const LogLine& log) {
  std::string data;
  if (!ReadTableFile(path, name, what, data, unread, log)) return !unread;
  CArchiveReader ar(data);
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
  if (ok) return true;
  log(KeepAside(path, name,
                std::string(name) + " is damaged; the " + std::to_string(loaded.size()) + " " + what +
                    " before the damage were loaded.",
                Aside::Move));
  return false;
}

template <typename Value>
bool WriteTable(const std::string& path, const std::map<std::string, Value>& table, std::string* why) {
  CArchiveWriter ar;
  ar.WriteCount(static_cast<std::uint32_t>(table.size()));
  for (const auto& [mac, value] : table) {
    ar.WriteString(mac);
    WriteEntry(ar, value);
  }
  return velto::WriteFileAtomically(path, ar.Data(), why, velto::StoredKind::DeviceTable);
}

}  // namespace

bool CQuintaroApp::LoadNameTable() {
  return LoadTable(GetNameTablePath(), "name.dat", "device names", m_bNameTableUnread, m_mapDeviceName,
                   [this](const std::string& line) { Log(line); });
}

bool CQuintaroApp::SaveNameTable() {
  if (m_bNameTableUnread) return false;  // told at the start
  std::string why;
  if (!WriteTable(GetNameTablePath(), m_mapDeviceName, &why)) {
    Log("name.dat could not be written (" + why + ").");
    return false;
  }
  return true;
}

bool CQuintaroApp::LoadModelTable() {
  return LoadTable(GetModelTablePath(), "model.dat", "device models", m_bModelTableUnread, m_mapDeviceModel,
                   [this](const std::string& line) { Log(line); });
}

bool CQuintaroApp::WriteModelTable(std::string* why) const {
  return WriteTable(GetModelTablePath(), m_mapDeviceModel, why);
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
