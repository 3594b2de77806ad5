// Changing the system password: the old one, the new one twice. IDOK after the new password was
// stored; a mismatch of the new entries (told first), a wrong old password or a new password that
// could not be stored keeps it open.
// Window thread; run with velto::ui::DoModal.
#pragma once

#include <QDialog>
#include <string>

#include "PasswordAccess.h"

class QLineEdit;

class CSystemPwdDlg : public QDialog {
  Q_OBJECT
 public:
  CSystemPwdDlg(PasswordCheck check, PasswordStore store, QWidget* parent = nullptr);

  void OnOK();

  QLineEdit* OldPasswordEdit() const { return m_editOld; }
  QLineEdit* NewPasswordEdit() const { return m_editNew; }
  QLineEdit* ConfirmPasswordEdit() const { return m_editConfirm; }

  std::string m_strOldPassword;
  std::string m_strNewPassword;
  std::string m_strConfirmPassword;

 private:
  PasswordCheck m_check;
  PasswordStore m_store;
  QLineEdit* m_editOld;
  QLineEdit* m_editNew;
  QLineEdit* m_editConfirm;
};
