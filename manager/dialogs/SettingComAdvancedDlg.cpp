/*
 * Dialog A builds the interval and frame edits in a group above an OK/Cancel row, fills them once
 * from the page's serial record on first show, and on OK range-checks both numbers before writing
 * them back and accepting. Dialog B derives from A and slips a packet-bytes group between A's
 * group and the buttons. It loads the lead and end bytes before A's numbers, and on OK checks the
 * numbers, then both packet texts, before storing all six fields. A failed check shows a message,
 * focuses the edit and leaves the dialog open.
 */
#include "SettingComAdvancedDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QVBoxLayout>
#include <cctype>
#include <cstring>

#include "MessageBox.h"
#include "SettingPages.h"
#include "SettingSheet.h"
#include "SettingStrings.h"

namespace {

QLineEdit* PacketEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  // Eight hexadecimal digits with blanks where none was typed.
  edit->setInputMask("hhhhhhhh; ");
  edit->setFixedWidth(90);
  return edit;
}

// Writes the first count bytes, at most four, as two upper-case digits each with no separator, so
// bytes 0x0A, 0xFF with count 2 give "0AFF" and count 0 gives an empty string.
QString PacketText(const uint8_t (&bytes)[4], uint32_t count) {
  QString text;
  for (uint32_t i = 0; i < count && i < 4; ++i) text += QStringLiteral("%1").arg(bytes[i], 2, 16, QChar('0')).toUpper();
  return text;
}

}  // namespace

// ---- dialog A -----------------------------------------------------------------------------------

CSettingComAdvancedADlg::CSettingComAdvancedADlg(CSettingComPage* page) : QDialog(page), m_pPage(page) {
  setWindowTitle("Advanced");
  auto* group = new QGroupBox("Pack rule", this);
  auto* grid = new QGridLayout(group);
  m_editInterval = NewDigitsEdit(group, "edit1025");
  m_editFrame = NewDigitsEdit(group, "edit1024");
  grid->addWidget(new QLabel("Interval timeout:", group), 0, 0);
  grid->addWidget(m_editInterval, 0, 1);
  grid->addWidget(new QLabel("ms", group), 0, 2);
  grid->addWidget(new QLabel("Max frame size:", group), 1, 0);
  grid->addWidget(m_editFrame, 1, 1);
  grid->addWidget(new QLabel("bytes", group), 1, 2);
  grid->setColumnStretch(3, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("IDOK");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("IDCANCEL");
  // OnOK is virtual, so in dialog B this lambda reaches B's override.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Kept as a member so dialog B can insert its group at index 1, between A's group and the
  // buttons.
  m_layout = new QVBoxLayout(this);
  m_layout->addWidget(group);
  m_layout->addWidget(buttons);
}

void CSettingComAdvancedADlg::showEvent(QShowEvent* event) {
  // Initialisation waits for the first show rather than the constructor, because a virtual call
  // from A's constructor would never reach B's OnInitDialog; later shows do not reload the edits.
  if (!m_bInitDone) {
    m_bInitDone = true;
    OnInitDialog();
  }
  QDialog::showEvent(event);
}

VeltoComSetting* CSettingComAdvancedADlg::Record() const {
  if (!m_pPage) return nullptr;
  auto* sheet = qobject_cast<CSettingSheet*>(m_pPage->GetParentSheet());
  // The port index is checked against the sheet's port count; a null result leaves the members at
  // their current values and makes OK store nothing.
  if (!sheet || !sheet->GetComSetting() || m_pPage->m_nPort < 0 || m_pPage->m_nPort >= sheet->PortCount())
    return nullptr;
  return &sheet->GetComSetting()[m_pPage->m_nPort];
}

bool CSettingComAdvancedADlg::OnInitDialog() {
  if (const VeltoComSetting* c = Record()) {
    m_nInterval = static_cast<uint32_t>(c->IntervalTimeout);
    m_nFrame = static_cast<uint32_t>(c->MaxFrameLength);
  }
  m_editInterval->setText(QString::number(m_nInterval));
  m_editFrame->setText(QString::number(m_nFrame));
  return true;
}

bool CSettingComAdvancedADlg::ExchangeNumbers() {
  struct Field {
    QLineEdit* edit;
    uint32_t high;
    uint32_t* value;
  } fields[] = {{m_editInterval, 65535, &m_nInterval}, {m_editFrame, 1000, &m_nFrame}};
  uint32_t values[2] = {};
  for (int i = 0; i < 2; ++i) {
    const Field& f = fields[i];
    if (!ParseUnsignedText(f.edit->text(), values[i]) || values[i] > f.high) {
      velto::ui::AfxMessageBox(RangeMessage(0, f.high), MB_OK | MB_ICONWARNING);
      f.edit->setFocus();
      f.edit->selectAll();
      return false;
    }
  }
  // The members change only after both fields pass, so a failure on the frame keeps the old
  // interval too.
  m_nInterval = values[0];
  m_nFrame = values[1];
  return true;
}

void CSettingComAdvancedADlg::OnOK() {
  if (!ExchangeNumbers()) return;
  if (VeltoComSetting* c = Record()) {
    c->IntervalTimeout = static_cast<int32_t>(m_nInterval);
    c->MaxFrameLength = static_cast<int32_t>(m_nFrame);
  }
  accept();
}

// ---- dialog B -----------------------------------------------------------------------------------

CSettingComAdvancedBDlg::CSettingComAdvancedBDlg(CSettingComPage* page) : CSettingComAdvancedADlg(page) {
  auto* group = new QGroupBox("Pack bytes", this);
  auto* grid = new QGridLayout(group);
  m_editLead = PacketEdit(group, "edit1026");
  m_editEnd = PacketEdit(group, "edit1031");
  grid->addWidget(new QLabel("lead packet:", group), 0, 0);
  grid->addWidget(m_editLead, 0, 1);
  grid->addWidget(new QLabel("(Hex)", group), 0, 2);
  grid->addWidget(new QLabel("end packet:", group), 1, 0);
  grid->addWidget(m_editEnd, 1, 1);
  grid->addWidget(new QLabel("(Hex)", group), 1, 2);
  grid->setColumnStretch(3, 1);
  m_layout->insertWidget(1, group);
}

bool CSettingComAdvancedBDlg::OnInitDialog() {
  if (const VeltoComSetting* c = Record()) {
    std::memcpy(m_leadBytes, c->InceptBytes, 4);
    std::memcpy(m_endBytes, c->TermBytes, 4);
    // Counts are unsigned; anything above 4 shows four bytes.
    m_nLeadCount = c->InceptBytesLength > 4 ? 4 : c->InceptBytesLength;
    m_nEndCount = c->TermBytesLength > 4 ? 4 : c->TermBytesLength;
  }
  m_editLead->setText(PacketText(m_leadBytes, m_nLeadCount));
  m_editEnd->setText(PacketText(m_endBytes, m_nEndCount));
  // The bytes are loaded first; A's version then fills the interval and frame edits.
  return CSettingComAdvancedADlg::OnInitDialog();
}

bool CSettingComAdvancedBDlg::ParsePacketText(const QString& text, uint8_t (&bytes)[4], uint32_t& count) {
  QString digits = text.trimmed();
  digits.remove(' ');
  // After trimming and dropping blanks, e.g. "0A 1B" becomes "0A1B", which passes with count 2; an
  // empty edit passes with count 0.
  if (digits.size() % 2 != 0 || digits.size() > 8) return false;
  for (QChar c : digits)
    if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 0x7F) return false;
  uint8_t out[4] = {};
  // out starts zeroed, so bytes past count come back as zero.
  for (int k = 0; k < digits.size() / 2; ++k) out[k] = static_cast<uint8_t>(digits.mid(2 * k, 2).toUInt(nullptr, 16));
  std::memcpy(bytes, out, 4);
  count = static_cast<uint32_t>(digits.size() / 2);
  return true;
}

