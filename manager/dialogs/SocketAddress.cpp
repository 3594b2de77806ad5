/*
 * Converts IPv4 addresses between a host-order number and dotted text, and lists the interfaces
 * with their first IPv4 address. CSocketAddress formats into its own buffer, which both copy
 * methods read. CAdapterList loads from getifaddrs at the first GetAt, and GetLocalIPAddress walks
 * it by index until GetAt returns null.
 */
#include "SocketAddress.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <QStringList>
#include <cstdio>
#include <cstring>

const char* CSocketAddress::ToString() {
  if (m_wPort == 0) {
    std::snprintf(m_text, sizeof m_text, "%u.%u.%u.%u", (m_dwAddress >> 24) & 0xFF, (m_dwAddress >> 16) & 0xFF,
                  (m_dwAddress >> 8) & 0xFF, m_dwAddress & 0xFF);
  } else {
    std::snprintf(m_text, sizeof m_text, "%u.%u.%u.%u:%u", (m_dwAddress >> 24) & 0xFF, (m_dwAddress >> 16) & 0xFF,
                  (m_dwAddress >> 8) & 0xFF, m_dwAddress & 0xFF, m_wPort);
  }
  return m_text;
}

CSocketAddress& CSocketAddress::SetFromString(const QString& text) {
  QString address = text.trimmed();
  WORD port = 0;
  int colon = address.indexOf(':');
  if (colon >= 0) {
    bool ok = false;
    uint p = address.mid(colon + 1).toUInt(&ok);
    if (!ok || p > 0xFFFF) return *this;
    port = static_cast<WORD>(p);
    address.truncate(colon);
  }
  QStringList fields = address.split('.');
  if (fields.size() != 4) return *this;
  DWORD value = 0;
  for (const QString& field : fields) {
    if (field.isEmpty() || field.size() > 3) return *this;
    bool ok = false;
    uint byte = field.toUInt(&ok);
    if (!ok || byte > 255) return *this;
    value = (value << 8) | byte;
  }
  // Address and port are written together only after every field has parsed, so a text without a
  // colon also resets the port to 0.
  m_dwAddress = value;
  m_wPort = port;
  return *this;
}

BOOL CSocketAddress::GetAddressString(QString& out) {
  out.clear();
  const char* text = ToString();
  if (!text) return 0;
  out = QString::fromLatin1(text);
  return 1;
}

BOOL CSocketAddress::CopyAddressString(char* buffer, int length) {
  const char* text = ToString();
  if (!text || !buffer) return 0;
  int needed = static_cast<int>(std::strlen(text)) + 1;
  if (needed > length) return 0;
  std::memset(buffer, 0, static_cast<size_t>(length));
  std::memcpy(buffer, text, static_cast<size_t>(needed));
  return 1;
}

BOOL CAdapterList::Refresh() {
  m_adapters.clear();
  // The list is marked loaded before it is read, so a failed getifaddrs leaves an empty list that
  // GetAt does not retry.
  m_bLoaded = true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  // One entry per interface, in the order the system lists them; its first IPv4 address.
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_name || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    QString name = QString::fromLocal8Bit(entry->ifa_name);
    AdapterInfo* adapter = nullptr;
    // getifaddrs gives one entry per address, so an interface may appear several times; its
    // entries are merged by name.
    for (AdapterInfo& a : m_adapters) {
      if (a.name == name) adapter = &a;
    }
    if (!adapter) {
      m_adapters.push_back({name, QStringLiteral("0.0.0.0")});
      adapter = &m_adapters.back();
    }
    if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET && adapter->firstAddress == "0.0.0.0") {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      CSocketAddress address(ntohl(in->sin_addr.s_addr), 0);
      address.GetAddressString(adapter->firstAddress);
    }
  }
  freeifaddrs(list);
  return 1;
}

const AdapterInfo* CAdapterList::GetAt(int index) {
  if (!m_bLoaded) Refresh();
  if (index < 0 || index >= static_cast<int>(m_adapters.size())) return nullptr;
  return &m_adapters[static_cast<size_t>(index)];
}

BOOL GetLocalIPAddress(char* buffer, int length, CAdapterList* adapters) {
  if (!buffer || length <= 0) return 0;
  std::memset(buffer, 0, static_cast<size_t>(length));
  CAdapterList own;
  CAdapterList& list = adapters ? *adapters : own;
  for (int i = 0;; ++i) {
    const AdapterInfo* adapter = list.GetAt(i);
    if (!adapter) return 0;
    if (adapter->firstAddress != QLatin1String("0.0.0.0")) {
      QByteArray text = adapter->firstAddress.toLatin1();
      // The terminator comes from the zero-fill above, so the text needs one spare byte; otherwise
      // the function returns 0 with the buffer zeroed.
      if (text.size() + 1 > length) return 0;
      std::memcpy(buffer, text.constData(), static_cast<size_t>(text.size()));
      return 1;
    }
  }
}
