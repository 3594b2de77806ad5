// CToolIPAddressCtrl: the IP address control of the test tools' address dialogs: four fields of
// 0..255 separated by dots (typed as CAddressFields tells), read and written as a host-order
// address. Window thread only.
#pragma once

#include "AddressFields.h"
#include "WinTypes.h"

class CToolIPAddressCtrl : public CAddressFields {
  Q_OBJECT

 public:
  explicit CToolIPAddressCtrl(QWidget* parent = nullptr);

  // The number of fields that hold a value (0 to 4); an empty field reads as 0.
  int GetAddress(DWORD& address) const;
  void SetAddress(DWORD address);
};
