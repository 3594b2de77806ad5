/*
 * Takes a new password typed twice, at most kMaxPasswordChars characters long, and accepts only
 * when both entries match. The text is kept in m_strNewPassword for the caller.
 */
#include "WebPwdDlg.h"

#include <QFormLayout>
#include <QLineEdit>

#include "MessageBox.h"
#include "PasswordForm.h"
#include "Resource.h"

CWebPwdDlg::CWebPwdDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Web Login Password");
  m_editNew = MakePasswordEdit(this, "edit1003");
  // Only the first entry is capped; the confirmation has no limit, so a longer one simply fails
  // the comparison.
  m_editNew->setMaxLength(kMaxPasswordChars);
  m_editConfirm = MakePasswordEdit(this, "edit1011");
  auto* form = new QFormLayout;
  form->addRow("New Password:", m_editNew);
  form->addRow("Confirm :", m_editConfirm);
  LayOutPasswordForm(this, form, [this] { OnOK(); });
}

void CWebPwdDlg::OnOK() {
  const QString newText = m_editNew->text();
  if (newText.size() > kMaxPasswordChars) {
    // The edit takes no more; this is the exchange's own length check.
    velto::ui::AfxMessageBox(QString("Enter no more than %1 characters.").arg(kMaxPasswordChars),
                             MB_OK | MB_ICONWARNING);
    return;
  }
  // m_strNewPassword is set only after the length check passes.
  m_strNewPassword = newText.toStdString();
  m_strConfirmPassword = m_editConfirm->text().toStdString();
  if (m_strNewPassword != m_strConfirmPassword) {
    velto::ui::AfxMessageBox(IDS_NEW_PASSWORD_DIFFERS, MB_OK | MB_ICONWARNING);
    return;
  }
  accept();
}
