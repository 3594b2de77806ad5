/*
 * Builds and runs the serial test form: opening and closing a port through the library, sending
 * the send field by hand or on timer kAutoSendTimer, and showing received bytes on timer
 * kDisplayTimer. Open COM works out the settings string and read timeout on the window thread and
 * creates the object. Its create notification configures the object and starts the first read, and
 * each read completion queues the next. Notifications copy what they need and post closures to the
 * window thread, which first checks that the object is still m_pComm or m_pClosing. Received bytes
 * go through StoreReceived into m_recvBuf and set m_bOutOfDate, which the display timer checks.
 */
#include "LumivarView.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <vector>

#include "HexEdit.h"
#include "MainFrame.h"
#include "PostMessage.h"
#include "ReceiveBuffer.h"
#include "Registry.h"
#include "Sarovel.h"
#include "WindowTimers.h"

namespace {

constexpr int kLogResetLines = 200;
// Each value under this key is one serial device, and the value's data is the port name put in the
// list.
constexpr const char* kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM\\";

struct ErrorFlag {
  int flag;
  const char* text;
};
// Communications error flags in the order they are looked at.
constexpr ErrorFlag kDeviceErrors[] = {
    {0x0100, "The application tried to transmit a character, but the output buffer was full."},
    {0x0004, "The hardware detected a parity error."},
    {0x0001,
     "An input buffer overflow has occurred. There is either no room in the input buffer, or a character was "
     "received after the end-of-file (EOF) character."},
    {0x0002, "A character-buffer overrun has occurred. The next character is lost."},
    {0x8000,
     "The requested mode is not supported, or the hFile parameter is invalid. If this value is specified, it "
     "is the only valid error."},
    {0x0400, "An I/O error occurred during communications with the device."},
    {0x0008, "The hardware detected a framing error."},
    {0x0010, "The hardware detected a break condition."},
};

// setCurrentText selects the matching item, so current should be one of items; otherwise the first
// item added stays selected.
QComboBox* MakeCombo(QWidget* parent, const QStringList& items, const QString& current) {
  auto* combo = new QComboBox(parent);
  combo->addItems(items);
  combo->setCurrentText(current);
  return combo;
}

}  // namespace

