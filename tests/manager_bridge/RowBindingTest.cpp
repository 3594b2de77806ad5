// The link callbacks with the real main window, device list and link library, and a simulated
// device: a device channel binds to its row (connected, link id, IP, model) and a dropped link
// shows disconnected and binds again with a new id when the device returns. No driver is needed:
// the rows have no virtual COM number here.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QtTest/QTest>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "AppDir.h"
#include "BridgeOps.h"
#include "DeviceInfoAsks.h"
#include "FakeModels.h"
#include "LinkCallbacks.h"
#include "MainFrame.h"
#include "ManagerHarness.h"
#include "MessageBox.h"
#include "Ombrelis.h"
#include "PortRecord.h"
#include "QuintaroApp.h"
#include "QuintaroView.h"
#include "FlatLogListBox.h"
#include "ReportIcons.h"
#include "Resource.h"
#include "SimDevice.h"
#include "SimProtocol.h"
#include "SimSettingService.h"
#include "TempSystemRoot.h"
#include "TestTimeouts.h"
#include "WindowUnderTest.h"

namespace {

class RowBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    tempRoot = std::make_unique<velto_test::TempSystemRoot>("vbr");
    root = tempRoot->Path();
    ASSERT_FALSE(root.empty());
    QDir().mkpath(QString::fromStdString(root + "/prog"));
    velto::SetModuleFileNameOverride(root + "/prog/Quintaro");
    theApp.GetConfigIni().SetFileName(root + "/prog/config.ini");
    theApp.m_bMapToOneVcom = 0;
    theApp.m_mapComMap.clear();
    // As in a config.ini that says nothing: the Send and Receive columns are hidden, so no
    // periodic repaint runs while transmitting and each row must show its changes by itself.
    theApp.m_bShowSendReceiveIcon = 0;
    DriverOps s = RealDriverOps();
    s.GetComInfo = [](unsigned char* states, int count) {
      for (int i = 0; i < count; ++i) states[i] = 0;
      return 1;
    };
    s.GetMaxComNum = [] { return 255; };
    s.WaitDriverHostGone = nullptr;  // a fake driver never ends: nothing to watch
    SetDriverOps(s);
    SetLinkOps(LinkOpsWithModelSeven());
    frame = new CMainFrame(std::make_unique<NoTray>());
    ASSERT_EQ(frame->OnCreate(), 0);
    SetSocket(0);
    ASSERT_EQ(SetCallback(OnLinkConnected, OnLinkClosed, OnLinkError, nullptr, OnLinkData, nullptr), 1);
    port = bridge_e2e::FreePort();
    ASSERT_EQ(StartListen(nullptr, port), 1);
  }
  void TearDown() override {
    StopListen();
    CloseAllConnect();
    StopDeviceInfoAsks();
    QApplication::processEvents();
    frame->m_bExitConfirmed = 1;
    delete frame;
    QApplication::processEvents();
    SetDriverOps(RealDriverOps());
    SetLinkOps(RealLinkOps());
    velto::SetModuleFileNameOverride("");
    tempRoot.reset();
  }
  CPortRecord* Row(const char* key) { return GetMainView() ? GetMainView()->FindRecord(key) : nullptr; }
  // A device of model 7 and MAC 02.7B.D3.00.00.<macEnd> that dials this test's port.
  velto::sim::SimConfig Device(uint8_t macEnd) const {
    velto::sim::SimConfig c;
    c.mode = velto::sim::SimMode::Client;
    c.port = static_cast<uint16_t>(port);
    c.mac = {0x02, 0x7B, 0xD3, 0x00, 0x00, macEnd};
    c.model = 7;
    return c;
  }

  std::unique_ptr<velto_test::TempSystemRoot> tempRoot;
  std::string root;
  CMainFrame* frame = nullptr;
  int port = 0;
};

