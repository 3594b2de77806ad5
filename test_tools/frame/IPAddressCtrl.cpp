#include "IPAddressCtrl.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

CToolIPAddressCtrl::CToolIPAddressCtrl(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  for (int i = 0; i < 4; ++i) {
    if (i > 0) layout->addWidget(new QLabel(QStringLiteral("."), this));
    m_fields[i] = new QLineEdit(this);
    m_fields[i]->setValidator(new QIntValidator(0, 255, m_fields[i]));
    m_fields[i]->setMaxLength(3);
    m_fields[i]->setAlignment(Qt::AlignCenter);
    m_fields[i]->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 8);
    layout->addWidget(m_fields[i]);
  }
  for (int i = 0; i < 3; ++i) {
    QLineEdit* next = m_fields[i + 1];
    m_fields[i]->installEventFilter(this);
    connect(m_fields[i], &QLineEdit::textEdited, this, [next](const QString& text) {
      if (text.size() == 3) {
        next->setFocus();
        next->selectAll();
      }
    });
  }
  layout->addStretch(1);
}

bool CToolIPAddressCtrl::eventFilter(QObject* watched, QEvent* event) {
  // The validator refuses '.', so the key is taken here: it moves on to the next field.
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Period) {
    for (int i = 0; i < 3; ++i)
      if (watched == m_fields[i]) {
        m_fields[i + 1]->setFocus();
        m_fields[i + 1]->selectAll();
        return true;
      }
  }
  return QWidget::eventFilter(watched, event);
}

int CToolIPAddressCtrl::GetAddress(DWORD& address) const {
  int filled = 0;
  address = 0;
  for (int i = 0; i < 4; ++i) {
    const QString text = m_fields[i]->text().trimmed();
    const int value = text.isEmpty() ? 0 : std::min(255, text.toInt());
    if (!text.isEmpty()) ++filled;
    address = (address << 8) | static_cast<DWORD>(value);
  }
  return filled;
}

void CToolIPAddressCtrl::SetAddress(DWORD address) {
  for (int i = 0; i < 4; ++i) m_fields[i]->setText(QString::number((address >> (24 - 8 * i)) & 0xFF));
}
