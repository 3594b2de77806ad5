// The link test tool against simulated device servers on 127.0.0.1: the connection list, the
// data and switch views, errors, the connect types, and the frame's own parts.
#include <arpa/inet.h>
#include <fcntl.h>

#include <QAction>
#include <QCheckBox>
#include <QDockWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QToolBar>
#include <QSplitter>
#include <QtTest/QTest>

#include "GorvaneFixture.h"
#include "HexEdit.h"
#include "IniFile.h"
#include "LinkCallbacks.h"
#include "Ombrelis.h"
#include "StoredReportCapture.h"
#include "TessikView.h"
#include "VeltoView.h"
#include "WindowTimers.h"

using velto::sim::Bytes;
using velto::sim::PcEventKind;

namespace {

QByteArray Shown(CHexEdit* edit) { return edit->GetData(); }

// A plain TCP client of the listening tool (connect type Socket).
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    fcntl(m_fd, F_SETFL, O_NONBLOCK);
  }
  ~RawClient() { close(m_fd); }
  bool Connected() const { return m_connected; }
  void Send(const QByteArray& bytes) { (void)!write(m_fd, bytes.constData(), bytes.size()); }
  QByteArray Received() {
    char buffer[4096];
    ssize_t n;
    while ((n = read(m_fd, buffer, sizeof buffer)) > 0) m_received.append(buffer, n);
    return m_received;
  }

 private:
  int m_fd = -1;
  bool m_connected = false;
  QByteArray m_received;
};

void Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center()); }

}  // namespace

// The main road with a switch I/O device: row, switch view, log line, Handle Send, receiving,
// output and input lines, and a protocol error that closes the link at once.
TEST_F(GorvaneFixture, SwitchDeviceEndToEnd) {
  MakeFrame();
  const uint16_t port = Listen();
  EXPECT_TRUE(Logged("Start Listening Successfully"));
  EXPECT_EQ(m_frame->Timers().Interval(10000), 500);

  auto& device = AddDevice(port, 0x0115, 0x56);
  ASSERT_TRUE(Pump([&] { return Rows() == 1; }));
  const int id = Cell(0, 0).toInt();
  ASSERT_GE(id, 1);
  auto link = device.WaitLink(1, 1, kWaitMs);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(Cell(0, 1), "00.1E.C0.12.34.56");
  EXPECT_EQ(Cell(0, 2), "127.0.0.1");
  EXPECT_EQ(Cell(0, 3).toInt(), link->LocalPort());
  EXPECT_EQ(Cell(0, 4), GetModelName(277));
  EXPECT_FALSE(Cell(0, 4).isEmpty());
  // The new row is selected by itself and brings the switch view.
  EXPECT_EQ(m_frame->m_pListView->GetSelectedConnect(), id);
  ASSERT_EQ(m_frame->m_nDataView, 2);
  CTessikView* view = m_frame->m_pTessikView;
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(Logged(QStringLiteral("Built %1 Connection,the Other Port  IP:127.0.0.1  Port:%2  Time:")
                         .arg(id)
                         .arg(link->LocalPort())));

  // Handle Send: FA 01 ch "hello" reaches the device, TX counts 5.
  Click(view->m_btnHandleSend);
  ASSERT_TRUE(link->WaitUntil(
                  [&] {
                    return link->DataReceived() == Bytes{'h', 'e', 'l', 'l', 'o'};
                  },
                  1) ||
              Pump([&] {
                return link->DataReceived() == Bytes{'h', 'e', 'l', 'l', 'o'};
              }));
  const Bytes wire = link->Received();
  const Bytes expected = {0xFA, 0x01, 0x01, 0x68, 0x65, 0x6C, 0x6C, 0x6F};
  EXPECT_NE(std::search(wire.begin(), wire.end(), expected.begin(), expected.end()), wire.end());
  EXPECT_EQ(view->m_staticTx->text(), "5");
  EXPECT_TRUE(Logged(QStringLiteral("Connection %1 send 5 data byte  successfully,time:").arg(id)));

  // What the device sends shows in the receive box at the next refresh tick.
  link->SendData({0x01, 0xFA, 0x41});
  ASSERT_TRUE(Pump([&] { return Shown(view->m_editReceive) == QByteArray("\x01\xFA\x41", 3); }));
  EXPECT_EQ(view->m_staticRx->text(), "3");
  EXPECT_TRUE(Logged(QStringLiteral("From Connection %1 received 3 Byte Data  ,Time:").arg(id)));

  // Output line 17 (the first switch): FA 04 11 01 to the device, then drawn on.
  ASSERT_EQ(view->Lamp(17)->Shown(), 0);
  Click(view->Lamp(17));
  ASSERT_TRUE(Pump([&] { return link->Count(PcEventKind::SwitchSet) == 1; }));
  const auto set = link->EventsOf(PcEventKind::SwitchSet).front();
  EXPECT_EQ(set.line, 17);
  EXPECT_EQ(set.value, 1);
  EXPECT_EQ(view->Lamp(17)->Shown(), 1);
  // Input lamps ignore clicks.
  Click(view->Lamp(2));
  PumpFor(100);
  EXPECT_EQ(link->Count(PcEventKind::SwitchSet), 1u);

  // A report of input line 3 lights its lamp.
  link->SendRaw(velto::sim::EncodeSwitchValue(3, 1));
  ASSERT_TRUE(Pump([&] { return view->Lamp(3)->Shown() == 1; }));
  EXPECT_EQ(view->Lamp(4)->Shown(), 0);
  Screenshot(m_frame, "gorvane");

  // FA 7F: a protocol error; the row goes and the link is closed right after its callback.
  link->SendRaw({0xFA, 0x7F});
  ASSERT_TRUE(Pump([&] { return Rows() == 0; }));
  EXPECT_TRUE(
      Logged(QStringLiteral("SocketID : %1 ,ErrorCode : 1000There is a error that happened communicated  with Velto.")
                 .arg(id)));
  EXPECT_TRUE(Logged(QStringLiteral("Closed Connection %1 Successfully").arg(id)));
  ASSERT_TRUE(Pump([&] { return Logged(QStringLiteral("Connect ID %1 Break.").arg(id)); }));
  EXPECT_TRUE(link->WaitUntil([&] { return !link->Connected(); }, kWaitMs));
  // The departed device's lines are not shown any more: every lamp reads unknown.
  for (int line : {3, 4, 17, 18}) EXPECT_EQ(view->Lamp(line)->Shown(), 3) << line;
}

