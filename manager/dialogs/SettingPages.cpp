/*
 * Builds and drives the setting pages. Each page creates its controls in CreateControls, fills
 * them from the parent sheet's records in LoadData, checks them in ValidateControls and writes
 * them back in SaveData. UpdateCtrlState enables only the fields that apply to the current
 * choices. The network page edits the sheet's one net record, and a serial-channel page edits the
 * socket and COM records at m_nPort. Optional controls exist only when the constructor's flags ask
 * for them and stay null otherwise, so each use checks for null.
 */
#include "SettingPages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "DataExchange.h"
#include "MessageBox.h"
#include "SettingComAdvancedDlg.h"
#include "SettingSheet.h"
#include "SettingStrings.h"
#include "ZuIPAddressCtrl.h"

namespace {

// Gives StoreAddress the control's text as entered.
QString AddressText(const CZuIPAddressCtrl* ctrl) {
  QString text;
  ctrl->GetAddress(text);
  return text;
}

template <std::size_t N>
void ShowAddress(CZuIPAddressCtrl* ctrl, const char (&field)[N]) {
  // The record field is taken as Latin-1, one byte per character.
  ctrl->SetAddress(QString::fromLatin1(velto::FieldText(field).c_str()));
}

template <std::size_t N>
void StoreAddress(const CZuIPAddressCtrl* ctrl, char (&field)[N]) {
  // The control's text is stored as UTF-8 bytes through SetFieldText.
  velto::SetFieldText(field, AddressText(ctrl).toStdString());
}

CZuIPAddressCtrl* NewAddressCtrl(QWidget* parent, const char* name) {
  auto* ctrl = new CZuIPAddressCtrl(parent);
  ctrl->setObjectName(name);
  return ctrl;
}

// The class library's exchange of an unsigned port edit: on failure the message, the focus to
// the edit, and false.
bool ExchangeUnsigned(QLineEdit* edit, uint32_t& value) {
  if (ParseUnsignedText(edit->text(), value)) return true;
  velto::ui::AfxMessageBox(UnsignedNumberMessage(), MB_OK | MB_ICONWARNING);
  edit->setFocus();
  edit->selectAll();
  return false;
}

}  // namespace

QLineEdit* NewDigitsEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  // The validator admits only digits, and an empty text too, which ParseUnsignedText then rejects.
  // Ten characters fit 4294967295, but 9999999999 fits as well and fails the range check there.
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression("\\d*"), edit));
  edit->setMaxLength(10);
  edit->setFixedWidth(90);
  return edit;
}

