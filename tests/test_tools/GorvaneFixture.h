// A temporary system root and program folder per test, a Gorvane main frame made on demand, the
// address dialogs answered by script, devices of the simulator on 127.0.0.1, and bounded waits
// that pump the window thread (the link library and the frame live on it).
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "AddressDlg.h"
#include "AppDir.h"
#include "FlatLogListBox.h"
#include "GorvaneView.h"
#include "IPAddressCtrl.h"
#include "MainFrame.h"
#include "MessageBox.h"
#include "SimDevice.h"
#include "TempSystemRoot.h"
#include "ToolTestSupport.h"

using tool_test::kWaitMs;

class GorvaneFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tempRoot = std::make_unique<velto_test::TempSystemRoot>("velto-gorvane");
    m_root = m_tempRoot->Path();
    ASSERT_FALSE(m_root.empty());
    QDir().mkpath(QString::fromStdString(m_root + "/prog"));
    velto::SetModuleFileNameOverride(m_root + "/prog/Gorvane");
    // The skins, as in the program folder.
    if (const char* bin = std::getenv("VELTO_BIN_DIR")) {
      const QString styles = QString::fromLocal8Bit(bin) + "/Styles";
      QDir().mkpath(QString::fromStdString(m_root + "/prog/Styles"));
      for (const QString& name : QDir(styles).entryList(QDir::Files))
        QFile::copy(styles + "/" + name, QString::fromStdString(m_root + "/prog/Styles/") + name);
    }
  }

  void TearDown() override {
    delete m_frame.data();
    m_devices.clear();
    QApplication::processEvents();
    velto::SetModuleFileNameOverride("");
    m_tempRoot.reset();
  }

  CMainFrame* MakeFrame() {
    m_frame = new CMainFrame;
    EXPECT_EQ(m_frame->OnCreate(), 0);
    m_frame->show();
    QApplication::processEvents();
    return m_frame;
  }

  static bool Pump(const std::function<bool()>& pred, int timeoutMs = kWaitMs) {
    return tool_test::Pump(pred, timeoutMs);
  }
  static void PumpFor(int ms) { tool_test::PumpFor(ms); }

  // A port of 127.0.0.1 that nothing listens on right now.
  static uint16_t FreePort(int type = SOCK_STREAM) {
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
  }

  // Answers the next address dialog with address and port text (OK), grabbing it when asked.
  static velto::ui::ModalDialogHandler AnswerAddress(DWORD address, QString port, const char* screenshot = nullptr) {
    return [address, port, screenshot](QDialog& d) {
      auto& dialog = dynamic_cast<CAddressDlg&>(d);
      dialog.m_ctrlAddress->SetAddress(address);
      dialog.m_editPort->setText(port);
      if (screenshot) Screenshot(&dialog, screenshot, false);
      dialog.m_btnOk->click();
    };
  }

  // Start Listening on 127.0.0.1 through the dialog; the port listened on.
  uint16_t Listen() {
    const uint16_t port = FreePort();
    velto::ui::ScopedModalScript script(nullptr, AnswerAddress(0x7F000001, QString::number(port)));
    m_frame->OnCommand(32772);
    EXPECT_TRUE(m_frame->m_bListening);
    return port;
  }

  // A device of the simulator that connects to the listening tool.
  velto::sim::SimDevice& AddDevice(uint16_t port, uint16_t model, uint8_t macLast,
                                   std::vector<uint8_t> channels = {1}) {
    velto::sim::SimConfig config;
    config.mode = velto::sim::SimMode::Client;
    config.port = port;
    config.model = model;
    config.channels = std::move(channels);
    config.mac = {0x00, 0x1E, 0xC0, 0x12, 0x34, macLast};
    if (model == 277) {
      for (uint8_t line = 1; line <= 32; ++line)
        config.switches.push_back({line, static_cast<uint8_t>(line <= 16 ? 1 : 0), 0});
    }
    m_devices.push_back(std::make_unique<velto::sim::SimDevice>(config));
    EXPECT_TRUE(m_devices.back()->Start());
    return *m_devices.back();
  }

  int Rows() const { return m_frame->m_pListView->rowCount(); }
  QString Cell(int row, int column) const {
    QTableWidgetItem* item = m_frame->m_pListView->item(row, column);
    return item ? item->text() : QString();
  }
  QStringList LogLines() const {
    QStringList lines;
    for (int i = 0; i < m_frame->LogList()->count(); ++i) lines << m_frame->LogList()->item(i)->text();
    return lines;
  }
  bool Logged(const QString& prefix) const {
    for (const QString& line : LogLines())
      if (line.startsWith(prefix)) return true;
    return false;
  }

  // The frame at its 800 x 700; dialogs at their own size.
  static void Screenshot(QWidget* widget, const char* name, bool frame = true) {
    if (frame) widget->resize(800, 700);
    tool_test::Screenshot(widget, name, !frame);
  }

  std::unique_ptr<velto_test::TempSystemRoot> m_tempRoot;
  std::string m_root;
  QPointer<CMainFrame> m_frame;
  std::vector<std::unique_ptr<velto::sim::SimDevice>> m_devices;
};