// Socket and OCX Protocol: the switch closes every link; a plain TCP client then exchanges raw
// bytes through the data view.
TEST_F(GorvaneFixture, SwitchingToSocketClosesLinksAndCarriesRawBytes) {
  MakeFrame();
  const uint16_t port = Listen();
  AddDevice(port, 7, 0x01);
  AddDevice(port, 8, 0x02);
  ASSERT_TRUE(Pump([&] { return Rows() == 2; }));
  const int first = Cell(0, 0).toInt(), second = Cell(1, 0).toInt();
  EXPECT_EQ(m_frame->m_nDataView, 1);
  // The devices stop reconnecting once they are closed, so that the list stays empty.
  for (auto& d : m_devices) d->Stop();

  m_frame->OnCommand(32799);
  EXPECT_EQ(m_frame->m_nConnectType, 2);
  EXPECT_TRUE(m_frame->m_bRawSocket);
  EXPECT_EQ(Rows(), 0);
  EXPECT_TRUE(Logged(QStringLiteral("Connect ID %1 Break.").arg(first)));
  EXPECT_TRUE(Logged(QStringLiteral("Connect ID %1 Break.").arg(second)));
  EXPECT_TRUE(m_frame->m_bListening);
  EXPECT_TRUE(m_frame->GetCommandState(32799).checked);
  EXPECT_FALSE(m_frame->GetCommandState(32801).checked);

  RawClient client(port);
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(Pump([&] { return Rows() == 1; }));
  EXPECT_EQ(Cell(0, 1), "");  // raw links have no MAC
  EXPECT_EQ(Cell(0, 4), "");  // nor a model
  CVeltoView* view = m_frame->m_pVeltoView;
  ASSERT_NE(view, nullptr);
  Click(view->m_btnHandleSend);
  ASSERT_TRUE(Pump([&] { return client.Received() == "hello"; }));
  client.Send(QByteArray("\xFA\x01raw", 5));
  ASSERT_TRUE(Pump([&] { return Shown(view->m_editReceive) == QByteArray("\xFA\x01raw", 5); }));
  EXPECT_EQ(view->m_staticRx->text(), "5");
  EXPECT_EQ(view->m_staticTx->text(), "5");
  Screenshot(m_frame, "gorvane-data");

  // Back to OCX Protocol: the raw link is closed too.
  m_frame->OnCommand(32801);
  EXPECT_EQ(m_frame->m_nConnectType, 3);
  EXPECT_EQ(Rows(), 0);
  EXPECT_FALSE(m_frame->m_bRawSocket);
}

