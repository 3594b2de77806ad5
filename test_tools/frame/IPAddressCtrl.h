// CToolIPAddressCtrl: the IP address control of the test tools' address dialogs: four fields of
// 0..255 separated by dots, read and written as a host-order address. A '.' or a full field moves
// to the next field. Window thread only.
#pragma once

#include <QWidget>

#include "WinTypes.h"

class QLineEdit;

class CToolIPAddressCtrl : public QWidget {
  Q_OBJECT

 public:
  explicit CToolIPAddressCtrl(QWidget* parent = nullptr);

  // The number of fields that hold a value (0 to 4); an empty field reads as 0.
  int GetAddress(DWORD& address) const;
  void SetAddress(DWORD address);
  QLineEdit* Field(int index) const { return m_fields[index]; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* m_fields[4] = {};
};
