// What the setting-sheet tests share: a program folder of their own (for "Default"), the
// simulator's configuration service on 127.0.0.1 with a few devices of different models, the
// message boxes and dialogs scripted and remembered, and screenshots when SCREENSHOTS names a
// folder.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "AppDir.h"
#include "MessageBox.h"
#include "SimSettingService.h"
#include "ZuIPAddressCtrl.h"

namespace setting_test {

inline const char* kMac4 = "00.11.22.33.44.04";     // 0x0104: 4 channels, HasDns, HasFlowCtrl
inline const char* kMacPack = "00.11.22.33.44.12";  // 0x0112: 2 channels, HasPackBytes, HasProxy, NoUdp
inline const char* kMacMini = "00.11.22.33.44.01";  // 0x0101: 1 channel, no flags
inline const char* kMacDns = "00.11.22.33.44.02";   // 0x0102: 2 channels, HasDns only

inline void Screenshot(QWidget& w, const QString& name) {
  const QByteArray dir = qgetenv("SCREENSHOTS");
  if (dir.isEmpty()) return;
  QDir().mkpath(QString::fromLocal8Bit(dir));
  QApplication::processEvents();
  w.grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

template <class T>
T* Child(QWidget& w, const char* name) {
  T* c = w.findChild<T*>(name);
  EXPECT_NE(c, nullptr) << name;
  return c;
}

inline QString AddressOf(const CZuIPAddressCtrl* ctrl) {
  QString text;
  ctrl->GetAddress(text);
  return text;
}

class SettingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(programDir.isValid());
    velto::SetModuleFileNameOverride(programDir.path().toStdString() + "/Quintaro");
    struct Dev {
      const char* mac;
      uint16_t model;
      int channels;
    } devices[] = {{kMac4, 0x0104, 4}, {kMacPack, 0x0112, 2}, {kMacMini, 0x0101, 1}, {kMacDns, 0x0102, 2}};
    for (const Dev& d : devices) {
      velto::sim::SimSettingDevice dev;
      dev.mac = d.mac;
      dev.model = d.model;
      dev.channels = d.channels;
      // Channel 1 stands linked to the PC; the others have no link.
      dev.linkState = [](int channel) {
        velto::sim::ChannelLinkState s;
        if (channel == 1) s = {true, "127.0.0.1", 40001};
        return s;
      };
      service.AddDevice(dev);
    }
    ASSERT_TRUE(service.Start()) << service.LastError();
    setenv("VELTO_SETTING_HOSTS", ("127.0.0.1:" + std::to_string(service.Port())).c_str(), 1);
  }

  void TearDown() override {
    unsetenv("VELTO_SETTING_HOSTS");
    velto::SetModuleFileNameOverride("");
  }

  QString ProgramPath(const QString& rel) const { return programDir.path() + "/" + rel; }

  QTemporaryDir programDir;
  velto::sim::SimSettingService service{"127.0.0.1", 0};
  std::vector<std::string> boxes;
  // What a modal dialog does; by default it is left open (and so cancelled).
  std::function<void(QDialog&)> onDialog;
  velto::ui::ScopedModalScript script{[this](const velto::ui::MessageBoxRequest& box) {
                                        boxes.push_back(box.text.toStdString());
                                        return IDOK;
                                      },
                                      [this](QDialog& d) {
                                        if (onDialog) onDialog(d);
                                      }};
};

inline QStringList TabTitles(QTabWidget* tabs) {
  QStringList titles;
  for (int i = 0; i < tabs->count(); ++i) titles << tabs->tabText(i);
  return titles;
}

}  // namespace setting_test
