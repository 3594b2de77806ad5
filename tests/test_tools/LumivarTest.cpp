// Lumivar on a real pty published as a COM port of the system root: the port list, opening with
// line settings, both directions, closing; and the tool's rules as tables.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>

#include <QCheckBox>
#include <QLabel>
#include <QStatusBar>
#include "WindowTimers.h"
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QtTest/QTest>
#include <QPushButton>
#include <cstring>
#include <filesystem>
#include <memory>

#include "HexEdit.h"
#include "LumivarFixture.h"
#include "MessageBox.h"
#include "Registry.h"
#include "Sarovel.h"
#include "SerialLine.h"
#include "TempSystemRoot.h"

namespace {

class LumivarTest : public LumivarFixture {
 protected:
  void SetUp() override {
    m_tempRoot = std::make_unique<velto_test::TempSystemRoot>("velto-lumivar");
    m_root = m_tempRoot->Path();
    ASSERT_FALSE(m_root.empty());
    UseProgramFolder(m_root + "/prog");
  }
  void TearDown() override {
    LumivarFixture::TearDown();
    if (m_master >= 0) close(m_master);
    if (m_slave >= 0) close(m_slave);
    m_tempRoot.reset();
  }
  // A pty published as COM7: its DOS device name and its SERIALCOMM value, as the driver does.
  void PublishPort() {
    char slaveName[256] = {};
    ASSERT_EQ(openpty(&m_master, &m_slave, slaveName, nullptr, nullptr), 0);
    std::filesystem::create_directories(m_root + "/dev");
    std::filesystem::create_symlink(slaveName, m_root + "/dev/COM7");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (auto [name, com] : {std::pair{"\\Device\\VirSerial007", "COM7"}, std::pair{"\\Device\\Serial0", "COM1"}})
      RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(com), std::strlen(com) + 1);
    RegCloseKey(key);
    fcntl(m_master, F_SETFL, O_NONBLOCK);
  }
  QByteArray ReadMaster(int n) {
    QByteArray got;
    Pump([&] {
      char buffer[256];
      const ssize_t k = read(m_master, buffer, sizeof buffer);
      if (k > 0) got.append(buffer, k);
      return got.size() >= n;
    });
    return got;
  }
  std::unique_ptr<velto_test::TempSystemRoot> m_tempRoot;
  std::string m_root;
  int m_master = -1, m_slave = -1;
};

}  // namespace

