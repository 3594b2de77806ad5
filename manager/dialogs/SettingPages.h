// The pages of the setting sheets: the information page of the single-device sheet, the network
// pages (single or batch, with or without a DNS server) and the serial-channel pages (with or
// without a server domain name and flow control). Each page edits the records of its sheet in
// place (CSettingSheet); a page never shown leaves them alone. Window thread only.
#pragma once

#include <QString>
#include <functional>

#include "SocketAddress.h"
#include "ZuPropertySheet.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class CZuIPAddressCtrl;
class CSettingSheet;

// Template sizes of the setting pages (the sheet is sized for the largest).
inline constexpr QSize kSettingPageSize{430, 290};

class CSettingInfoPage : public CZuPropertyPage {
  Q_OBJECT

 public:
  CSettingInfoPage();

  // Filled by the sheet before the page is shown.
  QString m_strName;
  QString m_strModel;
  QString m_strMac;
  unsigned m_nPorts = 0;
  // Called on OK with the MAC text and the name (empty names included): the caller stores it in
  // its name table and saves that.
  std::function<void(const QString& mac, const QString& name)> m_onNameSaved;

  void OnOK() override;
  QLineEdit* NameEdit() const { return m_editName; }

 protected:
  void CreateControls() override;
  void OnInitDialog() override {}

 private:
  QLineEdit* m_editName = nullptr;
};

// The network page in its four variants.
class CSettingNetworkPage : public CZuPropertyPage {
  Q_OBJECT

 public:
  void LoadData() override;
  void SaveData() override;
  void UpdateCtrlState() override;
  // The addresses that are in use must be whole; the gateway and the DNS server may be left empty.
  bool ValidateControls() override;

  // Batch pages: the last of the sheet's device addresses, counted from the first address and
  // skipping addresses whose last byte is 0 or 255. Shown in 1008; nothing changes when the
  // parent is not a batch sheet, "Auto get IP address" is set or the first address is incomplete.
  void ComputeLastAddress();

  QCheckBox* AutoIpCheck() const { return m_checkAutoIp; }
  CZuIPAddressCtrl* AddressCtrl() const { return m_ipAddr; }
  CZuIPAddressCtrl* LastAddressCtrl() const { return m_ipLast; }
  CZuIPAddressCtrl* MaskCtrl() const { return m_ipMask; }
  CZuIPAddressCtrl* GatewayCtrl() const { return m_ipGateway; }
  CZuIPAddressCtrl* DnsCtrl() const { return m_ipDns; }

  // The address c places on from first, counting first itself and skipping .0 and .255; 0 when
  // the count passes the end of the address space or c < 1.
  static DWORD LastBatchAddress(DWORD first, int count);

 protected:
  CSettingNetworkPage(UINT templateId, bool hasDns, bool batch);
  void CreateControls() override;

 private:
  CSettingSheet* Sheet() const;
  const bool m_bHasDns;
  const bool m_bBatch;
  QCheckBox* m_checkAutoIp = nullptr;
  CZuIPAddressCtrl* m_ipAddr = nullptr;
  CZuIPAddressCtrl* m_ipLast = nullptr;
  CZuIPAddressCtrl* m_ipMask = nullptr;
  CZuIPAddressCtrl* m_ipGateway = nullptr;
  CZuIPAddressCtrl* m_ipDns = nullptr;
};

class CSettingNetworkGenericPage : public CSettingNetworkPage {
  Q_OBJECT
 public:
  CSettingNetworkGenericPage() : CSettingNetworkPage(140, true, false) {}
};
class CSettingNetworkGenericNodnsPage : public CSettingNetworkPage {
  Q_OBJECT
 public:
  CSettingNetworkGenericNodnsPage() : CSettingNetworkPage(148, false, false) {}
};
class CSettingNetworkBatchGenericPage : public CSettingNetworkPage {
  Q_OBJECT
 public:
  CSettingNetworkBatchGenericPage() : CSettingNetworkPage(133, true, true) {}
};
class CSettingNetworkBatchGenericNodnsPage : public CSettingNetworkPage {
  Q_OBJECT
 public:
  CSettingNetworkBatchGenericNodnsPage() : CSettingNetworkPage(166, false, true) {}
};

// The serial-channel page in its four variants; m_nPort selects the channel's records.
class CSettingComPage : public CZuPropertyPage {
  Q_OBJECT

 public:
  // Sets the channel and the tab title "Serial Port %u Parameters" with its number.
  void SetChannel(int index);

  void LoadData() override;
  void SaveData() override;
  void UpdateCtrlState() override;
  bool ValidateControls() override;

  void OnAdvanced();
  void OnGetHostIp();
  void OnHostIpCommand(UINT id);  // 32814..32823
  CAdapterList& Adapters() { return m_adapters; }

  QComboBox* WorkModeCombo() const { return m_comboWorkMode; }
  QLineEdit* LocalPortEdit() const { return m_editLocalPort; }
  CZuIPAddressCtrl* ServerIpCtrl() const { return m_ipServer; }
  QPushButton* HostIpButton() const { return m_buttonHostIp; }
  QLineEdit* ServerPortEdit() const { return m_editServerPort; }
  QCheckBox* UseDomainCheck() const { return m_checkUseDomain; }
  QLineEdit* DomainEdit() const { return m_editDomain; }
  QComboBox* FlowCtrlCombo() const { return m_comboFlowCtrl; }
  QPushButton* AdvancedButton() const { return m_buttonAdvanced; }

 protected:
  CSettingComPage(UINT templateId, bool hasDomain, bool hasFlowCtrl);
  void CreateControls() override;

 private:
  CSettingSheet* Sheet() const;
  const bool m_bHasDomain;
  const bool m_bHasFlowCtrl;
  CAdapterList m_adapters;
  QComboBox* m_comboWorkMode = nullptr;
  QLineEdit* m_editLocalPort = nullptr;
  CZuIPAddressCtrl* m_ipServer = nullptr;
  QPushButton* m_buttonHostIp = nullptr;
  QLineEdit* m_editServerPort = nullptr;
  QCheckBox* m_checkUseDomain = nullptr;
  QLineEdit* m_editDomain = nullptr;
  QComboBox* m_comboFlowCtrl = nullptr;
  QPushButton* m_buttonAdvanced = nullptr;
};

class CSettingComGenericPage : public CSettingComPage {
  Q_OBJECT
 public:
  CSettingComGenericPage() : CSettingComPage(150, true, true) {}
};
class CSettingComGenericNoFlowCtrlPage : public CSettingComPage {
  Q_OBJECT
 public:
  CSettingComGenericNoFlowCtrlPage() : CSettingComPage(155, true, false) {}
};
class CSettingComGenericNodnsPage : public CSettingComPage {
  Q_OBJECT
 public:
  CSettingComGenericNodnsPage() : CSettingComPage(151, false, true) {}
};
class CSettingComGenericMiniPage : public CSettingComPage {
  Q_OBJECT
 public:
  CSettingComGenericMiniPage() : CSettingComPage(156, false, false) {}
};

// A port edit's text as the class library exchanges an unsigned 32-bit number: false for an
// empty text, a non-number or a value above 4294967295.
bool ParseUnsignedText(const QString& text, uint32_t& value);
// An edit that takes digits only (the port and number edits of the pages and dialogs).
QLineEdit* NewDigitsEdit(QWidget* parent, const char* name);
