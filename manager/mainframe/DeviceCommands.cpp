// CMainFrame's device commands: search, reset, web password, delete, manual add, the server list,
// the monitor sheet and its limit. Window thread; every Setting call blocks it up to its time-out.
#include "MainFrame.h"

#include <QByteArray>
#include <memory>
#include <new>
#include <vector>

#include "DataExchange.h"
#include "ManualAddVeltoDlg.h"
#include "MessageBox.h"
#include "MonitorSettingDlg.h"
#include "MonitorSheet.h"
#include "PortRecord.h"
#include "PostMessage.h"
#include "QuintaroApp.h"
#include "QuintaroView.h"
#include "Resource.h"
#include "IniFile.h"
#include "SettingCalls.h"
#include "SettingDefaults.h"
#include "SettingQuicklyDlg.h"
#include "SettingSheet.h"
#include "SettingStatusSheet.h"
#include "SocketAddress.h"
#include "StringTable.h"
#include "VeltoServerDlg.h"
#include "WebPwdDlg.h"

namespace {

constexpr int kSearchTimeoutMs = 500;
constexpr int kReadTimeoutMs = 500;
constexpr int kWriteTimeoutMs = 3000;
constexpr int kCommandTimeoutMs = 1000;
constexpr int kMaxSearchEntries = 1000;

QString Format(UINT id, const char* mac) {
  return QString::asprintf(velto::ui::LoadString(id).toUtf8().constData(), mac);
}

// A read that failed: the log line, and a box, since no sheet or dialog follows the click.
void ReportReadFailed(CMainFrame& frame, const char* mac) {
  frame.AddLog(Format(IDS_READ_SETTINGS_FAILED, mac));
  velto::ui::AfxMessageBox(Format(IDS_READ_SETTINGS_FAILED, mac) +
                               QStringLiteral("\nThe Velto did not answer. Check that it is switched on and "
                                              "reachable from this PC, then search again."),
                           MB_OK | MB_ICONWARNING);
}

// The one selected row with a record, or null.
CPortRecord* SelectedRecord() {
  CQuintaroView* view = GetMainView();
  if (!view) return nullptr;
  auto rows = view->GetSelectedRecords();
  return rows.size() == 1 ? rows[0] : nullptr;
}

}  // namespace

// ---- commands that run a modal loop, and Exit ----

CMainFrame::ModalCommand::ModalCommand(CMainFrame& frame) : m_frame(frame) { ++m_frame.m_nModalCommands; }

CMainFrame::ModalCommand::~ModalCommand() {
  if (--m_frame.m_nModalCommands == 0 && m_frame.m_bClosePending) {
    m_frame.m_bClosePending = false;
    velto::ui::PostToWindow(&m_frame, [f = &m_frame] { f->close(); });
  }
}

// ---- search ----

void CMainFrame::OnSearchDevice() {
  CQuintaroView* view = GetMainView();
  if (!view) return;
  for (CPortRecord* r : view->GetRecords()) r->SetConfigurable(0);
  std::unique_ptr<DeviceSearchEntry[]> entries(new (std::nothrow) DeviceSearchEntry[kMaxSearchEntries]());
  if (!entries) return;
  int n = Setting().SearchDevice(entries.get(), kMaxSearchEntries, kSearchTimeoutMs);
  n = std::max(0, std::min(n, kMaxSearchEntries));
  AddLog(QString::asprintf(velto::ui::LoadString(IDS_DEVICES_FOUND).toUtf8().constData(), static_cast<unsigned>(n)));
  theApp.LoadNameTable();
  for (int i = 0; i < n; ++i) {
    const DeviceSearchEntry& entry = entries[static_cast<size_t>(i)];
    // The answer comes from the LAN: a MAC in any other shape would make rows and config.ini
    // keys that no device link ever matches (or that split the INI line). Device MAC texts are
    // upper-case; rows are keyed by the exact text.
    if (!velto::IsMacText(entry.Mac, sizeof entry.Mac)) continue;
    const QString mac = QString::fromStdString(velto::FieldText(entry.Mac)).toUpper();
    VeltoModelInfo info{};
    if (Setting().GetVeltoModelInfo(entry.ModelId, &info) == 0) continue;
    const QString addr = QString::fromStdString(velto::FieldText(entry.Addr));
    auto name = theApp.m_mapDeviceName.find(mac.toStdString());
    for (int p = 1; p <= info.PortCount && p <= 255; ++p) {
      CPortRecord* row = view->FindOrAddRecord(mac, static_cast<unsigned>(p));
      if (!row) continue;
      row->SetConfigurable(1);
      view->SetModel(row, static_cast<short>(info.ModelId));
      row->SetPeerAddress(addr);
      if (name != theApp.m_mapDeviceName.end()) row->SetName(QString::fromStdString(name->second));
    }
  }
  // The rows a search added reach config.ini and model.dat in one write each.
  theApp.FlushQueuedSaves();
  view->Populate();
}

