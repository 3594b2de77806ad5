// The whole text that one line of a log pane stands for (the list of every line of a settings file
// the read did not take as written), read-only, so that it can be read, scrolled and copied; the
// manager's and the test tools' panes open it alike (CFlatLogListBox). Window thread; run with
// velto::ui::DoModal.
#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;

class CLogDetailDlg : public QDialog {
  Q_OBJECT
 public:
  CLogDetailDlg(const QString& caption, const QString& text, QWidget* parent = nullptr);

  QPlainTextEdit* TextView() const { return m_text; }

 private:
  QPlainTextEdit* m_text;
};
