#include "SystemPwdDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "MessageBox.h"
#include "QuintaroApp.h"

namespace {

QLineEdit* PasswordEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setEchoMode(QLineEdit::Password);
  return edit;
}

}  // namespace

CSystemPwdDlg::CSystemPwdDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Setting System Password");
  m_editOld = PasswordEdit(this, "edit1027");
  m_editNew = PasswordEdit(this, "edit1001");
  m_editConfirm = PasswordEdit(this, "edit1002");
  auto* form = new QFormLayout;
  form->addRow("Old Password:", m_editOld);
  form->addRow("New Password:", m_editNew);
  form->addRow("Confirm New:", m_editConfirm);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("IDOK");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("IDCANCEL");
  connect(buttons, &QDialogButtonBox::accepted, this, &CSystemPwdDlg::OnOK);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

void CSystemPwdDlg::OnOK() {
  m_strOldPassword = m_editOld->text().toStdString();
  m_strNewPassword = m_editNew->text().toStdString();
  m_strConfirmPassword = m_editConfirm->text().toStdString();
  if (m_strNewPassword != m_strConfirmPassword) {
    velto::ui::AfxMessageBox(IDS_NEW_PASSWORD_DIFFERS, MB_OK | MB_ICONWARNING);
    return;
  }
  if (!theApp.CheckPassword(m_strOldPassword)) {
    velto::ui::AfxMessageBox(IDS_OLD_PASSWORD_INVALID, MB_OK | MB_ICONWARNING);
    return;
  }
  if (!theApp.SetPassword(m_strNewPassword)) {
    // The old password is still in force: the user must not leave believing otherwise.
    velto::ui::AfxMessageBox(QString("The system password could not be stored; the old password is still in force."),
                             MB_OK | MB_ICONERROR);
    return;
  }
  accept();
}
