// The two address dialogs of the Net menu: "Local IP And Port" (CIPAdress, before listening)
// and "Peer IP And Port" (CClientAddress, before a connection request). Both hold an address and
// a port; OK checks the port (1 to 65535) and stays open with a message when it is wrong; Cancel
// gives address 0 and port 0. Window thread only.
#pragma once

#include <QDialog>

#include "WinTypes.h"

class QLineEdit;
class QPushButton;
class CToolIPAddressCtrl;

class CAddressDlg : public QDialog {
  Q_OBJECT

 public:
  CAddressDlg(const QString& caption, const QString& okText, int addressId, int portId, QWidget* parent);

  // Runs the dialog; IDOK or IDCANCEL.
  int DoModal();
  WORD GetPort() const { return static_cast<WORD>(m_nPort & 0xFFFF); }
  DWORD GetAddress() const { return m_dwAddress; }

  DWORD m_dwAddress = 0;
  CToolIPAddressCtrl* m_ctrlAddress = nullptr;
  UINT m_nPort = 8000;
  QLineEdit* m_editPort = nullptr;
  QPushButton* m_btnOk = nullptr;
  QPushButton* m_btnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OnOK();
  void OnCancel();
  bool m_bInitialised = false;
};

class CIPAdress : public CAddressDlg {
  Q_OBJECT

 public:
  explicit CIPAdress(QWidget* parent = nullptr);
};

class CClientAddress : public CAddressDlg {
  Q_OBJECT

 public:
  explicit CClientAddress(QWidget* parent = nullptr);
};