// Data view rules: the interval floor, auto send to the selected link, the selection lock, and
// the receive buffer's run-over.
TEST_F(GorvaneFixture, DataViewAutoSendAndBuffer) {
  MakeFrame();
  const uint16_t port = Listen();
  CVeltoView* view = m_frame->m_pVeltoView;
  // Auto Send with no row: the box is ticked, nothing starts.
  Click(view->m_btnAutoSend);
  EXPECT_TRUE(view->m_btnAutoSend->isChecked());
  EXPECT_FALSE(view->Timers().IsActive(10));
  EXPECT_EQ(g_nAutoSendConnect, 0);
  view->m_btnAutoSend->setChecked(false);

  auto& a = AddDevice(port, 7, 0x0A);
  ASSERT_TRUE(Pump([&] { return Rows() == 1; }));
  auto& b = AddDevice(port, 7, 0x0B);
  ASSERT_TRUE(Pump([&] { return Rows() == 2; }));
  const int idA = Cell(0, 0).toInt();
  ASSERT_EQ(m_frame->m_pListView->GetSelectedConnect(), idA);
  view = m_frame->m_pVeltoView;

  const struct {
    const char* text;
    int period;
  } intervals[] = {{"0", 10}, {"9", 10}, {"", 10}, {"abc", 10}, {"10", 10}, {"250", 250}};
  for (const auto& c : intervals) {
    view->m_editInterval->setText(QString::fromLatin1(c.text));
    Click(view->m_btnAutoSend);  // on
    EXPECT_EQ(view->Timers().Interval(10), c.period) << c.text;
    EXPECT_EQ(g_nAutoSendConnect, idA);
    EXPECT_FALSE(view->m_editInterval->isEnabled());
    if (c.period == 10) {
      Click(view->m_btnAutoSend);  // off
      EXPECT_FALSE(view->Timers().IsActive(10));
      EXPECT_EQ(g_nAutoSendConnect, 0);
    }
  }
  // Auto send runs to A (250 ms); the selection is locked meanwhile.
  auto linkA = a.WaitLink(1, 1, kWaitMs);
  ASSERT_TRUE(Pump([&] { return linkA->DataCount() >= 10; }));
  m_frame->m_pListView->SelectRow(1);
  Click(m_frame->m_pListView->viewport());
  EXPECT_EQ(m_frame->m_pListView->GetSelectedConnect(), idA);
  auto linkB = b.WaitLink(1, 1, kWaitMs);
  EXPECT_EQ(linkB->DataCount(), 0u);

  // The auto-send link's row goes with an error: auto send stops and the selection is free.
  linkA->SendRaw({0xFA, 0x7F});
  ASSERT_TRUE(Pump([&] { return Rows() == 1; }));
  EXPECT_EQ(g_nAutoSendConnect, 0);
  EXPECT_FALSE(view->Timers().IsActive(10));
  EXPECT_FALSE(view->m_btnAutoSend->isChecked());
  m_frame->m_pListView->SelectRow(0);
  EXPECT_EQ(m_frame->m_pListView->GetSelectedConnect(), Cell(0, 0).toInt());

  // 4096 bytes fill the buffer; the next byte starts it again. One delivery of 5000 keeps its
  // first 4096 and counts 5000.
  view->OnClearCount();
  QByteArray full(4096, 'x');
  OnDataReceived(Cell(0, 0).toInt(), 1, reinterpret_cast<const BYTE*>(full.constData()), full.size());
  EXPECT_EQ(view->m_nRecvLen, 4096);
  const BYTE one = 'y';
  OnDataReceived(Cell(0, 0).toInt(), 1, &one, 1);
  EXPECT_EQ(view->m_nRecvLen, 1);
  EXPECT_EQ(view->m_pRecvBuf[0], 'y');
  QByteArray big(5000, 'z');
  big[0] = 'A';
  OnDataReceived(Cell(0, 0).toInt(), 1, reinterpret_cast<const BYTE*>(big.constData()), big.size());
  EXPECT_EQ(view->m_nRecvLen, 4096);
  EXPECT_EQ(view->m_pRecvBuf[0], 'A');
  EXPECT_EQ(view->m_staticRx->text(), QString::number(4096 + 1 + 5000));
  // Data of a link that is not shown: only its log line.
  OnDataReceived(idA + 1000, 1, &one, 1);
  EXPECT_EQ(view->m_nRecvLen, 4096);
  // Stop Displaying keeps the box while the buffer grows.
  view->m_btnStopDisplay->click();
  m_frame->Timers().FireNow(10000);
  EXPECT_EQ(Shown(view->m_editReceive).size(), 0);
  view->m_btnStopDisplay->click();
  m_frame->m_bNewData = 1;
  m_frame->Timers().FireNow(10000);
  EXPECT_EQ(Shown(view->m_editReceive).size(), 4096);
  // Clear Data empties the box and keeps the totals; Clear Count the reverse.
  view->OnClearData();
  EXPECT_EQ(view->m_nRecvLen, 0);
  EXPECT_NE(view->m_staticRx->text(), "0");
  view->OnClearCount();
  EXPECT_EQ(view->m_staticRx->text(), "0");
  EXPECT_EQ(view->m_staticTx->text(), "0");
}

