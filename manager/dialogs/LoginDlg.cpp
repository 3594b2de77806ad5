#include "LoginDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "MessageBox.h"
#include "Resource.h"

CLoginDlg::CLoginDlg(PasswordCheck check, QWidget* parent) : QDialog(parent), m_check(std::move(check)) {
  m_editPassword = new QLineEdit(this);
  m_editPassword->setObjectName("edit1003");
  m_editPassword->setEchoMode(QLineEdit::Password);
  auto* form = new QFormLayout;
  form->addRow("System password:", m_editPassword);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("IDOK");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("IDCANCEL");
  // OK goes through OnOK, which closes the dialog only for the right password.
  connect(buttons, &QDialogButtonBox::accepted, this, &CLoginDlg::OnOK);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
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
