// The Windows registry on files under the system root, with the Win32 calls of the same names.
// Any thread of any process: every call locks the registry, re-reads a hive file that another
// process changed and writes a changed hive atomically before it returns, so a write is seen at
// once by every other handle and process.
//
// Hives (text files in the manner of a .reg export, meant to be read by people):
//   SystemRoot()/registry/machine.reg   HKEY_LOCAL_MACHINE except HARDWARE
//   SystemRoot()/registry/hardware.reg  HKEY_LOCAL_MACHINE\HARDWARE (volatile: made anew when the
//                                       driver host starts, as after a reboot)
//   SystemRoot()/registry/user.reg      HKEY_CURRENT_USER
// HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
//
// Key and value names compare without regard to ASCII letter case and keep the case they were
// first written in; subkeys and values enumerate in the order they were created.
// A hive file that cannot be parsed (or is empty: a write cut off by a crash) or cannot be read
// (no rights, not a file, a loop of links, larger than its bound) makes every call that needs it
// fail with ERROR_BADDB (the file and reason are told once, through the stored files' report:
// StoredReport.h); the file is never replaced by an empty one. Only the volatile hive is made
// anew (ClearVolatileRegistry), its file kept aside first. Writes are not synced to disk one by
// one (RegFlushKey does). A change whose hive text would outgrow the bound the reader holds hives
// to is refused whole (ERROR_NO_SYSTEM_RESOURCES), so nothing written is refused by the next read.
//
// Differences from Windows worth knowing:
// - A handle names its key by path. When the key is deleted, calls through the handle give
//   ERROR_KEY_DELETED; when a key of the same path is created again, the handle sees the new key.
// - Access rights are checked on handles: a handle opened without KEY_SET_VALUE cannot set or
//   delete values (ERROR_ACCESS_DENIED), one without KEY_CREATE_SUB_KEY cannot create subkeys.
// - RegDeleteKey refuses a key that has subkeys (ERROR_ACCESS_DENIED, as on the NT family);
//   RegDeleteTree removes a key with everything below it.
// - Key names hold no control characters and no backslash, at most 255 characters; a key lies at
//   most 512 levels below its hive's root (a hive root is HKLM, HKLM\HARDWARE or HKCU). A deeper
//   key or another name is refused with ERROR_BAD_PATHNAME, and a hive file holding one is damaged.
//   A value name has at most 16383 characters (ERROR_INVALID_PARAMETER). Names are UTF-8, and their
//   characters are counted as Windows counts them, in UTF-16 units (see hive::kMaxKeyNameLength).
// - Each call is written on its own; calls that must land together are made inside one
//   RegistryChange.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "WinError.h"
#include "WinTypes.h"

struct VeltoRegKey;
using HKEY = VeltoRegKey*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))

#ifndef INVALID_HANDLE_VALUE
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))
#endif

// Registry error codes beyond the common ones.
constexpr LONG ERROR_BAD_PATHNAME = 161;
constexpr LONG ERROR_BADDB = 1009;
constexpr LONG ERROR_CANTWRITE = 1013;
constexpr LONG ERROR_KEY_DELETED = 1018;
constexpr LONG ERROR_NO_SYSTEM_RESOURCES = 1450;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Options and dispositions of RegCreateKeyEx. A volatile key is accepted and stored like any
// other key; only HKLM\HARDWARE is volatile here.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens an existing key. subKey null or "" opens the key itself again; a trailing backslash is
// accepted. ERROR_FILE_NOT_FOUND when it does not exist.
LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM samDesired, HKEY* result);
LONG RegOpenKey(HKEY key, const char* subKey, HKEY* result);  // all access
// Opens or creates a key and its missing parents. keyClass and security are ignored.
LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, char* keyClass, DWORD options, REGSAM samDesired,
                    void* security, HKEY* result, DWORD* disposition);
LONG RegCreateKey(HKEY key, const char* subKey, HKEY* result);  // all access
// Closing a predefined root key succeeds and does nothing.
LONG RegCloseKey(HKEY key);
// Writes reach every process at once but the disk lazily, as on Windows; this makes the key's
// hive durable.
LONG RegFlushKey(HKEY key);

// name null or "" is the key's default value. With data null and size given, *size gets the
// size needed; a buffer too small gives ERROR_MORE_DATA with *size the size needed. The data
// is returned exactly as stored (a REG_SZ keeps the terminating zero it was written with).
LONG RegQueryValueEx(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LONG RegSetValueEx(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegDeleteValue(HKEY key, const char* name);
// Deletes subKey of key when it has no subkeys (ERROR_ACCESS_DENIED when it has).
LONG RegDeleteKey(HKEY key, const char* subKey);
// Deletes subKey with all its subkeys and values; subKey null or "" deletes everything below
// key (its values and subkeys) and keeps key itself.
LONG RegDeleteTree(HKEY key, const char* subKey);

// *nameSize: room in characters including the terminating zero on entry, the length without it
// on return. ERROR_MORE_DATA when the name does not fit; ERROR_NO_MORE_ITEMS past the end.
// keyClass and lastWriteTime may be null (a class is always empty; the time is not kept).
LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved, char* keyClass, DWORD* classSize,
                  void* lastWriteTime);
// As RegEnumKeyEx for the name and as RegQueryValueEx for type and data.
LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved, DWORD* type, BYTE* data,
                  DWORD* dataSize);