// Auto send runs to A while B is connected; a third device connecting unticks "Auto Send" and
// with it ends auto send: timer off, selection free, Handle Send back.
TEST_F(GorvaneFixture, NewLinkEndsAutoSend) {
  MakeFrame();
  const uint16_t port = Listen();
  auto& a = AddDevice(port, 7, 0x0A);
  ASSERT_TRUE(Pump([&] { return Rows() == 1; }));
  AddDevice(port, 7, 0x0B);
  ASSERT_TRUE(Pump([&] { return Rows() == 2; }));
  EXPECT_EQ(Cell(0, 4), "");  // model 7 is not in the catalogue: no name, no number
  CVeltoView* view = m_frame->m_pVeltoView;
  const int idA = Cell(0, 0).toInt();
  view->m_editInterval->setText(QStringLiteral("100"));
  Click(view->m_btnAutoSend);
  ASSERT_EQ(g_nAutoSendConnect, idA);
  auto linkA = a.WaitLink(1, 1, kWaitMs);
  ASSERT_TRUE(Pump([&] { return linkA->DataCount() >= 3; }));
  m_frame->m_bNewData = 1;
  m_frame->Timers().FireNow(10000);
  Screenshot(m_frame, "gorvane-autosend");

  AddDevice(port, 7, 0x0C);
  ASSERT_TRUE(Pump([&] { return Rows() == 3; }));
  EXPECT_FALSE(view->m_btnAutoSend->isChecked());
  EXPECT_FALSE(view->m_bAutoSend);
  EXPECT_EQ(g_nAutoSendConnect, 0);
  EXPECT_FALSE(view->Timers().IsActive(10));
  EXPECT_TRUE(view->m_btnHandleSend->isEnabled());
  EXPECT_TRUE(view->m_editInterval->isEnabled());
  m_frame->m_pListView->SelectRow(2);
  EXPECT_EQ(m_frame->m_pListView->GetSelectedConnect(), Cell(2, 0).toInt());
}

// The Types column names the models of the catalogue and leaves every other model empty.
TEST(GorvaneModelNames, CatalogueNamesOnly) {
  const struct {
    WORD model;
    const char* name;
  } cases[] = {{0x0115, "Velto-IO115"}, {0x0101, "Velto-101"}, {0x0777, ""}, {7, ""}, {0xFFFF, ""}};
  for (const auto& c : cases) EXPECT_EQ(GetModelName(c.model), QString::fromLatin1(c.name)) << c.model;
}

// Selecting rows picks the lower view by model; a send to a link that is gone is logged.
TEST_F(GorvaneFixture, SelectionPicksViewByModel) {
  MakeFrame();
  const uint16_t port = Listen();
  AddDevice(port, 277, 0x21);
  ASSERT_TRUE(Pump([&] { return Rows() == 1; }));
  AddDevice(port, 5, 0x22);
  ASSERT_TRUE(Pump([&] { return Rows() == 2; }));
  EXPECT_EQ(m_frame->m_nDataView, 2);
  m_frame->m_pListView->SelectRow(1);
  EXPECT_EQ(m_frame->m_nDataView, 1);
  m_frame->m_pVeltoView->m_staticTx->setText("7");
  m_frame->m_pVeltoView->m_nTxCount = 7;
  // Selecting the row handled last does nothing, not even a counter reset.
  m_frame->m_pListView->clearSelection();
  m_frame->m_pListView->SelectRow(1);
  EXPECT_EQ(m_frame->m_pVeltoView->m_staticTx->text(), "7");
  m_frame->m_pListView->SelectRow(0);
  EXPECT_EQ(m_frame->m_nDataView, 2);
  EXPECT_EQ(m_frame->m_pTessikView->m_staticTx->text(), "0");

  // Close Connection closes the selected link (auto send to it ends); its closed callback
  // removes the row.
  const int sel = m_frame->m_pListView->GetSelectedConnect();
  CTessikView* tessik = m_frame->m_pTessikView;
  tessik->m_btnAutoSend->click();
  ASSERT_EQ(g_nAutoSendConnect, sel);
  for (auto& d : m_devices) d->Stop();
  m_frame->OnCommand(32775);
  EXPECT_EQ(g_nAutoSendConnect, 0);
  EXPECT_FALSE(tessik->m_bAutoSend);
  EXPECT_FALSE(tessik->m_btnAutoSend->isChecked());
  EXPECT_FALSE(tessik->Timers().IsActive(100));
  tessik->OnActivateView(true);
  EXPECT_EQ(g_nAutoSendConnect, 0);  // the selection stays free
  // The closed row leaves no row selected: the view stays, nothing else is picked.
  EXPECT_EQ(m_frame->m_nDataView, 2);
  EXPECT_TRUE(Logged(QStringLiteral("Connect ID %1 Break.").arg(sel)));
  EXPECT_TRUE(Logged(QStringLiteral("Closed Connection %1 Successfully").arg(sel)));
  EXPECT_EQ(Rows(), 1);
  // No row selected: Close Connection is disabled.
  m_frame->m_pListView->clearSelection();
  EXPECT_FALSE(m_frame->GetCommandState(32775).enabled);
  EXPECT_EQ(m_frame->m_pListView->GetSelectedConnect(), 0);
  EXPECT_EQ(m_frame->m_pVeltoView ? m_frame->m_pVeltoView->SendData(0) : m_frame->m_pTessikView->SendData(0), 0);
}

