// The system password entry: at start (when a password is stored) and before Lock, Unlock and
// Exit. Accepts (IDOK) only the stored system password; a wrong entry is told and the dialog
// stays open with the entry as typed. Window thread; run with velto::ui::DoModal.
#pragma once

#include <QDialog>
#include <string>

#include "PasswordAccess.h"

class QLabel;
class QLineEdit;

class CLoginDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CLoginDlg(PasswordCheck check, QWidget* parent = nullptr);

  // The window caption ("Login", "Lock", "Unlock", "Exit"); null stores an empty caption.
  void SetCaption(const char* caption);
  void SetCaption(const std::string& caption) { SetCaption(caption.c_str()); }

  // While no system password is stored only an empty entry matches: the dialog says so.
  void SetNoPasswordNote(bool show);
  static QString NoPasswordNote();

  // The OK command: checks the entry with the check it was given.
  void OnOK();

  QLineEdit* PasswordEdit() const { return m_editPassword; }

  std::string m_strPassword;
  std::string m_strCaption;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OnInitDialog();
  PasswordCheck m_check;
  QLineEdit* m_editPassword;
  QLabel* m_labelNote;
  bool m_bInitialized = false;
};