// ---- settings ----

namespace {

// The address a device reports after a write: its static address, or none while it asks DHCP.
QString ReportedAddress(const VeltoNetSetting& net) {
  return net.UseStaticIp != 0 ? QString::fromStdString(velto::FieldText(net.Addr)) : QStringLiteral("0.0.0.0");
}

}  // namespace

void CMainFrame::ReportWritten(CPortRecord* row, const QByteArray& mac, bool ok, const VeltoNetSetting& net) {
  if (!ok) {
    AddLog(Format(IDS_WRITE_SETTINGS_FAILED, mac.constData()));
    return;
  }
  AddLog(Format(IDS_WRITE_SETTINGS_OK, mac.constData()));
  CQuintaroView* view = GetMainView();
  // A modal loop ran since the row was taken: use it only while the list still holds it.
  if (!view || !row || view->FindRecord(row->GetPortKey()) != row) return;
  auto name = theApp.m_mapDeviceName.find(mac.toStdString());
  if (name != theApp.m_mapDeviceName.end()) row->SetName(QString::fromStdString(name->second));
  row->SetPeerAddress(ReportedAddress(net));
}

void CMainFrame::OnSetting() {
  CPortRecord* row = SelectedRecord();
  if (!row) return;
  const QByteArray mac = row->GetMac().toUtf8();
  const auto model = static_cast<uint16_t>(row->GetModel());
  auto name = theApp.m_mapDeviceName.find(mac.toStdString());
  CSingleSettingSheet sheet(QString::fromUtf8(mac), model, IDS_SETTING, this, 0,
                            name == theApp.m_mapDeviceName.end() ? QString() : QString::fromStdString(name->second),
                            [](const QString& m, const QString& n) {
                              theApp.m_mapDeviceName[m.toStdString()] = n.toStdString();
                              theApp.SaveNameTable();
                            });
  if (sheet.PortCount() == 0) {
    AddLog(Format(IDS_READ_SETTINGS_FAILED, mac.constData()));
    return;
  }
  if (!sheet.ReadSettings(kReadTimeoutMs)) {
    ReportReadFailed(*this, mac.constData());
    return;
  }
  if (sheet.DoModal() != IDOK) return;
  ReportWritten(row, mac, sheet.WriteSettings(kWriteTimeoutMs), *sheet.GetNetSetting());
  if (CQuintaroView* view = GetMainView()) view->Populate();
}

