// A new web login password for a device, typed twice (at most 16 characters). IDOK when both
// entries are equal; the caller then reads m_strNewPassword and hands it to the device. Stores
// nothing. Window thread; run with velto::ui::DoModal.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;

class CWebPwdDlg : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kMaxPasswordChars = 16;

  explicit CWebPwdDlg(QWidget* parent = nullptr);

  void OnOK();

  QLineEdit* NewPasswordEdit() const { return m_editNew; }
  QLineEdit* ConfirmPasswordEdit() const { return m_editConfirm; }

  std::string m_strNewPassword;
  std::string m_strConfirmPassword;

 private:
  QLineEdit* m_editNew;
  QLineEdit* m_editConfirm;
};