bool ParseUnsignedText(const QString& text, uint32_t& value) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return false;
  // Any non-digit, such as a sign or an inner space, fails. Trimming first lets " 80 " through as
  // 80.
  for (QChar c : t)
    if (!c.isDigit()) return false;
  bool ok = false;
  const qulonglong v = t.toULongLong(&ok);
  // "4294967295" passes and "4294967296" fails the bound, and the ok flag rejects text toULongLong
  // cannot convert.
  if (!ok || v > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// ---- CSettingInfoPage ---------------------------------------------------------------------------

CSettingInfoPage::CSettingInfoPage() : CZuPropertyPage(141, "Information", kSettingPageSize) {}

void CSettingInfoPage::CreateControls() {
  auto* form = new QFormLayout(this);
  form->setContentsMargins(16, 16, 16, 16);
  form->setVerticalSpacing(12);
  // The name, model, MAC and port count are copied into the controls here, so the sheet must fill
  // them before the controls are created. Only the name stays editable.
  m_editName = new QLineEdit(m_strName, this);
  m_editName->setObjectName("edit1001");
  auto* model = new QLabel(m_strModel, this);
  model->setObjectName("static1002");
  auto* mac = new QLabel(m_strMac, this);
  mac->setObjectName("static1003");
  auto* ports = new QLabel(QString::number(m_nPorts), this);
  ports->setObjectName("static1004");
  form->addRow("Name:", m_editName);
  form->addRow("Model:", model);
  form->addRow("MAC Address:", mac);
  form->addRow("Serial Port:", ports);
}

void CSettingInfoPage::OnOK() {
  // A page whose controls were never created leaves m_strName alone and does not call the
  // callback.
  if (!m_editName) return;
  m_strName = m_editName->text();
  if (m_onNameSaved) m_onNameSaved(m_strMac, m_strName);
}

// ---- CSettingNetworkPage ------------------------------------------------------------------------

CSettingNetworkPage::CSettingNetworkPage(UINT templateId, bool hasDns, bool batch)
    : CZuPropertyPage(templateId, "Network Setting", kSettingPageSize), m_bHasDns(hasDns), m_bBatch(batch) {}

CSettingSheet* CSettingNetworkPage::Sheet() const { return qobject_cast<CSettingSheet*>(GetParentSheet()); }

void CSettingNetworkPage::CreateControls() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 16, 16, 16);
  auto* group = new QGroupBox("IP Setting", this);
  auto* form = new QFormLayout(group);
  form->setVerticalSpacing(10);
  m_checkAutoIp = new QCheckBox("Auto get IP address", group);
  m_checkAutoIp->setObjectName("check1005");
  form->addRow(m_checkAutoIp);
  m_ipAddr = NewAddressCtrl(group, "ip1017");
  // Batch pages label the first address of a range and add the computed last one. On single pages
  // m_ipLast stays null.
  form->addRow(m_bBatch ? "First Velto IP:" : "Velto IP:", m_ipAddr);
  if (m_bBatch) {
    m_ipLast = NewAddressCtrl(group, "ip1008");
    form->addRow("Last Velto IP:", m_ipLast);
  }
  m_ipMask = NewAddressCtrl(group, "ip1009");
  form->addRow("Subnet Mask:", m_ipMask);
  m_ipGateway = NewAddressCtrl(group, "ip1010");
  form->addRow("Gateway:", m_ipGateway);
  if (m_bHasDns) {
    // Without DNS, m_ipDns stays null, which LoadData, SaveData and ValidateControls each check.
    m_ipDns = NewAddressCtrl(group, "ip1006");
    form->addRow("DNS Server:", m_ipDns);
  }
  outer->addWidget(group);
  outer->addStretch();

  // Enabled states are set first. On batch pages that can zero the addresses, and
  // ComputeLastAddress then returns early because the box is checked.
  connect(m_checkAutoIp, &QCheckBox::clicked, this, [this] {
    UpdateCtrlState();
    if (m_bBatch) ComputeLastAddress();
  });
  // Each edit of the first address's four fields recomputes the last address, which waits until
  // all four are filled.
  if (m_bBatch)
    for (int i = 0; i < 4; ++i)
      connect(m_ipAddr->Field(i), &QLineEdit::textChanged, this, [this] { ComputeLastAddress(); });
}

void CSettingNetworkPage::LoadData() {
  CSettingSheet* sheet = Sheet();
  // Does nothing before the controls exist or when the sheet has no net record.
  if (!sheet || !sheet->GetNetSetting() || !HasWindow()) return;
  const VeltoNetSetting& net = *sheet->GetNetSetting();
  // UseStaticIp 0 is automatic addressing, shown as the box checked.
  m_checkAutoIp->setChecked(net.UseStaticIp == 0);
  ShowAddress(m_ipAddr, net.Addr);
  ShowAddress(m_ipMask, net.NetMask);
  ShowAddress(m_ipGateway, net.Gateway);
  if (m_ipDns) ShowAddress(m_ipDns, net.DnsServer);
  // On batch pages in auto mode, UpdateCtrlState then overwrites the computed fields with zeros.
  if (m_bBatch) ComputeLastAddress();
  UpdateCtrlState();
}

