/*
 * Builds the address-and-port dialog and checks its port on OK: the port text must parse as an
 * unsigned number and lie in 1..65535, or else a warning shows and the field is selected for
 * retyping. The fields are filled once per DoModal run, on the first show. The two subclasses
 * differ only in caption, OK text and control ids.
 */
#include "AddressDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "IPAddressCtrl.h"
#include "MessageBox.h"

namespace {
constexpr UINT kMinPort = 1;
constexpr UINT kMaxPort = 65535;
}  // namespace

CAddressDlg::CAddressDlg(const QString& caption, const QString& okText, int addressId, int portId, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(caption);
  m_ctrlAddress = new CToolIPAddressCtrl(this);
  m_ctrlAddress->setObjectName(QStringLiteral("control%1").arg(addressId));
  m_editPort = new QLineEdit(this);
  m_editPort->setObjectName(QStringLiteral("control%1").arg(portId));
  m_editPort->setMaximumWidth(90);
  m_btnOk = new QPushButton(okText, this);
  m_btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  m_btnOk->setDefault(true);
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("IP Address:"), this), 0, 0);
  grid->addWidget(m_ctrlAddress, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Port:"), this), 1, 0);
  grid->addWidget(m_editPort, 1, 1, Qt::AlignLeft);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_btnOk);
  buttons->addWidget(m_btnCancel);
  grid->addLayout(buttons, 2, 0, 1, 2);
  connect(m_btnOk, &QPushButton::clicked, this, &CAddressDlg::OnOK);
  connect(m_btnCancel, &QPushButton::clicked, this, &CAddressDlg::OnCancel);
}

void CAddressDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The guard makes a second show within one modal run keep what the user typed; DoModal clears
  // the flag, so each run starts again from m_nPort and address 0.
  if (m_bInitialised) return;
  m_bInitialised = true;
  m_editPort->setText(QString::number(m_nPort));
  m_ctrlAddress->SetAddress(0);
}

int CAddressDlg::DoModal() {
  m_bInitialised = false;
  return velto::ui::DoModal(*this);
}

void CAddressDlg::OnOK() {
  // The address is read before the port check, so m_dwAddress already holds the typed address even
  // when a bad port keeps the dialog open.
  m_ctrlAddress->GetAddress(m_dwAddress);
  // The class library's exchange: a number, then the range; a failure keeps the dialog open.
  bool ok = false;
  // Empty text or letters fail the parse; " 80 " is trimmed first and reads as 80.
  const qulonglong value = m_editPort->text().trimmed().toULongLong(&ok);
  if (!ok) {
    velto::ui::AfxMessageBox(QStringLiteral("Please enter a positive integer."), MB_OK | MB_ICONWARNING);
    m_editPort->setFocus();
    m_editPort->selectAll();
    return;
  }
  // Both ports are checked: a peer port above 65535 would otherwise wrap to another port.
  if (value < kMinPort || value > kMaxPort) {
    velto::ui::AfxMessageBox(QStringLiteral("Please enter an integer between %1 and %2.").arg(kMinPort).arg(kMaxPort),
                             MB_OK | MB_ICONWARNING);
    m_editPort->setFocus();
    m_editPort->selectAll();
    return;
  }
  m_nPort = static_cast<UINT>(value);
  accept();
}

void CAddressDlg::OnCancel() {
  // Cancel zeroes both values, so the caller sees address 0 and port 0.
  m_dwAddress = 0;
  m_nPort = 0;
  reject();
}

CIPAdress::CIPAdress(QWidget* parent)
    : CAddressDlg(QStringLiteral("Local IP And Port"), QStringLiteral("Ok"), 1031, 1032, parent) {}

CClientAddress::CClientAddress(QWidget* parent)
    : CAddressDlg(QStringLiteral("Peer IP And Port"), QStringLiteral("OK"), 1033, 1034, parent) {}
