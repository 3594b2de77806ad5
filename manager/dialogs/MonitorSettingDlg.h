// "Monitor setting": how many packets each traffic monitor keeps (50 to 2500). OK stores the value
// in the limit it was given and has the caller save it; Cancel changes nothing. Window thread.
#pragma once

#include <QDialog>
#include <functional>

#include "WinTypes.h"

class QLineEdit;

class CMonitorSettingDlg : public QDialog {
  Q_OBJECT

 public:
  // limit: the program's monitor limit; save: writes the [General] section afterwards.
  CMonitorSettingDlg(int& limit, std::function<void()> save, QWidget* parent = nullptr);

  void OnOK();
  QLineEdit* LimitEdit() const { return m_editLimit; }

  DWORD m_nLimit = 0;

 private:
  int& m_limit;
  std::function<void()> m_save;
  QLineEdit* m_editLimit;
};
