/*
 * Asks for the system password. OK copies the entry to m_strPassword and asks the given check, and
 * only a passing entry closes the dialog with accept. The caption from SetCaption is applied at
 * once and again on the first show. An optional note says that no password is set yet.
 */
#include "LoginDlg.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include "MessageBox.h"
#include "PasswordForm.h"
#include "Resource.h"
#include "StringTable.h"

CLoginDlg::CLoginDlg(PasswordCheck check, QWidget* parent) : QDialog(parent), m_check(std::move(check)) {
  m_editPassword = MakePasswordEdit(this, "edit1003");
  auto* form = new QFormLayout;
  form->addRow("System password:", m_editPassword);
  m_labelNote = new QLabel(NoPasswordNote(), this);
  m_labelNote->setObjectName("noPasswordNote");
  m_labelNote->setWordWrap(true);
  m_labelNote->setVisible(false);
  form->addRow(m_labelNote);
  // OK goes through OnOK, which closes the dialog only for the right password.
  LayOutPasswordForm(this, form, [this] { OnOK(); });
}

void CLoginDlg::SetCaption(const char* caption) {
  m_strCaption = caption ? caption : "";
  setWindowTitle(QString::fromStdString(m_strCaption));
}

QString CLoginDlg::NoPasswordNote() {
  return QStringLiteral(
      "No system password is set yet: leave the field empty and click OK, or set one first "
      "with System Password Setting.");
}

void CLoginDlg::SetNoPasswordNote(bool show) { m_labelNote->setVisible(show); }

void CLoginDlg::showEvent(QShowEvent* event) {
  // OnInitDialog runs once, at the first show, and later shows skip it.
  if (!m_bInitialized) OnInitDialog();
  QDialog::showEvent(event);
}

void CLoginDlg::OnInitDialog() {
  m_bInitialized = true;
  setWindowTitle(QString::fromStdString(m_strCaption));
}

void CLoginDlg::OnOK() {
  // The entry is stored before it is checked, so m_strPassword holds what was typed even after a
  // refusal.
  m_strPassword = m_editPassword->text().toStdString();
  // Without a check function every entry is refused.
  if (!m_check || !m_check(m_strPassword)) {
    // While the note is visible, the warning repeats the note under the invalid-password text.
    if (m_labelNote->isVisibleTo(this))
      velto::ui::AfxMessageBox(velto::ui::LoadString(IDS_PASSWORD_INVALID) + "\n" + NoPasswordNote(),
                               MB_OK | MB_ICONWARNING);
    else
      velto::ui::AfxMessageBox(IDS_PASSWORD_INVALID, MB_OK | MB_ICONWARNING);
    return;
  }
  accept();
}
