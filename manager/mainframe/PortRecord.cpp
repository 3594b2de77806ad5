/*
 * Holds the cells of one row of the port list and the row that owns them. Each cell type keeps a
 * value plus the caption shown for it, and every setter bumps one process-wide counter, so
 * comparing two readings of ShownChanges tells whether anything shown has changed. CPortRecord
 * creates its thirteen cells in a fixed order that GetItem indexes, points each back at the row,
 * and wraps them in typed getters and setters. The virtual COM cell checks typed text against a
 * shared, lazily filled list of numbers from the driver. When rows are not all mapped to one port,
 * it also stores the choice in the COM Map section of config.ini under the row's MAC+channel key.
 */
#include "PortRecord.h"

#include "BridgeOps.h"
#include "ComMapRules.h"
#include "QuintaroApp.h"
#include "SystemRoot.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <string>

namespace {
// Only changes in the value matter, so wrap-around does no harm. The release/acquire pair means a
// reader that sees a new count also sees the cell writes made before it.
std::atomic<unsigned> g_shownChanges{0};
}  // namespace

void NoteShownChange() { g_shownChanges.fetch_add(1, std::memory_order_release); }
unsigned ShownChanges() { return g_shownChanges.load(std::memory_order_acquire); }

int CReportRecordItem::Compare(const CReportRecordItem& other) const {
  // Captions byte by byte, case-sensitive: COM10 sorts before COM2.
  QByteArray a = GetCaption().toUtf8();
  QByteArray b = other.GetCaption().toUtf8();
  // strcmp's result is cut down to -1, 0 or 1, the form every Compare here returns.
  int r = std::strcmp(a.constData(), b.constData());
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// A checkbox cell shows its value as a tick; any other state cell shows it as the connected or
// disconnected icon.
CStateItem::CStateItem(bool checkbox) { m_bHasCheckbox = checkbox; }

void CStateItem::SetValue(int value) {
  m_nValue = value;
  if (m_bHasCheckbox) {
    // Any nonzero value counts as checked, so 2 and 1 show alike but still sort apart.
    m_bChecked = value != 0;
  } else {
    m_nIcon = value ? ICON_CONNECTED : ICON_DISCONNECTED;
  }
  NoteShownChange();
}

// Two state cells compare by value; against any other cell type this falls back to comparing
// captions.
int CStateItem::Compare(const CReportRecordItem& other) const {
  auto* o = dynamic_cast<const CStateItem*>(&other);
  if (!o) return CReportRecordItem::Compare(other);
  int a = GetValue(), b = o->GetValue();
  if (a == b) return 0;
  return a > b ? 1 : -1;
}

// The caption keeps the text exactly as given, while the address is parsed from it.
void CAddressItem::SetAddress(const QString& text) {
  m_address.SetFromString(text);
  m_strCaption = text;
  NoteShownChange();
}

void CNumberItem::SetValue(int value) {
  m_nValue = value;
  // An unsigned column reads the bits as unsigned, so -1 becomes 4294967295 in both the caption
  // and the sort order. A signed column keeps -1.
  m_dValue = m_bSigned ? static_cast<double>(value) : static_cast<double>(static_cast<unsigned>(value));
  m_strCaption = QString::asprintf("%.0f", m_dValue);
  NoteShownChange();
}

int CNumberItem::Compare(const CReportRecordItem& other) const {
  auto* o = dynamic_cast<const CNumberItem*>(&other);
  if (!o) return CReportRecordItem::Compare(other);
  if (m_dValue == o->m_dValue) return 0;
  return m_dValue > o->m_dValue ? 1 : -1;
}

void CIntTextItem::SetComNumber(int n) {
  m_nValue = n;
  m_strCaption = QString::asprintf("COM%d", n);
  NoteShownChange();
}

// If the name lookup is missing or fails, the previous caption stays while the value still
// changes. For a new row that means an empty caption for model 0.
void CIntTextItem::SetModelId(int model) {
  std::string name;
  if (Links().GetModelName && Links().GetModelName(model, name))
    m_strCaption = QString::fromLatin1(name.c_str(), static_cast<int>(name.size()));
  m_nValue = model;
  NoteShownChange();
}

void CVirtualComItem::SetValue(int n) {
  NoteShownChange();
  m_nValue = n;
  m_strCaption.clear();
  // Zero means no port and always shows as an empty cell.
  if (n == 0) return;
  // A missing driver entry point gives no evidence, so with none of the three present the caption
  // stays empty.
  const DriverOps& s = Driver();
  // A number that a port which is not virtual owns shows as an empty cell; the row keeps it.
  if ((s.IsComNumUsed && s.IsComNumUsed(n) == 0) || (s.IsVirtualCom && s.IsVirtualCom(n) != 0) ||
      (s.IsVirtualComV2 && s.IsVirtualComV2(n) != 0)) {
    m_strCaption = QString::asprintf("COM%u", static_cast<unsigned>(n));
  }
}

// One list is shared by every virtual COM cell. ReadTyped fills it when it is empty, and
// FillChoices rebuilds it.
std::vector<std::pair<QString, int>>& CVirtualComItem::Choices() {
  static std::vector<std::pair<QString, int>> choices;
  return choices;
}

void CVirtualComItem::FillChoices() {
  auto& choices = Choices();
  // The list is cleared first, so a failed driver query leaves it empty rather than stale.
  choices.clear();
  unsigned char states[255] = {};
  const DriverOps& s = Driver();
  if (!s.GetComInfo || !s.GetComInfo(states, 255)) return;
  // Entry n-1 describes COMn; 0xFF marks a number the list leaves out.
  for (int n = 1; n <= 255; ++n) {
    if (states[n - 1] != 0xFF) choices.emplace_back(QString::asprintf("COM%d", n), n);
  }
}

// Returns the chosen number with an empty refusal, or 0 with a sentence explaining the refusal.
// Empty or blank text returns a default Typed, which carries no refusal.
CVirtualComItem::Typed CVirtualComItem::ReadTyped(const QString& text) {
  const QString typed = text.trimmed();
  if (typed.isEmpty()) return {};
  if (Choices().empty()) FillChoices();
  // "com5", "COM5" and "5" all leave "5" here, while "COMX" leaves "X" and is refused.
  const QString digits = typed.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) ? typed.mid(3) : typed;
  const bool number = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), [](QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
  });
  if (!number) {
    // A pasted page must not fill the status bar.
    const QString shown = typed.size() > 24 ? typed.left(24) + QStringLiteral("...") : typed;
    return {0, QStringLiteral("\"%1\" is no COM number: type a number from the cell's list, such as 5 or COM5, or "
                              "leave the cell empty for no port.")
                   .arg(shown)};
  }
  // Leading zeros are dropped but the last digit is kept: "007" gives COM7, and "000" gives COM0,
  // which the range check then refuses.
  qsizetype first = 0;
  while (first + 1 < digits.size() && digits[first] == QLatin1Char('0')) ++first;
  const QString name = QStringLiteral("COM") + digits.mid(first);
  // Compared as the list's own texts: the number is never converted, so no length overflows.
  for (const auto& [choice, n] : Choices())
    if (choice == name) return {n, {}};
  // The length is checked before toInt, so a long run of digits is refused for its length rather
  // than by whatever toInt returns. For example, COM256 is not in the list and fails as above 255.
  if (digits.size() - first > 3 || digits.mid(first).toInt() < 1 || digits.mid(first).toInt() > 255)
    return {
        0,
        QStringLiteral("There is no %1: the numbers go from COM1 to COM255; pick one from the cell's list.").arg(name)};
  // An empty list at this point means the refill above also got no answer from the driver.
  if (Choices().empty())
    return {0, QStringLiteral("The COM numbers in use cannot be read now, so %1 cannot be taken: try again in a "
                              "moment.")
                   .arg(name)};
  return {0, QStringLiteral("%1 belongs to a serial port that is not virtual, so the cell's list does not offer it: "
                            "pick a number from the list.")
                 .arg(name)};
}

