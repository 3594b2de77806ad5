/*
 * Builds and keeps, for one device model, the records the setting pages edit. There is one network
 * record plus one socket record and one serial record per port, allocated together by CreatePages
 * and handed out as a SettingRecords view. The single-device sheet puts its information and
 * network pages before the channel pages. It reads the records from one device, writes them back
 * with the count the device returned, and handles Save Default and Load Default as buttons 0 and
 * 1. The batch sheet seeds every channel from this computer's address and the listening port, and
 * writes the same records to each device.
 */
#include "SettingSheet.h"

#include <QByteArray>
#include <algorithm>
#include <cstring>

#include "IniFile.h"
#include "MessageBox.h"
#include "Setting.h"
#include "SettingPages.h"
#include "SettingStrings.h"
#include "SocketAddress.h"

// Example: returned 6 with held 4 gives 4, and returned -1 gives 0. A negative held counts as 0,
// so the result never exceeds the arrays.
int ClampReturnedCount(int returned, int held) { return std::clamp(returned, 0, std::max(held, 0)); }

// ---- CSettingSheet ------------------------------------------------------------------------------

CSettingSheet::CSettingSheet(uint16_t modelId, UINT captionId, QWidget* parent, int selectPage)
    : CZuPropertySheet(captionId, parent, selectPage) {}

CSettingSheet::~CSettingSheet() = default;

// An out-of-range index, including any index before CreatePages has run, gives null.
CSettingComPage* CSettingSheet::ComPage(int index) const {
  return index >= 0 && index < static_cast<int>(m_comPages.size()) ? m_comPages[static_cast<size_t>(index)] : nullptr;
}

int CSettingSheet::CreatePages(uint16_t modelId) {
  VeltoModelInfo info{};
  // An unknown model returns before anything is allocated, so m_pNetSetting stays null and
  // PortCount reports 0.
  if (!::GetVeltoModelInfo(modelId, &info)) return 0;
  m_modelInfo = info;
  const int count = std::max(0, info.PortCount);
  m_pNetSetting = std::make_unique<VeltoNetSetting>();
  // make_unique of an array value-initialises its elements, so the records start zero-filled. With
  // 0 ports the arrays are empty, but the network record still exists.
  m_pSocketSetting = std::make_unique<VeltoSocketSetting[]>(static_cast<size_t>(count));
  m_pComSetting = std::make_unique<VeltoComSetting[]>(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    CSettingComPage* page = nullptr;
    // The page class follows the two capability flags: HasDns alone picks
    // CSettingComGenericNoFlowCtrlPage, HasFlowCtrl alone picks CSettingComGenericNodnsPage, and
    // neither picks the mini page.
    if (info.HasDns && info.HasFlowCtrl)
      page = new CSettingComGenericPage;
    else if (info.HasDns)
      page = new CSettingComGenericNoFlowCtrlPage;
    else if (info.HasFlowCtrl)
      page = new CSettingComGenericNodnsPage;
    else
      page = new CSettingComGenericMiniPage;
    page->SetChannel(i);
    // Pages are pushed in channel order, so ComPage(i) is the page that was given channel i.
    m_comPages.push_back(page);
    AddPage(page);
  }
  return count;
}

// The view points into the sheet's own storage, so it is valid only while the sheet lives and
// until CreatePages allocates again.
SettingRecords CSettingSheet::Records() {
  SettingRecords r;
  r.model = &m_modelInfo;
  r.net = m_pNetSetting.get();
  r.sockets = m_pSocketSetting.get();
  r.coms = m_pComSetting.get();
  r.count = PortCount();
  return r;
}

void CSettingSheet::SaveDefault() {
  CIniFile file(DefaultFilePath(m_modelInfo.ModelId));
  // Success is told only when every key reached the file.
  const SaveDefaultResult result = SaveDefaultFile(file, Records());
  velto::ui::AfxMessageBox(SettingString(result == SaveDefaultResult::Saved ? setting_ids::IDS_SAVE_DEFAULT_OK
                                                                            : setting_ids::IDS_SAVE_DEFAULT_FAILED),
                           MB_OK);
}

