// CSocketAddress: an IPv4 socket address with its dotted text; CAdapterList: the PC's network
// adapters and their IPv4 addresses; GetLocalIPAddress: the first adapter address that is not
// 0.0.0.0. Any thread (each object belongs to its caller).
#pragma once

#include <QString>
#include <vector>

#include "WinTypes.h"

class CSocketAddress {
 public:
  // AF_INET, port 0, address 0.0.0.0, no text.
  CSocketAddress() = default;
  // Host-order address and port.
  CSocketAddress(DWORD address, WORD port) : m_dwAddress(address), m_wPort(port) {}
  virtual ~CSocketAddress() = default;

  // The dotted text ("a.b.c.d", with ":port" only for a non-zero port); valid until the next
  // ToString, SetFromString or the destruction.
  const char* ToString();
  // Parses "a.b.c.d" (four decimal fields 0..255, optionally ":port"). A text that does not parse
  // leaves the address as it was.
  CSocketAddress& SetFromString(const QString& text);
  // 1 with the dotted text in out; 0 with out empty when it cannot be made.
  BOOL GetAddressString(QString& out);
  // 1 when the text with its terminator fits in length bytes: the buffer is zero-filled and the
  // text copied. 0 leaves the buffer as it was.
  BOOL CopyAddressString(char* buffer, int length);

  DWORD GetAddress() const { return m_dwAddress; }  // host order
  void SetAddress(DWORD address) { m_dwAddress = address; }
  WORD GetPort() const { return m_wPort; }
  void SetPort(WORD port) { m_wPort = port; }

 private:
  DWORD m_dwAddress = 0;  // host order
  WORD m_wPort = 0;
  char m_text[24] = {};
};

struct AdapterInfo {
  QString name;
  QString firstAddress;  // dotted text of the first IPv4 address, "0.0.0.0" when it has none
};

class CAdapterList {
 public:
  virtual ~CAdapterList() = default;
  // Reads the adapters anew (getifaddrs; the loopback interface is not an adapter). 0 when they
  // cannot be read (the list is then empty).
  BOOL Refresh();
  // The adapter at index, null past the end; loads the list at the first use only.
  const AdapterInfo* GetAt(int index);

  // Tests put a list of their own in place of the PC's.
  void SetAdaptersForTest(std::vector<AdapterInfo> adapters) {
    m_adapters = std::move(adapters);
    m_bLoaded = true;
  }

 private:
  std::vector<AdapterInfo> m_adapters;
  bool m_bLoaded = false;
};

// Writes the first adapter address other than 0.0.0.0 into the buffer (zero-filled first);
// 1 when it wrote one. The list may be given (tests); otherwise the PC's is read.
BOOL GetLocalIPAddress(char* buffer, int length, CAdapterList* adapters = nullptr);