void CSettingNetworkPage::SaveData() {
  CSettingSheet* sheet = Sheet();
  if (!sheet || !sheet->GetNetSetting() || !HasWindow()) return;
  VeltoNetSetting& net = *sheet->GetNetSetting();
  // Checked stores 0 and unchecked stores 1. The addresses are stored even while disabled, so in
  // batch auto mode the zeroed text is saved.
  net.UseStaticIp = m_checkAutoIp->isChecked() ? 0 : 1;
  StoreAddress(m_ipAddr, net.Addr);
  StoreAddress(m_ipMask, net.NetMask);
  StoreAddress(m_ipGateway, net.Gateway);
  if (m_ipDns) StoreAddress(m_ipDns, net.DnsServer);
}

bool CSettingNetworkPage::ValidateControls() {
  if (!HasWindow()) return true;
  const bool staticIp = !m_checkAutoIp->isChecked();
  // The first failing check stops validation. Address and mask are checked only for a static IP,
  // while gateway and DNS are checked in both modes.
  if (staticIp && !m_ipAddr->CheckComplete(m_bBatch ? "First Velto IP" : "Velto IP", false)) return false;
  if (staticIp && !m_ipMask->CheckComplete("Subnet Mask", false)) return false;
  if (!m_ipGateway->CheckComplete("Gateway", true)) return false;
  return !m_ipDns || m_ipDns->CheckComplete("DNS Server", true);
}

void CSettingNetworkPage::UpdateCtrlState() {
  if (!HasWindow()) return;
  const bool autoIp = m_checkAutoIp->isChecked();
  m_ipAddr->setEnabled(!autoIp);
  m_ipMask->setEnabled(!autoIp);
  if (m_bBatch) {
    // The last address is never typed, only computed, so it stays disabled.
    m_ipLast->setEnabled(false);
    if (autoIp) {
      m_ipAddr->SetAddress(0, 0, 0, 0);
      m_ipLast->SetAddress(0, 0, 0, 0);
      m_ipMask->SetAddress(0, 0, 0, 0);
    }
  }
}

DWORD CSettingNetworkPage::LastBatchAddress(DWORD first, int count) {
  if (count < 1) return 0;
  uint64_t a = first;
  int counted = 0;
  for (; a <= 0xFFFFFFFFull; ++a) {
    const unsigned last = static_cast<unsigned>(a & 0xFF);
    if (last == 0 || last == 255) continue;
    if (++counted == count) return static_cast<DWORD>(a);
  }
  return 0;
}

void CSettingNetworkPage::ComputeLastAddress() {
  auto* batch = qobject_cast<CBatchSettingSheet*>(GetParentSheet());
  if (!batch || !HasWindow() || m_checkAutoIp->isChecked()) return;
  BYTE f[4];
  // GetAddress returns how many fields hold a value, and only a full address is used.
  if (m_ipAddr->GetAddress(f[0], f[1], f[2], f[3]) != 4) return;
  const DWORD last = LastBatchAddress(m_ipAddr->GetValue(), batch->GetDeviceCount());
  // 0 means the count runs past the address space, and the shown last address then stays as it
  // was.
  if (last == 0) return;
  // Bits 31..24 go to the first field and bits 7..0, the byte LastBatchAddress tests, go to the
  // last.
  m_ipLast->SetAddress(static_cast<BYTE>(last >> 24), static_cast<BYTE>(last >> 16), static_cast<BYTE>(last >> 8),
                       static_cast<BYTE>(last));
}

// ---- CSettingComPage ----------------------------------------------------------------------------

CSettingComPage::CSettingComPage(UINT templateId, bool hasDomain, bool hasFlowCtrl)
    : CZuPropertyPage(templateId, SettingString(setting_ids::IDS_COM_PAGE_TITLE), kSettingPageSize),
      m_bHasDomain(hasDomain),
      m_bHasFlowCtrl(hasFlowCtrl) {}

void CSettingComPage::SetChannel(int index) {
  m_nPort = index;
  // Index 0 replaces "%u" with 1, so tabs are numbered from 1.
  m_strTitle = SettingString(setting_ids::IDS_COM_PAGE_TITLE).replace("%u", QString::number(index + 1));
}

