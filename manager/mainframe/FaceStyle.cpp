#include "FaceStyle.h"

#include <string>

#include "AppDir.h"
#include "IniFile.h"
#include "SkinFramework.h"

namespace {

constexpr const char* kFaceIniRead = "face.ini";
constexpr const char* kFaceIniWrite = "Face.ini";
constexpr const char* kFaceSection = "FaceSetting";

struct SkinFile {
  const char* file;
  const char* scheme;
};
constexpr SkinFile kSkins[3] = {{"Office2007.cjstyles", "NormalOffice2007.INI"},
                                {"WinXP.Luna.cjstyles", "NormalBlue.INI"},
                                {"WinXP.Royale.cjstyles", "Normalroyale.INI"}};

// Paint theme and docking theme of each toolbar style 0..3.
constexpr int kPaintThemeOfStyle[4] = {2, 1, 0, 3};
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

std::string FaceIniPath(const char* name) { return GetAppDir() + name; }

// Face.ini was there at the start but could not be read: it keeps what it holds.
bool g_faceUnread = false;

}  // namespace

FaceSetting ReadFaceSetting() {
  const std::string path = velto::ResolvePathNoCase(FaceIniPath(kFaceIniRead));
  const std::optional<std::string> text = velto::ui::ReadLookSettings(path);
  g_faceUnread = !text;
  if (g_faceUnread) return {};
  CIniFile face = CIniFile::InMemory(*text);
  FaceSetting setting;
  setting.skin = face.GetInt(kFaceSection, "SkinStyle", 0);
  setting.toolbar = face.GetInt(kFaceSection, "ToolbarStyle", 0);
  return setting;
}

void WriteFaceSetting(const char* key, int value) {
  if (g_faceUnread) return;  // told when it was read
  CIniFile(FaceIniPath(kFaceIniWrite)).WriteInt(kFaceSection, key, value);
}

QString SkinStyleSheet(const QString& stylesFolder, int skin) {
  if (skin < 0 || skin > 2) return {};
  const SkinFile& file = kSkins[skin];
  return velto::ui::LoadSkinStyleSheet(stylesFolder + QString::fromLatin1(file.file), QString::fromLatin1(file.scheme));
}

QString PaintThemeSheet(int paintTheme) {
  return paintTheme >= 0 && paintTheme <= 3 ? QString::fromLatin1(kPaintThemeSheets[paintTheme]) : QString();
}

bool ThemesOfToolbarStyle(int style, int& paintTheme, int& dockingTheme) {
  if (style < 0 || style > 3) return false;
  paintTheme = kPaintThemeOfStyle[style];
  dockingTheme = kDockingThemeOfStyle[style];
  return true;
}
