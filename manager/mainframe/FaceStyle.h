// The main window's face: Face.ini ("FaceSetting": "SkinStyle", "ToolbarStyle") in the program
// folder, the skins of the Styles folder (a sheet and its colour scheme each) and the command-bar
// look of each toolbar style. Pure lookups and file reads; the frame applies them. Window thread.
#pragma once

#include <QString>

struct FaceSetting {
  int skin = 0;
  int toolbar = 0;
};

// Read from Face.ini of the program folder (CFaceIni: its lines told in the log); missing keys
// are 0.
FaceSetting ReadFaceSetting();
// Written to the Face.ini last read, under "FaceSetting", by CFaceIni's rule.
void WriteFaceSetting(const char* key, int value);

// The style sheet of skin 0..2 from the styles folder, its @name colours filled in from the skin's
// scheme; empty for any other skin (the plain look).
QString SkinStyleSheet(const QString& stylesFolder, int skin);
// The command bars' sheet for paint theme 0 Office 2000, 1 Office XP, 2 Office 2003, 3 native
// Windows XP; empty for any other.
QString PaintThemeSheet(int paintTheme);
// The paint and docking theme of toolbar style 0..3; false, and both left alone, for any other.
bool ThemesOfToolbarStyle(int style, int& paintTheme, int& dockingTheme);
