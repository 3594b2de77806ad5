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

// name.dat and model.dat of 255 devices take a few KiB.
constexpr std::size_t kTableFileBound = std::size_t{1} << 20;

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
