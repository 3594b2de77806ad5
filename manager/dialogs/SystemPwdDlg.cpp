/*
 * Collects the old password and the new one twice. The new entries are compared with each other
 * before the old password is verified through the caller's check, and the new password goes to the
 * caller's store before the dialog accepts.
 */
#include "SystemPwdDlg.h"

#include <QFormLayout>
#include <QLineEdit>

#include "MessageBox.h"
#include "PasswordForm.h"
#include "Resource.h"

CSystemPwdDlg::CSystemPwdDlg(PasswordCheck check, PasswordStore store, QWidget* parent)
    : QDialog(parent), m_check(std::move(check)), m_store(std::move(store)) {
  setWindowTitle("Setting System Password");
  m_editOld = MakePasswordEdit(this, "edit1027");
  m_editNew = MakePasswordEdit(this, "edit1001");
  m_editConfirm = MakePasswordEdit(this, "edit1002");
  auto* form = new QFormLayout;
  form->addRow("Old Password:", m_editOld);
  form->addRow("New Password:", m_editNew);
  form->addRow("Confirm New:", m_editConfirm);
  LayOutPasswordForm(this, form, [this] { OnOK(); });
}

void CSystemPwdDlg::OnOK() {
  m_strOldPassword = m_editOld->text().toStdString();
  m_strNewPassword = m_editNew->text().toStdString();
  m_strConfirmPassword = m_editConfirm->text().toStdString();
  if (m_strNewPassword != m_strConfirmPassword) {
    velto::ui::AfxMessageBox(IDS_NEW_PASSWORD_DIFFERS, MB_OK | MB_ICONWARNING);
    return;
  }
  // A dialog built without a check callback rejects every old password.
  if (!m_check || !m_check(m_strOldPassword)) {
    velto::ui::AfxMessageBox(IDS_OLD_PASSWORD_INVALID, MB_OK | MB_ICONWARNING);
    return;
  }
  // Without a store callback the dialog still accepts.
  if (m_store) m_store(m_strNewPassword);
  accept();
}