void CSettingSheet::LoadDefault() {
  // Only the model id names the file, so every device of one model shares the same default file.
  CIniFile file(DefaultFilePath(m_modelInfo.ModelId));
  // Only the records change here. Shown pages display the new values once LoadShownPages runs,
  // which OnButton calls next.
  LoadDefaultFile(file, Records());
}

void CSettingSheet::OnButton(int index) { CZuPropertySheet::OnButton(index); }

void CSettingSheet::LoadShownPages() {
  // A page never shown has no controls to fill, so it is skipped.
  for (int i = 0; i < GetPageCount(); ++i)
    if (GetPage(i)->HasWindow()) GetPage(i)->LoadData();
}

bool CSettingSheet::SaveShownPages() {
  // A value a page refuses reaches neither the records nor the defaults file.
  for (int i = 0; i < GetPageCount(); ++i)
    if (GetPage(i)->HasWindow() && !GetPage(i)->ValidateControls()) return false;
  // This second pass runs only after every shown page has accepted its values, so a refusal leaves
  // the records untouched rather than half saved.
  for (int i = 0; i < GetPageCount(); ++i)
    if (GetPage(i)->HasWindow()) GetPage(i)->SaveData();
  return true;
}

// ---- CSingleSettingSheet ------------------------------------------------------------------------

CSingleSettingSheet::CSingleSettingSheet(const QString& mac, uint16_t modelId, UINT captionId, QWidget* parent,
                                         int selectPage, const QString& name,
                                         std::function<void(const QString&, const QString&)> onNameSaved)
    : CSettingSheet(modelId, captionId, parent, selectPage), m_strMac(mac) {
  // The information page must exist before CreatePages, because the override fills in its port
  // count and model text.
  m_pInfoPage = new CSettingInfoPage;
  // Owned by the sheet even when an unknown model leaves it out of the tabs.
  m_pInfoPage->setParent(this);
  m_pInfoPage->hide();
  m_pInfoPage->m_strMac = mac;
  m_pInfoPage->m_strName = name;
  m_pInfoPage->m_onNameSaved = std::move(onNameSaved);
  // The call is made from this constructor, so the override runs. A virtual call inside the base
  // constructor would reach only the base version.
  CreatePages(modelId);
  m_nButtonShift = 15;
  AddButtons();
}

void CSingleSettingSheet::AddButtons() {
  AddButton(setting_ids::IDS_SAVE_DEFAULT);
  AddButton(setting_ids::IDS_LOAD_DEFAULT);
}

int CSingleSettingSheet::CreatePages(uint16_t modelId) {
  VeltoModelInfo info{};
  if (!::GetVeltoModelInfo(modelId, &info)) return 0;
  // A negative port count is shown as 0 rather than being converted to a huge unsigned value.
  m_pInfoPage->m_nPorts = static_cast<unsigned>(std::max(0, info.PortCount));
  // The buffer is zeroed and strnlen is bounded by its size, so a model text that fills the buffer
  // without a terminator is cut at 100 bytes.
  char model[100] = {};
  if (::GetModelString(modelId, model, sizeof model))
    m_pInfoPage->m_strModel = QString::fromLatin1(model, static_cast<int>(strnlen(model, sizeof model)));
  // The AddPage order sets the tab order: information, network, then the channel pages the base
  // adds.
  AddPage(m_pInfoPage);
  m_pNetworkPage = info.HasDns ? static_cast<CSettingNetworkPage*>(new CSettingNetworkGenericPage)
                               : new CSettingNetworkGenericNodnsPage;
  AddPage(m_pNetworkPage);
  return CSettingSheet::CreatePages(modelId);
}

