// The About box of Drevlin (dialog 100): the application icon, the program's name and version,
// OK. Window thread.
#pragma once

#include <QDialog>

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  enum { IDD = 100 };
  explicit CAboutDlg(QWidget* parent = nullptr);
};