// A refusal comes back with the flag set and names the value the row keeps. An accepted change
// comes back empty when nothing changed, otherwise with a message and, when an old port is
// released, a log line.
CVirtualComItem::Committed CVirtualComItem::OnValueChanged(const QString& text) {
  const Typed typed = ReadTyped(text);
  if (!typed.refusal.isEmpty()) {
    const QString kept = m_nValue != 0 ? QStringLiteral("COM%1").arg(m_nValue) : QStringLiteral("no port");
    return {true, typed.refusal + QStringLiteral(" The row keeps %1.").arg(kept)};
  }
  const int before = m_nValue;
  // With no row, or with every row mapped to one port, the number is only shown and nothing is
  // written to COM Map.
  if (!m_pRecord || theApp.m_bMapToOneVcom != 0) {
    SetValue(typed.number);
    if (!m_pRecord) return {};
  } else {
    // The key matches GetPortKey's "MAC+channel" form, except that the channel is printed signed
    // here.
    const std::string key = QString::asprintf("%s+%d", m_pRecord->GetMac().toUtf8().constData(),
                                              static_cast<int>(m_pRecord->GetDeviceCom()))
                                .toStdString();
    // The number is stored only as a row the next start takes, by the rules that start reads with.
    // Another row with the same number is no obstacle: their channels share that port.
    std::map<std::string, int> held = theApp.m_mapComMap;
    // A copy is used, so the rule check sees the map with the new entry while the application's
    // map stays untouched until the entry is accepted.
    held[key] = typed.number;
    if (const std::string why = CComMapRules::HeldRefusal(key, held); !why.empty()) {
      const QString kept = before != 0 ? QStringLiteral("COM%1").arg(before) : QStringLiteral("no port");
      return {true, QStringLiteral(
                        "This row cannot be saved in config.ini (%1), so it cannot take a COM number. The row keeps %2.")
                        .arg(QString::fromStdString(why), kept)};
    }
    // Order: show the number, then write config.ini, then update the in-memory map that later
    // checks copy.
    SetValue(typed.number);
    theApp.GetConfigIni().WriteInt("COM Map", key, typed.number);
    theApp.m_mapComMap[key] = typed.number;
  }
  // Retyping the same number gives no message.
  if (before == typed.number) return {};
  // The bridge changes at the next start only, and a virtual port outlives every row that named
  // it.
  Committed committed;
  committed.text =
      typed.number != 0
          ? QStringLiteral("COM%1 for this row from the next Start Transmitting.").arg(typed.number)
          : QStringLiteral("No virtual COM port for this row from the next Start Transmitting.");
  // With no earlier port there is nothing left behind to report.
  if (before == 0) return committed;
  committed.text += QStringLiteral(" COM%1 itself stays (see the log).").arg(before);
  const QString port = QStringLiteral("COM%1").arg(before);
  // Start Transmitting makes a port a row wants out of one no row has, while no program holds it
  // open: the port stays, but its number may change.
  committed.log =
      QStringLiteral("%1 is no longer the virtual COM port of %2 channel %3 from the next Start Transmitting, but it "
                     "stays a virtual serial port (%4): what a program writes to it reaches no device unless another "
                     "row has %1. While no program has it open, a Start Transmitting may give it the number of a port "
                     "a row wants; \"Remove all virtual serial port\" in Drevlin removes it.")
          .arg(port, m_pRecord->GetMac())
          .arg(m_pRecord->GetDeviceCom())
          .arg(QString::fromStdString(velto::SystemPath("dev/" + port.toStdString())));
  return committed;
}

