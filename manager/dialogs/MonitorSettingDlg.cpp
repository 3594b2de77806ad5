/*
 * Edits the program's monitor packet limit through the int reference it was given, so the dialog
 * must not outlive that int. OK writes the reference and calls save only after the text passes
 * both checks.
 */
#include "MonitorSettingDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "DataExchange.h"

CMonitorSettingDlg::CMonitorSettingDlg(int& limit, std::function<void()> save, QWidget* parent)
    : QDialog(parent), m_limit(limit), m_save(std::move(save)) {
  setWindowTitle("Monitor setting");
  m_nLimit = static_cast<DWORD>(limit);
  m_editLimit = new QLineEdit(QString::number(m_nLimit), this);
  m_editLimit->setObjectName("edit1035");
  auto* form = new QFormLayout;
  form->addRow("Max monitor packet count:", m_editLimit);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("IDOK");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("IDCANCEL");
  connect(buttons, &QDialogButtonBox::accepted, this, &CMonitorSettingDlg::OnOK);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

void CMonitorSettingDlg::OnOK() {
  DWORD value = 0;
  // Either check refuses with its own message and keeps the dialog open. For example, 49 and 2501
  // are refused, while 50 and 2500 are taken.
  if (!DDX_TextUnsigned(m_editLimit, value) || !DDV_MinMaxUnsigned(m_editLimit, value, 50, 2500)) return;
  m_nLimit = value;
  m_limit = m_nLimit == 0 ? 1000 : static_cast<int>(m_nLimit);
  if (m_save) m_save();
  accept();
}
