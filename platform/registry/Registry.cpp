/*
 * Implements the Win32-style registry calls on top of the store's Transaction. A handle is a heap
 * VeltoRegKey holding a normalised path and the widened rights it was opened with, while the three
 * predefined roots resolve to fixed paths with all rights. Each call resolves its handle, checks
 * the right it needs, and opens a Transaction: false for calls that only read, true for calls that
 * change the tree. It then finds the key again by path, and for a change marks the hive before
 * Commit. Handles therefore name paths, not tree nodes.
 */
#include "Registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "RegistryStore.h"

using velto::EqualNoCase;
using velto::hive::Key;
using velto::hive::Value;
using velto::regstore::HiveId;
using velto::regstore::KeyPath;
using velto::regstore::Transaction;

struct VeltoRegKey {
  KeyPath path;  // normalised
  REGSAM access = 0;
};

namespace {

constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr REGSAM kMaximumAllowed = 0x02000000u;

// Open handles of this process, so a closed or made-up handle is refused instead of followed.
std::mutex g_handleMutex;
std::unordered_set<VeltoRegKey*> g_handles;

// Adds key rights for the generic bits and keeps the generic bits too: kGenericRead |
// KEY_SET_VALUE yields both plus KEY_READ. kGenericAll or kMaximumAllowed yields exactly
// KEY_ALL_ACCESS.
REGSAM EffectiveAccess(REGSAM sam) {
  if (sam & (kGenericAll | kMaximumAllowed)) return KEY_ALL_ACCESS;
  if (sam & kGenericRead) sam |= KEY_READ;
  if (sam & kGenericWrite) sam |= KEY_WRITE;
  return sam;
}

bool IsPredefined(HKEY key) {
  return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT;
}

// Resolves a handle into its path and rights; false for an unknown handle.
bool Resolve(HKEY key, KeyPath* path, REGSAM* access) {
  // The predefined roots need no table and carry all rights; HKEY_CLASSES_ROOT is the path
  // HKLM\SOFTWARE\Classes.
  if (key == HKEY_LOCAL_MACHINE) {
    *path = KeyPath{HiveId::Machine, {}};
  } else if (key == HKEY_CURRENT_USER) {
    *path = KeyPath{HiveId::User, {}};
  } else if (key == HKEY_CLASSES_ROOT) {
    *path = KeyPath{HiveId::Machine, {"SOFTWARE", "Classes"}};
  } else {
    velto::regstore::LeafLock lock(g_handleMutex);
    // Looked up and copied under the mutex that RegCloseKey also holds while deleting, so a closed
    // handle is refused here instead of being read.
    if (!key || !g_handles.count(key)) return false;
    *path = key->path;
    *access = key->access;
    return true;
  }
  *access = KEY_ALL_ACCESS;
  return true;
}

HKEY NewHandle(const KeyPath& path, REGSAM access) {
  // The path is stored normalised, so HKLM with subkey "HARDWARE\X" becomes a Hardware-hive
  // handle; the rights are widened once, here.
  auto* h = new VeltoRegKey{velto::regstore::Normalize(path), EffectiveAccess(access)};
  velto::regstore::LeafLock lock(g_handleMutex);
  g_handles.insert(h);
  return h;
}

bool IsMachineRoot(const KeyPath& p) { return p.hive == HiveId::Machine && p.comps.empty(); }

// The key a handle names inside a transaction: ERROR_KEY_DELETED when it vanished.
Key* HandleKey(Transaction& tx, const KeyPath& path, LONG* error) {
  Key* k = tx.Find(path, error);
  // A handle's key existed when it was opened, so its absence now means it was deleted since.
  if (!k && *error == ERROR_FILE_NOT_FOUND) *error = ERROR_KEY_DELETED;
  return k;
}

// Runs read(key, path) in one reading transaction on the key a handle with the query right names.
// paramsValid false gives ERROR_INVALID_PARAMETER once the handle is known good.
template <class Read>
LONG ReadKey(HKEY key, bool paramsValid, Read&& read) {
  // Checks run in this order: handle, right, parameters, then the key itself. A bad handle
  // therefore gives ERROR_INVALID_HANDLE even when the parameters are bad as well.
  KeyPath path;
  REGSAM access;
  if (!Resolve(key, &path, &access)) return ERROR_INVALID_HANDLE;
  if (!(access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (!paramsValid) return ERROR_INVALID_PARAMETER;
  Transaction tx(false);
  LONG err = ERROR_SUCCESS;
  Key* k = HandleKey(tx, path, &err);
  if (!k) return err;
  return read(*k, path);
}

// Subkey names of a key as enumeration shows them: HKLM lists HARDWARE first.
std::vector<std::string> SubkeyNames(const KeyPath& path, const Key& key) {
  std::vector<std::string> names;
  // HARDWARE is a separate hive, not a subkey in the Machine tree, so it is added here, and the
  // stored subkeys follow it one index later.
  if (IsMachineRoot(path)) names.push_back("HARDWARE");
  for (const auto& s : key.subkeys) names.push_back(s->name);
  return names;
}

// Copies data into a caller's buffer by the RegQueryValueEx rules.
LONG CopyOut(const Value& v, DWORD* type, BYTE* data, DWORD* size) {
  // With no buffer, only the needed size is reported. A short buffer gets ERROR_MORE_DATA and the
  // needed size: a 6-byte value with *size 4 gives ERROR_MORE_DATA, *size 6 and nothing copied.
  if (type) *type = v.type;
  DWORD need = static_cast<DWORD>(v.data.size());
  if (!data) {
    if (size) *size = need;
    return ERROR_SUCCESS;
  }
  if (!size) return ERROR_INVALID_PARAMETER;
  if (*size < need) {
    *size = need;
    return ERROR_MORE_DATA;
  }
  if (need) std::memcpy(data, v.data.data(), need);
  *size = need;
  return ERROR_SUCCESS;
}

// *outSize counts the terminating zero on the way in but not on the way out. "Ports" needs 6: with
// 5 the call gives ERROR_MORE_DATA and leaves *outSize as it was, and with 6 it copies and sets 5.
LONG CopyName(const std::string& name, char* out, DWORD* outSize) {
  if (!out || !outSize) return ERROR_INVALID_PARAMETER;
  if (*outSize < name.size() + 1) return ERROR_MORE_DATA;
  std::memcpy(out, name.c_str(), name.size() + 1);
  *outSize = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM samDesired, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyPath path;
  REGSAM access;
  if (!Resolve(key, &path, &access)) return ERROR_INVALID_HANDLE;
  KeyPath parent = path;
  if (!velto::regstore::AppendSubKey(subKey, &path.comps)) return ERROR_BAD_PATHNAME;
  Transaction tx(false);
  LONG err = ERROR_SUCCESS;
  // The handle's own key is checked first, so a deleted parent gives ERROR_KEY_DELETED; only then
  // is the full path looked up.
  if (!IsPredefined(key) && !HandleKey(tx, parent, &err)) return err;
  if (!tx.Find(path, &err)) return err;
  *result = NewHandle(path, samDesired);
  return ERROR_SUCCESS;
}

LONG RegOpenKey(HKEY key, const char* subKey, HKEY* result) {
  return RegOpenKeyEx(key, subKey, 0, KEY_ALL_ACCESS, result);
}

LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, char* keyClass, DWORD options, REGSAM samDesired,
                    void* security, HKEY* result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  KeyPath path;
  REGSAM access;
  if (!Resolve(key, &path, &access)) return ERROR_INVALID_HANDLE;
  KeyPath parent = path;
  if (!velto::regstore::AppendSubKey(subKey, &path.comps)) return ERROR_BAD_PATHNAME;
  {
    // Opening a key that exists writes nothing: it takes no write lock, so a window's idle update
    // that opens a key this way never waits for another process.
    Transaction tx(false);
    LONG err = ERROR_SUCCESS;
    if ((IsPredefined(key) || HandleKey(tx, parent, &err)) && tx.Find(path, &err)) {
      if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
      *result = NewHandle(path, samDesired);
      return ERROR_SUCCESS;
    }
  }
  // Looked up again under the write transaction, because the key may have been made or removed
  // since the reading transaction ended.
  Transaction tx(true);
  LONG err = ERROR_SUCCESS;
  // A key under a deleted key must not bring the deleted one back (roots always exist).
  if (!IsPredefined(key) && !HandleKey(tx, parent, &err)) return err;
  if (!tx.Find(path, &err)) {
    if (err != ERROR_FILE_NOT_FOUND) return err;
    // The create right is required only when a key must actually be made; opening one that exists
    // needs no right.
    if (!(access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    bool created = false;
    if (!tx.Create(path, &err, &created)) return err;
    if ((err = tx.Commit()) != ERROR_SUCCESS) return err;
    if (disposition) *disposition = REG_CREATED_NEW_KEY;
  } else if (disposition) {
    *disposition = REG_OPENED_EXISTING_KEY;
  }
  *result = NewHandle(path, samDesired);
  return ERROR_SUCCESS;
}

LONG RegCreateKey(HKEY key, const char* subKey, HKEY* result) {
  return RegCreateKeyEx(key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, result, nullptr);
}

// The handle is erased from the set and deleted under the mutex, so a second close of the same
// handle finds it gone and gives ERROR_INVALID_HANDLE.
LONG RegCloseKey(HKEY key) {
  if (IsPredefined(key)) return ERROR_SUCCESS;
  velto::regstore::LeafLock lock(g_handleMutex);
  if (!key || !g_handles.erase(key)) return ERROR_INVALID_HANDLE;
  delete key;
  return ERROR_SUCCESS;
}

LONG RegFlushKey(HKEY key) {
  KeyPath path;
  REGSAM access;
  if (!Resolve(key, &path, &access)) return ERROR_INVALID_HANDLE;
  Transaction tx(false);
  return tx.Flush(velto::regstore::Normalize(path).hive);
}

LONG RegQueryValueEx(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size) {
  // A data buffer without a size pointer is an invalid parameter; a null name reads the default
  // value.
  return ReadKey(key, !(data && !size), [&](Key& k, const KeyPath&) -> LONG {
    Value* v = k.FindValue(name ? name : "");
    if (!v) return ERROR_FILE_NOT_FOUND;
    return CopyOut(*v, type, data, size);
  });
}

LONG RegSetValueEx(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  KeyPath path;
  REGSAM access;
  if (!Resolve(key, &path, &access)) return ERROR_INVALID_HANDLE;
  if (!(access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // Null data is accepted only with size 0, giving an empty value. The bytes are copied into the
  // tree, and the type is stored without checking it against them.
  if (!data && size) return ERROR_INVALID_PARAMETER;
  std::string n = name ? name : "";
  if (velto::hive::ValueNameFault(n)) return ERROR_INVALID_PARAMETER;
  Transaction tx(true);
  LONG err = ERROR_SUCCESS;
  Key* k = HandleKey(tx, path, &err);
  if (!k) return err;
  k->SetValue(n, type, std::vector<BYTE>(data, data + size));
  tx.MarkDirty(velto::regstore::Normalize(path).hive);
  return tx.Commit();
}

LONG RegDeleteValue(HKEY key, const char* name) {
  KeyPath path;
  REGSAM access;
  if (!Resolve(key, &path, &access)) return ERROR_INVALID_HANDLE;
  if (!(access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  Transaction tx(true);
  LONG err = ERROR_SUCCESS;
  Key* k = HandleKey(tx, path, &err);
  if (!k) return err;
  // A null name removes the default value; a missing value changes nothing and gives
  // ERROR_FILE_NOT_FOUND.
  if (!k->RemoveValue(name ? name : "")) return ERROR_FILE_NOT_FOUND;
  tx.MarkDirty(velto::regstore::Normalize(path).hive);
  return tx.Commit();
}

static LONG DeleteKeyImpl(HKEY key, const char* subKey, bool tree) {
  KeyPath path;
  REGSAM access;
  if (!Resolve(key, &path, &access)) return ERROR_INVALID_HANDLE;
  // With no subkey, the target is the handle's own key, and its absence is ERROR_KEY_DELETED; a
  // missing named subkey stays ERROR_FILE_NOT_FOUND.
  bool wholeKey = subKey && *subKey;
  if (!velto::regstore::AppendSubKey(subKey, &path.comps)) return ERROR_BAD_PATHNAME;
  KeyPath target = velto::regstore::Normalize(path);
  Transaction tx(true);
  LONG err = ERROR_SUCCESS;
  Key* k = tx.Find(target, &err);
  if (!k) return (!wholeKey && err == ERROR_FILE_NOT_FOUND) ? ERROR_KEY_DELETED : err;
  if (!wholeKey) {
    if (!tree) return ERROR_ACCESS_DENIED;
    // A call that fails changes nothing, also inside a RegistryChange that goes on: HARDWARE is
    // looked at before anything is cleared.
    if (IsMachineRoot(target) && !tx.Root(HiveId::Hardware, &err)) return err;
    // Only what lies below the key goes; HKLM keeps its HARDWARE part.
    k->values.clear();
    k->subkeys.clear();
    tx.MarkDirty(target.hive);
    if (IsMachineRoot(target)) tx.ResetHive(HiveId::Hardware);
    return tx.Commit();
  }
  // The roots of hives (HKLM\HARDWARE) cannot be deleted, as on Windows.
  if (target.comps.empty()) return ERROR_ACCESS_DENIED;
  // Without tree, only a key that has no subkeys may go; its values go with it.
  if (!tree && !k->subkeys.empty()) return ERROR_ACCESS_DENIED;
  if (!tx.Remove(target, &err)) return err;
  return tx.Commit();
}

LONG RegDeleteKey(HKEY key, const char* subKey) {
  if (!subKey || !*subKey) return ERROR_INVALID_PARAMETER;
  return DeleteKeyImpl(key, subKey, false);
}

LONG RegDeleteTree(HKEY key, const char* subKey) { return DeleteKeyImpl(key, subKey, true); }

LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved, char* keyClass, DWORD* classSize,
                  void* lastWriteTime) {
  KeyPath path;
  REGSAM access;
  if (!Resolve(key, &path, &access)) return ERROR_INVALID_HANDLE;
  if (!(access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  Transaction tx(false);
  LONG err = ERROR_SUCCESS;
  Key* k = HandleKey(tx, path, &err);
  if (!k) return err;
  std::vector<std::string> names = SubkeyNames(path, *k);
  // Indexes follow SubkeyNames, so at HKLM index 0 is HARDWARE and index 1 is the first stored
  // subkey.
  if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
  LONG r = CopyName(names[index], name, nameSize);
  if (r == ERROR_SUCCESS && keyClass && classSize) {
    // No key has a class: the class comes back as an empty text with size 0.
    if (*classSize) keyClass[0] = 0;
    *classSize = 0;
  }
  return r;
}

LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved, DWORD* type, BYTE* data,
                  DWORD* dataSize) {
  return ReadKey(key, !(data && !dataSize), [&](Key& k, const KeyPath&) -> LONG {
    // The name is copied before the data, so a short name buffer returns ERROR_MORE_DATA with the
    // data left untouched.
    if (index >= k.values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = k.values[index];
    LONG r = CopyName(v.name, name, nameSize);
    if (r != ERROR_SUCCESS) return r;
    return CopyOut(v, type, data, dataSize);
  });
}

LONG RegQueryInfoKey(HKEY key, char* keyClass, DWORD* classSize, DWORD* reserved, DWORD* subKeys, DWORD* maxSubKeyLen,
                     DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen, DWORD* maxValueLen,
                     DWORD* securityDescriptor, void* lastWriteTime) {
  return ReadKey(key, true, [&](Key& k, const KeyPath& path) -> LONG {
    std::vector<std::string> names = SubkeyNames(path, k);
    DWORD maxSub = 0, maxName = 0, maxData = 0;
    // Lengths are byte counts of the UTF-8 names and of the data, not UTF-16 units.
    for (const auto& n : names) maxSub = std::max<DWORD>(maxSub, static_cast<DWORD>(n.size()));
    for (const auto& v : k.values) {
      maxName = std::max<DWORD>(maxName, static_cast<DWORD>(v.name.size()));
      maxData = std::max<DWORD>(maxData, static_cast<DWORD>(v.data.size()));
    }
    if (keyClass && classSize && *classSize) keyClass[0] = 0;
    if (classSize) *classSize = 0;
    if (subKeys) *subKeys = static_cast<DWORD>(names.size());
    if (maxSubKeyLen) *maxSubKeyLen = maxSub;
    if (maxClassLen) *maxClassLen = 0;
    if (values) *values = static_cast<DWORD>(k.values.size());
    if (maxValueNameLen) *maxValueNameLen = maxName;
    if (maxValueLen) *maxValueLen = maxData;
    if (securityDescriptor) *securityDescriptor = 0;
    return ERROR_SUCCESS;
  });
}

namespace velto {

// The write transaction is opened at construction and kept until destruction; Status tells whether
// it opened, and Commit ends it.
RegistryChange::RegistryChange() : m_tx(std::make_unique<Transaction>(true)) {}
RegistryChange::~RegistryChange() = default;
LONG RegistryChange::Status() const { return m_tx->Status(); }
LONG RegistryChange::Commit() { return m_tx->Commit(); }

LONG ClearVolatileRegistry() {
  Transaction tx(true);
  if (tx.Status() != ERROR_SUCCESS) return tx.Status();
  // Made anew whatever it holds: a link at its name goes aside before anything is written.
  bool linkKept = false, renewed = false;
  // Only the Hardware hive is touched. The steps run in order, and each failure ends the call: the
  // link is kept aside, a broken hive is renewed, the hive is reset, and then Commit runs.
  if (LONG err = tx.KeepLinkAside(HiveId::Hardware, &linkKept); err != ERROR_SUCCESS) return err;
  if (LONG err = tx.RenewBrokenHive(HiveId::Hardware, &renewed); err != ERROR_SUCCESS) return err;
  tx.ResetHive(HiveId::Hardware);
  return tx.Commit();
}

bool RenewDamagedVolatileRegistry() {
  {
    // The look that runs every second reads, and takes no write lock.
    Transaction look(false);
    LONG err = ERROR_SUCCESS;
    // Returns early unless reading the Hardware root failed with ERROR_BADDB; a readable hive or
    // any other error leaves nothing to renew.
    if (look.Root(HiveId::Hardware, &err) || err != ERROR_BADDB) return false;
  }
  Transaction tx(true);
  bool renewed = false;
  // The hive may have changed since the look, so the result is true only when this transaction
  // renewed it and the commit succeeded.
  if (tx.RenewBrokenHive(HiveId::Hardware, &renewed) != ERROR_SUCCESS || !renewed) return false;
  return tx.Commit() == ERROR_SUCCESS;
}

std::string RegistryFileProblem::Text() const {
  // Example: path X with unreadable false and reason R gives "X is damaged (R)".
  return path + (unreadable ? " cannot be read (" : " is damaged (") + reason + ")";
}

bool RegistryFileProblemOf(HKEY key, const char* subKey, RegistryFileProblem* problem) {
  KeyPath path;
  REGSAM access;
  if (!Resolve(key, &path, &access)) return false;
  // Whether the subkey's name holds is not asked: only the first component can change the hive.
  if (subKey && *subKey) {
    // Only the first component can move the path into another hive: from HKLM,
    // "HARDWARE\DEVICEMAP" asks about the Hardware hive, and "SOFTWARE\X" asks about Machine.
    const std::string first(subKey, std::strcspn(subKey, "\\"));
    path.comps.push_back(first);
  }
  Transaction tx(false);
  return tx.Problem(velto::regstore::Normalize(path).hive, problem);
}

LONG ReadAllValues(HKEY key, std::vector<RegValueEntry>* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  // Cleared first, so a failure leaves it empty; values come in stored order, with their data
  // copied.
  out->clear();
  return ReadKey(key, true, [&](Key& k, const KeyPath&) -> LONG {
    out->reserve(k.values.size());
    for (const Value& v : k.values) out->push_back({v.name, v.type, v.data});
    return ERROR_SUCCESS;
  });
}

std::vector<RegistryFileProblem> DamagedRegistryFiles() {
  std::vector<RegistryFileProblem> damaged;
  Transaction tx(false);
  // A transaction that could not open yields an empty list rather than a problem entry.
  if (tx.Status() != ERROR_SUCCESS) return damaged;
  for (HiveId hive : {HiveId::Machine, HiveId::Hardware, HiveId::User}) {
    RegistryFileProblem problem;
    if (tx.Problem(hive, &problem)) damaged.push_back(std::move(problem));
  }
  return damaged;
}

bool SplitRootKey(const std::string& fullPath, HKEY* root, std::string* subKey) {
  // The head before the first backslash, or the whole text when there is none, picks the root in
  // any letter case. "hklm\SOFTWARE\X" gives HKEY_LOCAL_MACHINE and "SOFTWARE\X", and "HKCU" alone
  // gives an empty subKey. On false, root and subKey are left untouched.
  size_t slash = fullPath.find('\\');
  std::string head = fullPath.substr(0, slash);
  if (EqualNoCase(head, "HKLM") || EqualNoCase(head, "HKEY_LOCAL_MACHINE"))
    *root = HKEY_LOCAL_MACHINE;
  else if (EqualNoCase(head, "HKCU") || EqualNoCase(head, "HKEY_CURRENT_USER"))
    *root = HKEY_CURRENT_USER;
  else if (EqualNoCase(head, "HKCR") || EqualNoCase(head, "HKEY_CLASSES_ROOT"))
    *root = HKEY_CLASSES_ROOT;
  else
    return false;
  *subKey = slash == std::string::npos ? std::string() : fullPath.substr(slash + 1);
  return true;
}

}  // namespace velto
