/*
 * Shows, read-only, what one device reports: an information page, a network page and one
 * serial-channel page per port of the model. The sheet allocates zero-filled status records sized
 * by the model's port count and starts a one-second timer once its window is set up. On each tick
 * it asks the device through GetVeltoStatus for every page that has its window, and has that page
 * reload from the records when the device answered. The pages pull their values from the sheet
 * through GetParentSheet, so they show whatever the last answered question left. The timer is
 * stopped both in done and in the destructor.
 */
#include "SettingStatusSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "Setting.h"
#include "SettingStrings.h"
#include "ZuIPAddressCtrl.h"

namespace {

// All three page classes pass this same size to CZuPropertyPage.
constexpr QSize kStatusPageSize{560, 360};
// This is the limit for each question. Because a tick asks once per shown page, a tick can wait
// several times this long.
constexpr int kStatusTimeoutMs = 100;

// The template accepts only fixed-size char arrays, so velto::FieldText gets the record field with
// its size. fromLatin1 then reads the result up to its terminator.
template <std::size_t N>
QString Text(const char (&field)[N]) {
  return QString::fromLatin1(velto::FieldText(field).c_str());
}

QComboBox* Combo(QWidget* parent, const char* name, const QStringList& items, bool editable) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(name);
  combo->setEditable(editable);
  combo->addItems(items);
  // The combo starts with no selection and disabled, because a status combo only displays what
  // LoadData selects.
  combo->setCurrentIndex(-1);
  combo->setEnabled(false);
  // Editable combos show free numbers or the work mode as text, and get the narrower width.
  combo->setMinimumWidth(editable ? 110 : 150);
  return combo;
}

QLineEdit* ReadOnlyEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setEnabled(false);
  edit->setFixedWidth(90);
  return edit;
}

// Out-of-range values clear the selection instead of picking a wrong item. With three items, 3 or
// -1 gives -1 and 2 selects the third.
void Select(QComboBox* combo, int value) { combo->setCurrentIndex(value >= 0 && value < combo->count() ? value : -1); }

}  // namespace

// ---- pages --------------------------------------------------------------------------------------

CSettingStatusInfoPage::CSettingStatusInfoPage() : CZuPropertyPage(139, "Information", kStatusPageSize) {}

// The texts are copied from the fields only when the controls are built, and this page has no
// LoadData. The fields must therefore be set before the page is first shown, and later changes
// never appear.
void CSettingStatusInfoPage::CreateControls() {
  auto* form = new QFormLayout(this);
  form->setContentsMargins(16, 16, 16, 16);
  form->setVerticalSpacing(12);
  auto* name = new QLineEdit(m_strName, this);
  name->setObjectName("edit1001");
  name->setReadOnly(true);
  auto* model = new QLabel(m_strModelName, this);
  model->setObjectName("static1002");
  auto* mac = new QLabel(m_strMac, this);
  mac->setObjectName("static1003");
  // %u matches the unsigned m_nPorts.
  auto* ports = new QLabel(QString::asprintf("%u", m_nPorts), this);
  ports->setObjectName("static1004");
  form->addRow("Name:", name);
  form->addRow("Model:", model);
  form->addRow("MAC Address:", mac);
  form->addRow("Serial Port:", ports);
}

CSettingNetworkStatusPage::CSettingNetworkStatusPage() : CZuPropertyPage(138, "Network Status", kStatusPageSize) {}

void CSettingNetworkStatusPage::CreateControls() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 16, 16, 16);
  auto* form = new QFormLayout;
  form->setVerticalSpacing(12);
  // Every address control is disabled, because this page only displays values.
  auto make = [this](const char* name) {
    auto* ctrl = new CZuIPAddressCtrl(this);
    ctrl->setObjectName(name);
    ctrl->setEnabled(false);
    return ctrl;
  };
  m_ipAddr = make("ip1017");
  m_ipMask = make("ip1009");
  m_ipGateway = make("ip1010");
  m_ipDns = make("ip1006");
  m_labelDns = new QLabel("DNS Server:", this);
  m_labelDns->setObjectName("static1027");
  form->addRow("Velto IP:", m_ipAddr);
  form->addRow("Mask:", m_ipMask);
  form->addRow("Gateway:", m_ipGateway);
  form->addRow(m_labelDns, m_ipDns);
  // The DNS row stays hidden until LoadData sees a model with DNS, so models without DNS never
  // show it.
  m_ipDns->hide();
  m_labelDns->hide();
  outer->addLayout(form);
  outer->addStretch();
}