void CSingleSettingSheet::OnButton(int index) {
  CSettingSheet::OnButton(index);
  // Button indexes follow the order in AddButtons: 0 is Save Default and 1 is Load Default.
  if (index == 0) {
    // Shown pages go into the records first, so the file gets what the user sees. A refused value
    // stops the save before any file is written.
    if (SaveShownPages()) SaveDefault();
  } else if (index == 1) {
    LoadDefault();
    LoadShownPages();
  }
}

bool CSingleSettingSheet::ReadSettings(int timeoutMs) {
  // The pointer is null when CreatePages failed for an unknown model, and then the device is not
  // asked.
  if (!m_pNetSetting) return false;
  const int held = PortCount();
  // count goes in as the capacity of the arrays and comes back as the number of channels the
  // device reported.
  int count = held;
  const QByteArray mac = m_strMac.toLatin1();
  if (!::GetVeltoSetting(mac.constData(), m_pNetSetting.get(), m_pSocketSetting.get(), m_pComSetting.get(), &count,
                         timeoutMs))
    return false;
  // Example: a sheet holding 4 ports and a device reporting 8 keeps 4, so WriteSettings never
  // sends past the arrays.
  m_nSettingCount = ClampReturnedCount(count, held);
  return true;
}

bool CSingleSettingSheet::WriteSettings(int timeoutMs) {
  if (!m_pNetSetting) return false;
  const QByteArray mac = m_strMac.toLatin1();
  // This sends the count kept by the last ReadSettings, clamped again. Before any read that count
  // is 0.
  return ::SetVeltoSetting(mac.constData(), m_pNetSetting.get(), m_pSocketSetting.get(), m_pComSetting.get(),
                           ClampReturnedCount(m_nSettingCount, PortCount()), timeoutMs) != 0;
}

// ---- CBatchSettingSheet -------------------------------------------------------------------------

CBatchSettingSheet::CBatchSettingSheet(uint16_t modelId, int deviceCount, UINT captionId, QWidget* parent,
                                       int selectPage, int listenPort, CAdapterList* adapters)
    : CSettingSheet(modelId, captionId, parent, selectPage), m_nListenPort(listenPort), m_pAdapters(adapters) {
  // As in the single sheet, the override runs because it is called from this class's constructor.
  CreatePages(modelId);
  m_nDeviceCount = deviceCount;
}

int CBatchSettingSheet::CreatePages(uint16_t modelId) {
  VeltoModelInfo info{};
  if (!::GetVeltoModelInfo(modelId, &info)) return 0;
  m_pNetworkPage = info.HasDns ? static_cast<CSettingNetworkPage*>(new CSettingNetworkBatchGenericPage)
                               : new CSettingNetworkBatchGenericNodnsPage;
  AddPage(m_pNetworkPage);
  const int count = CSettingSheet::CreatePages(modelId);
  // The buffer is zeroed and read back with strnlen, so an unterminated result stays inside its 20
  // bytes.
  char local[20] = {};
  GetLocalIPAddress(local, sizeof local, m_pAdapters);
  // Each channel gets its quick defaults from this computer's address and the listening port,
  // overwriting the zeroed records before any page shows them.
  for (int i = 0; i < count; ++i) {
    ApplyQuickChannelSetting(m_pSocketSetting[static_cast<size_t>(i)], m_pComSetting[static_cast<size_t>(i)], i,
                             std::string(local, strnlen(local, sizeof local)), m_nListenPort);
  }
  return count;
}

bool CBatchSettingSheet::WriteSettings(const QString& mac, int timeoutMs) {
  if (!m_pNetSetting) return false;
  const QByteArray text = mac.toLatin1();
  // The model's full port count is used here, because the batch sheet reads no count from a
  // device.
  return ::SetVeltoSetting(text.constData(), m_pNetSetting.get(), m_pSocketSetting.get(), m_pComSetting.get(),
                           PortCount(), timeoutMs) != 0;
}

// The meta-object code lives with the class, so a program that links another dialog of this
// folder does not pull these sheets in.
#include "moc_SettingSheet.cpp"