void CMainFrame::OnQuickSetting() {
  CPortRecord* row = SelectedRecord();
  if (!row) return;
  const QByteArray mac = row->GetMac().toUtf8();
  const int model = row->GetModel();
  CSettingQuicklyDlg dlg(this);
  VeltoModelInfo info{};
  if (Setting().GetVeltoModelInfo(model, &info) == 0 || info.PortCount <= 0) {
    AddLog(Format(IDS_WRITE_SETTINGS_FAILED, mac.constData()));
    return;
  }
  // Every channel is to dial this PC, at its address and listening port: without both there is
  // nothing to set.
  if (theApp.m_nLocalPort < 1 || theApp.m_nLocalPort > 65535) {
    AddLog(Format(IDS_WRITE_SETTINGS_FAILED, mac.constData()));
    velto::ui::AfxMessageBox(PortNumberMessage(QStringLiteral("Listening Port")), MB_OK | MB_ICONWARNING);
    return;
  }
  char local[20] = {};
  if (!(m_fnLocalAddress ? m_fnLocalAddress(local, sizeof local) : GetLocalIPAddress(local, sizeof local)) ||
      local[0] == 0) {
    AddLog(Format(IDS_WRITE_SETTINGS_FAILED, mac.constData()));
    velto::ui::AfxMessageBox(QStringLiteral("Server IP: this PC has no network address for the Velto to connect "
                                            "to, so nothing was set. Connect the PC to the Velto's network first."),
                             MB_OK | MB_ICONWARNING);
    return;
  }
  const int held = info.PortCount;
  auto net = std::unique_ptr<VeltoNetSetting>(new (std::nothrow) VeltoNetSetting());
  auto sockets =
      std::unique_ptr<VeltoSocketSetting[]>(new (std::nothrow) VeltoSocketSetting[static_cast<size_t>(held)]());
  auto coms = std::unique_ptr<VeltoComSetting[]>(new (std::nothrow) VeltoComSetting[static_cast<size_t>(held)]());
  if (!net || !sockets || !coms) {
    AddLog(Format(IDS_READ_SETTINGS_FAILED, mac.constData()));
    return;
  }
  int count = held;
  if (Setting().GetVeltoSetting(mac.constData(), net.get(), sockets.get(), coms.get(), &count, kReadTimeoutMs) == 0) {
    ReportReadFailed(*this, mac.constData());
    return;
  }
  count = ClampReturnedCount(count, held);
  dlg.m_bAutoIp = net->UseStaticIp == 0 ? 1 : 0;
  dlg.m_addrIp.SetFromString(QString::fromStdString(velto::FieldText(net->Addr)));
  dlg.m_addrMask.SetFromString(QString::fromStdString(velto::FieldText(net->NetMask)));
  if (velto::ui::DoModal(dlg) != IDOK) return;

  net->UseStaticIp = dlg.m_bAutoIp == 0 ? 1 : 0;
  dlg.m_addrIp.CopyAddressString(net->Addr, sizeof net->Addr);
  dlg.m_addrMask.CopyAddressString(net->NetMask, sizeof net->NetMask);
  for (int i = 0; i < count; ++i) {
    ApplyQuickChannelSetting(sockets[static_cast<size_t>(i)], coms[static_cast<size_t>(i)], i,
                             std::string(local, strnlen(local, sizeof local)), theApp.m_nLocalPort);
  }
  const bool ok =
      Setting().SetVeltoSetting(mac.constData(), net.get(), sockets.get(), coms.get(), count, kWriteTimeoutMs) != 0;
  ReportWritten(row, mac, ok, *net);
  if (ok)
    if (CQuintaroView* view = GetMainView()) view->Populate();
}

void CMainFrame::OnDefaultSetting() {
  CPortRecord* row = SelectedRecord();
  if (!row) return;
  const QByteArray mac = row->GetMac().toUtf8();
  VeltoModelInfo info{};
  if (Setting().GetVeltoModelInfo(row->GetModel(), &info) == 0 || info.PortCount <= 0) {
    AddLog(Format(IDS_WRITE_SETTINGS_FAILED, mac.constData()));
    return;
  }
  const int count = info.PortCount;
  auto net = std::unique_ptr<VeltoNetSetting>(new (std::nothrow) VeltoNetSetting());
  auto sockets =
      std::unique_ptr<VeltoSocketSetting[]>(new (std::nothrow) VeltoSocketSetting[static_cast<size_t>(count)]());
  auto coms = std::unique_ptr<VeltoComSetting[]>(new (std::nothrow) VeltoComSetting[static_cast<size_t>(count)]());
  if (!net || !sockets || !coms) {
    AddLog(Format(IDS_WRITE_SETTINGS_FAILED, mac.constData()));
    return;
  }
  CIniFile file(DefaultFilePath(info.ModelId));
  SettingRecords records;
  records.model = &info;
  records.net = net.get();
  records.sockets = sockets.get();
  records.coms = coms.get();
  records.count = count;
  LoadDefaultFile(file, records, true);
  const bool ok =
      Setting().SetVeltoSetting(mac.constData(), net.get(), sockets.get(), coms.get(), count, kWriteTimeoutMs) != 0;
  ReportWritten(row, mac, ok, *net);
  if (ok)
    if (CQuintaroView* view = GetMainView()) view->Populate();
}

