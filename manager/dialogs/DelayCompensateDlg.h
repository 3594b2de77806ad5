// The "Delay compensate" dialog (command 32798): the extra milliseconds (0 to 500) and the mode
// for the applications that read the virtual COM ports. It edits the setting it was given; OK
// applies it at once and hands it to the store it was given; Cancel changes nothing. Window
// thread; run with velto::ui::DoModal.
#pragma once

#include <QDialog>
#include <functional>

#include "WinTypes.h"

class QLineEdit;
class QRadioButton;

// What the dialog edits: the mode (0 off, 1, 2) and the milliseconds.
struct DelayCompensateSetting {
  int method = 0;
  int time = 0;
};

class CDelayCompensateDlg : public QDialog {
  Q_OBJECT
 public:
  using Store = std::function<void(const DelayCompensateSetting&)>;
  // A stored mode outside 0..2 shows "Do not use it".
  CDelayCompensateDlg(const DelayCompensateSetting& current, Store store, QWidget* parent = nullptr);

  // Exchanges the controls into the members (a refused entry keeps the dialog open), applies and
  // stores, then closes with OK.
  void OnOK();

  QLineEdit* DelayEdit() const { return m_editDelay; }
  // Radio buttons 1006 "Do not use it", 1004 "mode 1(recommend)", 1005 "mode 2", by mode index.
  QRadioButton* ModeButton(int index) const { return m_modes[index]; }

  DWORD m_nDelayTime = 0;
  int m_nDelayMethod = 0;

 private:
  Store m_store;
  QLineEdit* m_editDelay;
  QRadioButton* m_modes[3];
};
