/*
 * Sets up the Drevlin test fixture. Each case gets a fresh TempRoot and a program folder of
 * symlinks into the build's driver package. Every message box goes through the script set in the
 * constructor, which records it under the string id its text opens with, saves a screenshot when
 * SCREENSHOTS is set, and answers it. Restarts go to RecordRestart, which only counts them. The
 * destructor tears down in a fixed order: the dialog, the driver setup ops, the handlers, the
 * root, and then the program folder.
 */
#include "DrevlinFixture.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>

#include <filesystem>
#include <fstream>

#include "AppDir.h"
#include "Resource.h"
#include "StringTable.h"
#include "SystemRoot.h"

namespace fs = std::filesystem;

namespace {

// The result's text opens the box; a reason may follow it after a blank line.
UINT TextIdOf(const QString& text) {
  // The part before the first blank line, e.g. "Install failed\n\nreason" gives "Install failed".
  const QString head = text.section(QStringLiteral("\n\n"), 0, 0);
  // Compares against every id from IDS_INSTALL_OK to IDS_REMOVE_ALL_FAILED inclusive; a text
  // matching none of them gives 0.
  for (UINT id = IDS_INSTALL_OK; id <= IDS_REMOVE_ALL_FAILED; ++id)
    if (velto::ui::LoadString(id) == head) return id;
  return 0;
}

BOOL RecordRestart() {
  ++DrevlinTest::restarts;
  return TRUE;
}

}  // namespace

int DrevlinTest::restarts = 0;

void Screenshot(QWidget& widget, const QString& name) {
  const QByteArray dir = qgetenv("SCREENSHOTS");
  if (dir.isEmpty()) return;
  QDir().mkpath(QString::fromLocal8Bit(dir));
  // Lets the widget lay itself out and paint before it is grabbed.
  QApplication::processEvents();
  widget.grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

DrevlinTest::DrevlinTest()
    : m_script([this](const velto::ui::MessageBoxRequest& request) {
        const UINT id = TextIdOf(request.text);
        boxes.push_back({id, request.text, request.caption, request.type});
        if (!qEnvironmentVariableIsEmpty("SCREENSHOTS")) {
          std::unique_ptr<QMessageBox> box = velto::ui::MakeMessageBox(m_dlg.get(), request);
          box->show();
          Screenshot(*box, QStringLiteral("drevlin_%1").arg(id));
        }
        // The low four bits of the type select the button set, so only Yes/No boxes get
        // questionAnswer.
        return (request.type & 0xFu) == MB_YESNO ? questionAnswer : IDOK;
      }) {
  // The count is static and outlives each fixture, so it starts again at zero here.
  restarts = 0;
  velto::SetRestartHandler(RecordRestart);
  Fresh();
}

DrevlinTest::~DrevlinTest() {
  m_dlg.reset();
  ResetDriverSetupOps();
  velto::SetRestartHandler(nullptr);
  velto::SetModuleFileNameOverride("");
  root.reset();
  ClearProgramFolder();
}

void DrevlinTest::Fresh() {
  // Dropped so that the next Dialog() builds a new dialog on the new root.
  m_dlg.reset();
  boxes.clear();
  // One root at a time: a TempRoot ends by unsetting VELTO_ROOT.
  root.reset();
  root.emplace();
  LayOutProgramFolder();
}

CDrevlinDlg& DrevlinTest::Dialog() {
  if (!m_dlg) {
    m_dlg = std::make_unique<CDrevlinDlg>();
    m_dlg->show();
    QApplication::processEvents();
  }
  return *m_dlg;
}

void DrevlinTest::Click(UINT id) {
  QPushButton* button = Dialog().GetDlgItem(id);
  ASSERT_NE(button, nullptr) << id;
  button->click();
}

std::string DrevlinTest::ProgramFolder() { return velto::ProgramDir(); }

void DrevlinTest::RemoveFromProgramFolder(const std::string& relative) const {
  std::error_code ec;
  fs::remove_all(fs::path(ProgramFolder()) / relative, ec);
}

void DrevlinTest::WriteToProgramFolder(const std::string& relative, const std::string& text) const {
  // Removing first replaces a symlink with a real file, so the write never goes through to the
  // build's package.
  RemoveFromProgramFolder(relative);
  std::ofstream(fs::path(ProgramFolder()) / relative) << text;
}

void DrevlinTest::ClearProgramFolder() const {
  for (const char* name : {"win2000", "winxp", "win2003", "install.exe", "serial3.vxd", "Styles"})
    RemoveFromProgramFolder(name);
}

void DrevlinTest::LayOutProgramFolder() const {
  const fs::path bin = pivenna_test::BinDir();
  const fs::path dir = ProgramFolder();
  std::error_code ec;
  // Leftover links would make create_symlink fail with an "exists" error.
  ClearProgramFolder();
  // Links to the build's package: the driver interface copies from them, nobody writes to them.
  for (const char* folder : {"win2000", "winxp", "win2003"}) {
    fs::create_directories(dir / folder);
    for (const char* file : {"Calvoria.inf", "Mirenta.inf", "busenum.sys"}) {
      fs::create_symlink(bin / folder / file, dir / folder / file, ec);
      EXPECT_FALSE(ec) << ec.message();
    }
  }
  for (const char* file : {"install.exe", "serial3.vxd"}) fs::create_symlink(bin / file, dir / file, ec);
  fs::create_directory_symlink(bin / "Styles", dir / "Styles", ec);
  EXPECT_FALSE(ec) << ec.message();
}
