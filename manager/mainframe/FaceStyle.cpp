/*
 * Turns the Face.ini numbers into looks. ReadFaceSetting makes a new CFaceIni each time, replacing
 * the one before, and returns its two values. WriteFaceSetting writes through that object, and
 * does nothing until a read has happened. The other three functions are bounds-checked table
 * lookups: a skin picks a sheet file and scheme, a paint theme picks a fixed sheet, and a toolbar
 * style picks both themes.
 */
#include "FaceStyle.h"

#include <memory>

#include "FaceIni.h"
#include "QuintaroApp.h"
#include "SkinFramework.h"

namespace {

struct SkinFile {
  const char* file;
  const char* scheme;
};
constexpr SkinFile kSkins[3] = {{"Office2007.cjstyles", "NormalOffice2007.INI"},
                                {"WinXP.Luna.cjstyles", "NormalBlue.INI"},
                                {"WinXP.Royale.cjstyles", "Normalroyale.INI"}};

// Paint theme and docking theme of each toolbar style 0..3.
constexpr int kPaintThemeOfStyle[4] = {2, 1, 0, 3};
// Example: style 1 gives paint 1 and docking 1, and style 2 gives paint 0 and docking 1.
constexpr int kDockingThemeOfStyle[4] = {2, 1, 1, 3};

// Look of the command bars for each paint theme (0 Office 2000, 1 Office XP, 2 Office 2003,
// 3 native Windows XP).
const char* const kPaintThemeSheets[4] = {
    "QToolBar { background: palette(button); border: 1px outset palette(mid); }",
    "QToolBar { background: #f7f6f3; border: 1px solid #c4c3be; }"
    " QToolButton:hover { background: #c1d2ee; border: 1px solid #316ac5; }",
    "QToolBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #e3efff, stop:1 #87ade4);"
    " border: 1px solid #6a8ccb; border-radius: 3px; }"
    " QToolButton:hover { background: #ffe7a2; border: 1px solid #000080; }",
    "QToolBar { background: #ece9d8; border: none; }"
    " QToolButton:hover { background: #fdfdfb; border: 1px solid #cec9b0; border-radius: 3px; }",
};

// The Face.ini of this run: read once by the frame's constructor, written by its setters.
std::unique_ptr<CFaceIni> g_face;

}  // namespace

FaceSetting ReadFaceSetting() {
  // Each read logs its lines through theApp.LogNote.
  g_face = std::make_unique<CFaceIni>(
      [](const std::string& line, const std::string& detail) { theApp.LogNote(line, detail); });
  return {g_face->SkinStyle(), g_face->ToolbarStyle()};
}

void WriteFaceSetting(const char* key, int value) {
  if (g_face) g_face->Write(key, value);
}

QString SkinStyleSheet(const QString& stylesFolder, int skin) {
  if (skin < 0 || skin > 2) return {};
  const SkinFile& file = kSkins[skin];
  // The file name is appended with no separator, so stylesFolder must end with one.
  return velto::ui::LoadSkinStyleSheet(stylesFolder + QString::fromLatin1(file.file), QString::fromLatin1(file.scheme));
}

QString PaintThemeSheet(int paintTheme) {
  return paintTheme >= 0 && paintTheme <= 3 ? QString::fromLatin1(kPaintThemeSheets[paintTheme]) : QString();
}

bool ThemesOfToolbarStyle(int style, int& paintTheme, int& dockingTheme) {
  // Checked first, so that out-of-range styles leave both outputs untouched.
  if (style < 0 || style > 3) return false;
  paintTheme = kPaintThemeOfStyle[style];
  dockingTheme = kDockingThemeOfStyle[style];
  return true;
}
