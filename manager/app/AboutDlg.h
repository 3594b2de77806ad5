// The About box of Quintaro: the application icon, the name and version, one more line, OK.
// Window thread.
#pragma once

#include <QDialog>

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};
