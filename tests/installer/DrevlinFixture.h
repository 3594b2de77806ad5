// What the Drevlin tests share: a fresh system root per case, the driver package and the Styles
// laid out beside the test program (the folder the driver interface installs from), every message
// box answered and recorded (saved as PNG with SCREENSHOTS=<dir>), restarts recorded unless a
// test asks for the real one. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DrevlinDlg.h"
#include "MessageBox.h"
#include "PivennaTestSupport.h"

class QWidget;

// Saves a PNG of the widget as <name>.png when SCREENSHOTS names a folder.
void Screenshot(QWidget& widget, const QString& name);

class DrevlinTest : public ::testing::Test {
 public:
  struct Box {
    UINT textId;  // the string id whose text the box shows; 0 for none of Drevlin's
    QString text;
    QString caption;
    UINT type;
  };

  DrevlinTest();
  ~DrevlinTest() override;

  // A new system root, a new package, no boxes seen, no dialog.
  void Fresh();
  // The dialog, made and shown on first use.
  CDrevlinDlg& Dialog();
  void Click(UINT id);

  // The folder of the running test program, where the driver package lies.
  static std::string ProgramFolder();
  void RemoveFromProgramFolder(const std::string& relative) const;
  // Replaces a file of the package (never the build's own file behind it).
  void WriteToProgramFolder(const std::string& relative, const std::string& text) const;

  // The answer to Yes/No boxes; every other box is answered OK.
  int questionAnswer = IDNO;
  std::vector<Box> boxes;
  static int restarts;

  std::optional<pivenna_test::TempRoot> root;

 private:
  void LayOutProgramFolder() const;
  void ClearProgramFolder() const;

  std::unique_ptr<CDrevlinDlg> m_dlg;
  velto::ui::ScopedModalScript m_script;
};
