#include "LoginDlg.h"

#include <QFormLayout>
#include <QLineEdit>

#include "MessageBox.h"
#include "PasswordForm.h"
#include "Resource.h"

CLoginDlg::CLoginDlg(PasswordCheck check, QWidget* parent) : QDialog(parent), m_check(std::move(check)) {
  m_editPassword = MakePasswordEdit(this, "edit1003");
  auto* form = new QFormLayout;
  form->addRow("System password:", m_editPassword);
  // OK goes through OnOK, which closes the dialog only for the right password.
  LayOutPasswordForm(this, form, [this] { OnOK(); });
}

void CLoginDlg::SetCaption(const char* caption) {
  m_strCaption = caption ? caption : "";
  setWindowTitle(QString::fromStdString(m_strCaption));
}

void CLoginDlg::showEvent(QShowEvent* event) {
  if (!m_bInitialized) OnInitDialog();
  QDialog::showEvent(event);
}

void CLoginDlg::OnInitDialog() {
  m_bInitialized = true;
  setWindowTitle(QString::fromStdString(m_strCaption));
}

void CLoginDlg::OnOK() {
  m_strPassword = m_editPassword->text().toStdString();
  if (!m_check || !m_check(m_strPassword)) {
    velto::ui::AfxMessageBox(IDS_PASSWORD_INVALID, MB_OK | MB_ICONWARNING);
    return;
  }
  accept();
}