CSettingSheet* CSettingComPage::Sheet() const { return qobject_cast<CSettingSheet*>(GetParentSheet()); }

void CSettingComPage::CreateControls() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 12, 16, 12);
  auto* group = new QGroupBox("Network", this);
  auto* grid = new QGridLayout(group);
  grid->setVerticalSpacing(8);
  int row = 0;
  m_comboWorkMode = new QComboBox(group);
  m_comboWorkMode->setObjectName("combo1021");
  // The item index is the stored WorkMode, and UpdateCtrlState treats index 1 as a TCP server.
  m_comboWorkMode->addItems({"TCP Client", "TCP Server", "UDP"});
  grid->addWidget(new QLabel("Work mode:", group), row, 0);
  grid->addWidget(m_comboWorkMode, row++, 1);
  m_editLocalPort = NewDigitsEdit(group, "edit1022");
  grid->addWidget(new QLabel("Velto port:", group), row, 0);
  grid->addWidget(m_editLocalPort, row++, 1, Qt::AlignLeft);
  m_ipServer = NewAddressCtrl(group, "ip1010");
  m_buttonHostIp = new QPushButton("Get Host IP", group);
  m_buttonHostIp->setObjectName("button1014");
  auto* serverRow = new QHBoxLayout;
  serverRow->addWidget(m_ipServer);
  serverRow->addWidget(m_buttonHostIp);
  serverRow->addStretch();
  grid->addWidget(new QLabel("Server IP:", group), row, 0);
  grid->addLayout(serverRow, row++, 1);
  m_editServerPort = NewDigitsEdit(group, "edit1032");
  grid->addWidget(new QLabel("Server port:", group), row, 0);
  grid->addWidget(m_editServerPort, row++, 1, Qt::AlignLeft);
  if (m_bHasDomain) {
    m_checkUseDomain = new QCheckBox("Use server domain name", group);
    m_checkUseDomain->setObjectName("check1020");
    grid->addWidget(m_checkUseDomain, row++, 0, 1, 2);
    m_editDomain = new QLineEdit(group);
    m_editDomain->setObjectName("edit1013");
    // The same 63-character limit SaveData applies when it stores PeerDn.
    m_editDomain->setMaxLength(63);
    grid->addWidget(new QLabel("Server domain:", group), row, 0);
    grid->addWidget(m_editDomain, row++, 1);
    connect(m_checkUseDomain, &QCheckBox::clicked, this, [this] { UpdateCtrlState(); });
  }
  grid->setColumnStretch(1, 1);
  outer->addWidget(group);

  auto* serial = new QGroupBox("Serial", this);
  auto* serialRow = new QHBoxLayout(serial);
  if (m_bHasFlowCtrl) {
    m_comboFlowCtrl = new QComboBox(serial);
    m_comboFlowCtrl->setObjectName("combo1018");
    // The item index is the stored FlowCtrl value, from 0 to 2.
    m_comboFlowCtrl->addItems({"None", "Hardware(RTS/CTS)", "Software(XON/XOFF)"});
    serialRow->addWidget(new QLabel("Flow control:", serial));
    serialRow->addWidget(m_comboFlowCtrl);
  }
  serialRow->addStretch();
  m_buttonAdvanced = new QPushButton("Advanced", serial);
  m_buttonAdvanced->setObjectName("button1007");
  serialRow->addWidget(m_buttonAdvanced);
  outer->addWidget(serial);
  outer->addStretch();

  // activated fires only on user choices, not on LoadData's setCurrentIndex, so LoadData calls
  // UpdateCtrlState itself.
  connect(m_comboWorkMode, QOverload<int>::of(&QComboBox::activated), this, [this] { UpdateCtrlState(); });
  connect(m_buttonAdvanced, &QPushButton::clicked, this, [this] { OnAdvanced(); });
  connect(m_buttonHostIp, &QPushButton::clicked, this, [this] { OnGetHostIp(); });
}

