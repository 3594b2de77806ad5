// CZuIPAddressCtrl: the IP address control of every dialog and setting page: four fields of 0..255
// (typed as CAddressFields tells) that are read and written as four bytes, a socket address or
// dotted text. Window thread only.
#pragma once

#include <QString>

#include "AddressFields.h"
#include "WinTypes.h"

class CSocketAddress;

class CZuIPAddressCtrl : public CAddressFields {
  Q_OBJECT

 public:
  explicit CZuIPAddressCtrl(QWidget* parent = nullptr);

  // Each form returns the number of fields that hold a value (0 to 4); an empty field reads as 0.
  int GetAddress(BYTE& f0, BYTE& f1, BYTE& f2, BYTE& f3) const;
  // Dotted text into the caller's buffer; a buffer that is too small stays as it was.
  int GetAddress(char* buffer, int length) const;
  int GetAddress(CSocketAddress& address) const;
  int GetAddress(QString& text) const;
  // The value as one number, the first field in the top bits.
  DWORD GetValue() const;

  void SetAddress(BYTE f0, BYTE f1, BYTE f2, BYTE f3);
  void SetAddress(const CSocketAddress& address);
  // A text that does not parse shows 0.0.0.0.
  void SetAddress(const QString& text);
  void ClearAddress();

  // True when all four fields hold a value, or none does where emptyAllowed; otherwise a message
  // that names the field (its label without the colon), the focus to it, and false.
  bool CheckComplete(const QString& fieldName, bool emptyAllowed);
  static QString IncompleteMessage(const QString& fieldName);
};
