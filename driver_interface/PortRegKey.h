// One open registry key of the port database code, closed with its owner. Used on the calling
// thread of the port functions only.
#pragma once

#include "Registry.h"

class CPortRegKey {
 public:
  CPortRegKey() = default;
  CPortRegKey(const CPortRegKey&) = delete;
  CPortRegKey& operator=(const CPortRegKey&) = delete;
  virtual ~CPortRegKey();

  // Opens subKey below root for all access; a null subKey adopts root itself (which is then
  // never closed here). Returns the registry error code; the key stays closed on failure.
  LONG Open(HKEY root, const char* subKey);
  void Close();
  bool IsOpen() const { return m_hKey != nullptr; }
  HKEY Handle() const { return m_hKey; }

  // REG_SZ with its terminating zero.
  LONG SetString(const char* name, const char* value);
  LONG SetBinary(const char* name, const BYTE* data, DWORD size);
  LONG QueryValue(const char* name, DWORD* type, BYTE* data, DWORD* size);
  // Creates (or keeps) the subkey and closes it again. -1 when no key is open.
  LONG CreateSubKey(const char* subKey);
  // -1 when no key is open.
  LONG DeleteValue(const char* name);

 private:
  HKEY m_hKey = nullptr;
  bool m_owned = false;
};