TEST_F(RowBinding, DeviceBindsDropsAndBindsAgainWithANewId) {
  velto::sim::SimConfig c = Device(0x09);
  c.channels = {1, 2};
  velto::sim::SimDevice device(c);
  ASSERT_TRUE(device.Start());
  const char* key = "02.7B.D3.00.00.09+1";
  ASSERT_TRUE(Pump([&] { return Row(key) && Row(key)->IsConnected() && Row("02.7B.D3.00.00.09+2"); }, 5000));
  CPortRecord* row = Row(key);
  const int firstId = row->GetLinkId();
  EXPECT_GT(firstId, 0);
  EXPECT_EQ(row->GetPeerAddress(), "127.0.0.1");
  EXPECT_EQ(row->GetModel(), 7);
  EXPECT_EQ(row->GetItem(10)->GetCaption(), "VT-2000");
  EXPECT_NE(Row("02.7B.D3.00.00.09+2")->GetLinkId(), firstId);

  device.ResetAll();
  ASSERT_TRUE(Pump([&] { return !row->IsConnected(); }, 5000));
  EXPECT_EQ(row->GetLinkId(), 0);
  ASSERT_TRUE(device.Restart());
  ASSERT_TRUE(Pump([&] { return row->IsConnected(); }, 5000));
  EXPECT_GT(row->GetLinkId(), 0);
  EXPECT_NE(row->GetLinkId(), firstId);
}

// The devices' configuration services are asked without holding the window thread: the device
// whose service answers gets its Configurable mark when the answer comes; the channels of a device
// whose service stays silent show connected at once and keep their mark clear.
TEST_F(RowBinding, ConfigurableMarkFollowsTheServiceAndASilentOneMarksNothing) {
  velto::sim::SimSettingService service("127.0.0.1", 0);
  velto::sim::SimSettingDevice known;
  known.mac = "02.7B.D3.00.00.0B";
  known.model = 7;
  service.AddDevice(known);  // 02.7B.D3.00.00.0C is not known to it: its questions get no answer
  ASSERT_TRUE(service.Start()) << service.LastError();
  setenv("VELTO_SETTING_HOSTS", ("127.0.0.1:" + std::to_string(service.Port())).c_str(), 1);

  velto::sim::SimConfig c = Device(0x0B);
  velto::sim::SimDevice answering(c);
  c.mac[5] = 0x0C;
  c.channels = {1, 2, 3, 4, 5, 6, 7, 8};
  velto::sim::SimDevice silent(c);
  ASSERT_TRUE(answering.Start() && silent.Start());
  const auto silentRows = [&] {
    std::vector<CPortRecord*> rows;
    for (int ch = 1; ch <= 8; ++ch) rows.push_back(Row(("02.7B.D3.00.00.0C+" + std::to_string(ch)).c_str()));
    return rows;
  };
  EXPECT_TRUE(Pump(
      [&] {
        const auto rows = silentRows();
        return std::all_of(rows.begin(), rows.end(), [](CPortRecord* r) { return r && r->IsConnected(); });
      },
      15000));
  EXPECT_TRUE(Pump([&] { return Row("02.7B.D3.00.00.0B+1") && Row("02.7B.D3.00.00.0B+1")->IsConfigurable(); }, 15000));
  ASSERT_TRUE(Pump([&] { return service.Counts().info >= 9; }, 15000));
  StopDeviceInfoAsks();  // every answer is posted
  QApplication::processEvents();
  unsetenv("VELTO_SETTING_HOSTS");
  for (CPortRecord* r : silentRows()) EXPECT_FALSE(r->IsConfigurable());
}

bool LogHas(CMainFrame* frame, const QString& text) {
  CFlatLogListBox* log = frame->LogList();
  for (int i = 0; log && i < log->count(); ++i)
    if (log->item(i)->text().endsWith(QStringLiteral("  ") + text)) return true;
  return false;
}