// Toggles between 0 and 1; any nonzero value becomes 0.
void CMonitorCheckItem::OnClick() { SetValue(m_nValue == 0 ? 1 : 0); }

// The cells are owned by m_items, which GetItem indexes in this order. Connection and
// configurability start at 0 so their icon and tick show from the start, and the channel becomes
// the device COM caption, for example channel 2 gives COM2.
CPortRecord::CPortRecord(const QString& mac, unsigned channel) {
  auto add = [this](auto* item) {
    item->m_pRecord = this;
    m_items.emplace_back(item);
    return item;
  };
  m_pConnect = add(new CStateItem(false));
  m_pConnect->SetValue(0);
  m_pSend = add(new CMarkItem);
  m_pReceive = add(new CMarkItem);
  m_pConfigurable = add(new CStateItem(true));
  m_pConfigurable->SetValue(0);
  m_pMac = add(new CTextValueItem(mac));
  m_pAddress = add(new CAddressItem);
  m_pPort = add(new CNumberItem(false));
  m_pDeviceCom = add(new CIntTextItem);
  m_pDeviceCom->SetComNumber(static_cast<int>(channel));
  m_pVirtualCom = add(new CVirtualComItem);
  m_pLinkId = add(new CNumberItem(true));
  m_pModel = add(new CIntTextItem);
  m_pModel->SetModelId(0);
  m_pName = add(new CTextValueItem);
  m_pMonitor = add(new CMonitorCheckItem);
}

