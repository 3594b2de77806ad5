/*
 * Reads and writes a four-field IP address through the CAddressFields base. Every read goes
 * through ReadFields into four bytes and returns the count of filled fields. The number, text and
 * socket-address forms are built from GetValue and CSocketAddress, and writes of text or a socket
 * address end in WriteFields.
 */
#include "ZuIPAddressCtrl.h"

#include <QLineEdit>

#include "MessageBox.h"
#include "SocketAddress.h"

CZuIPAddressCtrl::CZuIPAddressCtrl(QWidget* parent) : CAddressFields(parent) {}

int CZuIPAddressCtrl::GetAddress(BYTE& f0, BYTE& f1, BYTE& f2, BYTE& f3) const {
  std::array<BYTE, 4> b{};
  const int filled = ReadFields(b);
  f0 = b[0];
  f1 = b[1];
  f2 = b[2];
  f3 = b[3];
  return filled;
}

DWORD CZuIPAddressCtrl::GetValue() const {
  BYTE b[4];
  GetAddress(b[0], b[1], b[2], b[3]);
  // Field 0 becomes the top byte, so 192, 168, 1, 20 give 0xC0A80114; an empty field counts as 0.
  return (DWORD(b[0]) << 24) | (DWORD(b[1]) << 16) | (DWORD(b[2]) << 8) | b[3];
}

int CZuIPAddressCtrl::GetAddress(char* buffer, int length) const {
  BYTE b[4];
  int filled = GetAddress(b[0], b[1], b[2], b[3]);
  CSocketAddress address(GetValue(), 0);
  address.CopyAddressString(buffer, length);
  return filled;
}

int CZuIPAddressCtrl::GetAddress(CSocketAddress& address) const {
  BYTE b[4];
  int filled = GetAddress(b[0], b[1], b[2], b[3]);
  address.SetAddress(GetValue());
  return filled;
}

int CZuIPAddressCtrl::GetAddress(QString& text) const {
  BYTE b[4];
  int filled = GetAddress(b[0], b[1], b[2], b[3]);
  CSocketAddress address(GetValue(), 0);
  address.GetAddressString(text);
  return filled;
}

void CZuIPAddressCtrl::SetAddress(BYTE f0, BYTE f1, BYTE f2, BYTE f3) { WriteFields({f0, f1, f2, f3}); }

void CZuIPAddressCtrl::SetAddress(const CSocketAddress& address) {
  DWORD v = address.GetAddress();
  SetAddress(BYTE(v >> 24), BYTE(v >> 16), BYTE(v >> 8), BYTE(v));
}

void CZuIPAddressCtrl::SetAddress(const QString& text) {
  CSocketAddress address;
  // An unparsable text leaves the default address 0, so the fields show 0.0.0.0.
  address.SetFromString(text);
  SetAddress(address);
}

void CZuIPAddressCtrl::ClearAddress() { ClearFields(); }

QString CZuIPAddressCtrl::IncompleteMessage(const QString& fieldName) {
  return QStringLiteral("%1: the IP address is not completed.").arg(fieldName);
}

bool CZuIPAddressCtrl::CheckComplete(const QString& fieldName, bool emptyAllowed) {
  std::array<BYTE, 4> b{};
  const int filled = ReadFields(b);
  // Zero filled fields pass only where emptyAllowed; any count from 1 to 3 fails.
  if (filled == 4 || (filled == 0 && emptyAllowed)) return true;
  velto::ui::AfxMessageBox(IncompleteMessage(fieldName), MB_OK | MB_ICONWARNING);
  // Focus goes to the first empty field, for example the one left blank when only three are
  // filled.
  for (int i = 0; i < 4; ++i)
    if (Field(i)->text().trimmed().isEmpty()) {
      Field(i)->setFocus();
      break;
    }
  return false;
}
