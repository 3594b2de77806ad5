// The quick setting dialog: a device's address mode, IP address and subnet mask. The caller sets
// m_bAutoIp, m_addrIp and m_addrMask before running it and reads them after IDOK; the dialog
// sends nothing itself. Window thread; run with velto::ui::DoModal.
#pragma once

#include <QDialog>

#include "SocketAddress.h"
#include "WinTypes.h"

class QCheckBox;
class CZuIPAddressCtrl;

class CSettingQuicklyDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CSettingQuicklyDlg(QWidget* parent = nullptr);

  virtual bool OnInitDialog();
  void OnAutoGetIp();
  virtual void OnOK();

  QCheckBox* AutoIpCheck() const { return m_checkAutoIp; }
  CZuIPAddressCtrl* AddressCtrl() const { return m_ipAddr; }
  CZuIPAddressCtrl* MaskCtrl() const { return m_ipMask; }

  CSocketAddress m_addrIp;
  CSocketAddress m_addrMask;
  BOOL m_bAutoIp = 0;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QCheckBox* m_checkAutoIp;
  CZuIPAddressCtrl* m_ipAddr;
  CZuIPAddressCtrl* m_ipMask;
  bool m_bInitDone = false;
};
