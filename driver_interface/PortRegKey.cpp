/*
 * Owns one registry key handle: Open closes whatever was held before and records whether the new
 * handle must be closed, Close releases only owned handles, and the destructor calls Close. The
 * value and subkey calls act on the held handle and return -1 before touching the registry when
 * none is open, or otherwise the registry function's own code.
 */
#include "PortRegKey.h"

#include <cstring>

CPortRegKey::~CPortRegKey() { Close(); }

LONG CPortRegKey::Open(HKEY root, const char* subKey) {
  Close();
  if (subKey == nullptr) {
    m_hKey = root;
    m_owned = false;
    return ERROR_SUCCESS;
  }
  HKEY key = nullptr;
  // Keys are opened for all access, so a caller without write rights fails here even when it only
  // means to read.
  LONG rc = RegOpenKeyEx(root, subKey, 0, KEY_ALL_ACCESS, &key);
  if (rc != ERROR_SUCCESS) return rc;
  m_hKey = key;
  m_owned = true;
  return ERROR_SUCCESS;
}

void CPortRegKey::Close() {
  if (m_hKey && m_owned) RegCloseKey(m_hKey);
  m_hKey = nullptr;
  m_owned = false;
}

LONG CPortRegKey::SetString(const char* name, const char* value) {
  if (!m_hKey) return -1;
  return RegSetValueEx(m_hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>(std::strlen(value) + 1));
}

LONG CPortRegKey::SetBinary(const char* name, const BYTE* data, DWORD size) {
  if (!m_hKey) return -1;
  return RegSetValueEx(m_hKey, name, 0, REG_BINARY, data, size);
}

LONG CPortRegKey::QueryValue(const char* name, DWORD* type, BYTE* data, DWORD* size) {
  if (!m_hKey) return -1;
  return RegQueryValueEx(m_hKey, name, nullptr, type, data, size);
}

LONG CPortRegKey::CreateSubKey(const char* subKey) {
  if (!m_hKey) return -1;
  HKEY created = nullptr;
  DWORD disposition = 0;
  LONG rc = RegCreateKeyEx(m_hKey, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, &disposition);
  if (rc == ERROR_SUCCESS) RegCloseKey(created);
  return rc;
}

LONG CPortRegKey::DeleteValue(const char* name) {
  if (!m_hKey) return -1;
  return RegDeleteValue(m_hKey, name);
}