// Counts and longest lengths (names in characters without the zero, data in bytes); any
// pointer may be null.
LONG RegQueryInfoKey(HKEY key, char* keyClass, DWORD* classSize, DWORD* reserved, DWORD* subKeys, DWORD* maxSubKeyLen,
                     DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen, DWORD* maxValueLen,
                     DWORD* securityDescriptor, void* lastWriteTime);

namespace velto::regstore {
class Transaction;
}

namespace velto {

// Several registry calls made one change, which lands whole or not at all. While it lives, the
// registry calls of the thread that made it join it: each sees what the ones before it did, and
// nothing of them reaches a hive file, or another thread or process, before Commit writes them in
// one write per hive file. A change that ends without Commit, or whose write fails, leaves its hive
// files byte for byte as they were and its calls undone. A change that spans several hive files
// (HKLM, HKLM\HARDWARE and HKCU are a file each) is whole in each: they are written one after the
// other, and the first that fails ends the writing (the ones before it stay written).
// It holds the registry's write lock from start to end, so other threads and processes wait for
// it: nothing that waits for a person or a peer belongs inside one. A change made on a thread that
// already has one joins it, and only the outer one's Commit writes. Any thread; it is made, used
// and ended on one.
class RegistryChange {
 public:
  RegistryChange();
  ~RegistryChange();
  RegistryChange(const RegistryChange&) = delete;
  RegistryChange& operator=(const RegistryChange&) = delete;

  // ERROR_SUCCESS, or why the registry cannot be changed now (every call inside fails with it).
  LONG Status() const;
  // Writes what the calls changed: ERROR_SUCCESS, or the error a single call's write gives
  // (ERROR_DISK_FULL, ERROR_NO_SYSTEM_RESOURCES past a hive's bound, ERROR_CANTWRITE), nothing of
  // it then kept.
  LONG Commit();

 private:
  std::unique_ptr<regstore::Transaction> m_tx;
};

// Empties HKLM\HARDWARE (keeping HKLM\HARDWARE\DEVICEMAP) as a reboot does. The driver host calls
// it when it starts. Its file holds only what the system makes, and is made anew as a plain file of
// its own, never written through a link: a name that is a symbolic link or a hard link of another
// file is moved aside as it stands (hardware.reg.link, .1, .2, ...; the file it led to is left
// untouched); a file that is damaged or cannot be read is kept aside (hardware.reg.damaged, .1,
// .2, ...: the bytes read, or what stands there moved when nothing can be read). Each keeping is
// told once. ERROR_SUCCESS, or the error (the file is then left as it is): ERROR_BADDB when it
// cannot be read for a passing reason (no descriptor left), ERROR_CANTWRITE when it cannot be kept
// aside, or the write error.
LONG ClearVolatileRegistry();
// The same for a running driver host that finds its hive damaged: only a file that is damaged or
// cannot be read is kept aside (or the link that led to it) and made anew (the host then records
// its ports again); a sound one is left. True when it was made anew.
bool RenewDamagedVolatileRegistry();

enum class RegistryHive { Machine, Hardware, User };

// A hive file that cannot be used.
struct RegistryFileProblem {
  RegistryHive hive = RegistryHive::Machine;
  std::string path;
  bool unreadable = false;  // true: it cannot be read; false: it was read and is damaged
  std::string reason;       // "Permission denied", "line 3: an unknown value form"
  // "PATH cannot be read (REASON)" or "PATH is damaged (REASON)".
  std::string Text() const;
};

// The hive files that cannot be used now; empty when all are sound (an absent file is sound).
// For programs that must tell their user more than the report says.
std::vector<RegistryFileProblem> DamagedRegistryFiles();
// Whether the hive that holds key\subKey (subKey null or "" for key itself) cannot be used, and
// why; false when it can (or the key is unknown).
bool RegistryFileProblemOf(HKEY key, const char* subKey, RegistryFileProblem* problem);

// What the registry tells its user and no call's result says: a hive file that is damaged or
// cannot be read (when it is found so), a hive that could not be written and why, a volatile hive
// kept aside and made anew, a write of a hive cut short and taken back. Each is told once per run,
// through the report of every file the programs keep (SetStoredFileReport, StoredReport.h), on the
// thread of the registry call once the registry's locks are let go. A program points it where its
// user reads at its start; standard error until it does.

// Every value of a key, in enumeration order, read in one go: name, type and data as
// RegEnumValue gives them one at a time. Enumerating value by value locks and checks the hives
// once per value; this does it once. Errors as RegEnumValue's; on error *out is empty.
struct RegValueEntry {
  std::string name;
  DWORD type = 0;
  std::vector<BYTE> data;
};
LONG ReadAllValues(HKEY key, std::vector<RegValueEntry>* out);

// Convenience for the system's own tools and tests (not Win32): a full key path such as
// "HKLM\HARDWARE\DEVICEMAP\SERIALCOMM" or "HKEY_CURRENT_USER\Software" split into its root key
// and the rest; false for an unknown root. Roots: HKLM, HKCU, HKCR and their long names.
bool SplitRootKey(const std::string& fullPath, HKEY* root, std::string* subKey);

}  // namespace velto
