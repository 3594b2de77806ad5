/*
 * Converts between the four address fields and a host-order DWORD, the first field in the top
 * byte: 192, 168, 0, 1 reads as 0xC0A80001.
 */
#include "IPAddressCtrl.h"

CToolIPAddressCtrl::CToolIPAddressCtrl(QWidget* parent) : CAddressFields(parent) {}

int CToolIPAddressCtrl::GetAddress(DWORD& address) const {
  std::array<BYTE, 4> b{};
  const int filled = ReadFields(b);
  address = (DWORD(b[0]) << 24) | (DWORD(b[1]) << 16) | (DWORD(b[2]) << 8) | b[3];
  return filled;
}

void CToolIPAddressCtrl::SetAddress(DWORD address) {
  WriteFields({BYTE(address >> 24), BYTE(address >> 16), BYTE(address >> 8), BYTE(address)});
}