// The switch view without a link: every line reads 3 (not reported) and is drawn as unknown,
// not as on; a report of a line beyond 32 draws nothing.
TEST_F(GorvaneFixture, SwitchViewUnknownLines) {
  MakeFrame();
  m_frame->ShowTessikView();
  CTessikView* view = m_frame->m_pTessikView;
  ASSERT_NE(view, nullptr);
  for (int line = 1; line <= 32; ++line) {
    EXPECT_EQ(view->m_nSwitchValue[line - 1], 3);
    EXPECT_EQ(view->Lamp(line)->Shown(), 3) << line;
  }
  view->RefreshSwitch(40);
  view->RefreshSwitch(0);
  // A click on an output without a link changes nothing.
  view->ToggleOutput(17);
  EXPECT_EQ(view->m_nSwitchValue[16], 3);
  Screenshot(m_frame, "gorvane-switch-unknown");
}

// Listening, stopping, and failures of the Net commands.
TEST_F(GorvaneFixture, ListenCommandsAndDialogs) {
  MakeFrame();
  EXPECT_TRUE(m_frame->GetCommandState(32772).enabled);
  EXPECT_FALSE(m_frame->GetCommandState(32773).enabled);
  EXPECT_TRUE(m_frame->GetCommandState(32774).enabled);
  EXPECT_FALSE(m_frame->GetCommandState(32775).enabled);
  EXPECT_TRUE(m_frame->GetCommandState(32801).checked);

  // Cancel: nothing happens.
  {
    velto::ui::ScopedModalScript script(nullptr, [](QDialog& d) {
      auto& dialog = dynamic_cast<CAddressDlg&>(d);
      EXPECT_EQ(dialog.windowTitle(), "Local IP And Port");
      EXPECT_EQ(dialog.m_editPort->text(), "8000");
      DWORD address = 1;
      dialog.m_ctrlAddress->GetAddress(address);
      EXPECT_EQ(address, 0u);
      Screenshot(&dialog, "gorvane-local-address", false);
      dialog.m_btnCancel->click();
      EXPECT_EQ(dialog.m_nPort, 0u);
    });
    m_frame->OnCommand(32772);
  }
  EXPECT_FALSE(m_frame->m_bListening);
  EXPECT_TRUE(LogLines().isEmpty());

  const uint16_t port = Listen();
  EXPECT_EQ(m_frame->m_nListenPort, port);
  EXPECT_FALSE(m_frame->GetCommandState(32772).enabled);
  EXPECT_TRUE(m_frame->GetCommandState(32773).enabled);
  m_frame->OnCommand(32773);
  EXPECT_FALSE(m_frame->m_bListening);
  EXPECT_TRUE(Logged("Stop Listening Successfully"));
  // The refresh timer goes on after Stop Listening.
  EXPECT_TRUE(m_frame->Timers().IsActive(10000));

  // A port that another socket holds: the listen fails and says so.
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(holder, 1);
  socklen_t n = sizeof a;
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &n);
  {
    velto::ui::ScopedModalScript script(nullptr, AnswerAddress(0x7F000001, QString::number(ntohs(a.sin_port))));
    m_frame->OnCommand(32772);
  }
  close(holder);
  EXPECT_FALSE(m_frame->m_bListening);
  EXPECT_TRUE(Logged("Start Listening Unsuccessfully"));

  // Request Connection to a port nothing listens on: the request is taken (no row comes).
  {
    velto::ui::ScopedModalScript script(nullptr,
                                        AnswerAddress(0x7F000001, QString::number(FreePort()), "gorvane-peer-address"));
    m_frame->OnCommand(32774);
  }
  EXPECT_TRUE(Logged("Request Connection 127.0.0.1 Successfully") ||
              Logged("Request Connection 127.0.0.1 Unsuccessfully"));
  EXPECT_EQ(Rows(), 0);

  // An error of the listening socket (link 0) stops listening.
  Listen();
  OnSocketError(0, 10054);
  EXPECT_FALSE(m_frame->m_bListening);
  EXPECT_TRUE(Logged("SocketID : 0 ,ErrorCode : 10054"));
  EXPECT_EQ(LogLines().back(), "Stop Listening Successfully");
  // A closed callback for a link without a row logs its line each time and removes nothing.
  OnConnectBreak(4242);
  OnConnectBreak(4242);
  EXPECT_EQ(LogLines().filter("Connect ID 4242 Break.").size(), 2);
}