CLumivarView::CLumivarView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CLumivarView"));
  // Every window timer of this view reaches OnTimer through this callback, which acts on
  // kAutoSendTimer and kDisplayTimer.
  m_timers = std::make_unique<velto::ui::WindowTimers>(this, [this](UINT id) { OnTimer(id); });

  auto* settings = new QGroupBox(QStringLiteral("COM Setting"), this);
  auto* form = new QGridLayout(settings);
  m_comboCom = new CDropDownCombo(settings);
  m_comboCom->addItems({QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3")});
  // The three fixed names are only a start: the list is rebuilt from the registry each time it
  // drops down and in OnInitialUpdate.
  m_comboCom->onDropDown = [this] { FillPortList(); };
  m_comboBaud = MakeCombo(
      settings, {"300", "1200", "2400", "4800", "9600", "19200", "28800", "38400", "57600", "115200"}, "9600");
  m_comboDataBits = MakeCombo(settings, {"6", "7", "8"}, "8");
  m_comboStopBits = MakeCombo(settings, {"1", "2"}, "1");
  m_comboParity = MakeCombo(settings, {"Odd", "Even", "Space", "Mark", "None"}, "None");
  m_comboFlow = MakeCombo(settings, {"None", "RTS / CTS", "XON / XOFF"}, "None");
  const std::pair<const char*, QComboBox*> rows[] = {{"COM:", m_comboCom},          {"Baudrate:", m_comboBaud},
                                                     {"Databit:", m_comboDataBits}, {"Stopbit:", m_comboStopBits},
                                                     {"Parity:", m_comboParity},    {"   Flow Control:", m_comboFlow}};
  int row = 0;
  // Each row puts its label in column 0 and its combo in column 1; afterwards row is one past the
  // last combo, so the buttons go below it.
  for (auto [label, combo] : rows) {
    form->addWidget(new QLabel(QString::fromLatin1(label), settings), row, 0);
    form->addWidget(combo, row++, 1);
  }
  m_btnOpen = new QPushButton(QStringLiteral("Open COM"), settings);
  m_btnClose = new QPushButton(QStringLiteral("Close COM"), settings);
  form->addWidget(m_btnOpen, row, 0);
  form->addWidget(m_btnClose, row++, 1);
  // The stretch row below the buttons keeps the settings packed at the top of the group.
  form->setRowStretch(row, 1);

  m_editSend = new CHexEdit(this);
  m_editReceive = new CHexEdit(this);
  m_editReceive->SetReadOnly(true);
  m_staticRx = new QLabel(QStringLiteral("0"), this);
  m_staticTx = new QLabel(QStringLiteral("0"), this);
  m_staticRx->setMinimumWidth(60);
  m_staticTx->setMinimumWidth(60);
  auto* middle = new QVBoxLayout;
  middle->addWidget(new QLabel(QStringLiteral("Send Data:"), this));
  middle->addWidget(m_editSend, 1);
  middle->addWidget(new QLabel(QStringLiteral("Receive Data:"), this));
  // The stretch factors give the receive field twice the height of the send field.
  middle->addWidget(m_editReceive, 2);
  auto* counters = new QHBoxLayout;
  counters->addWidget(new QLabel(QStringLiteral("RX:"), this));
  counters->addWidget(m_staticRx);
  counters->addSpacing(20);
  counters->addWidget(new QLabel(QStringLiteral("TX:"), this));
  counters->addWidget(m_staticTx);
  counters->addStretch(1);
  middle->addLayout(counters);

  m_btnAutoSend = new QCheckBox(QStringLiteral("Auto Send"), this);
  m_editInterval = new QLineEdit(this);
  // The validator lets 0 through; OnAutoSend raises anything under 10 to 10 ms.
  m_editInterval->setValidator(new QIntValidator(0, 0x7FFFFFFF, m_editInterval));
  m_editInterval->setMaximumWidth(70);
  m_btnHandleSend = new QPushButton(QStringLiteral("Handle Send"), this);
  m_btnClearCount = new QPushButton(QStringLiteral("Clear Count"), this);
  m_btnClearData = new QPushButton(QStringLiteral("Clear Data"), this);
  m_btnStopDisplay = new QCheckBox(QStringLiteral("Stop Displaying"), this);
  auto* side = new QVBoxLayout;
  side->addWidget(m_btnAutoSend);
  auto* interval = new QHBoxLayout;
  interval->addWidget(new QLabel(QStringLiteral("Interval"), this));
  interval->addWidget(m_editInterval);
  interval->addWidget(new QLabel(QStringLiteral("ms"), this));
  side->addLayout(interval);
  side->addWidget(m_btnHandleSend);
  side->addSpacing(12);
  side->addWidget(m_btnClearCount);
  side->addWidget(m_btnClearData);
  side->addWidget(m_btnStopDisplay);
  side->addStretch(1);

  auto* layout = new QHBoxLayout(this);
  layout->addWidget(settings);
  layout->addLayout(middle, 1);
  layout->addLayout(side);

  connect(m_btnOpen, &QPushButton::clicked, this, &CLumivarView::OnOpenCom);
  connect(m_btnClose, &QPushButton::clicked, this, &CLumivarView::OnCloseCom);
  connect(m_btnAutoSend, &QCheckBox::clicked, this, &CLumivarView::OnAutoSend);
  connect(m_btnHandleSend, &QPushButton::clicked, this, &CLumivarView::OnHandleSend);
  connect(m_btnClearCount, &QPushButton::clicked, this, &CLumivarView::OnClearCount);
  connect(m_btnClearData, &QPushButton::clicked, this, &CLumivarView::OnClearData);
}

CLumivarView::~CLumivarView() {
  // A port left open would stay open in the library for the rest of the run.
  if (m_pComm) m_pComm->Close();
  // Detached after Close, so the close request is made while the view is still the object's owner.
  CZuComm::DetachOwner(this);
}

void CLumivarView::OnInitialUpdate() {
  for (CHexEdit* edit : {m_editSend, m_editReceive}) {
    // Both hex fields show 8 bytes per row with addresses counted from 0.
    edit->SetBytesPerRow(8);
    edit->SetOptions(true, true, true, false);
    edit->SetAddressBase(0);
  }
  m_editSend->SetData(QByteArray("hello"));
  m_editInterval->setText(QStringLiteral("1000"));
  // Starts closed: the settings are editable and every sending control stays off until a port
  // opens.
  SetClosedState();
  FillPortList();
}

void CLumivarView::SetClosedState() {
  // The cast lets the CDropDownCombo share one initializer list with the plain combos.
  for (QComboBox* combo :
       {static_cast<QComboBox*>(m_comboCom), m_comboBaud, m_comboDataBits, m_comboStopBits, m_comboParity, m_comboFlow})
    combo->setEnabled(true);
  m_btnOpen->setEnabled(true);
  m_btnClose->setEnabled(false);
  m_btnAutoSend->setEnabled(false);
  m_editInterval->setEnabled(false);
  m_btnHandleSend->setEnabled(false);
}

void CLumivarView::SetOpenState() {
  for (QComboBox* combo :
       {static_cast<QComboBox*>(m_comboCom), m_comboBaud, m_comboDataBits, m_comboStopBits, m_comboParity, m_comboFlow})
    combo->setEnabled(false);
  m_btnOpen->setEnabled(false);
  m_btnClose->setEnabled(true);
  m_btnAutoSend->setEnabled(true);
  // The interval stays locked while Auto Send is checked, because the running timer was armed with
  // the period read when it was checked.
  m_editInterval->setEnabled(!m_btnAutoSend->isChecked());
  m_btnHandleSend->setEnabled(true);
}

// Clearing first means a key that cannot be opened leaves an empty list. Enumeration stops at the
// first index that fails, which includes running out of values.
void CLumivarView::FillPortList() {
  m_comboCom->clear();
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (DWORD index = 0;; ++index) {
    char name[200] = {};
    BYTE data[200] = {};
    // One byte of data is held back so the zero-filled buffer always ends in a terminator; data
    // "COM3" becomes the item COM3.
    DWORD nameSize = sizeof name, dataSize = sizeof data - 1, type = 0;
    if (RegEnumValue(key, index, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
    m_comboCom->addItem(QString::fromLatin1(reinterpret_cast<const char*>(data)));
  }
  if (m_comboCom->count() > 0) m_comboCom->setCurrentIndex(0);
  RegCloseKey(key);
}

// With toMembers nonzero a blank or non-numeric interval fails the exchange and keeps the old
// m_nInterval, though port and baud are already copied. With zero only the RX and TX labels are
// refreshed.
int CLumivarView::OnUpdateDataMsg(int toMembers) {
  if (toMembers) {
    m_strPort = m_comboCom->currentText();
    m_strBaud = m_comboBaud->currentText();
    bool ok = false;
    const unsigned interval = m_editInterval->text().trimmed().toUInt(&ok);
    if (!ok) return 0;
    m_nInterval = interval;
    return 1;
  }
  m_staticRx->setText(QString::number(m_nRxCount));
  m_staticTx->setText(QString::number(m_nTxCount));
  return 1;
}

// Worked numbers: 9600 baud gives ceil(1.04) = 2, under 10, so 10; 300 baud gives ceil(33.3) = 34,
// plus 5 is 39. Baud 0, also what an unparsable baud gives, returns 10 without dividing.
int CLumivarView::ReadTimeoutFor(unsigned baud) {
  if (baud == 0) return 10;
  const int t = static_cast<int>(std::ceil(10000.0 / baud));
  return t < 10 ? 10 : t + 5;
}

// Only the first set flag in table order is reported: 0x0005 gives the parity text, since 0x0004
// is looked at before 0x0001. A value with no known bit gives an empty string.
QString CLumivarView::DeviceErrorText(int flags) {
  for (const ErrorFlag& e : kDeviceErrors)
    if (flags & e.flag) return QString::fromLatin1(e.text);
  return {};
}

// Gives "baud,parity,data,stop,flow" with parity and flow as one letter picked by combo index; the
// defaults give 9600,N,8,1,N. The clamps keep an index of -1 inside the letter tables.
QString CLumivarView::SettingsText() const {
  static const char kParity[] = {'O', 'E', 'S', 'M', 'N'};
  static const char kFlow[] = {'N', 'H', 'S'};
  const int parity = std::clamp(m_comboParity->currentIndex(), 0, 4);
  const int flow = std::clamp(m_comboFlow->currentIndex(), 0, 2);
  return QStringLiteral("%1,%2,%3,%4,%5")
      .arg(m_comboBaud->currentText())
      .arg(QLatin1Char(kParity[parity]))
      .arg(m_comboDataBits->currentText())
      .arg(m_comboStopBits->currentText())
      .arg(QLatin1Char(kFlow[flow]));
}

void CLumivarView::OnOpenCom() {
  // Open COM stays enabled until the create notification arrives; a second click meanwhile
  // would open the port twice and lose the first object.
  if (m_pComm) return;
  // A bad interval refuses the open without any log line.
  if (!OnUpdateDataMsg(1)) return;
  // Set before the object exists, so the first read in the create notification already uses it.
  m_nReadTimeout = ReadTimeoutFor(m_strBaud.toUInt());
  // Built here, on the window thread; the create notification passes it to the port.
  m_strSettings = SettingsText();
  const QString port = m_strPort;
  // Creation finishes later: OnCommCreate configures the port and starts reading.
  m_pComm = CZuComm::NewObject(CZuComm::CLASSID_ZUCOM, port.toLatin1().constData(), this, &CLumivarView::OnCommCreate);
  if (!m_pComm) {
    AddLog(QStringLiteral("%1 Open Failure !").arg(port));
    return;
  }
  // Only for an object the library reports valid do the 500 ms display timer and the error
  // notification get set; m_nDisplayTimer keeps the id SetTimer returned.
  if (CZuComm::IsValidObject(m_pComm, 0)) {
    m_nDisplayTimer = m_timers->SetTimer(kDisplayTimer, 500);
    m_pComm->SetErrorNotify(&CLumivarView::OnCommError);
  }
}

// A refused Close keeps the object in m_pComm, so the port still counts as open. On success the
// form is reset at once, but the controls return to the closed state only when the close
// notification arrives.
void CLumivarView::OnCloseCom() {
  if (!m_pComm) return;
  CZuComm* object = m_pComm;
  if (!object->Close()) {
    AddLog(QStringLiteral("%1 Close Failure !").arg(m_strPort));
    return;
  }
  // The library frees the object after its close notification: nothing may reach it now.
  m_pClosing = object;
  m_strClosingPort = m_strPort;
  m_pComm = nullptr;
  m_editSend->SetData(QByteArray("hello"));
  OnClearCount();
  m_editReceive->SetData(QByteArray());
  m_nRecvLen = 0;
}

// Worked numbers: an interval of 1000 sends every second, while 0, 5 or an unparsable field all
// arm 10 ms. Unchecking also stops a write still in progress.
void CLumivarView::OnAutoSend() {
  if (m_btnAutoSend->isChecked()) {
    bool ok = false;
    const unsigned period = m_editInterval->text().trimmed().toUInt(&ok);
    // A window timer never runs faster than every 10 ms; 0 would spin the window thread.
    m_nAutoSendTimer = m_timers->SetTimer(kAutoSendTimer, ok && period >= 10 ? period : 10);
    m_editInterval->setEnabled(false);
  } else {
    if (m_pComm) m_pComm->StopWrite();
    m_timers->KillTimer(kAutoSendTimer);
    m_editInterval->setEnabled(true);
  }
}

// An empty field still calls Write with length 0. The TX total is raised only by the
// write-complete notification, not here.
void CLumivarView::OnHandleSend() {
  if (!m_pComm) return;
  const QByteArray& field = m_editSend->GetData();
  std::vector<BYTE> bytes(field.begin(), field.end());
  m_pComm->Write(bytes.data(), static_cast<int>(bytes.size()));
}

void CLumivarView::OnClearCount() {
  m_nRxCount = 0;
  m_nTxCount = 0;
  m_staticRx->setText(QStringLiteral("0"));
  m_staticTx->setText(QStringLiteral("0"));
}

// The stored length is reset with the field, so the next read starts the buffer anew.
void CLumivarView::OnClearData() {
  m_editReceive->SetData(QByteArray());
  m_nRecvLen = 0;
}

void CLumivarView::OnTimer(UINT id) {
  if (id == kAutoSendTimer) {
    OnHandleSend();
  } else if (id == kDisplayTimer) {
    // Several reads between ticks give one refresh. While Stop Displaying is checked the flag
    // stays set, so unchecking it shows everything stored meanwhile.
    if (!m_btnStopDisplay->isChecked() && m_bOutOfDate) {
      m_editReceive->SetData(m_recvBuf.data(), m_nRecvLen);
      m_editReceive->ScrollToBottom();
      m_bOutOfDate = 0;
    }
  }
}

void CLumivarView::StoreReceived(const BYTE* data, int n) {
  // StoreKeepingLast returns the buffer's new length; the RX total still counts all n bytes.
  m_nRecvLen = StoreKeepingLast(m_recvBuf.data(), kRecvBufSize, m_nRecvLen, data, n);
  m_nRxCount += n;
  m_bOutOfDate = 1;
  m_staticRx->setText(QString::number(m_nRxCount));
}

void CLumivarView::AddLog(const QString& message) {
  CMainFrame* frame = GetMainFrame();
  // Without a frame, such as during teardown, the message is dropped.
  if (!frame) return;
  const QString when = QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
  frame->LogWithReset(QStringLiteral("%1 : %2").arg(when, message));
}

// ---- notifications (Sarovel thread): hand over, never wait ----

void CLumivarView::OnCommCreate(CZuComm* object) {
  // Runs on the library's thread. The timeout and settings string were set on the window thread
  // before NewObject, so they are ready here. The first read is queued here; each later read is
  // queued by the read-complete notification.
  object->Read(0, m_nReadTimeout, 0, 0);
  object->Configure(m_strSettings.toLatin1().constData());
  object->SetCloseNotify(&CLumivarView::OnCommClose);
  object->SetReadCompleteNotify(&CLumivarView::OnCommReadComplete);
  object->SetWriteCompleteNotify(&CLumivarView::OnCommWriteComplete);
  velto::ui::PostToWindow(this, [this] {
    AddLog(QStringLiteral("%1 Open Successful !").arg(m_strPort));
    // If Close COM cleared m_pComm before this ran, the open state is not restored.
    if (m_pComm) SetOpenState();
  });
}

void CLumivarView::OnCommReadComplete(const BYTE* data, int length, CZuComm* object) {
  // The bytes are copied so the posted closure does not depend on the library's buffer after
  // return; null or a nonpositive length gives an empty copy, reported as a receive timeout.
  QByteArray copy = data && length > 0 ? QByteArray(reinterpret_cast<const char*>(data), length) : QByteArray();
  velto::ui::PostToWindow(this, [this, copy, object] {
    // Data of an object that is no longer the open one, for example one that arrived after Close
    // COM, is dropped.
    if (object != m_pComm) return;
    if (copy.isEmpty()) {
      AddLog(QStringLiteral("Receive Timeout !"));
      return;
    }
    AddLog(QStringLiteral("Received Data %1 Bytes").arg(copy.size()));
    StoreReceived(reinterpret_cast<const BYTE*>(copy.constData()), static_cast<int>(copy.size()));
  });
  // The next read is queued at once on this thread, without waiting for the window thread.
  object->Read(0, m_nReadTimeout, 0, 0);
}

void CLumivarView::OnCommWriteComplete(int length, CZuComm*) {
  velto::ui::PostToWindow(this, [this, length] {
    AddLog(QStringLiteral("Send Data %1 Bytes").arg(length));
    m_nTxCount += length;
    m_staticTx->setText(QString::number(m_nTxCount));
  });
}

void CLumivarView::OnCommError(int kind, int code, CZuComm*) {
  // A device error turns the flag bits into text, open and close get a word, and other kinds get
  // no prefix. A parity error with code 4 logs "The hardware detected a parity error.Error Number
  // : 4".
  velto::ui::PostToWindow(this, [this, kind, code] {
    QString text;
    if (kind == CZuComm::DEVICE)
      text = DeviceErrorText(code);
    else if (kind == CZuComm::OPEN)
      text = QStringLiteral("Open");
    else if (kind == CZuComm::CLOSE)
      text = QStringLiteral("Close");
    AddLog(QStringLiteral("%1Error Number : %2").arg(text).arg(code));
  });
}

void CLumivarView::OnCommClose(CZuComm* object) {
  velto::ui::PostToWindow(this, [this, object] {
    // Either the open object or the one Close COM let go is accepted; any other is stale.
    if (object != m_pComm && object != m_pClosing) return;
    // The object that Close COM let go is named by the port saved when it was closed.
    const QString port = object == m_pClosing ? m_strClosingPort : m_strPort;
    SetClosedState();
    m_editInterval->setText(QStringLiteral("1000"));
    if (m_btnAutoSend->isChecked()) m_timers->KillTimer(kAutoSendTimer);
    // The display timer is killed only if SetTimer gave back kDisplayTimer when the port opened.
    if (m_nDisplayTimer == kDisplayTimer) m_timers->KillTimer(kDisplayTimer);
    m_nDisplayTimer = 0;
    // Unchecked only after the kill above, which uses the checked state to know the timer runs.
    m_btnAutoSend->setChecked(false);
    m_btnStopDisplay->setChecked(false);
    AddLog(QStringLiteral("%1 Close Successful !").arg(port));
    // The pointers are cleared last, so the checks above still see them; only the slot that held
    // this object is emptied.
    if (object == m_pComm) m_pComm = nullptr;
    if (object == m_pClosing) m_pClosing = nullptr;
  });
}