void CSettingNetworkStatusPage::LoadData() {
  auto* sheet = qobject_cast<CSettingStatusSheet*>(GetParentSheet());
  // Nothing is loaded before the records exist or the controls are built. qobject_cast also gives
  // null for a page placed in another kind of sheet.
  if (!sheet || !sheet->GetNetStatus() || !HasWindow()) return;
  const VeltoNetStatus& net = *sheet->GetNetStatus();
  m_ipAddr->SetAddress(Text(net.Addr));
  m_ipMask->SetAddress(Text(net.NetMask));
  m_ipGateway->SetAddress(Text(net.Gateway));
  if (sheet->GetModelInfo().HasDns) {
    m_ipDns->show();
    m_labelDns->show();
    m_ipDns->SetAddress(Text(net.DnsServer));
  }
}

CSettingComStatusPage::CSettingComStatusPage(int channelIndex) : CZuPropertyPage(134, "COM Status", kStatusPageSize) {
  m_nPort = channelIndex;
  // channelIndex is 0-based and the title is 1-based: index 0 replaces %d with 1.
  m_strTitle = SettingString(setting_ids::IDS_COM_STATUS_TITLE).replace("%d", QString::number(channelIndex + 1));
}

void CSettingComStatusPage::CreateControls() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 10, 12, 10);

  auto* network = new QGroupBox("Network", this);
  auto* ng = new QGridLayout(network);
  // Item positions are the numbers LoadData selects from the record, so reordering a list would
  // misreport the device's value.
  m_comboWorkMode = Combo(network, "combo1021", {"TCP Client", "TCP Server", "UDP or Auto"}, true);
  m_editLocalPort = ReadOnlyEdit(network, "edit1022");
  m_comboConnect = Combo(network, "combo1026", {"not connect", "connected"}, false);
  m_ipPeer = new CZuIPAddressCtrl(network);
  m_ipPeer->setObjectName("ip1014");
  m_ipPeer->setEnabled(false);
  m_editPeerPort = ReadOnlyEdit(network, "edit1019");
  m_checkUseVcom = new QCheckBox("Use virtual COM or Ombrelis.Ocx(dll)", network);
  m_checkUseVcom->setObjectName("check1023");
  m_checkUseVcom->setEnabled(false);
  ng->addWidget(new QLabel("Work style:", network), 0, 0);
  ng->addWidget(m_comboWorkMode, 0, 1);
  ng->addWidget(new QLabel("Velto port:", network), 0, 2);
  ng->addWidget(m_editLocalPort, 0, 3);
  ng->addWidget(new QLabel("Connect status:", network), 1, 0);
  ng->addWidget(m_comboConnect, 1, 1);
  ng->addWidget(new QLabel("Peer port:", network), 1, 2);
  ng->addWidget(m_editPeerPort, 1, 3);
  ng->addWidget(new QLabel("Peer IP:", network), 2, 0);
  ng->addWidget(m_ipPeer, 2, 1, 1, 3);
  ng->addWidget(m_checkUseVcom, 3, 0, 1, 4);
  ng->setColumnStretch(1, 1);
  ng->setColumnStretch(3, 1);
  ng->setHorizontalSpacing(12);
  outer->addWidget(network);

  auto* serial = new QGroupBox("Serial", this);
  auto* sg = new QGridLayout(serial);
  // The baud rate, data bit and stop bit combos have no items; LoadData writes their numbers as
  // edit text.
  m_comboBaud = Combo(serial, "combo1012", {}, true);
  m_comboDatabit = Combo(serial, "combo1015", {}, true);
  m_comboParity = Combo(serial, "combo1016", {"None", "Odd", "Even", "Mark", "Space"}, false);
  m_comboStopbit = Combo(serial, "combo1017", {}, true);
  // The last two items are not device values. LoadData picks index 3 for a model without flow
  // control and 4 for an out-of-range FlowCtrl.
  m_comboFlowCtrl =
      Combo(serial, "combo1018",
            {"None", "Hardware(RTS/CTS)", "Software(XON/XOFF)", "Flow Control Not Support", "Error"}, false);
  // Likewise, LoadData picks index 5 for a model without flow control and 6 for a status outside 0
  // to 4.
  m_comboFlowStatus =
      Combo(serial, "combo1013",
            {"None", "Receive Enabled, Send Enabled", "Receive Disabled, Send Enabled",
             "Receive Enabled, Send Disabled", " Receive Disabled, Send Disabled", "Not Support", "Error"},
            true);
  m_editInterval = ReadOnlyEdit(serial, "edit1025");
  m_editFrame = ReadOnlyEdit(serial, "edit1024");
  sg->addWidget(new QLabel("Baudrate:", serial), 0, 0);
  sg->addWidget(m_comboBaud, 0, 1);
  sg->addWidget(new QLabel("Databit:", serial), 0, 2);
  sg->addWidget(m_comboDatabit, 0, 3);
  sg->addWidget(new QLabel("Parity:", serial), 1, 0);
  sg->addWidget(m_comboParity, 1, 1);
  sg->addWidget(new QLabel("Stopbit:", serial), 1, 2);
  sg->addWidget(m_comboStopbit, 1, 3);
  sg->addWidget(new QLabel("Flow control:", serial), 2, 0);
  sg->addWidget(m_comboFlowCtrl, 2, 1, 1, 3);
  sg->addWidget(new QLabel("Flow control status:", serial), 3, 0);
  sg->addWidget(m_comboFlowStatus, 3, 1, 1, 3);
  sg->setColumnStretch(1, 1);
  sg->setColumnStretch(3, 1);
  sg->setHorizontalSpacing(12);
  auto* interval = new QHBoxLayout;
  interval->addWidget(m_editInterval);
  interval->addWidget(new QLabel("ms", serial));
  auto* frame = new QHBoxLayout;
  frame->addWidget(m_editFrame);
  frame->addWidget(new QLabel("bytes", serial));
  sg->addWidget(new QLabel("Interval timeout:", serial), 4, 0);
  sg->addLayout(interval, 4, 1);
  sg->addWidget(new QLabel("Max frame size:", serial), 4, 2);
  sg->addLayout(frame, 4, 3);
  outer->addWidget(serial);
  outer->addStretch();
}