// Both address dialogs refuse ports outside 1..65535 and text, with the class library's
// messages, and stay open; good ports close them.
TEST_F(GorvaneFixture, AddressDialogPortChecks) {
  const struct {
    const char* text;
    const char* message;  // null: accepted
  } cases[] = {{"0", "Please enter an integer between 1 and 65535."},
               {"65536", "Please enter an integer between 1 and 65535."},
               {"65537", "Please enter an integer between 1 and 65535."},
               {"abc", "Please enter a positive integer."},
               {"", "Please enter a positive integer."},
               {"1", nullptr},
               {"65535", nullptr}};
  for (int which = 0; which < 2; ++which) {
    for (const auto& c : cases) {
      std::unique_ptr<CAddressDlg> dialog;
      if (which == 0)
        dialog = std::make_unique<CIPAdress>();
      else
        dialog = std::make_unique<CClientAddress>();
      QString message;
      velto::ui::ScopedModalScript script(
          [&](const velto::ui::MessageBoxRequest& box) {
            message = box.text;
            return IDOK;
          },
          [&](QDialog& d) {
            auto& dlg = dynamic_cast<CAddressDlg&>(d);
            dlg.m_ctrlAddress->SetAddress(0x7F000001);
            dlg.m_editPort->setText(QString::fromLatin1(c.text));
            dlg.m_btnOk->click();
            EXPECT_EQ(dlg.isVisible(), c.message != nullptr) << c.text;
            if (dlg.isVisible()) dlg.m_btnCancel->click();
          });
      const int result = dialog->DoModal();
      if (c.message) {
        EXPECT_EQ(message, QString::fromLatin1(c.message)) << which << " " << c.text;
        EXPECT_EQ(result, IDCANCEL);
      } else {
        EXPECT_TRUE(message.isEmpty()) << c.text;
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(dialog->GetPort(), QString::fromLatin1(c.text).toUInt());
        EXPECT_EQ(dialog->m_dwAddress, 0x7F000001u);
      }
    }
  }
}

// The frame's shell: size and title, the log pane and its three ways, Clear Status, the
// class library's exit command, and Exit closing the links first.
TEST_F(GorvaneFixture, FrameShellAndExit) {
  MakeFrame();
  EXPECT_EQ(m_frame->windowTitle(), "Gorvane");
  EXPECT_EQ(m_frame->size(), QSize(800, 700));
  ASSERT_NE(m_frame->LogPane(), nullptr);
  EXPECT_EQ(m_frame->LogPane()->windowTitle(), "Message");
  EXPECT_FALSE(m_frame->LogPane()->features() & QDockWidget::DockWidgetClosable);
  EXPECT_EQ(m_frame->OnDockingPaneNotify(3, 4000), -1);
  EXPECT_EQ(m_frame->PaintTheme(), 2);
  EXPECT_FALSE(m_frame->Splitter()->widget(0)->isHidden());
  // The list shows several rows whole; every toolbar picture has the toolbar's size, so the
  // buttons' texts line up.
  EXPECT_GE(m_frame->m_pListView->height(), m_frame->m_pListView->HeightForRows(4));
  for (QAction* a : m_frame->ToolBar()->actions())
    EXPECT_EQ(a->icon().actualSize(QSize(32, 32)), QSize(32, 32)) << a->text().toStdString();

  // The pane follows its newest line until the user scrolls back.
  for (int i = 0; i < 205; ++i) m_frame->LogNoScroll(QString::number(i));
  QApplication::processEvents();
  QScrollBar* bar = m_frame->LogList()->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  bar->setValue(0);
  m_frame->LogNoScroll("while reading back");
  QApplication::processEvents();
  EXPECT_EQ(bar->value(), 0);
  m_frame->Log("scrolled");
  QApplication::processEvents();
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(m_frame->LogList()->count(), 207);
  m_frame->LogWithReset("after reset");
  EXPECT_EQ(LogLines(), QStringList{"after reset"});
  m_frame->OnCommand(32782);
  EXPECT_EQ(m_frame->LogList()->count(), 0);

  // F1 is the help command: the user guide goes to the browser.
  {
    QFile guide(QString::fromStdString(m_root + "/prog/Velto.html"));
    ASSERT_TRUE(guide.open(QIODevice::WriteOnly));
    guide.close();
    tool_test::UrlRecorder browser;
    m_frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_frame));
    QTest::keyClick(m_frame->m_pListView, Qt::Key_F1);
    EXPECT_EQ(browser.urls, QList<QUrl>{QUrl::fromLocalFile(guide.fileName())});
  }

  const uint16_t port = Listen();
  AddDevice(port, 9, 0x31);
  ASSERT_TRUE(Pump([&] { return Rows() == 1; }));
  const int id = Cell(0, 0).toInt();
  m_devices.back()->Stop();
  EXPECT_TRUE(m_frame->OnCommand(57665));  // does nothing
  EXPECT_TRUE(m_frame->isVisible());
  EXPECT_EQ(Rows(), 1);
  m_frame->OnCommand(32777);
  EXPECT_TRUE(Logged(QStringLiteral("Connect ID %1 Break.").arg(id)));
  EXPECT_EQ(Rows(), 0);
  EXPECT_FALSE(m_frame->isVisible());
  EXPECT_EQ(StopListen(), 1);
}

// The close box closes the links as Exit does; callbacks that come after the frame is gone
// touch nothing.
TEST_F(GorvaneFixture, CloseBoxAndLateCallbacks) {
  MakeFrame();
  const uint16_t port = Listen();
  AddDevice(port, 277, 0x41);
  ASSERT_TRUE(Pump([&] { return Rows() == 1; }));
  const int id = Cell(0, 0).toInt();
  m_devices.back()->Stop();
  m_frame->close();
  EXPECT_TRUE(Logged(QStringLiteral("Connect ID %1 Break.").arg(id)));
  delete m_frame.data();
  EXPECT_EQ(GetMainFrame(), nullptr);
  const BYTE data[] = {1, 2, 3};
  OnConnectBuilt(id);
  OnDataReceived(id, 1, data, 3);
  OnSwitchChanged(id, 3, 1);
  OnSocketError(id, 1000);
  OnConnectBreak(id);
}