namespace {

// The next host address of a batch in place: one on when advance is set, then past .0 and .255.
bool NextBatchAddress(char (&addr)[20], bool advance) {
  CSocketAddress a;
  a.SetFromString(QString::fromStdString(velto::FieldText(addr)));
  QString check;
  if (!a.GetAddressString(check)) return false;
  DWORD value = a.GetAddress();
  if (advance) ++value;
  while ((value & 0xFF) == 0 || (value & 0xFF) == 0xFF) ++value;
  const QString text =
      QString::asprintf("%u.%u.%u.%u", value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
  velto::SetFieldText(addr, text.toStdString());
  return true;
}

}  // namespace

void CMainFrame::OnBatchSetting() {
  CQuintaroView* view = GetMainView();
  if (!view) return;
  const std::vector<CPortRecord*> rows = view->GetSelectedRecords();
  if (rows.size() < 2) return;
  int model = 0;
  for (CPortRecord* r : rows) {
    if (!r) continue;
    if (model == 0) {
      model = r->GetModel();
    } else if (r->GetModel() != model) {
      velto::ui::AfxMessageBox(IDS_BATCH_MODELS_DIFFER, MB_OK);
      return;
    }
  }
  CBatchSettingSheet sheet(static_cast<uint16_t>(model), static_cast<int>(rows.size()), IDS_BATCH_SETTING, this, 0,
                           theApp.m_nLocalPort);
  if (sheet.DoModal() != IDOK || !sheet.GetNetSetting()) return;
  // The rows and their MAC texts as they were when the sheet opened; a row the list no longer
  // holds afterwards is left alone.
  std::vector<std::pair<CPortRecord*, QByteArray>> targets;
  for (CPortRecord* r : rows) targets.emplace_back(r, r ? r->GetMac().toUtf8() : QByteArray());
  VeltoNetSetting& net = *sheet.GetNetSetting();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    auto& [row, mac] = targets[i];
    if (!row) continue;
    if (net.UseStaticIp != 0) NextBatchAddress(net.Addr, i > 0);
    ReportWritten(row, mac, sheet.WriteSettings(QString::fromUtf8(mac), kWriteTimeoutMs), net);
  }
  view->Redraw();
}

void CMainFrame::OnQueryStatus() {
  CPortRecord* row = SelectedRecord();
  if (!row) return;
  const QString mac = row->GetMac();
  auto name = theApp.m_mapDeviceName.find(mac.toStdString());
  CSettingStatusSheet sheet(mac, static_cast<uint16_t>(row->GetModel()), IDS_SETTING, this, 0,
                            name == theApp.m_mapDeviceName.end() ? QString() : QString::fromStdString(name->second));
  sheet.DoModal();
}

// ---- reset, web password, delete ----

void CMainFrame::OnResetDevice() {
  CPortRecord* row = SelectedRecord();
  if (!row) return;
  const QByteArray mac = row->GetMac().toUtf8();
  const int ok = Setting().Reset(mac.constData(), kCommandTimeoutMs);
  AddLog(Format(ok ? IDS_RESET_OK : IDS_RESET_FAILED, mac.constData()));
}