void CSettingComPage::LoadData() {
  CSettingSheet* sheet = Sheet();
  // Stops when controls or records are missing or m_nPort lies outside the sheet's channel count.
  if (!sheet || !HasWindow() || !sheet->GetSocketSetting() || !sheet->GetComSetting() || m_nPort < 0 ||
      m_nPort >= sheet->PortCount())
    return;
  const VeltoSocketSetting& s = sheet->GetSocketSetting()[m_nPort];
  const VeltoComSetting& c = sheet->GetComSetting()[m_nPort];
  // NoUdp models lose the UDP item, and the count check removes it only once across repeated
  // loads.
  if (sheet->GetModelInfo().NoUdp && m_comboWorkMode->count() == 3) m_comboWorkMode->removeItem(2);
  // A WorkMode with no item, such as 2 after UDP was removed, shows no selection.
  m_comboWorkMode->setCurrentIndex(s.WorkMode >= 0 && s.WorkMode < m_comboWorkMode->count() ? s.WorkMode : -1);
  // Shown as unsigned, so a stored -1 appears as 4294967295.
  m_editLocalPort->setText(QString::number(static_cast<uint32_t>(s.LocalPort)));
  if (m_checkUseDomain) m_checkUseDomain->setChecked(s.UsePeerDn != 0);
  ShowAddress(m_ipServer, s.PeerAddr);
  if (m_editDomain) m_editDomain->setText(QString::fromLatin1(velto::FieldText(s.PeerDn).c_str()));
  m_editServerPort->setText(QString::number(static_cast<uint32_t>(s.PeerPort)));
  // FlowCtrl values outside 0..2 show no selection.
  if (m_comboFlowCtrl) m_comboFlowCtrl->setCurrentIndex(c.FlowCtrl >= 0 && c.FlowCtrl <= 2 ? c.FlowCtrl : -1);
  UpdateCtrlState();
}

bool CSettingComPage::ValidateControls() {
  if (!HasWindow()) return true;
  uint32_t v = 0;
  if (!ExchangeUnsigned(m_editLocalPort, v) || !DDV_PortNumber(m_editLocalPort, v, "Velto port")) return false;
  // The server port must be a number even while disabled, because SaveData parses it in every
  // mode.
  if (!ExchangeUnsigned(m_editServerPort, v)) return false;
  // A field that is off (a TCP server dials nowhere) keeps what the device holds.
  if (m_editServerPort->isEnabled() && !DDV_PortNumber(m_editServerPort, v, "Server port")) return false;
  // The server address must be whole only while enabled, that is for a client or UDP without a
  // domain name.
  return !m_ipServer->isEnabled() || m_ipServer->CheckComplete("Server IP", false);
}

void CSettingComPage::SaveData() {
  CSettingSheet* sheet = Sheet();
  if (!sheet || !HasWindow() || !sheet->GetSocketSetting() || !sheet->GetComSetting() || m_nPort < 0 ||
      m_nPort >= sheet->PortCount())
    return;
  uint32_t localPort = 0, peerPort = 0;
  // Both ports are parsed before any record changes, so a bad number leaves the records as they
  // were after ExchangeUnsigned's message.
  if (!ExchangeUnsigned(m_editLocalPort, localPort) || !ExchangeUnsigned(m_editServerPort, peerPort)) return;
  VeltoSocketSetting& s = sheet->GetSocketSetting()[m_nPort];
  VeltoComSetting& c = sheet->GetComSetting()[m_nPort];
  // When nothing is selected, WorkMode 2 is stored.
  s.WorkMode = m_comboWorkMode->currentIndex() >= 0 ? m_comboWorkMode->currentIndex() : 2;
  s.LocalPort = static_cast<int32_t>(localPort);
  if (m_checkUseDomain) {
    s.UsePeerDn = m_checkUseDomain->isChecked() ? 1 : 0;
    // At most 63 characters: the field keeps its terminating zero.
    velto::SetFieldText(s.PeerDn, m_editDomain->text().left(63).toLatin1().toStdString());
  }
  // The server address and port are stored even while their controls are disabled.
  StoreAddress(m_ipServer, s.PeerAddr);
  s.PeerPort = static_cast<int32_t>(peerPort);
  s.UseSocket = 0;
  // Pages without the flow-control combo store 0.
  c.FlowCtrl = m_comboFlowCtrl ? m_comboFlowCtrl->currentIndex() : 0;
}

