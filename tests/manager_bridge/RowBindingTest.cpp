// The link callbacks with the real main window, device list and link library, and a simulated
// device: a device channel binds to its row (connected, link id, IP, model) and a dropped link
// shows disconnected and binds again with a new id when the device returns. No driver is needed:
// the rows have no virtual COM number here.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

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
#include "Resource.h"
#include "SimDevice.h"
#include "SimSettingService.h"
#include "TempSystemRoot.h"

namespace {

class NoTray : public ITrayIcon {
 public:
  bool Create(CMainFrame*, const QString&, QMenu*) override { return true; }
  void SetVisible(bool) override {}
};

template <class F>
bool Pump(F cond, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return cond();
}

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

  std::unique_ptr<velto_test::TempSystemRoot> tempRoot;
  std::string root;
  CMainFrame* frame = nullptr;
  int port = 0;
};

TEST_F(RowBinding, DeviceBindsDropsAndBindsAgainWithANewId) {
  velto::sim::SimConfig c;
  c.mode = velto::sim::SimMode::Client;
  c.port = static_cast<uint16_t>(port);
  c.mac = {0x02, 0x7B, 0xD3, 0x00, 0x00, 0x09};
  c.model = 7;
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

  velto::sim::SimConfig c;
  c.mode = velto::sim::SimMode::Client;
  c.port = static_cast<uint16_t>(port);
  c.mac = {0x02, 0x7B, 0xD3, 0x00, 0x00, 0x0B};
  c.model = 7;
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

  velto::sim::SimConfig c;
  c.mode = velto::sim::SimMode::Client;
  c.port = static_cast<uint16_t>(port);
  c.mac = {0x02, 0x7B, 0xD3, 0x00, 0x00, 0x0A};
  c.model = 7;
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

}  // namespace