// Face.ini: its numbering, the defaults, and what the commands write back.
TEST_F(GorvaneFixture, SkinsFromFaceIni) {
  {
    MakeFrame();
    EXPECT_EQ(m_frame->m_nSkin, 3);  // Office 2007
    EXPECT_EQ(m_frame->m_nToolbarStyle, 4);
    EXPECT_EQ(m_frame->PaintTheme(), 2);
    EXPECT_EQ(m_frame->DockingTheme(), 2);
    EXPECT_FALSE(m_frame->SkinSheet().isEmpty());
    delete m_frame.data();
  }
  const std::string face = m_root + "/prog/Face.ini";
  const struct {
    int skinStyle, toolbarStyle, skin, style;
  } cases[] = {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 4, 3}, {7, 9, 3, 4}, {0, 0, 3, 4}};
  for (const auto& c : cases) {
    CIniFile ini(face);
    ini.WriteInt("FaceSetting", "SkinStyle", c.skinStyle);
    ini.WriteInt("FaceSetting", "ToolbarStyle", c.toolbarStyle);
    MakeFrame();
    EXPECT_EQ(m_frame->m_nSkin, c.skin) << c.skinStyle;
    EXPECT_EQ(m_frame->m_nToolbarStyle, c.style) << c.toolbarStyle;
    // Creation applies the Office 2003 look whatever the saved style.
    EXPECT_EQ(m_frame->PaintTheme(), 2);
    EXPECT_EQ(m_frame->DockingTheme(), 2);
    if (c.skin == 4) {
      EXPECT_TRUE(m_frame->SkinSheet().isEmpty());
    }
    delete m_frame.data();
  }
  MakeFrame();
  const struct {
    UINT id;
    const char* key;
    int written;
    bool skin;
    int number;
  } commands[] = {{32792, "SkinStyle", 1, true, 1},     {32793, "SkinStyle", 2, true, 2},
                  {32794, "SkinStyle", 0, true, 3},     {32804, "SkinStyle", 3, true, 4},
                  {32795, "ToolbarStyle", 1, false, 1}, {32796, "ToolbarStyle", 2, false, 2},
                  {32797, "ToolbarStyle", 0, false, 4}, {32798, "ToolbarStyle", 3, false, 3}};
  for (const auto& c : commands) {
    EXPECT_TRUE(m_frame->OnCommand(c.id));
    EXPECT_EQ(CIniFile(face).GetInt("FaceSetting", c.key, -1), c.written) << c.id;
    EXPECT_EQ(c.skin ? m_frame->m_nSkin : m_frame->m_nToolbarStyle, c.number) << c.id;
    EXPECT_TRUE(m_frame->GetCommandState(c.id).checked) << c.id;
  }
  EXPECT_EQ(m_frame->PaintTheme(), 3);  // WinXP
}

// The test tools read Face.ini by Quintaro's rule: what is not taken as written is told in the
// Message pane (and on standard error, for a tool without a display) when the frame is made; the
// file is kept aside only once a look is chosen, before it is written from what was read, and so
// is a version the user saved meanwhile.
TEST_F(GorvaneFixture, AHandEditedFaceIniIsToldAndKeptAsideWhenALookIsChosen) {
  const std::string face = m_root + "/prog/Face.ini";
  const std::string text = "[FaceSetting]\nSkinStyle=+2\nToolbarStyle=1\nToolbar=3\n";
  ASSERT_TRUE(velto::WriteFileAtomically(face, text));
  testing::internal::CaptureStderr();
  MakeFrame();
  const std::string stderrText = testing::internal::GetCapturedStderr();
  EXPECT_EQ(m_frame->m_nSkin, 2);  // Royale: read as 2
  const QStringList notes = {
      "Face.ini line 2: \"SkinStyle=+2\" is read as SkinStyle=2; the next save of the look writes that.",
      "Face.ini line 4: \"Toolbar=3\" is not read: [FaceSetting] holds only SkinStyle and ToolbarStyle; the next "
      "save of the look leaves it out."};
  EXPECT_EQ(LogLines(), notes);
  for (const QString& note : notes) EXPECT_NE(stderrText.find(note.toStdString()), std::string::npos) << stderrText;
  EXPECT_FALSE(QFile::exists(QString::fromStdString(face + ".damaged")));  // nothing written yet
  // The user edits the file again while the tool runs.
  const std::string edited = "[FaceSetting]\nSkinStyle=1\n";
  ASSERT_TRUE(velto::WriteFileAtomically(face, edited));

  EXPECT_TRUE(m_frame->OnCommand(32795));  // Office XP: ToolbarStyle 1
  EXPECT_TRUE(Logged("Face.ini is not read as written (the lines above say where): a copy as you left it is kept as "
                     "Face.ini.damaged, and Face.ini is written from what was read."));
  EXPECT_TRUE(Logged("Face.ini was changed since it was read; that version is kept as Face.ini.changed."));
  std::string kept, changed, written;
  ASSERT_TRUE(velto::ReadWholeFile(face + ".damaged", kept));
  EXPECT_EQ(kept, text);
  ASSERT_TRUE(velto::ReadWholeFile(face + ".changed", changed));
  EXPECT_EQ(changed, edited);
  ASSERT_TRUE(velto::ReadWholeFile(face, written));
  EXPECT_EQ(written, "[FaceSetting]\nSkinStyle=2\nToolbarStyle=1\n");
  delete m_frame.data();

  MakeFrame();
  EXPECT_EQ(LogLines(), QStringList());
  EXPECT_EQ(m_frame->m_nSkin, 2);
}

