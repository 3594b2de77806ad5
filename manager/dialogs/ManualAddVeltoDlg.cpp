/*
 * Collects the last three bytes of a MAC address and a model. The constructor builds an edit with
 * a fixed-prefix input mask and a combo box filled from the catalogue in name order. OK keeps the
 * dialog open until every mask digit is typed and a model is picked. DoModal then turns an empty
 * or low MAC, an unpicked model, or a model without port information into IDCANCEL, and otherwise
 * fills m_nPortCount.
 */
#include "ManualAddVeltoDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <strings.h>

#include "MessageBox.h"
#include "Resource.h"

namespace {

// The fixed "02.7B.D3." and six hex digits, upper-cased as typed ('>'); a blank marks a digit
// not typed yet. 0, B and D are mask characters of their own and are escaped.
const char* kMacMask = "\\02.7\\B.\\D3.>HH.HH.HH; ";

}  // namespace

CManualAddVeltoDlg::CManualAddVeltoDlg(ModelCatalogue catalogue, QWidget* parent)
    : QDialog(parent), m_catalogue(std::move(catalogue)) {
  setWindowTitle("Manual add Velto");
  m_editMac = new QLineEdit(this);
  m_editMac->setObjectName("1000");
  m_comboModel = new QComboBox(this);
  m_comboModel->setObjectName("1002");
  m_comboModel->setMinimumWidth(160);
  auto* form = new QFormLayout;
  form->addRow("MAC address:", m_editMac);
  form->addRow("Model:", m_comboModel);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("IDOK");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("IDCANCEL");
  connect(buttons, &QDialogButtonBox::accepted, this, &CManualAddVeltoDlg::OnOK);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
  // This is called last, after the edit and the combo box exist, because it fills both.
  OnInitDialog();
}

void CManualAddVeltoDlg::OnInitDialog() {
  m_editMac->setInputMask(kMacMask);
  m_editMac->setFocus();
  if (!m_catalogue.allModelIds) return;
  uint16_t ids[100] = {};
  // At most 100 ids are read. The min keeps a larger count reported by the catalogue inside the
  // buffer, and a negative count skips the loop.
  const int n = std::min(m_catalogue.allModelIds(ids, 100), 100);
  QList<QPair<QString, int>> models;
  for (int i = 0; i < n; ++i) {
    char name[100] = {};
    if (m_catalogue.modelString && m_catalogue.modelString(ids[i], name, 100) != 0) {
      // This forces termination even if the catalogue filled all 100 bytes. Models whose name is
      // not given are left out.
      name[99] = 0;
      models.append({QString::fromLocal8Bit(name), ids[i]});
    }
  }
  // A sorted box: the models in alphabetical order whatever the catalogue's.
  std::stable_sort(models.begin(), models.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Each item carries the model id as its data, and OnOK reads it back.
  for (const auto& [name, id] : models) m_comboModel->addItem(name, id);
  // No model is preselected, so the user has to choose one.
  m_comboModel->setCurrentIndex(-1);
}

void CManualAddVeltoDlg::OnOK() {
  m_strMac = m_editMac->displayText().toStdString();
  // displayText shows a blank for each digit not yet typed, so any blank after the first character
  // means the MAC is incomplete, as in "02.7B.D3.1A.2 .  ".
  if (!m_strMac.empty() && m_strMac.find(' ', 1) != std::string::npos) {
    velto::ui::AfxMessageBox(IDS_MAC_INCOMPLETE, MB_OK);
    m_editMac->setFocus();
    return;
  }
  if (m_comboModel->currentIndex() < 0) {
    m_nModel = 0;
    velto::ui::AfxMessageBox(IDS_SELECT_MODEL, MB_OK);
    m_comboModel->setFocus();
    return;
  }
  m_nModel = m_comboModel->currentData().toInt();
  accept();
}

int CManualAddVeltoDlg::DoModal() {
  const int result = velto::ui::DoModal(*this);
  // A cancelled dialog leaves m_strMac empty, which sorts below the prefix and gives IDCANCEL. A
  // complete entry such as "02.7B.D3.1A.2B.3C" compares at or above it.
  if (strcasecmp(m_strMac.c_str(), "02.7B.D3.00.00.00") < 0) return IDCANCEL;
  int ports = 0;
  // Model 0 (none picked) or an id the catalogue rejects gives IDCANCEL even after OK.
  if (m_nModel == 0 || !m_catalogue.portCount || !m_catalogue.portCount(static_cast<uint16_t>(m_nModel), ports))
    return IDCANCEL;
  m_nPortCount = ports;
  return result;
}
