// The "Delay compensate" dialog (command 32798): the extra milliseconds (0 to 500) and the mode
// for the applications that read the virtual COM ports. OK applies the setting at once and saves
// [General]; Cancel changes nothing. Window thread; run with velto::ui::DoModal.
#pragma once

#include <QDialog>

#include "WinTypes.h"

class QLineEdit;
class QRadioButton;

class CDelayCompensateDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CDelayCompensateDlg(QWidget* parent = nullptr);

  // Exchanges the controls into the members (a refused entry keeps the dialog open), applies and
  // saves, then closes with OK.
  void OnOK();

  QLineEdit* DelayEdit() const { return m_editDelay; }
  // Radio buttons 1006 "Do not use it", 1004 "mode 1(recommend)", 1005 "mode 2", by mode index.
  QRadioButton* ModeButton(int index) const { return m_modes[index]; }

  DWORD m_nDelayTime = 0;
  int m_nDelayMethod = 0;

 private:
  QLineEdit* m_editDelay;
  QRadioButton* m_modes[3];
};

// The command handler: runs the dialog over the main window.
void OnDelayCompensate(QWidget* parent);
