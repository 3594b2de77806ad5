// The device status sheet: what a device reports about itself, refreshed once a second. Every
// page that has been shown asks the device (GetVeltoStatus, 100 ms) on timer 30101 and reloads
// when it answered; pages never shown cost nothing. Nothing on it can be edited. While the last
// question went unanswered the sheet says so beside its buttons. Window thread only; modal.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "VeltoRecords.h"
#include "WindowTimers.h"
#include "ZuPropertySheet.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class CZuIPAddressCtrl;
class CSettingStatusSheet;

class CSettingStatusInfoPage : public CZuPropertyPage {
  Q_OBJECT

 public:
  CSettingStatusInfoPage();
  QString m_strName;
  QString m_strModelName;
  QString m_strMac;
  unsigned m_nPorts = 0;

 protected:
  void CreateControls() override;
};

class CSettingNetworkStatusPage : public CZuPropertyPage {
  Q_OBJECT

 public:
  CSettingNetworkStatusPage();
  void LoadData() override;

  CZuIPAddressCtrl* AddressCtrl() const { return m_ipAddr; }
  CZuIPAddressCtrl* MaskCtrl() const { return m_ipMask; }
  CZuIPAddressCtrl* GatewayCtrl() const { return m_ipGateway; }
  CZuIPAddressCtrl* DnsCtrl() const { return m_ipDns; }
  QLabel* DnsLabel() const { return m_labelDns; }

 protected:
  void CreateControls() override;
  void OnInitDialog() override {}  // the template's empty fields until the first answer

 private:
  CZuIPAddressCtrl* m_ipAddr = nullptr;
  CZuIPAddressCtrl* m_ipMask = nullptr;
  CZuIPAddressCtrl* m_ipGateway = nullptr;
  CZuIPAddressCtrl* m_ipDns = nullptr;
  QLabel* m_labelDns = nullptr;
};

class CSettingComStatusPage : public CZuPropertyPage {
  Q_OBJECT

 public:
  explicit CSettingComStatusPage(int channelIndex);
  void LoadData() override;

  // The page's controls by id (1012 ... 1026), null before the page has its window.
  QWidget* Control(int id) const;

 protected:
  void CreateControls() override;
  void OnInitDialog() override {}

 private:
  QComboBox* m_comboWorkMode = nullptr;    // 1021
  QLineEdit* m_editLocalPort = nullptr;    // 1022
  QComboBox* m_comboConnect = nullptr;     // 1026
  CZuIPAddressCtrl* m_ipPeer = nullptr;    // 1014
  QLineEdit* m_editPeerPort = nullptr;     // 1019
  QCheckBox* m_checkUseVcom = nullptr;     // 1023
  QComboBox* m_comboBaud = nullptr;        // 1012
  QComboBox* m_comboDatabit = nullptr;     // 1015
  QComboBox* m_comboParity = nullptr;      // 1016
  QComboBox* m_comboStopbit = nullptr;     // 1017
  QComboBox* m_comboFlowCtrl = nullptr;    // 1018
  QComboBox* m_comboFlowStatus = nullptr;  // 1013
  QLineEdit* m_editInterval = nullptr;     // 1025
  QLineEdit* m_editFrame = nullptr;        // 1024
};

class CSettingStatusSheet : public CZuPropertySheet {
  Q_OBJECT

 public:
  // name: the device name the caller's name table holds for the MAC text (empty when none).
  CSettingStatusSheet(const QString& mac, uint16_t modelId, UINT captionId, QWidget* parent, int selectPage,
                      const QString& name = QString());
  ~CSettingStatusSheet() override;

  virtual void CreatePages();
  void OnTimer(UINT id);

  const VeltoModelInfo& GetModelInfo() const { return m_modelInfo; }
  const VeltoNetStatus* GetNetStatus() const { return m_pNetStatus.get(); }
  const VeltoSocketStatus* GetSocketStatus() const { return m_pSocketStatus.get(); }
  const VeltoComStatus* GetComStatus() const { return m_pComStatus.get(); }

  CSettingStatusInfoPage* InfoPage() const { return m_infoPage; }
  CSettingNetworkStatusPage* NetworkPage() const { return m_pNetworkPage; }
  CSettingComStatusPage* ComPage(int index) const;
  velto::ui::WindowTimers& Timers() { return m_timers; }
  // "No answer from the device." while the last question of the timer went unanswered.
  QLabel* NoAnswerLabel() const { return m_labelNoAnswer; }

  UINT m_nTimerId = 30101;

 protected:
  void OnInitDialog() override;
  void done(int result) override;

 private:
  QString m_strMac;
  VeltoModelInfo m_modelInfo{};
  CSettingStatusInfoPage* m_infoPage = nullptr;
  CSettingNetworkStatusPage* m_pNetworkPage = nullptr;
  std::vector<CSettingComStatusPage*> m_pComPages;
  std::unique_ptr<VeltoNetStatus> m_pNetStatus;
  std::unique_ptr<VeltoSocketStatus[]> m_pSocketStatus;
  std::unique_ptr<VeltoComStatus[]> m_pComStatus;
  velto::ui::WindowTimers m_timers;
  QLabel* m_labelNoAnswer = nullptr;
};