// Maps the numbers in the object names to the controls. Before CreateControls every member is
// still null, so the result is null too.
QWidget* CSettingComStatusPage::Control(int id) const {
  switch (id) {
    case 1021: return m_comboWorkMode;
    case 1022: return m_editLocalPort;
    case 1026: return m_comboConnect;
    case 1014: return m_ipPeer;
    case 1019: return m_editPeerPort;
    case 1023: return m_checkUseVcom;
    case 1012: return m_comboBaud;
    case 1015: return m_comboDatabit;
    case 1016: return m_comboParity;
    case 1017: return m_comboStopbit;
    case 1018: return m_comboFlowCtrl;
    case 1013: return m_comboFlowStatus;
    case 1025: return m_editInterval;
    case 1024: return m_editFrame;
    default: return nullptr;
  }
}

void CSettingComStatusPage::LoadData() {
  auto* sheet = qobject_cast<CSettingStatusSheet*>(GetParentSheet());
  // m_nPort is checked against the model's port count, which is also the size the status arrays
  // were allocated with, so the index never reads past them.
  if (!sheet || !HasWindow() || !sheet->GetSocketStatus() || m_nPort < 0 || m_nPort >= sheet->GetModelInfo().PortCount)
    return;
  const VeltoSocketStatus& s = sheet->GetSocketStatus()[m_nPort];
  const VeltoComStatus& c = sheet->GetComStatus()[m_nPort];
  Select(m_comboWorkMode, s.WorkMode);
  m_editLocalPort->setText(QString::asprintf("%u", s.LocalPort));
  Select(m_comboConnect, s.ConnectStatus);
  // With no connection the peer fields are cleared instead of showing whatever address and port
  // the record holds.
  if (s.ConnectStatus != 0) {
    m_ipPeer->SetAddress(Text(s.PeerAddr));
    m_editPeerPort->setText(QString::asprintf("%u", s.PeerPort));
  } else {
    m_ipPeer->ClearAddress();
    m_editPeerPort->setText("0");
  }
  // The box is ticked when UseSocket is 0, the inverse of the field.
  m_checkUseVcom->setChecked(s.UseSocket == 0);
  m_comboBaud->setEditText(QString::asprintf("%u", c.Baudrate));
  m_comboDatabit->setEditText(QString::asprintf("%u", c.Databit));
  Select(m_comboParity, c.Parity);
  m_comboStopbit->setEditText(QString::asprintf("%u", c.Stopbit));
  if (sheet->GetModelInfo().HasFlowCtrl) {
    // Example: FlowCtrl 1 selects the second item, while 7 or -1 selects index 4.
    m_comboFlowCtrl->setCurrentIndex(c.FlowCtrl >= 0 && c.FlowCtrl <= 2 ? c.FlowCtrl : 4);
    m_comboFlowStatus->setCurrentIndex(c.FlowCtrlStatus >= 0 && c.FlowCtrlStatus <= 4 ? c.FlowCtrlStatus : 6);
  } else {
    m_comboFlowCtrl->setCurrentIndex(3);
    m_comboFlowStatus->setCurrentIndex(5);
  }
  m_editInterval->setText(QString::asprintf("%u", c.IntervalTimeout));
  m_editFrame->setText(QString::asprintf("%u", c.MaxFrameLength));
}

