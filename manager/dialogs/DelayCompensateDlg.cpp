/*
 * Shows the delay time and three exclusive mode buttons, loaded from the setting it was given. OK
 * parses the time, accepts 0 to 500 ms and takes the checked mode. It then applies the new values
 * with ApplyDelayCompensation and passes them to the store callback. Any refusal leaves the dialog
 * open with the edit focused.
 */
#include "DelayCompensateDlg.h"

#include "DelayCompensation.h"
#include "MessageBox.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {
constexpr DWORD kMaxDelay = 500;
}

CDelayCompensateDlg::CDelayCompensateDlg(const DelayCompensateSetting& current, Store store, QWidget* parent)
    : QDialog(parent), m_store(std::move(store)) {
  setWindowTitle("Delay compensate");
  m_nDelayTime = static_cast<DWORD>(current.time);
  // A mode outside 0..2 becomes 0, which also keeps m_modes[m_nDelayMethod] within the three
  // buttons.
  m_nDelayMethod = current.method >= 0 && current.method <= 2 ? current.method : 0;

  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Delay compensate:", this));
  m_editDelay = new QLineEdit(QString::number(m_nDelayTime), this);
  m_editDelay->setObjectName("edit1044");
  row->addWidget(m_editDelay);
  row->addWidget(new QLabel("ms", this));
  layout->addLayout(row);

  auto* group = new QGroupBox("mode", this);
  auto* groupLayout = new QVBoxLayout(group);
  const char* texts[3] = {"Do not use it", "mode 1(recommend)", "mode 2"};
  for (int i = 0; i < 3; ++i) {
    // The buttons share the group box as parent, so checking one unchecks the others.
    m_modes[i] = new QRadioButton(texts[i], group);
    groupLayout->addWidget(m_modes[i]);
  }
  m_modes[m_nDelayMethod]->setChecked(true);
  layout->addWidget(group);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &CDelayCompensateDlg::OnOK);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

void CDelayCompensateDlg::OnOK() {
  bool ok = false;
  const QString text = m_editDelay->text().trimmed();
  // toULongLong fails on empty text, letters or a negative number, and each of these gets the
  // first warning.
  const qulonglong value = text.toULongLong(&ok);
  if (!ok) {
    velto::ui::AfxMessageBox("Please enter a positive integer.", MB_OK | MB_ICONWARNING);
    m_editDelay->setFocus();
    return;
  }
  // For example, 501 is refused while 500 and 0 are taken.
  if (value > kMaxDelay) {
    velto::ui::AfxMessageBox(QString("Please enter an integer between 0 and %1.").arg(kMaxDelay),
                             MB_OK | MB_ICONWARNING);
    m_editDelay->setFocus();
    return;
  }
  m_nDelayTime = static_cast<DWORD>(value);
  // -1 marks that no button is checked, and that case falls back to mode 0.
  m_nDelayMethod = -1;
  for (int i = 0; i < 3; ++i) {
    if (m_modes[i]->isChecked()) m_nDelayMethod = i;
  }
  if (m_nDelayMethod < 0) m_nDelayMethod = 0;
  // The setting takes effect before it is stored. Storing is skipped when no store callback was
  // given.
  ApplyDelayCompensation(m_nDelayMethod, m_nDelayTime);
  if (m_store) m_store(DelayCompensateSetting{m_nDelayMethod, static_cast<int>(m_nDelayTime)});
  accept();
}