CPortRecord::~CPortRecord() = default;

CReportRecordItem* CPortRecord::GetItem(int index) const {
  // An index out of range gives nullptr instead of failing.
  return index >= 0 && index < GetItemCount() ? m_items[static_cast<size_t>(index)].get() : nullptr;
}

void CPortRecord::SetConnected(unsigned connected) { m_pConnect->SetValue(static_cast<int>(connected)); }
BOOL CPortRecord::IsConnected() const { return m_pConnect->GetValue() != 0; }

// A disconnected row shows the offline lamp whatever the value is; a connected one shows active
// for nonzero and idle for 0.
int CPortRecord::MarkIcon(int value) const {
  if (m_pConnect->GetValue() == 0) return ICON_LAMP_OFFLINE;
  return value ? ICON_LAMP_ACTIVE : ICON_LAMP_IDLE;
}

void CPortRecord::SetSending(int value) { m_pSend->Set(value, MarkIcon(value)); }
void CPortRecord::SetReceiving(int value) { m_pReceive->Set(value, MarkIcon(value)); }
int CPortRecord::IsSending() const { return m_pSend->GetValue(); }
int CPortRecord::IsReceiving() const { return m_pReceive->GetValue(); }
void CPortRecord::SetConfigurable(int value) { m_pConfigurable->SetValue(value); }
BOOL CPortRecord::IsConfigurable() const { return m_pConfigurable->GetValue(); }
QString CPortRecord::GetMac() const { return m_pMac->GetValue(); }
void CPortRecord::SetPeerAddress(const QString& text) { m_pAddress->SetAddress(text); }

QString CPortRecord::GetPeerAddress() const {
  CSocketAddress address = m_pAddress->GetAddress();
  QString text;
  address.GetAddressString(text);
  return text;
}

void CPortRecord::SetPeerPort(int port) { m_pPort->SetValue(port); }
int CPortRecord::GetPeerPort() const { return m_pPort->GetValue(); }
unsigned CPortRecord::GetDeviceCom() const { return static_cast<unsigned>(m_pDeviceCom->GetValue()); }
void CPortRecord::SetVirtualCom(int n) { m_pVirtualCom->SetValue(n); }
int CPortRecord::GetVirtualCom() const { return m_pVirtualCom->GetValue(); }
void CPortRecord::SetLinkId(int id) { m_pLinkId->SetValue(id); }
int CPortRecord::GetLinkId() const { return m_pLinkId->GetValue(); }

void CPortRecord::SetModel(int model) {
  // An unchanged model skips both the caption lookup and the table write.
  if (m_pModel->GetValue() == model) return;
  m_pModel->SetModelId(model);
  // Model 0 is shown but never stored, so a model already recorded for this MAC is kept.
  if (model != 0) {
    theApp.m_mapDeviceModel[GetMac().toStdString()] = static_cast<DWORD>(model);
    theApp.QueueModelTableSave();
  }
}

int CPortRecord::GetModel() const { return m_pModel->GetValue(); }
void CPortRecord::SetName(const QString& name) { m_pName->SetValue(name); }
QString CPortRecord::GetName() const { return m_pName->GetValue(); }
BOOL CPortRecord::IsMonitored() const { return m_pMonitor->GetValue(); }
void CPortRecord::SetMonitored(int value) { m_pMonitor->SetValue(value); }

// Gives "MAC+channel", for example a channel of 3 appends "+3".
QString CPortRecord::GetPortKey() const {
  return QString::asprintf("%s+%u", GetMac().toUtf8().constData(), GetDeviceCom());
}
