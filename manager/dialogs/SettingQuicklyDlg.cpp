/*
 * Edits three values a caller holds (an address-mode flag, an IP address and a subnet mask)
 * through a check box and two address controls. The controls are filled from the public fields on
 * the first show only, and the addresses are written back only when OK passes its checks, so
 * Cancel leaves both addresses as they were. Clicking the check box stores the flag at once and
 * enables or disables both address controls together.
 */
#include "SettingQuicklyDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "ZuIPAddressCtrl.h"

CSettingQuicklyDlg::CSettingQuicklyDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Quickly Setting");
  m_checkAutoIp = new QCheckBox("Auto get IP address", this);
  m_checkAutoIp->setObjectName("check1005");
  m_ipAddr = new CZuIPAddressCtrl(this);
  m_ipAddr->setObjectName("ip1017");
  m_ipMask = new CZuIPAddressCtrl(this);
  m_ipMask->setObjectName("ip1009");
  auto* form = new QFormLayout;
  form->addRow(m_checkAutoIp);
  form->addRow("Velto IP:", m_ipAddr);
  form->addRow("Subnet Mask:", m_ipMask);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("IDOK");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("IDCANCEL");
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(m_checkAutoIp, &QCheckBox::clicked, this, [this] { OnAutoGetIp(); });
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

void CSettingQuicklyDlg::showEvent(QShowEvent* event) {
  // The flag keeps a second show after a hide from refilling the controls and overwriting what the
  // user typed, so the fields are read once.
  if (!m_bInitDone) {
    m_bInitDone = true;
    OnInitDialog();
  }
  QDialog::showEvent(event);
}

// The caller must set the public fields before the first show, because they are read here. Any
// nonzero m_bAutoIp counts as checked, and the address controls stay editable only in static mode.
bool CSettingQuicklyDlg::OnInitDialog() {
  m_checkAutoIp->setChecked(m_bAutoIp != 0);
  m_ipAddr->SetAddress(m_addrIp);
  m_ipMask->SetAddress(m_addrMask);
  m_ipAddr->setEnabled(m_bAutoIp == 0);
  m_ipMask->setEnabled(m_bAutoIp == 0);
  return true;
}

void CSettingQuicklyDlg::OnAutoGetIp() {
  // The flag is stored on the click, not only on OK, so m_bAutoIp follows the box even when the
  // dialog is then cancelled.
  m_bAutoIp = m_checkAutoIp->isChecked() ? 1 : 0;
  m_ipAddr->setEnabled(m_bAutoIp == 0);
  m_ipMask->setEnabled(m_bAutoIp == 0);
}

void CSettingQuicklyDlg::OnOK() {
  // A static address is written as typed: a field left empty would reach the device as 0.
  if (!m_checkAutoIp->isChecked() &&
      (!m_ipAddr->CheckComplete("Velto IP", false) || !m_ipMask->CheckComplete("Subnet Mask", false)))
    return;
  // This step is reached only when the box is checked or both fields passed CheckComplete. In auto
  // mode the addresses are still read back from the disabled controls.
  m_bAutoIp = m_checkAutoIp->isChecked() ? 1 : 0;
  m_ipAddr->GetAddress(m_addrIp);
  m_ipMask->GetAddress(m_addrMask);
  accept();
}

// The meta-object code lives with the class, so a program that links another dialog of this
// folder does not pull these sheets in.
#include "moc_SettingQuicklyDlg.cpp"
