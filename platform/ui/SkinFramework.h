// The skin framework of the windowed programs: a skin file (a Qt style sheet under the skin's file
// name) with a colour scheme (an INI file beside it whose [Colors] give the sheet's @names).
// Window thread.
#pragma once

#include <QString>

#include "WinTypes.h"

namespace velto::ui {

// The path of name in folder, found without regard to letter case as Windows finds files
// ("NormalBlue.ini" opens "NormalBlue.INI"); folder + name when nothing matches.
QString FindFileIgnoringCase(const QString& folder, const QString& name);

// The sheet of the skin file with the scheme's colours put in for their @names; the scheme is
// looked up beside the skin file. Empty when the skin file cannot be read; a missing scheme
// leaves the @names, which Qt then ignores. Both files are read by the stored-file reader (no
// FIFO or device is opened); one that is there but cannot be read is named on standard error
// with the reason, once per run for each file and reason.
QString LoadSkinStyleSheet(const QString& skinPath, const QString& schemeName);

class SkinFramework {
 public:
  // Apply option 1: the skin reaches the windows' frames. On Linux the frames belong to the
  // window manager, so the options are kept for the callers only; the sheet reaches every widget
  // of the program, message boxes and dialogs included.
  static constexpr UINT kApplyFrame = 1;

  static SkinFramework& Instance();

  UINT GetApplyOptions() const { return m_applyOptions; }
  void SetApplyOptions(UINT options) { m_applyOptions = options; }

  // Skins the whole program (the QApplication's style sheet). A skin file that cannot be read
  // removes the skin and gives false.
  bool LoadSkin(const QString& skinPath, const QString& schemeName);

 private:
  UINT m_applyOptions = 0;
};

}  // namespace velto::ui
