#include "WebPwdDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "MessageBox.h"
#include "Resource.h"

CWebPwdDlg::CWebPwdDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Web Login Password");
  m_editNew = new QLineEdit(this);
  m_editNew->setObjectName("edit1003");
  m_editNew->setEchoMode(QLineEdit::Password);
  m_editNew->setMaxLength(kMaxPasswordChars);
  m_editConfirm = new QLineEdit(this);
  m_editConfirm->setObjectName("edit1011");
  m_editConfirm->setEchoMode(QLineEdit::Password);
  auto* form = new QFormLayout;
  form->addRow("New Password:", m_editNew);
  form->addRow("Confirm :", m_editConfirm);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("IDOK");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("IDCANCEL");
  connect(buttons, &QDialogButtonBox::accepted, this, &CWebPwdDlg::OnOK);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

void CWebPwdDlg::OnOK() {
  const QString newText = m_editNew->text();
  if (newText.size() > kMaxPasswordChars) {
    // The edit takes no more; this is the exchange's own length check.
    velto::ui::AfxMessageBox(QString("Enter no more than %1 characters.").arg(kMaxPasswordChars),
                             MB_OK | MB_ICONWARNING);
    return;
  }
  m_strNewPassword = newText.toStdString();
  m_strConfirmPassword = m_editConfirm->text().toStdString();
  if (m_strNewPassword != m_strConfirmPassword) {
    velto::ui::AfxMessageBox(IDS_NEW_PASSWORD_DIFFERS, MB_OK | MB_ICONWARNING);
    return;
  }
  accept();
}