// ---- the sheet ----------------------------------------------------------------------------------

CSettingStatusSheet::CSettingStatusSheet(const QString& mac, uint16_t modelId, UINT captionId, QWidget* parent,
                                         int selectPage, const QString& name)
    : CZuPropertySheet(captionId, parent, selectPage), m_strMac(mac), m_timers(this, [this](UINT id) { OnTimer(id); }) {
  m_infoPage = new CSettingStatusInfoPage;
  m_infoPage->m_strName = name;
  // An unknown model leaves the record zero: no serial page, no DNS, no flow control.
  ::GetVeltoModelInfo(modelId, &m_modelInfo);
  // This must follow the model lookup, because the port count sizes the records and sets the
  // number of channel pages.
  CreatePages();
}

// This stops the timer even when the sheet is destroyed without done being called.
CSettingStatusSheet::~CSettingStatusSheet() { m_timers.KillTimer(m_nTimerId); }

CSettingComStatusPage* CSettingStatusSheet::ComPage(int index) const {
  return index >= 0 && index < static_cast<int>(m_pComPages.size()) ? m_pComPages[static_cast<size_t>(index)] : nullptr;
}

void CSettingStatusSheet::CreatePages() {
  const int count = std::max(0, m_modelInfo.PortCount);
  m_pNetStatus = std::make_unique<VeltoNetStatus>();
  m_pSocketStatus = std::make_unique<VeltoSocketStatus[]>(static_cast<size_t>(count));
  m_pComStatus = std::make_unique<VeltoComStatus[]>(static_cast<size_t>(count));
  // The information page's texts are set before the page is added, because it reads them only when
  // building its controls.
  m_infoPage->m_strMac = m_strMac;
  m_infoPage->m_strModelName = Text(m_modelInfo.ModelName);
  m_infoPage->m_nPorts = static_cast<unsigned>(count);
  AddPage(m_infoPage);
  m_pNetworkPage = new CSettingNetworkStatusPage;
  AddPage(m_pNetworkPage);
  for (int i = 0; i < count; ++i) {
    auto* page = new CSettingComStatusPage(i);
    m_pComPages.push_back(page);
    AddPage(page);
  }
}

void CSettingStatusSheet::OnInitDialog() {
  // The base set-up runs first, and then the label is placed in the area FreeButtonRowArea
  // reports.
  CZuPropertySheet::OnInitDialog();
  m_labelNoAnswer = new QLabel("No answer from the device.", this);
  m_labelNoAnswer->setObjectName("noAnswer");
  m_labelNoAnswer->setGeometry(FreeButtonRowArea());
  m_labelNoAnswer->hide();
  // The return value becomes the id OnTimer compares against. Pages show their empty controls
  // until the first tick, one second later.
  m_nTimerId = m_timers.SetTimer(m_nTimerId, 1000);
}

void CSettingStatusSheet::done(int result) {
  // The timer is stopped before the base closes the dialog, so no tick reloads the pages of a
  // closing sheet.
  m_timers.KillTimer(m_nTimerId);
  CZuPropertySheet::done(result);
}

void CSettingStatusSheet::OnTimer(UINT id) {
  // Ticks carrying any other timer id are ignored.
  if (id != m_nTimerId) return;
  const QByteArray mac = m_strMac.toLatin1();
  for (int i = 0; i < GetPageCount(); ++i) {
    CZuPropertyPage* page = GetPage(i);
    // A page never shown has no controls, so the device is not asked for it.
    if (!page->HasWindow()) continue;
    // count is reset before each question because the call takes its address. The value it comes
    // back with is not used.
    int count = m_modelInfo.PortCount;
    const bool answered = ::GetVeltoStatus(mac.constData(), m_pNetStatus.get(), m_pSocketStatus.get(),
                                           m_pComStatus.get(), &count, kStatusTimeoutMs) != 0;
    // When the device does not answer, the page keeps the values it last showed.
    if (answered) page->LoadData();
    if (m_labelNoAnswer) {
      // The label is moved on every tick so it follows the button row. Since every pass sets its
      // visibility, it ends up reflecting only the last shown page's question.
      m_labelNoAnswer->setGeometry(FreeButtonRowArea());
      m_labelNoAnswer->setVisible(!answered);
    }
  }
}

// The meta-object code lives with the class, so a program that links another dialog of this
// folder does not pull these sheets in.
#include "moc_SettingStatusSheet.cpp"