TEST_F(LumivarTest, OpenExchangeAndCloseOnAPublishedPort) {
  PublishPort();
  MakeFrame();
  CLumivarView* view = View();
  // In the order the registry enumerates the values, the first selected.
  EXPECT_EQ(Ports(), (QStringList{"COM7", "COM1"}));
  EXPECT_EQ(view->m_comboCom->currentText(), "COM7");
  EXPECT_FALSE(view->m_btnClose->isEnabled());
  EXPECT_FALSE(view->m_btnHandleSend->isEnabled());

  view->m_comboCom->setCurrentText("COM7");
  view->m_comboBaud->setCurrentText("19200");
  view->m_comboParity->setCurrentText("Odd");
  view->m_comboDataBits->setCurrentText("8");
  view->m_comboStopBits->setCurrentText("2");
  view->m_comboFlow->setCurrentText("RTS / CTS");
  view->m_btnOpen->click();
  CZuComm* first = view->m_pComm;
  view->OnOpenCom();  // a second click before the port reports open changes nothing
  EXPECT_EQ(view->m_pComm, first);
  ASSERT_TRUE(Pump([&] { return Logged("COM7 Open Successful !"); }));
  EXPECT_EQ(view->m_strSettings, "19200,O,8,2,H");
  EXPECT_EQ(view->m_nReadTimeout, 10);
  ASSERT_TRUE(Pump([&] { return view->m_btnClose->isEnabled(); }));
  EXPECT_FALSE(view->m_btnOpen->isEnabled());
  EXPECT_FALSE(view->m_comboBaud->isEnabled());
  EXPECT_TRUE(view->m_btnHandleSend->isEnabled());
  // What a pty carries of it: the baud rate, two stop bits and RTS/CTS.
  termios t{};
  ASSERT_EQ(tcgetattr(m_slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B19200);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & CRTSCTS);

  // The other side writes: shown and counted.
  ASSERT_EQ(write(m_master, "from the line", 13), 13);
  ASSERT_TRUE(Pump([&] { return view->m_editReceive->GetData() == "from the line"; }));
  EXPECT_EQ(view->m_staticRx->text(), "13");
  EXPECT_TRUE(Logged("Received Data 13 Bytes"));
  // Handle Send delivers "hello".
  view->m_btnHandleSend->click();
  EXPECT_EQ(ReadMaster(5), "hello");
  ASSERT_TRUE(Pump([&] { return view->m_staticTx->text() == "5"; }));
  EXPECT_TRUE(Logged("Send Data 5 Bytes"));
  Screenshot(m_frame, "lumivar");

  // Auto send with an interval of 0 runs at the timer's floor, not in a spin.
  view->m_editInterval->setText("0");
  view->m_btnAutoSend->click();
  EXPECT_EQ(view->Timers().Interval(1), 10);
  EXPECT_FALSE(view->m_editInterval->isEnabled());

  view->m_btnClose->click();
  ASSERT_TRUE(Pump([&] { return Logged("COM7 Close Successful !"); }));
  EXPECT_TRUE(view->m_btnOpen->isEnabled());
  EXPECT_FALSE(view->m_btnClose->isEnabled());
  EXPECT_TRUE(view->m_comboBaud->isEnabled());
  EXPECT_FALSE(view->m_btnAutoSend->isEnabled());
  EXPECT_FALSE(view->m_btnAutoSend->isChecked());
  EXPECT_FALSE(view->Timers().IsActive(1));
  EXPECT_FALSE(view->Timers().IsActive(10));
  EXPECT_EQ(view->m_editInterval->text(), "1000");
  EXPECT_EQ(view->m_staticTx->text(), "0");
  EXPECT_EQ(view->m_editSend->GetData(), "hello");
  EXPECT_FALSE(view->IsOpen());
}

TEST_F(LumivarTest, OpenFailureAndPortListWithoutKey) {
  MakeFrame();
  // No SERIALCOMM key: an empty list; a port that does not exist fails to open.
  EXPECT_TRUE(Ports().isEmpty());
  View()->m_comboCom->addItem("COM3");
  View()->m_comboCom->setCurrentIndex(0);
  View()->m_btnOpen->click();
  EXPECT_TRUE(Logged("COM3 Open Failure !"));
  EXPECT_FALSE(View()->IsOpen());
  EXPECT_TRUE(View()->m_btnOpen->isEnabled());
}

TEST_F(LumivarTest, DropDownRebuildsListAndClosingWindowClosesPort) {
  PublishPort();
  MakeFrame();
  View()->m_comboCom->setCurrentText("COM1");
  View()->m_comboCom->showPopup();
  EXPECT_EQ(View()->m_comboCom->currentText(), "COM7");
  View()->m_comboCom->hidePopup();
  View()->m_comboCom->setCurrentText("COM7");
  View()->m_btnOpen->click();
  ASSERT_TRUE(Pump([&] { return View()->m_btnClose->isEnabled(); }));
  CZuComm* object = View()->m_pComm;
  ASSERT_TRUE(CZuComm::IsValidObject(object, 0));
  m_frame->close();
  EXPECT_FALSE(CZuComm::IsValidObject(object, 0));
}