// A Face.ini of more lines not taken than the Message pane has room for is told as Quintaro tells
// it: the first few, then one line that counts them all, which is painted as the pane opens and
// whose double-click shows every one of them with its number.
TEST_F(GorvaneFixture, ManyLinesNotTakenFromFaceIniAreCountedInOneLineThatOpensThemAll) {
  std::string text = "[FaceSetting]\nSkinStyle=1\n";
  for (int i = 0; i < 25; ++i) text += "Shade" + std::to_string(i) + "=dark\n";  // lines 3 to 27
  ASSERT_TRUE(velto::WriteFileAtomically(m_root + "/prog/Face.ini", text));
  MakeFrame();
  Screenshot(m_frame, "gorvane-face-notes");
  const QString note = QStringLiteral(
      "Face.ini line %1: \"Shade%2=dark\" is not read: [FaceSetting] holds only SkinStyle and ToolbarStyle; the next "
      "save of the look leaves it out.");
  const QString counted = QStringLiteral(
      "Face.ini is not read as written: 25 of its lines are not taken as written; the lines above name the first 3, "
      "and a double-click on this line shows all 25 with their line numbers and why. The next save of the look "
      "writes Face.ini from what was read.");
  EXPECT_EQ(LogLines(), (QStringList{note.arg(3).arg(0), note.arg(4).arg(1), note.arg(5).arg(2), counted}));
  CFlatLogListBox* log = m_frame->LogList();
  ASSERT_EQ(log->count(), 4);
  const QRect rect = log->visualItemRect(log->item(3));
  EXPECT_TRUE(log->viewport()->rect().contains(rect.topLeft())) << "the counting line is scrolled away";
  EXPECT_TRUE(log->ToolTipAt(rect.center()).replace(QLatin1Char('\n'), QLatin1Char(' ')).endsWith(counted));

  QString listed;
  velto::ui::ScopedModalScript script(nullptr, [&](QDialog& dialog) {
    if (auto* list = dialog.findChild<QPlainTextEdit*>()) listed = list->toPlainText();
    tool_test::Screenshot(&dialog, "gorvane-face-notes-list");
    dialog.reject();
  });
  const QPoint at = rect.center();
  QTest::mouseClick(log->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseDClick(log->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  QApplication::processEvents();
  const QStringList lines = listed.split('\n');
  EXPECT_EQ(lines.value(0),
            QStringLiteral("Face.ini: 25 of its lines are not taken as written, each named here with its line number "
                           "and why."));
  for (int i = 0; i < 25; ++i) EXPECT_TRUE(lines.contains(note.arg(3 + i).arg(i))) << i << "\n" << listed.toStdString();
}

// The look's files are read by the frame before its log pane exists: a save of one that was
// killed half way (a skin of the Styles folder with another hard link is written in place) is
// taken back by that read, and the Message pane says so once, however often the look is applied.
TEST_F(GorvaneFixture, ASkinSavedInPlaceAndKilledIsTakenBackAndToldOnceInTheMessagePane) {
  const std::string skin = m_root + "/prog/Styles/Office2007.cjstyles";
  const std::string before = velto_test::ReadWholeFile(skin);
  ASSERT_FALSE(before.empty()) << "no skins in the program folder (VELTO_BIN_DIR)";
  ASSERT_EQ(::link(skin.c_str(), (m_root + "/skin-link").c_str()), 0);
  ASSERT_TRUE(velto_test::CutWriteInPlace(skin, before + "/* " + std::string(before.size(), 'n') + " */\n",
                                          velto::StoredKind::LookFile));
  MakeFrame();
  m_frame->OnToolbarStyle(kStyleOfficeXP);
  QApplication::processEvents();
  const QString told = QString::fromStdString("A write of " + skin + " was cut short");
  EXPECT_EQ(LogLines().filter(told).size(), 1) << LogLines().join('\n').toStdString();
  EXPECT_TRUE(velto_test::ReadWholeFile(skin) == before);
}
