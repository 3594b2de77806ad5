// Driver installation from an INF file: its class, the driver update of the matching devices
// and the OEM copy in the Windows inf folder.
#include "DeviceInstall.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "DevInfoLists.h"
#include "FileUtil.h"
#include "IniAccount.h"
#include "StoredFile.h"
#include "SystemFolders.h"

using namespace velto::devstore;

// Both [Version] Class and ClassGUID must be present and the GUID must parse, or the call fails
// with ERROR_INVALID_DATA. *requiredSize and *classGuid are filled before the buffer check, so a
// call with a null buffer still returns the GUID and the size. For example, Class "Ports" needs 6
// bytes.
BOOL SetupDiGetINFClass(const char* infName, GUID* classGuid, char* className, DWORD classNameSize,
                        DWORD* requiredSize) {
  if (!infName || !classGuid) return Fail(ERROR_INVALID_PARAMETER);
  std::string text;
  if (const DWORD read = ReadText(infName, &text); read != ERROR_SUCCESS) return Fail(read);
  auto cls = velto::ini::GetValue(text, "Version", "Class");
  auto guid = velto::ini::GetValue(text, "Version", "ClassGUID");
  GUID g;
  if (!cls || cls->empty() || !guid || !velto::GuidFromString(*guid, &g)) return Fail(ERROR_INVALID_DATA);
  DWORD need = static_cast<DWORD>(cls->size() + 1);
  if (requiredSize) *requiredSize = need;
  *classGuid = g;
  if (!className || classNameSize < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(className, cls->c_str(), need);
  return Succeed();
}

// The INF is parsed in full before any registry access, so a bad interface line fails before
// anything is touched. A device matches when its HardwareID or CompatibleIDs hold hardwareId,
// compared without regard to case, and it is present. Each match gets the driver key, service,
// provider and interfaces in one transaction.
BOOL UpdateDriverForPlugAndPlayDevices(void* hwndParent, const char* hardwareId, const char* fullInfPath,
                                       DWORD installFlags, BOOL* rebootRequired) {
  // Cleared first so that every failure path reports no reboot.
  if (rebootRequired) *rebootRequired = FALSE;
  if (!hardwareId || !*hardwareId || !fullInfPath) return Fail(ERROR_INVALID_PARAMETER);
  std::string text;
  if (const DWORD read = ReadText(fullInfPath, &text); read != ERROR_SUCCESS) return Fail(read);
  auto guidText = velto::ini::GetValue(text, "Version", "ClassGUID");
  GUID classGuid;
  if (!guidText || !velto::GuidFromString(*guidText, &classGuid)) return Fail(ERROR_INVALID_DATA);
  std::string service = velto::ini::GetValue(text, "Velto.Install", "Service").value_or("");
  std::string provider = velto::ini::GetValue(text, "Version", "Provider").value_or("");
  // Only the exact text "1" requests a reboot; any other value or a missing key counts as no.
  bool reboot = velto::ini::GetValue(text, "Velto.Install", "Reboot").value_or("0") == "1";
  struct Iface {
    GUID guid;
    std::string path;
  };
  std::vector<Iface> ifaces;
  // Each line has the form "GUID = path". Spaces and tabs before the '=' and leading whitespace
  // after it are trimmed; trailing whitespace in the path is kept. A line without '=' registers an
  // empty path.
  for (const std::string& line : velto::ini::Lines(text, "Velto.Interfaces")) {
    size_t eq = line.find('=');
    std::string g = line.substr(0, eq);
    while (!g.empty() && (g.back() == ' ' || g.back() == '\t')) g.pop_back();
    Iface i;
    if (!velto::GuidFromString(g, &i.guid)) return Fail(ERROR_INVALID_DATA);
    if (eq != std::string::npos) {
      i.path = line.substr(eq + 1);
      size_t a = i.path.find_first_not_of(" \t");
      i.path = a == std::string::npos ? "" : i.path.substr(a);
    }
    ifaces.push_back(i);
  }

  Transaction tx(true);
  LONG err = ERROR_SUCCESS;
  // Checking the Machine root first reports an unusable hive as its own error, instead of letting
  // an empty device list look like ERROR_NO_SUCH_DEVINST.
  if (!tx.Root(HiveId::Machine, &err)) return Fail(static_cast<DWORD>(err));
  std::vector<std::pair<std::string, Key*>> devices;
  ListDevices(tx, &devices);
  std::vector<std::string> usedDrivers;
  // Driver values of every device, matching or not, are gathered up front so a newly chosen number
  // never collides with any existing one. A device with no Driver value adds an empty string.
  for (const auto& d : devices) usedDrivers.push_back(ValueText(d.second->FindValue("Driver")));
  int matched = 0;
  for (const auto& d : devices) {
    bool has = false;
    for (const char* prop : {"HardwareID", "CompatibleIDs"})
      for (const auto& id : MultiTexts(d.second->FindValue(prop))) has = has || EqualNoCase(id, hardwareId);
    if (!has) continue;
    LONG presenceError = ERROR_SUCCESS;
    // An absent device is skipped. A presence-hive failure aborts the whole call without
    // committing.
    if (!PresentIn(tx, d.first, &presenceError)) {
      if (presenceError != ERROR_SUCCESS) return Fail(static_cast<DWORD>(presenceError));
      continue;
    }
    ++matched;
    Key* dev = d.second;
    std::string prefix = GuidValueText(classGuid) + "\\";
    std::string driver = ValueText(dev->FindValue("Driver"));
    // An existing Driver value already under this class prefix is kept. Otherwise the lowest free
    // "{GUID}\NNNN" is chosen: if "\0000" is held by any device, "\0001" is next. The min() keeps
    // substr in range when the value is shorter than the prefix.
    if (driver.empty() || !EqualNoCase(driver.substr(0, std::min(driver.size(), prefix.size())), prefix)) {
      // If all 10000 numbers are taken, the loop ends without a choice and the old value is
      // written back unchanged.
      for (int n = 0; n < 10000; ++n) {
        char num[16];
        std::snprintf(num, sizeof num, "%04d", n);
        std::string cand = prefix + num;
        bool used = false;
        for (const auto& u : usedDrivers) used = used || EqualNoCase(u, cand);
        if (!used) {
          driver = cand;
          // Recording the choice lets a second matching device in the same call get the next
          // number instead of the same one.
          usedDrivers.push_back(cand);
          break;
        }
      }
      dev->SetValue("Driver", kRegSz, TextValue(driver));
    }
    if (!service.empty()) dev->SetValue("Service", kRegSz, TextValue(service));
    // The INF's Provider is stored as the device's Mfg value.
    if (!provider.empty()) dev->SetValue("Mfg", kRegSz, TextValue(provider));
    tx.MarkDirty(HiveId::Machine);
    for (const Iface& i : ifaces)
      if ((err = RegisterInterfaceIn(tx, d.first, i.guid, i.path)) != ERROR_SUCCESS)
        return Fail(static_cast<DWORD>(err));
  }
  // When no present device matched, the call fails and nothing is committed.
  if (!matched) return Fail(ERROR_NO_SUCH_DEVINST);
  if ((err = tx.Commit()) != ERROR_SUCCESS) return Fail(static_cast<DWORD>(err));
  // The reboot request is reported only once the commit has succeeded.
  if (rebootRequired) *rebootRequired = reboot ? TRUE : FALSE;
  return Succeed();
}

// Copies the INF to <windows>/inf/oemN.inf and writes an oemN.src beside it holding the source's
// base name. An earlier copy is reused when its content is identical or its .src names the same
// base name, so installing the same file twice does not use a new number.
BOOL SetupCopyOEMInf(const char* sourceInfFileName, const char* oemSourceMediaLocation, DWORD oemSourceMediaType,
                     DWORD copyStyle, char* destinationInfFileName, DWORD destinationInfFileNameSize,
                     DWORD* requiredSize, char** destinationInfFileNameComponent) {
  if (!sourceInfFileName) return Fail(ERROR_INVALID_PARAMETER);
  std::string source = velto::NativePath(sourceInfFileName);
  velto::StoredRead read = velto::ReadStoredFile(source);
  if (!read.ok()) return Fail(read.status == velto::StoredRead::Absent ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
  const std::string content = std::move(read.data);
  // With no '/', find_last_of returns npos and npos+1 wraps to 0, so the whole name is used.
  std::string baseName = source.substr(source.find_last_of('/') + 1);
  char winDir[4096];
  GetWindowsDirectory(winDir, sizeof winDir);
  std::string infDir = std::string(winDir) + "/inf";
  velto::fileutil::MakeDirs(infDir);

  std::string dest;
  DWORD copyError = ERROR_SUCCESS;
  {
    // Serialises OEM numbering with other processes.
    velto::fileutil::DirLock lock(infDir);
    std::string existing;
    std::vector<std::string> names;
    if (DIR* d = ::opendir(infDir.c_str())) {
      while (dirent* ent = ::readdir(d)) names.push_back(ent->d_name);
      ::closedir(d);
    }
    for (const auto& n : names) {
      // Only names of the form "oem" + at least one character + ".inf" qualify; "oem.inf" at 7
      // characters is excluded.
      if (n.size() < 8 || n.compare(0, 3, "oem") != 0 || n.compare(n.size() - 4, 4, ".inf") != 0) continue;
      std::string path = infDir + "/" + n;
      std::string other, src;
      bool same = velto::fileutil::ReadFile(path, &other) && other == content;
      // Falls back to the .src sidecar when the content differs. The trailing line break written
      // with it is stripped before the comparison.
      if (!same && velto::fileutil::ReadFile(path.substr(0, path.size() - 4) + ".src", &src)) {
        while (!src.empty() && (src.back() == '\n' || src.back() == '\r')) src.pop_back();
        same = EqualNoCase(src, baseName);
      }
      if (same) {
        existing = path;
        break;
      }
    }
    // With SP_COPY_NOOVERWRITE, the existing copy's name is still returned through the outputs,
    // and the call then fails with ERROR_FILE_EXISTS.
    if (!existing.empty() && (copyStyle & SP_COPY_NOOVERWRITE)) {
      dest = existing;
      copyError = ERROR_FILE_EXISTS;
    } else if (existing.empty() && (copyStyle & SP_COPY_REPLACEONLY)) {
      return Fail(ERROR_FILE_NOT_FOUND);
    } else {
      // Overwrites the earlier copy, or else takes the lowest free oemN.inf: with oem0.inf and
      // oem1.inf present, oem2.inf. The number is chosen and both files are written while the
      // directory lock is held, so another process cannot claim the same number.
      dest = existing;
      for (int n = 0; dest.empty() && n < 100000; ++n) {
        std::string cand = infDir + "/oem" + std::to_string(n) + ".inf";
        if (::access(cand.c_str(), F_OK) != 0) dest = cand;
      }
      std::string stem = dest.substr(0, dest.size() - 4);
      if (!velto::fileutil::WriteFileAtomic(dest, content) ||
          !velto::fileutil::WriteFileAtomic(stem + ".src", baseName + "\n"))
        return Fail(ERROR_ACCESS_DENIED);
    }
  }
  // The size includes the terminator.
  DWORD need = static_cast<DWORD>(dest.size() + 1);
  if (requiredSize) *requiredSize = need;
  if (destinationInfFileName) {
    if (destinationInfFileNameSize < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(destinationInfFileName, dest.c_str(), need);
    // The component pointer points into the caller's buffer, at the character after the last '/'.
    if (destinationInfFileNameComponent)
      *destinationInfFileNameComponent = destinationInfFileName + dest.find_last_of('/') + 1;
  }
  // Checked last so that in the NOOVERWRITE case the outputs are already filled when the failure
  // is reported.
  if (copyError != ERROR_SUCCESS) return Fail(copyError);
  return Succeed();
}