TEST_F(LumivarTest, FrameDifferences) {
  MakeFrame();
  EXPECT_EQ(m_frame->windowTitle(), "Lumivar");
  EXPECT_EQ(m_frame->size(), QSize(730, 680));
  EXPECT_FALSE(m_frame->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(m_frame->statusBar()->isVisible(), false);
  EXPECT_TRUE(m_frame->OnCommand(32771));
  EXPECT_EQ(m_frame->m_nSkin, 1);
  EXPECT_TRUE(m_frame->OnCommand(32786));  // no skin, Face.ini untouched
  EXPECT_EQ(m_frame->m_nSkin, 4);
}

// F1 hands the user guide of the program folder to the browser; without a guide a message names
// the file instead of nothing happening.
TEST_F(LumivarTest, F1OpensTheUserGuideOrNamesItsFile) {
  MakeFrame();
  tool_test::UrlRecorder browser;
  QStringList boxes;
  velto::ui::ScopedModalScript script([&](const velto::ui::MessageBoxRequest& box) {
    boxes << box.text;
    return IDOK;
  });
  const QString guide = QString::fromStdString(m_root + "/prog/Velto.html");
  m_frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(m_frame));
  QTest::keyClick(View(), Qt::Key_F1);
  EXPECT_TRUE(browser.urls.isEmpty());
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_TRUE(boxes[0].contains(guide)) << boxes[0].toStdString();

  QFile file(guide);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("<html></html>");
  file.close();
  QTest::keyClick(View()->m_comboCom, Qt::Key_F1);
  EXPECT_EQ(browser.urls, QList<QUrl>{QUrl::fromLocalFile(guide)});
  EXPECT_EQ(boxes.size(), 1);

  // The picture: the window with its Help menu open on the help item.
  QMenu* help = nullptr;
  for (QAction* a : m_frame->menuBar()->actions())
    if (a->text() == "Help") help = a->menu();
  ASSERT_NE(help, nullptr);
  ASSERT_EQ(help->actions().size(), 1);
  EXPECT_EQ(help->actions()[0]->shortcut(), QKeySequence(Qt::Key_F1));
  tool_test::ScreenshotWithMenu(m_frame, m_frame->menuBar(), help, "lumivar-help");
}

TEST(LumivarRules, ReadTimeoutSettingsTextAndDeviceErrors) {
  const struct {
    unsigned baud;
    int timeout;
  } timeouts[] = {{300, 39}, {1200, 10}, {9600, 10}, {115200, 10}, {110, 96}, {0, 10}};
  for (const auto& c : timeouts) EXPECT_EQ(CLumivarView::ReadTimeoutFor(c.baud), c.timeout) << c.baud;

  const struct {
    int flags;
    const char* start;
  } errors[] = {{0x0104, "The application tried to transmit"},
                {0x0004, "The hardware detected a parity error."},
                {0x0012, "A character-buffer overrun"},
                {0x8010, "The requested mode is not supported"},
                {0x0010, "The hardware detected a break condition."},
                {0x0000, ""}};
  for (const auto& c : errors) {
    const QString text = CLumivarView::DeviceErrorText(c.flags);
    if (*c.start)
      EXPECT_TRUE(text.startsWith(c.start)) << c.flags;
    else
      EXPECT_TRUE(text.isEmpty());
  }

  CLumivarView view;
  EXPECT_EQ(view.SettingsText(), "9600,N,8,1,N");
  view.m_comboStopBits->setCurrentText("2");
  view.m_comboParity->setCurrentText("Mark");
  view.m_comboFlow->setCurrentText("XON / XOFF");
  view.m_comboDataBits->setCurrentText("7");
  EXPECT_EQ(view.SettingsText(), "9600,M,7,2,S");

  // The receive buffer keeps the last 4096 bytes of a long read and starts again when full.
  QByteArray big(5000, 'a');
  big[999] = 'X';
  big[1000] = 'Y';
  view.StoreReceived(reinterpret_cast<const BYTE*>(big.constData()), big.size());
  EXPECT_EQ(view.m_nRecvLen, 4096);
  EXPECT_EQ(view.m_recvBuf[0], 'a');
  EXPECT_EQ(view.m_recvBuf[95], 'X');  // byte 999 of 5000 is byte 95 of the last 4096
  view.m_nRecvLen = 4000;
  const BYTE more[100] = {'m'};
  view.StoreReceived(more, 100);
  EXPECT_EQ(view.m_nRecvLen, 100);
  EXPECT_EQ(view.m_recvBuf[0], 'm');
  EXPECT_EQ(view.m_nRxCount, 5100);
}
