// Lumivar on a virtual COM port that the running manager created and bridges to a simulated
// device: settings, data both ways.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QStatusBar>
#include "WindowTimers.h"
#include <QPushButton>

#include "HexEdit.h"
#include "LumivarFixture.h"
#include "ManagerHarness.h"
#include "SimDevice.h"

using velto::sim::Bytes;
using velto::sim::PcEventKind;

class LumivarE2E : public LumivarFixture {
 protected:
  // A manager that is not ready fails the test here with its reason, so the body never runs;
  // TearDown still runs and checks Ready before stopping it.
  void SetUp() override { ASSERT_TRUE(sys.Ready()) << sys.Why(); }
  void TearDown() override {
    // The frame is deleted first, while the manager and its virtual ports still exist, and only
    // then is the manager stopped.
    LumivarFixture::TearDown();
    if (sys.Ready()) sys.Stop();
  }
  bridge_e2e::ManagerSystem sys;
};

TEST_F(LumivarE2E, BridgedPortTalksToDevice) {
  // The key begins with the same six MAC bytes the simulated device is given below, so that
  // device's port is meant to appear as COM7.
  sys.comMap = {{"02.7B.D3.00.00.07+1", 7}};
  ASSERT_TRUE(sys.Start());
  // Waits up to 30 seconds for the manager to report it is transmitting, and prints the whole log
  // if it never does.
  ASSERT_TRUE(sys.WaitLog("start transmitting successfully!", 30000)) << sys.LogText();
  // This process now works in the manager's system root.
  setenv("VELTO_ROOT", sys.Root().c_str(), 1);
  // The frame made below finds its files through this folder, so this must come before MakeFrame.
  UseProgramFolder(sys.Program());

  velto::sim::SimConfig config;
  config.port = static_cast<uint16_t>(sys.localPort);
  config.mac = {0x02, 0x7B, 0xD3, 0x00, 0x00, 0x07};
  config.model = 0x0102;
  velto::sim::SimDevice device(config);
  ASSERT_TRUE(device.Start());
  // Without a link from the device within 15 seconds there is nothing to bridge, so the test
  // stops.
  auto link = device.WaitLink(1, 1, 15000);
  ASSERT_TRUE(link);

  MakeFrame();
  CLumivarView* view = View();
  // The port list is filled when the frame is created, so COM7 has to exist by then; the failure
  // message lists the ports that were found.
  ASSERT_TRUE(Ports().contains("COM7")) << Ports().join(",").toStdString();
  view->m_comboCom->setCurrentText("COM7");
  view->m_comboBaud->setCurrentText("19200");
  view->m_comboParity->setCurrentText("Odd");
  view->m_comboStopBits->setCurrentText("2");
  view->m_comboFlow->setCurrentText("RTS / CTS");
  const size_t before = link->Count(PcEventKind::ComPara);
  view->m_btnOpen->click();
  ASSERT_TRUE(Pump([&] { return Logged("COM7 Open Successful !"); }, 15000));
  // The line settings reach the device: 19200 baud, two stop bits (what a pty can carry).
  ASSERT_TRUE(Pump(
      [&] {
        for (const auto& e : link->EventsOf(PcEventKind::ComPara))
          if (e.bytes.size() >= 8 && e.bytes[1] == 0x00 && e.bytes[2] == 0x4B && e.bytes[7] == 2) return true;
        return false;
      },
      15000))
      << before << " " << [&] {
           // This lambda is called only when the assertion fails, and it lists every line-settings
           // event the device saw.
           std::string all;
           for (const auto& e : link->EventsOf(PcEventKind::ComPara)) all += velto::sim::DescribePcEvent(e) + "; ";
           return all;
         }();

  // The virtual port's pty holds the settings as far as a pty carries them.
  {
    // O_NOCTTY keeps the pty from becoming this process's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting.
    const int fd = ::open(sys.ComPath(7).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    // Only speed, stop bits and hardware flow control are checked, since parity is not among what
    // the comment above says a pty carries.
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    ::close(fd);
  }

  view->m_btnHandleSend->click();
  // The handle-send button sends the view's send text, which is expected to be the five bytes of
  // "hello".
  ASSERT_TRUE(Pump([&] { return link->DataReceived() == Bytes{'h', 'e', 'l', 'l', 'o'}; }, 15000));
  link->SendData({'w', 'o', 'r', 'l', 'd'});
  ASSERT_TRUE(Pump([&] { return view->m_editReceive->GetData() == "world"; }, 15000));
  // Both counters show 5: five bytes out in "hello" and five bytes in from "world".
  EXPECT_EQ(view->m_staticRx->text(), "5");
  EXPECT_EQ(view->m_staticTx->text(), "5");
  view->m_btnClose->click();
  ASSERT_TRUE(Pump([&] { return Logged("COM7 Close Successful !"); }));
  // After closing, the open button and port choice come back, while close and send are disabled.
  EXPECT_TRUE(view->m_btnOpen->isEnabled());
  EXPECT_FALSE(view->m_btnClose->isEnabled());
  EXPECT_FALSE(view->m_btnHandleSend->isEnabled());
  EXPECT_TRUE(view->m_comboCom->isEnabled());
}