bool CanListenOn(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

TEST_F(RowBinding, StopTransmittingClosesLinksFreesThePortAndKeepsTheRows) {
  // The frame's own Start and Stop Transmitting, on the configured listening port.
  StopListen();
  theApp.m_nLocalPort = port;
  frame->OnStartTransmit();
  ASSERT_TRUE(Pump([&] { return LogHas(frame, QStringLiteral("start transmitting successfully!")); }, 15000));
  EXPECT_FALSE(CanListenOn(port));

  velto::sim::SimConfig c = Device(0x0A);
  c.channels = {1};
  velto::sim::SimDevice device(c);
  ASSERT_TRUE(device.Start());
  const char* key = "02.7B.D3.00.00.0A+1";
  ASSERT_TRUE(Pump([&] { return Row(key) && Row(key)->IsConnected(); }, 15000));

  frame->OnStopTransmit();
  EXPECT_TRUE(LogHas(frame, QStringLiteral("Stop transmitting successfully!")));
  EXPECT_FALSE(frame->IsTransmitting());
  ASSERT_NE(Row(key), nullptr);  // rows stay
  EXPECT_FALSE(Row(key)->IsConnected());
  EXPECT_TRUE(CanListenOn(port));
  device.Stop();
}

// A device that identifies on channel 0 names no channel a [COM Map] row can hold: it gets no row,
// the log says why, and config.ini keeps only what the next start reads back. Its other channel
// is mapped as ever.
TEST_F(RowBinding, IdentificationOnChannelZeroMakesNoRowAndSavesNone) {
  StopListen();
  theApp.m_nLocalPort = port;
  frame->OnStartTransmit();
  ASSERT_TRUE(Pump([&] { return LogHas(frame, QStringLiteral("start transmitting successfully!")); }, 15000));

  // The simulator plays channels 1 to 8 only: channel 0 is said by hand, as a device would.
  velto::sim::SimConfig c = Device(0x0D);
  const int zero = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(zero, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(zero, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  ASSERT_TRUE(bridge_e2e::SendAll(zero, velto::sim::EncodeAnnouncement(0, c.mac, c.model, {}, true)));
  c.channels = {1};
  velto::sim::SimDevice device(c);
  ASSERT_TRUE(device.Start());
  const QString told = QStringLiteral(
      "The identification of device 02.7B.D3.00.00.0D names channel 0, which is no channel; it is not mapped.");
  EXPECT_TRUE(Pump([&] { return LogHas(frame, told) && Row("02.7B.D3.00.00.0D+1"); }, 15000));
  EXPECT_EQ(Row("02.7B.D3.00.00.0D+0"), nullptr);

  theApp.FlushQueuedSaves();
  const std::string ini = bridge_e2e::FileText(root + "/prog/config.ini");
  EXPECT_NE(ini.find("02.7B.D3.00.00.0D+1="), std::string::npos) << ini;
  EXPECT_EQ(ini.find("+0="), std::string::npos) << ini;
  frame->OnStopTransmit();
  ::close(zero);
  device.Stop();
}

// The device list as the screen shows it: the main window's backing store, which only a paint of
// the window changes. (QWidget::grab paints the view afresh, so it would show a row that the
// screen never got.)
QImage OnScreen(QWidget* widget, const QRect& rect) {
  QWidget* top = widget->window();
  const QPoint at = widget->mapTo(top, rect.topLeft());
  return top->screen()->grabWindow(top->winId(), at.x(), at.y(), rect.width(), rect.height()).toImage();
}

// Saves what the screen shows of the main window when SCREENSHOTS names a folder.
void ScreenShot(QWidget* window, const QString& name) {
  const char* dir = std::getenv("SCREENSHOTS");
  if (!dir || !*dir) return;
  QDir().mkpath(QString::fromLocal8Bit(dir));
  OnScreen(window, window->rect()).save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

// Pixels of the tick's green and of the cross's red in a cell.
std::pair<int, int> TickAndCrossPixels(const QImage& cell) {
  int tick = 0, cross = 0;
  for (int y = 0; y < cell.height(); ++y)
    for (int x = 0; x < cell.width(); ++x) {
      const QColor c = cell.pixelColor(x, y);
      if (c.green() > 100 && c.red() < 90 && c.blue() < 90) ++tick;
      if (c.red() > 150 && c.green() < 90 && c.blue() < 90) ++cross;
    }
  return {tick, cross};
}

// What one row must show. configurable: -1 when either is right.
struct RowShows {
  const char* key;
  bool connected;
  int configurable = -1;
};

// Empty when the list shows the row as expected, both in the view's display data and on the
// screen; otherwise what differs.
std::string Differs(CQuintaroView* view, const RowShows& want) {
  CPortRecord* record = view->FindRecord(want.key);
  if (!record) return "no row";
  const int row = view->Model().RowOf(record);
  QAbstractItemModel* model = view->model();
  const QString linkId = want.connected ? QString::number(record->GetLinkId()) : QStringLiteral("0");
  if (want.connected && record->GetLinkId() <= 0) return "the row has no link id";
  const QString shownId = model->data(model->index(row, COLUMN_LINK_ID), Qt::DisplayRole).toString();
  if (shownId != linkId) return "ConnectID shows " + shownId.toStdString() + ", not " + linkId.toStdString();
  const QIcon icon = model->data(model->index(row, COLUMN_CONNECT), Qt::DecorationRole).value<QIcon>();
  if (icon.cacheKey() != ReportIcon(want.connected ? ICON_CONNECTED : ICON_DISCONNECTED).cacheKey())
    return "Connect shows the wrong icon";
  if (want.configurable >= 0) {
    const auto check = model->data(model->index(row, COLUMN_CONFIGURABLE), Qt::CheckStateRole).value<Qt::CheckState>();
    if ((check == Qt::Checked) != (want.configurable == 1)) return "Configurable box is wrong";
  }
  // The screen: the row as the view paints it now, and the Connect cell's own colours.
  const QRect rowRect(0, view->rowViewportPosition(row), view->viewport()->width(), view->rowHeight(row));
  const QImage screen = OnScreen(view->viewport(), rowRect);
  const QImage painted = view->viewport()->grab(rowRect).toImage().convertToFormat(screen.format());
  const auto [tick, cross] = TickAndCrossPixels(OnScreen(view->viewport(), view->visualRect(model->index(row, 0))));
  if (want.connected ? (tick == 0 || cross != 0) : (cross == 0 || tick != 0))
    return "the screen's Connect cell shows the " + std::string(tick != 0 ? "green tick" : "red cross") +
           " (tick pixels " + std::to_string(tick) + ", cross pixels " + std::to_string(cross) + ")";
  if (screen != painted) return "the screen's row differs from what the view paints now";
  return {};
}

// Every change of what a row shows is on the screen without anything touching the window, also
// with the periodic repaint off (the Send and Receive columns hidden): a device that comes, is
// found configurable, says it is another device, ends its link (as also a killed one does), or
// resets it.
TEST_F(RowBinding, TheScreenFollowsEveryChangeOfARowWithoutAClick) {
  velto::sim::SimSettingService service("127.0.0.1", 0);
  // Every device answers its configuration service, each answer comes before the next event: an
  // answer repaints its own row, and must not be what shows another row's change.
  for (const char* mac : {"02.7B.D3.00.00.0D", "02.7B.D3.00.00.0E", "02.7B.D3.00.00.0F"}) {
    velto::sim::SimSettingDevice known;
    known.mac = mac;
    known.model = 7;
    service.AddDevice(known);
  }
  ASSERT_TRUE(service.Start()) << service.LastError();
  setenv("VELTO_SETTING_HOSTS", ("127.0.0.1:" + std::to_string(service.Port())).c_str(), 1);

  frame->showMaximized();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
  StopListen();
  theApp.m_nLocalPort = port;
  frame->OnStartTransmit();
  ASSERT_TRUE(Pump([&] { return LogHas(frame, QStringLiteral("start transmitting successfully!")); }, 15000));

  velto::sim::SimConfig c = Device(0x0D);
  velto::sim::SimDevice device(c);
  c.mac[5] = 0x0F;
  velto::sim::SimDevice resetting(c);
  const velto::sim::MacAddress other = {0x02, 0x7B, 0xD3, 0x00, 0x00, 0x0E};

  struct Step {
    const char* what;
    std::function<void()> event;
    std::vector<RowShows> rows;
  };
  const Step steps[] = {
      {"link up",
       [&] { ASSERT_TRUE(device.Start() && resetting.Start()); },
       {{"02.7B.D3.00.00.0D+1", true}, {"02.7B.D3.00.00.0F+1", true}}},
      {"configurable answer", [] {}, {{"02.7B.D3.00.00.0D+1", true, 1}, {"02.7B.D3.00.00.0F+1", true, 1}}},
      {"identity moved to another row",
       [&] {
         velto::sim::Bytes rename = velto::sim::EncodeMac(other);
         const velto::sim::Bytes identify = velto::sim::EncodeIdentify();
         rename.insert(rename.end(), identify.begin(), identify.end());
         device.Link(1)->SendRaw(rename);
       },
       {{"02.7B.D3.00.00.0D+1", false, 1}, {"02.7B.D3.00.00.0E+1", true, 1}}},
      {"closed by the device", [&] { device.Link(1)->Close(); }, {{"02.7B.D3.00.00.0E+1", false}}},
      {"link reset by the device", [&] { resetting.ResetAll(); }, {{"02.7B.D3.00.00.0F+1", false}}},
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.event();
    for (const RowShows& want : step.rows) {
      std::string why;
      EXPECT_TRUE(Pump([&] { return (why = Differs(GetMainView(), want)).empty(); },
                       static_cast<int>(std::chrono::milliseconds(velto_test::kEventTimeout).count())))
          << want.key << ": " << why;
    }
    ScreenShot(frame, QStringLiteral("rows-%1-%2").arg(++n).arg(QString::fromLatin1(step.what).replace(' ', '-')));
  }
  unsetenv("VELTO_SETTING_HOSTS");
}

}  // namespace