void CSettingComAdvancedBDlg::OnOK() {
  if (!ExchangeNumbers()) return;
  struct Packet {
    QLineEdit* edit;
    UINT oddMessage;
    const char* badText;
    uint8_t* bytes;
    uint32_t* count;
  } packets[] = {
      {m_editLead, setting_ids::IDS_LEAD_PACKET_ODD, "The lead packet takes up to 4 bytes as hexadecimal digits.",
       m_leadBytes, &m_nLeadCount},
      {m_editEnd, setting_ids::IDS_END_PACKET_ODD, "The end packet takes up to 4 bytes as hexadecimal digits.",
       m_endBytes, &m_nEndCount},
  };
  uint8_t bytes[2][4] = {};
  uint32_t counts[2] = {};
  for (int i = 0; i < 2; ++i) {
    const Packet& p = packets[i];
    // These digits serve only to choose the message: an odd number of digits gets the string
    // resource, any other failure the general text.
    QString digits = p.edit->text().trimmed();
    digits.remove(' ');
    if (!ParsePacketText(p.edit->text(), bytes[i], counts[i])) {
      velto::ui::AfxMessageBox(digits.size() % 2 != 0 ? SettingString(p.oddMessage) : QString(p.badText), MB_OK);
      p.edit->setFocus();
      return;
    }
  }
  // Both packets are copied into the members only after both parse, so a bad end packet keeps the
  // old lead bytes.
  for (int i = 0; i < 2; ++i) {
    std::memcpy(packets[i].bytes, bytes[i], 4);
    *packets[i].count = counts[i];
  }
  // Without a record the members are still updated and the dialog still accepts, but nothing
  // reaches the sheet.
  if (VeltoComSetting* c = Record()) {
    c->IntervalTimeout = static_cast<int32_t>(m_nInterval);
    c->MaxFrameLength = static_cast<int32_t>(m_nFrame);
    c->InceptBytesLength = m_nLeadCount;
    std::memcpy(c->InceptBytes, m_leadBytes, 4);
    c->TermBytesLength = m_nEndCount;
    std::memcpy(c->TermBytes, m_endBytes, 4);
  }
  accept();
}

// The meta-object code lives with the class, so a program that links another dialog of this
// folder does not pull these sheets in.
#include "moc_SettingComAdvancedDlg.cpp"