void CMainFrame::OnWebPassword() {
  CPortRecord* row = SelectedRecord();
  if (!row) return;
  const QByteArray mac = row->GetMac().toUtf8();
  CWebPwdDlg dlg(this);
  if (velto::ui::DoModal(dlg) != IDOK) return;
  const int ok = Setting().SetWebPassword(mac.constData(), dlg.m_strNewPassword.c_str(), kCommandTimeoutMs);
  AddLog(Format(ok ? IDS_WEB_PASSWORD_OK : IDS_WEB_PASSWORD_FAILED, mac.constData()));
}

void CMainFrame::OnDeleteDevice() {
  CPortRecord* row = SelectedRecord();
  if (!row) return;
  {
    if (velto::ui::AfxMessageBox(IDS_DELETE_QUESTION, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  }
  // The row may have gone while the question was open (a rebuild by another command).
  row = SelectedRecord();
  CQuintaroView* view = GetMainView();
  if (!row || !view) return;
  const std::string key =
      QString::asprintf("%s+%d", row->GetMac().toUtf8().constData(), static_cast<int>(row->GetDeviceCom()))
          .toStdString();
  theApp.m_mapComMap.erase(key);
  view->RemoveRecord(row);
}

// ---- rows by hand and the server list ----

void CMainFrame::OnManualAdd() {
  ModelCatalogue catalogue;
  catalogue.allModelIds = [](uint16_t* ids, int capacity) { return Setting().GetAllModelID(ids, capacity); };
  catalogue.modelString = [](int id, char* text, int length) { return Setting().GetModelString(id, text, length); };
  catalogue.portCount = [](int id, int& ports) {
    VeltoModelInfo info{};
    if (Setting().GetVeltoModelInfo(id, &info) == 0) return false;
    ports = info.PortCount;
    return true;
  };
  CManualAddVeltoDlg dlg(catalogue, this);
  if (dlg.DoModal() != IDOK) return;
  CQuintaroView* view = GetMainView();
  if (!view) return;
  // The rows show the model the user chose (it is saved for the MAC, as a search saves the one a
  // device reports), not an empty cell until the device first answers.
  for (int p = 1; p <= dlg.m_nPortCount && p <= 255; ++p) {
    if (CPortRecord* row = view->FindOrAddRecord(QString::fromStdString(dlg.m_strMac), static_cast<unsigned>(p)))
      row->SetModel(dlg.m_nModel);
  }
  view->Populate();
  // The user added the device on purpose: its [COM Map] keys are in config.ini when the command
  // ends, in one write.
  theApp.FlushQueuedSaves();
}

void CMainFrame::OnServerDevices() {
  CVeltoServerDlg dlg(
      theApp.m_mapServers, [] { theApp.SaveServerList(theApp.GetConfigIni()); }, this);
  if (velto::ui::DoModal(dlg) != IDOK) return;
  // Only the list is shown again: a rebuild would drop what the rows learnt since the start
  // (Configurable marks, addresses, Monitor ticks) and the map-all number of their Virtual COM.
  if (CQuintaroView* view = GetMainView()) view->Populate();
}

// ---- monitor ----

void CMainFrame::OnStartMonitor() {
  CQuintaroView* view = GetMainView();
  std::vector<MonitorChannel> channels;
  if (view) {
    // In the list's order, as the user sees the rows.
    for (int i = 0; i < view->Model().rowCount(); ++i) {
      CPortRecord* r = view->Model().RecordAt(i);
      if (r && r->IsMonitored() && r->GetVirtualCom() != 0)
        channels.push_back({r->GetMac().toStdString(), r->GetDeviceCom()});
    }
  }
  auto sheet = std::unique_ptr<CMonitorSheet>(
      new (std::nothrow) CMonitorSheet(IDS_MONITOR, this, 0, channels, &theApp.m_nMonitorLimit));
  if (!sheet) return;
  m_pMonitorSheet = sheet.get();
  sheet->DoModal();
  m_pMonitorSheet = nullptr;
}

void CMainFrame::OnMonitorSetting() {
  CMonitorSettingDlg dlg(
      theApp.m_nMonitorLimit, [] { theApp.SaveGeneralSettings(theApp.GetConfigIni()); }, this);
  velto::ui::DoModal(dlg);
}
