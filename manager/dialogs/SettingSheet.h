// The setting sheets: CSettingSheet holds one model's setting records and its serial-channel
// pages; CSingleSettingSheet adds the information and network pages of one device and the
// buttons "Save Default" and "Load Default"; CBatchSettingSheet starts from fixed defaults that
// are then sent to several devices of one model. The caller passes what the sheet shows and
// stores (MAC text, name, listening port); the sheet reads nothing of the program's state.
// Window thread only; the sheet is modal.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "SettingDefaults.h"
#include "VeltoRecords.h"
#include "ZuPropertySheet.h"

class CAdapterList;
class CSettingInfoPage;
class CSettingNetworkPage;
class CSettingComPage;

class CSettingSheet : public CZuPropertySheet {
  Q_OBJECT

 public:
  CSettingSheet(uint16_t modelId, UINT captionId, QWidget* parent, int selectPage);
  ~CSettingSheet() override;

  // Reads the model's capability record, builds the records (zero-filled) and one serial-channel
  // page per channel. Returns the port count; 0 (and nothing built) for an unknown model.
  virtual int CreatePages(uint16_t modelId);
  virtual void AddButtons() {}
  // Saves the records into the model's default file and tells the user how that went.
  virtual void SaveDefault();
  // Sets the records from the model's default file (its defaults when there is none).
  virtual void LoadDefault();
  void OnButton(int index) override;

  // The records, null while not built.
  const VeltoModelInfo& GetModelInfo() const { return m_modelInfo; }
  int PortCount() const { return m_pNetSetting ? m_modelInfo.PortCount : 0; }
  VeltoNetSetting* GetNetSetting() const { return m_pNetSetting.get(); }
  VeltoSocketSetting* GetSocketSetting() const { return m_pSocketSetting.get(); }
  VeltoComSetting* GetComSetting() const { return m_pComSetting.get(); }
  CSettingNetworkPage* NetworkPage() const { return m_pNetworkPage; }
  CSettingComPage* ComPage(int index) const;

  // Loads or saves every page that has its window, in page order; nothing is saved, and false
  // comes back, while a page refuses one of its values.
  void LoadShownPages();
  bool SaveShownPages();

 protected:
  SettingRecords Records();

  VeltoModelInfo m_modelInfo{};
  CSettingNetworkPage* m_pNetworkPage = nullptr;
  std::vector<CSettingComPage*> m_comPages;
  std::unique_ptr<VeltoNetSetting> m_pNetSetting;
  std::unique_ptr<VeltoSocketSetting[]> m_pSocketSetting;
  std::unique_ptr<VeltoComSetting[]> m_pComSetting;
};

class CSingleSettingSheet : public CSettingSheet {
  Q_OBJECT

 public:
  // name: the device name the caller's name table holds for the MAC text (empty when none);
  // onNameSaved: called on OK with the MAC text and the name the user left on the page.
  CSingleSettingSheet(const QString& mac, uint16_t modelId, UINT captionId, QWidget* parent, int selectPage,
                      const QString& name = QString(),
                      std::function<void(const QString& mac, const QString& name)> onNameSaved = {});

  int CreatePages(uint16_t modelId) override;
  void AddButtons() override;
  void OnButton(int index) override;

  // The device's settings into the records (GetVeltoSetting): true when the device answered. The
  // count it returns is kept, limited to the records the sheet holds, for WriteSettings.
  bool ReadSettings(int timeoutMs = 500);
  // The records to the device (SetVeltoSetting) with the count ReadSettings kept.
  bool WriteSettings(int timeoutMs = 3000);
  int SettingCount() const { return m_nSettingCount; }

  CSettingInfoPage* InfoPage() const { return m_pInfoPage; }
  const QString& Mac() const { return m_strMac; }

 private:
  CSettingInfoPage* m_pInfoPage = nullptr;
  QString m_strMac;
  int m_nSettingCount = 0;
};

class CBatchSettingSheet : public CSettingSheet {
  Q_OBJECT

 public:
  // listenPort: the manager's listening port, the peer port of every channel; adapters: where
  // this computer's first address comes from (null: the PC's own adapters).
  CBatchSettingSheet(uint16_t modelId, int deviceCount, UINT captionId, QWidget* parent, int selectPage, int listenPort,
                     CAdapterList* adapters = nullptr);

  int CreatePages(uint16_t modelId) override;
  int GetDeviceCount() const { return m_nDeviceCount; }

  // The records to one device of the batch (SetVeltoSetting with the model's port count).
  bool WriteSettings(const QString& mac, int timeoutMs = 3000);

 private:
  int m_nDeviceCount = 0;
  int m_nListenPort = 0;
  CAdapterList* m_pAdapters = nullptr;
};

// A count a library call returned, limited to the records the caller holds (0 to held).
int ClampReturnedCount(int returned, int held);