void CSettingComPage::UpdateCtrlState() {
  if (!HasWindow()) return;
  const bool server = m_comboWorkMode->currentIndex() == 1;
  const bool useDomain = m_checkUseDomain && m_checkUseDomain->isChecked();
  // A TCP server disables the server address, Get Host IP, server port and the domain box. A
  // client with the domain box checked disables the address and Get Host IP and enables the domain
  // edit.
  m_ipServer->setEnabled(!server && !useDomain);
  m_buttonHostIp->setEnabled(!server && !useDomain);
  m_editServerPort->setEnabled(!server);
  if (m_checkUseDomain) {
    m_checkUseDomain->setEnabled(!server);
    m_editDomain->setEnabled(!server && useDomain);
  }
  // Flow control and Advanced are enabled in every mode.
  if (m_comboFlowCtrl) m_comboFlowCtrl->setEnabled(true);
  m_buttonAdvanced->setEnabled(true);
}

void CSettingComPage::OnAdvanced() {
  CSettingSheet* sheet = Sheet();
  // Pack-byte models get the B dialog, and other models or a page without a sheet get the A
  // dialog. Both run modally with this page as parent.
  if (sheet && sheet->GetModelInfo().HasPackBytes) {
    CSettingComAdvancedBDlg dlg(this);
    velto::ui::DoModal(dlg);
  } else {
    CSettingComAdvancedADlg dlg(this);
    velto::ui::DoModal(dlg);
  }
}

void CSettingComPage::OnGetHostIp() {
  // The adapters other than the loopback one, as the interface count minus one.
  int n = 0;
  while (m_adapters.GetAt(n)) ++n;
  // The count is the number of entries before GetAt first returns null, and with none nothing
  // changes.
  if (n == 0) return;
  if (n == 1) {
    if (const AdapterInfo* a = m_adapters.GetAt(0)) m_ipServer->SetAddress(a->firstAddress);
    return;
  }
  QMenu menu(this);
  // At most 10 entries, the same as the 10 ids OnHostIpCommand accepts.
  for (int k = 0; k < n && k < 10; ++k) {
    const AdapterInfo* a = m_adapters.GetAt(k);
    if (!a || a->firstAddress.isEmpty() || a->firstAddress == "0.0.0.0") continue;
    QAction* action = menu.addAction(a->firstAddress);
    // The id carries the adapter's index k rather than the menu position, so skipped entries do
    // not shift the chosen address.
    action->setData(setting_ids::ID_HOST_IP_FIRST + k);
  }
  const QList<QAction*> items = menu.actions();
  if (items.isEmpty()) return;
  // If filtering leaves one entry, it is applied without showing the menu.
  if (items.size() == 1) {
    m_ipServer->SetAddress(items.front()->text());
    return;
  }
  // The menu opens below the button's bottom-left corner. exec returns null when the menu is
  // dismissed, which changes nothing.
  if (QAction* chosen = menu.exec(m_buttonHostIp->mapToGlobal(m_buttonHostIp->rect().bottomLeft())))
    OnHostIpCommand(chosen->data().toUInt());
}

void CSettingComPage::OnHostIpCommand(UINT id) {
  // Ids outside the 10-id range, or a page without controls, are ignored.
  if (id < setting_ids::ID_HOST_IP_FIRST || id >= setting_ids::ID_HOST_IP_FIRST + 10 || !HasWindow()) return;
  if (const AdapterInfo* a = m_adapters.GetAt(static_cast<int>(id - setting_ids::ID_HOST_IP_FIRST)))
    m_ipServer->SetAddress(a->firstAddress);
}

// The meta-object code lives with the class, so a program that links another dialog of this
// folder does not pull these sheets in.
#include "moc_SettingPages.cpp"
